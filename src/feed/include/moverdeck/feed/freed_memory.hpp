#pragma once

#include <chrono>

namespace moverdeck::feed {

// glibc raises its mmap threshold (up to 32 MiB) and, with it, its trim threshold (up to
// 64 MiB) each time a large block is freed, so after one huge message the blocks of the next
// ones come from its heaps and tens of MiB stay resident for the rest of the session. Fixed
// thresholds keep blocks of 2 MiB and more out of the heaps, and cap the free top kept by a
// heap. And one heap serves every thread: with a heap per thread, each run-time worker that
// took a turn at reading a snapshot keeps pages pinned by the long-lived rows it allocated.
// Process-wide and done once: the program calls it before its first thread starts (a thread
// that has allocated keeps its heap); the feed tasks call it too, before the first connection.
void bound_retained_memory() noexcept;

// Asks the C library to hand freed memory back to the system: after a very large message,
// and after each connection ends (its buffers and streams are free by then).
void return_freed_memory() noexcept;

// Hands freed memory back at most once a minute, asked after every message. The backlog an
// outage releases at once is parsed in a burst whose blocks, freed, stay at the heap's top
// (up to the trim threshold) for the rest of the session; each outage left the client a few
// hundred KiB larger. Trimming a heap of some 20 MiB takes well under a millisecond.
class PeriodicMemoryReturn {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kEvery = std::chrono::minutes(1);

    void after_message(Clock::time_point now = Clock::now()) noexcept {
        if (now < next_) return;
        if (next_ != Clock::time_point{}) return_freed_memory();
        next_ = now + kEvery;
    }

private:
    Clock::time_point next_{};
};

}  // namespace moverdeck::feed
