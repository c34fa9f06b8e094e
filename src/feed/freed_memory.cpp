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
        // A snapshot's text, its parse and the row arrays of a busy market are each a block of
        // a few MiB that lives for one message or one connection. Mapped on their own, they go
        // back to the system whole when freed; in a heap, the small blocks that the stream
        // traffic allocates meanwhile pin their pages (over QUIC: 29-33 MiB resident at 12,000
        // symbols instead of 23). Mapping costs a page fault per 4 KiB, once per snapshot.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        // The free top a heap keeps for reuse before returning it: the small blocks of a burst
        // of messages are not faulted in again for every burst.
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
