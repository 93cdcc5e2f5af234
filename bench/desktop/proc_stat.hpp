#pragma once

// One process's line in /proc/<pid>/stat, as the benchmarks read it.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace desktop::bench {

struct ProcStat {
    pid_t parent = 0;
    long cpu_ticks = 0;  // user + system
};

// None when the process is gone.
inline std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: the fields start after its end.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    ProcStat stat;
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 4) stat.parent = static_cast<pid_t>(std::stol(field));
        if (i == 14 || i == 15) stat.cpu_ticks += std::stol(field);
    }
    return stat;
}

}  // namespace desktop::bench
