/*
 * Keeps a fixed stack of actions that put the terminal back, each either bytes to write or termios
 * settings to apply. Normal code pushes an entry before changing a mode and runs it by kind;
 * restore_terminal() runs all that are left, newest first, and can be called from a signal
 * handler. That is why entries live in static storage and are claimed with atomics instead of a
 * lock: whoever flips live from true to false performs the entry, so it runs once.
 */
#include "moverdeck/term/undo_stack.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace moverdeck::term {
namespace {

struct Entry {
    std::atomic<bool> live{false};  // claimed by whoever runs it first: thread or handler
    UndoKind kind{};
    int fd = -1;
    bool is_termios = false;
    termios saved{};
    char bytes[64]{};
    std::size_t len = 0;
};

constexpr int kCapacity = 16;
Entry g_entries[kCapacity];
std::atomic<int> g_count{0};
std::atomic<int> g_restoring{0};  // restore_terminal calls under way, on any thread

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Async-signal-safe.
int perform(const Entry& e) {
    if (e.is_termios) return ::tcsetattr(e.fd, TCSANOW, &e.saved) == 0 ? 0 : errno;
    const char* p = e.bytes;
    std::size_t left = e.len;
    while (left > 0) {
        const ssize_t n = ::write(e.fd, p, left);
        if (n >= 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            // The terminal's queue is full: wait up to 100 ms for room, then try again.
            pollfd pfd{e.fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            return errno;
        }
    }
    return 0;
}

// An entry undone below a live one leaves a hole, because entries do not move. Its slot is free
// again once everything above it is dead too.
void drop_dead_top() {
    int n = g_count.load(std::memory_order_acquire);
    while (n > 0 && !g_entries[n - 1].live.load(std::memory_order_acquire)) --n;
    g_count.store(n, std::memory_order_release);
}

// The slot is filled while it lies at or above g_count and is not live, so readers pass it by.
// Nothing reserves it before publish(), so pushes must not overlap.
Result<Entry*> claim_slot(UndoKind kind, int fd) {
    drop_dead_top();
    const int n = g_count.load(std::memory_order_acquire);
    if (n >= kCapacity) return Error{"too many terminal modes to undo", 0};
    Entry& e = g_entries[n];
    e.kind = kind;
    e.fd = fd;
    return &e;
}

void publish(Entry* e) {
    // live is set before the count grows, so an entry counted by a handler is already complete.
    e->live.store(true, std::memory_order_release);
    g_count.store(static_cast<int>(e - g_entries) + 1, std::memory_order_release);
}

}  // namespace

Result<void> push_undo_bytes(UndoKind kind, int fd, std::string_view bytes) {
    // The bytes are copied, so the caller's string need not outlive the call; the length is stored
    // and no terminator is needed.
    if (bytes.size() > sizeof(Entry::bytes)) return Error{"undo sequence too long", 0};
    auto slot = claim_slot(kind, fd);
    if (!slot) return slot.error();
    Entry* e = *slot;
    e->is_termios = false;
    std::memcpy(e->bytes, bytes.data(), bytes.size());
    e->len = bytes.size();
    publish(e);
    return {};
}

Result<void> push_undo_termios(UndoKind kind, int fd, const termios& saved) {
    auto slot = claim_slot(kind, fd);
    if (!slot) return slot.error();
    Entry* e = *slot;
    e->is_termios = true;
    e->saved = saved;
    publish(e);
    return {};
}

bool has_undo(UndoKind kind) {
    const int n = g_count.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i)
        if (g_entries[i].kind == kind && g_entries[i].live.load(std::memory_order_acquire)) return true;
    return false;
}

Result<bool> run_undo(UndoKind kind) {
    const int n = g_count.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i) {
        Entry& e = g_entries[i];
        // Searching from the top finds the newest entry of this kind. The exchange fails if a
        // handler or another thread claimed it first.
        if (e.kind != kind || !e.live.exchange(false, std::memory_order_acq_rel)) continue;
        // The entry is spent even if this fails; a second run_undo will not retry it.
        const int err = perform(e);
        drop_dead_top();
        if (err != 0)
            return Error::from_errno(e.is_termios ? "restoring the terminal settings"
                                                  : "writing to the terminal",
                                     err);
        return true;
    }
    return false;
}

void restore_terminal() noexcept {
    // A handler can interrupt code that is about to read errno, so the value is put back at the
    // end.
    const int saved_errno = errno;
    g_restoring.fetch_add(1, std::memory_order_acq_rel);
    const int n = g_count.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i) {
        Entry& e = g_entries[i];
        // The result is ignored so that one failed entry does not keep the rest from being undone.
        if (e.live.exchange(false, std::memory_order_acq_rel)) perform(e);
    }
    g_count.store(0, std::memory_order_release);
    g_restoring.fetch_sub(1, std::memory_order_acq_rel);
    // Entries another thread claimed may still be on their way out; a signal handler that
    // returned now would end the process before they are. The wait is bounded: the other
    // restore may be the one this handler interrupted on the same thread.
    for (int i = 0; i < 200 && g_restoring.load(std::memory_order_acquire) > 0; ++i) {
        timespec ms{0, 1'000'000};
        ::nanosleep(&ms, nullptr);
    }
    errno = saved_errno;
}

}  // namespace moverdeck::term
