#pragma once
// Reading terminal events from a file descriptor: keys and mouse through the input decoder,
// and a Resize as soon as SIGWINCH arrives (a self-pipe wakes the wait).
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "moverdeck/term/error.hpp"
#include "moverdeck/term/event.hpp"
#include "moverdeck/term/input_decoder.hpp"

namespace moverdeck::term {

class EventReader {
public:
    // How long a lone ESC waits for the rest of a sequence before it counts as the Esc key.
    static constexpr std::chrono::milliseconds kEscTimeout{50};
    // How long the terminal is taken to owe an answer after it was asked something: enough
    // for one a long round trip away. Until then what may begin the answer is not a key.
    static constexpr std::chrono::milliseconds kAnswerBound{1000};
    // How long a reply that has begun may take to end before it is given up: the rest of a
    // reply cut in transit comes well within this.
    static constexpr std::chrono::milliseconds kReplyBound{1000};

    // Reads input from `in_fd`; the size for Resize events comes from `size_fd`. Installs the
    // SIGWINCH handler (one reader at a time), which the destructor removes.
    static Result<EventReader> open(int in_fd, int size_fd);
    EventReader(EventReader&&) noexcept;
    EventReader& operator=(EventReader&&) noexcept;
    ~EventReader();

    // Waits at most `timeout` for an event; true when one is ready for read().
    Result<bool> poll(std::chrono::milliseconds timeout);
    // The same, but the wait also ends as soon as `wake_fd` (a pipe or an eventfd that another
    // thread writes to when there is something new to show) is readable, and what it holds is
    // read away; without a timeout it waits for an event or the wake alone.
    Result<bool> poll_or_wake(std::optional<std::chrono::milliseconds> timeout, int wake_fd);
    // The next event, waiting as long as it takes.
    Result<Event> read();

    // Waits until the terminal sends a reply that `is_last` accepts, or `deadline` passes,
    // and returns the replies that came, in order. Keys and other events arriving meanwhile
    // stay queued for read(). Outside this wait, replies are dropped as they come.
    // Called right after the terminal was asked: until `is_last` accepts a reply, or for
    // kAnswerBound from this call, the answer counts as owed, also after this returns.
    Result<std::vector<TerminalReply>> collect_replies(
        std::chrono::steady_clock::time_point deadline,
        const std::function<bool(const TerminalReply&)>& is_last);

    // True while an answer is owed (see collect_replies).
    bool answer_owed() const;

    // Before the terminal is handed back: when an answer is still owed, waits for it until
    // its bound, then discards all input not yet read, so that no late reply reaches the
    // program that reads the terminal next. Otherwise nothing is waited for or discarded:
    // keys typed ahead stay for that program.
    Result<void> settle_replies();

private:
    struct Impl;
    explicit EventReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::term
