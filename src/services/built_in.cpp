#include "services/built_in.h"

#include "config/services_file.h"

namespace quenmark::services {

std::string_view built_in_services_file()
{
    return config::services_file;
}

} // namespace quenmark::services
