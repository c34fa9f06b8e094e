#include "freed_memory.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace moverdeck::feed {

void bound_retained_memory() noexcept {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        // Above the buffers of ordinary large messages (a 5,000-row snapshot is under 2 MiB),
        // so that those are reused, not returned and faulted in again for every message.
        mallopt(M_TRIM_THRESHOLD, 8 << 20);
    });
#endif
}

void return_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace moverdeck::feed
