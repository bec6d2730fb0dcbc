// The services file this build was configured with.
#pragma once

#include <string_view>

namespace quenmark::services {

// The build's services file, byte for byte (checked when it was built).
[[nodiscard]] std::string_view built_in_services_file();

} // namespace quenmark::services
