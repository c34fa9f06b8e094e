#include "moverdeck/term/event_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "moverdeck/term/terminal_io.hpp"

namespace moverdeck::term {
namespace {

using Clock = std::chrono::steady_clock;

int g_winch_pipe[2] = {-1, -1};

void on_winch(int) {
    const int saved = errno;
    const char b = 1;
    // A full pipe already holds a wake-up; losing this one is fine.
    [[maybe_unused]] const auto n = ::write(g_winch_pipe[1], &b, 1);
    errno = saved;
}

}  // namespace

struct EventReader::Impl {
    int in_fd = -1;
    int size_fd = -1;
    int wake_fd = -1;    // while poll_or_wake waits: readable ends the wait
    bool woken = false;  // wake_fd was readable (and has been read empty)
    struct sigaction previous {};
    InputDecoder decoder;
    std::deque<Event> ready;
    bool keep_replies = false;
    std::deque<TerminalReply> replies;
    Clock::time_point last_byte{};
    // The answer the terminal owes, and until when it is waited for.
    struct Owed {
        Clock::time_point until;
        std::function<bool(const TerminalReply&)> is_answer;
    };
    std::optional<Owed> owed;
    // The reply the decoder holds open, and since when.
    std::uint64_t open_reply = 0;
    Clock::time_point open_reply_since{};

    ~Impl() {
        ::sigaction(SIGWINCH, &previous, nullptr);
        for (int& fd : g_winch_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    void take(std::vector<Event> events) {
        for (auto& e : events) ready.push_back(std::move(e));
        for (auto& r : decoder.take_replies()) {
            if (owed && owed->is_answer(r)) stop_owing();
            // Late answers to a query nobody waits for any more are no concern of the caller.
            if (keep_replies) replies.push_back(std::move(r));
        }
        if (const auto open = decoder.open_reply(); open != open_reply) {
            open_reply = open;
            open_reply_since = Clock::now();
        }
    }

    void stop_owing() {
        owed.reset();
        decoder.expect_replies(false);
    }

    Result<void> drain_winch() {
        char buf[64];
        bool any = false;
        while (::read(g_winch_pipe[0], buf, sizeof buf) > 0) any = true;
        if (!any) return {};
        auto size = terminal_size(size_fd);
        if (!size) return size.error();
        ready.push_back(ResizeEvent{size->cols, size->rows});
        return {};
    }

    Result<void> read_input() {
        char buf[4096];
        const ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return {};
            return Error::from_errno("reading the terminal", errno);
        }
        if (n == 0) return Error{"reading the terminal: end of input", 0};
        last_byte = Clock::now();
        // A reply held open past its bound is given up before these bytes reach it: they may
        // be keys typed after an Esc that only looked like a reply's start.
        if (open_reply != 0 && last_byte >= open_reply_since + kReplyBound) take(decoder.drop_open_reply());
        take(decoder.feed(std::string_view(buf, static_cast<std::size_t>(n))));
        return {};
    }

    // Waits until `done()` (true) or `deadline` passes (false); no deadline: for ever.
    template <class Done>
    Result<bool> wait(std::optional<Clock::time_point> deadline, Done done) {
        for (;;) {
            if (done()) return true;
            const auto now = Clock::now();
            if (owed && now >= owed->until) stop_owing();
            const auto reply_due = open_reply_since + kReplyBound;
            if (open_reply != 0 && now >= reply_due) {
                take(decoder.drop_open_reply());
                continue;
            }
            const auto esc_due = last_byte + kEscTimeout;
            if (decoder.pending() && now >= esc_due) {
                take(decoder.flush());
                continue;
            }
            if (deadline && now >= *deadline) return false;
            // Wake at the deadline, when a pending ESC has waited long enough, when an open
            // reply is given up, or when the answer owed is no longer waited for.
            std::optional<Clock::time_point> until = deadline;
            const auto wake_by = [&](Clock::time_point t) {
                if (!until || t < *until) until = t;
            };
            if (decoder.pending()) wake_by(esc_due);
            if (open_reply != 0) wake_by(reply_due);
            if (owed) wake_by(owed->until);
            int ms = -1;
            if (until) ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
            pollfd fds[3] = {{in_fd, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int r = ::poll(fds, wake_fd >= 0 ? 3 : 2, ms < 0 && until ? 0 : ms);
            if (r < 0) {
                if (errno == EINTR) continue;  // SIGWINCH: its byte is in the pipe
                return Error::from_errno("waiting for terminal input", errno);
            }
            if (fds[1].revents & POLLIN) {
                if (auto w = drain_winch(); !w) return w.error();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (auto rd = read_input(); !rd) return rd.error();
            }
            if (wake_fd >= 0 && fds[2].revents != 0) {
                char buf[64];
                while (::read(wake_fd, buf, sizeof buf) > 0) {
                }
                woken = true;
            }
        }
    }
};

EventReader::EventReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventReader::EventReader(EventReader&&) noexcept = default;
EventReader& EventReader::operator=(EventReader&&) noexcept = default;
EventReader::~EventReader() = default;

Result<EventReader> EventReader::open(int in_fd, int size_fd) {
    if (g_winch_pipe[0] >= 0) return Error{"an event reader is already open", 0};
    if (::pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int err = errno;
        g_winch_pipe[0] = g_winch_pipe[1] = -1;
        return Error::from_errno("creating the resize pipe", err);
    }
    auto impl = std::make_unique<Impl>();
    impl->in_fd = in_fd;
    impl->size_fd = size_fd;
    struct sigaction sa {};
    sa.sa_handler = &on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &sa, &impl->previous) != 0) {
        const int err = errno;
        impl->previous.sa_handler = SIG_DFL;
        return Error::from_errno("installing the resize handler", err);
    }
    return EventReader(std::move(impl));
}

Result<bool> EventReader::poll(std::chrono::milliseconds timeout) {
    return impl_->wait(Clock::now() + timeout, [this] { return !impl_->ready.empty(); });
}

Result<bool> EventReader::poll_or_wake(std::optional<std::chrono::milliseconds> timeout, int wake_fd) {
    Impl& impl = *impl_;
    impl.wake_fd = wake_fd;
    impl.woken = false;
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    auto r = impl.wait(deadline, [&] { return !impl.ready.empty() || impl.woken; });
    impl.wake_fd = -1;
    if (!r) return r.error();
    return !impl.ready.empty();
}

Result<Event> EventReader::read() {
    auto r = impl_->wait(std::nullopt, [this] { return !impl_->ready.empty(); });
    if (!r) return r.error();
    Event e = std::move(impl_->ready.front());
    impl_->ready.pop_front();
    return e;
}

Result<std::vector<TerminalReply>> EventReader::collect_replies(
    Clock::time_point deadline, const std::function<bool(const TerminalReply&)>& is_last) {
    Impl& impl = *impl_;
    impl.owed = Impl::Owed{Clock::now() + kAnswerBound, is_last};
    impl.decoder.expect_replies(true);
    impl.keep_replies = true;
    std::vector<TerminalReply> got;
    bool last_seen = false;
    auto waited = impl.wait(deadline, [&] {
        while (!last_seen && !impl.replies.empty()) {
            got.push_back(std::move(impl.replies.front()));
            impl.replies.pop_front();
            last_seen = is_last(got.back());
        }
        return last_seen;
    });
    impl.keep_replies = false;
    impl.replies.clear();
    if (!waited) return waited.error();
    return got;
}

bool EventReader::answer_owed() const { return impl_->owed.has_value(); }

Result<void> EventReader::settle_replies() {
    Impl& impl = *impl_;
    if (!impl.owed) return {};
    // Keys that come meanwhile are dropped with everything else not yet read.
    auto waited = impl.wait(impl.owed->until, [&] { return !impl.owed; });
    if (!waited) return waited.error();
    if (::tcflush(impl.in_fd, TCIFLUSH) != 0) return Error::from_errno("discarding terminal input", errno);
    return {};
}

}  // namespace moverdeck::term
