// Starts the bundled server as quenmark and quenmark-cli do, from a worker
// thread that ends at once, prints "ready <the server's pid>" and waits to
// be killed: the server must live as long as this process, and no longer.
// Usage: bundled_owner PROGRAM DATA [ARGUMENTS...]
#include "local/bundled_server.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The first process whose parent is `parent`, or -1.
pid_t child_of(pid_t parent)
{
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", listed)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (name) state ppid ...: the name may hold blanks and brackets.
        const std::size_t name_end = line.rfind(')');
        int ppid = -1;
        if (name_end != std::string::npos && std::sscanf(line.c_str() + name_end + 1, " %*c %d", &ppid) == 1
            && ppid == parent)
            return static_cast<pid_t>(std::stoi(line));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    quenmark::local::BundledServer bundled(argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc));
    quenmark::Status startup;
    std::thread([&] {
        if (const auto ports = bundled.ensure(); !ports)
            startup = ports.error();
    }).join();
    if (!startup) {
        std::printf("%s\n", startup.error().reason.c_str());
        return 1;
    }
    std::printf("ready %d\n", static_cast<int>(child_of(getpid())));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60)); // killed long before
    return 0;
}
