/*
 * Gathers one process's figures from /proc/PID: CPU time from stat, memory and threads from
 * status, descriptors by counting the entries of fd.
 */
#include "process_use.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace moverdeck::soak {

std::optional<ProcessUse> read_process_use(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    ProcessUse use;

    std::ifstream stat(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The last ')' ends the command name, which may itself hold one.
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(paren + 2));  // the command name may hold spaces
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // The text after the name starts at field 3; fields 14 and 15 are clock ticks: at 100 a
    // second, 250 + 50 make 3.0 s.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    use.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));

    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) use.rss_mib = std::stod(line.substr(6)) / 1024.0;
        else if (line.starts_with("Threads:")) use.threads = std::stoi(line.substr(8));
    }

    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++use.open_fds;
    // A directory that cannot be listed gives none, not a partial count.
    if (ec) return std::nullopt;
    return use;
}

}  // namespace moverdeck::soak
