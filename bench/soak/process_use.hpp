#pragma once
// What a running process uses, as /proc tells it: CPU time, resident memory, threads and open
// descriptors.
#include <sys/types.h>

#include <optional>

namespace moverdeck::soak {

struct ProcessUse {
    double cpu_seconds = 0;  // user plus system time so far, all threads
    double rss_mib = 0;      // resident memory (VmRSS)
    int threads = 0;
    int open_fds = 0;
};

// None once the process is gone.
std::optional<ProcessUse> read_process_use(pid_t pid);

}  // namespace moverdeck::soak
