// The build's generator step: checks the services file this build is
// configured with, then writes a header that carries its bytes, so that
// every program of the build (and an installed one) has the same rows.
//
//   quenmark-services-gen <services.json> <header.h>
#include "services/services_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quenmark-services-gen <services.json> <header.h>\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Services file not found: %s (set QUENMARK_SERVICES_FILE)\n", path.c_str());
        return 1;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The build's rows name no secrets, so no environment is consulted.
    const auto result = quenmark::services::parse_services(
        content, path, quenmark::services::FileKind::build_time,
        [](std::string_view) { return std::optional<std::string>(); });
    if (!result.ok()) {
        std::fprintf(stderr, "Services file is not valid: %s\n", result.error->message().c_str());
        return 1;
    }

    std::ostringstream header;
    header << "// Generated from the build's services file: do not edit.\n#pragma once\n\n"
              "#include <string_view>\n\nnamespace quenmark::config {\n\n"
              "inline constexpr char services_file_bytes[] = {";
    for (unsigned char c : content)
        header << static_cast<int>(c) << ',';
    header << "0};\ninline constexpr std::string_view services_file(services_file_bytes, "
              "sizeof services_file_bytes - 1);\ninline constexpr std::string_view services_file_path = \"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            header << '\\';
        header << c;
    }
    header << "\";\n\n} // namespace quenmark::config\n";

    // Rewritten only when it changes, so that nothing rebuilds for nothing.
    const std::string out_path = argv[2];
    std::ifstream old(out_path, std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (previous != header.str()) {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out << header.str();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
            return 1;
        }
    }
    return 0;
}
