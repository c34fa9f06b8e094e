#include "moverdeck/feed/freed_memory.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace moverdeck::feed {

void bound_retained_memory() noexcept {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // A busy market's snapshot text, its parse and its row array are each a block of a few
        // MiB that lives for one message or one connection. Mapped on their own, they go back to
        // the system whole when freed; in a heap, the small blocks that the stream traffic
        // allocates meanwhile pin their pages (over QUIC at 12,000 symbols: 31-35 MiB resident
        // with 4 MiB here, 28 with 2). Not lower: a 5,000-row snapshot (under 2 MiB) stays in
        // the heap, where its buffers are reused instead of faulted in for every message.
        mallopt(M_MMAP_THRESHOLD, 2 << 20);
        // The free top a heap keeps for reuse before returning it: the small blocks of a burst
        // of messages are not faulted in again for every burst.
        mallopt(M_TRIM_THRESHOLD, 8 << 20);
        // Side by side against the soak's service (12,000 symbols, dropped every 3 s) the client
        // rested at 27.8-28.3 MiB with one heap, 29.0-30.5 with a heap per thread, at the same
        // CPU share: the feed thread and the screen take the heap's lock briefly.
        mallopt(M_ARENA_MAX, 1);
    });
#endif
}

void return_freed_memory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace moverdeck::feed
