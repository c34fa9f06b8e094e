#include "main_routine.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "feed_start.hpp"
#include "keys.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/term/color_depth.hpp"
#include "moverdeck/term/color_query.hpp"
#include "moverdeck/term/event_reader.hpp"
#include "moverdeck/term/signal_restore.hpp"
#include "moverdeck/term/terminal.hpp"
#include "moverdeck/term/terminal_modes.hpp"
#include "moverdeck/term/undo_stack.hpp"
#include "moverdeck/ui/frame.hpp"
#include "moverdeck/ui/screen_colors.hpp"
#include "session.hpp"

namespace moverdeck::app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFrameWait{100};

// How long the first frame waits for the terminal to tell its colours: enough for a terminal
// across a network, short enough not to be noticed when the terminal says nothing.
constexpr std::chrono::milliseconds kColorReplyWait{300};

// Rung by the feed when it changed what is shown; the main loop sleeps on it with the keys.
// Without an eventfd (fd() < 0) the loop looks for changes every frame time instead.
class FeedWake {
public:
    FeedWake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    FeedWake(const FeedWake&) = delete;
    FeedWake& operator=(const FeedWake&) = delete;
    ~FeedWake() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    // A full counter (it cannot be, the loop reads it) would only mean a wake is due already.
    void ring() const noexcept {
        if (fd_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

#define TRY(expr)                                                   \
    do {                                                            \
        if (auto _r = (expr); !_r) return RoutineError{_r.error().message}; \
    } while (0)

// Asks the terminal for its colours and chooses the swaps that keep the screen readable on
// them, in the colours it can show. COLORFGBG speaks for terminals that do not answer.
term::Result<term::ColorMap> colors_for_this_terminal(term::EventReader& events) {
    const char* fgbg = std::getenv("COLORFGBG");
    const auto colorfgbg = fgbg ? term::parse_colorfgbg(fgbg) : std::nullopt;
    const auto terminal = term::TerminalIdentity::from_environment();
    // Screen answers for itself and does not know the colours of the terminal it runs in:
    // the questions go through to that one.
    const bool through_screen = terminal.in_screen && !terminal.in_tmux;
    auto colors = term::query_terminal_colors(events, STDOUT_FILENO, ui::asked_palette_entries(),
                                              kColorReplyWait, through_screen);
    if (!colors) return colors.error();
    return ui::adapted_colors(*colors, ui::judge_background(*colors, colorfgbg),
                              term::color_depth(terminal));
}

// The session from raw mode to the quit sequence. Returns when the user quits or a terminal
// operation fails; the caller restores the terminal on every way out.
RoutineOutcome run_session(const Args& args, Runtime& runtime) {
    TRY(term::enable_raw_mode(STDIN_FILENO));
    TRY(term::enter_alternate_screen(STDOUT_FILENO));
    TRY(term::enable_mouse_capture(STDOUT_FILENO));

    auto terminal = term::Terminal::open(STDOUT_FILENO);
    if (!terminal) return RoutineError{terminal.error().message};

    auto shared = state::make_shared_app(static_cast<std::size_t>(args.max_rows));
    // Shared with the listener, which the feed may still call after this session ends.
    const auto wake = std::make_shared<FeedWake>();
    shared->on_feed_change([wake] { wake->ring(); });
    start_feed(args, runtime, shared);

    auto events = term::EventReader::open(STDIN_FILENO, STDOUT_FILENO);
    if (!events) return RoutineError{events.error().message};

    // With NO_COLOR no colour is written, so there is nothing to judge.
    if (!term::RenderOptions::from_environment().no_color) {
        auto colors = colors_for_this_terminal(*events);
        if (!colors) return RoutineError{colors.error().message};
        terminal->set_colors(std::move(*colors));
    }

    // What the last frame was drawn from. A pass where none of it changed would draw the
    // same frame again: it is skipped, and the loop sleeps until a key, a resize or the feed
    // wakes it, so a market that does not move costs nothing.
    std::optional<term::Size> drawn_size;
    std::uint64_t drawn_changes = 0;
    Clock::time_point drawn_at{};
    bool key_since_drawn = true;  // keys change what is shown in more ways than worth telling
    for (;;) {
        auto size = term::terminal_size(STDOUT_FILENO);
        const std::optional<term::Size> now_size = size ? std::optional<term::Size>(*size) : std::nullopt;
        const std::size_t page_rows = page_rows_for(now_size);

        // Read before drawing: a change that comes meanwhile then counts for the next pass.
        const std::uint64_t changes = shared->lock()->feed_changes;
        // The feed's changes are drawn at most once a frame time: a busy market draws ten
        // frames a second, not one per message. Keys and resizes are drawn at once.
        const auto now = Clock::now();
        const bool feed_due = changes != drawn_changes && now - drawn_at >= kFrameWait;
        if (key_since_drawn || !now_size || now_size != drawn_size || feed_due) {
            TRY(terminal->draw([&](term::Buffer& buf) { ui::draw_frame(buf, *shared); }));
            drawn_size = now_size;
            drawn_changes = changes;
            drawn_at = now;
            key_since_drawn = false;
        }

        // Within a frame time of the last frame the feed cannot be drawn yet: only keys end the
        // wait, and at its end the next pass looks whether the feed changed meanwhile. A busy
        // market thus wakes the loop once a frame, not at every message as well. After that,
        // nothing is owed: the wait lasts until a key, a resize or the feed's wake. Without a
        // size (or without the wake) nothing would tell us when to draw: look every frame time.
        std::optional<std::chrono::milliseconds> wait;
        int wake_fd = wake->fd();
        const auto frame_time_left =
            std::chrono::ceil<std::chrono::milliseconds>(drawn_at + kFrameWait - Clock::now());
        if (!now_size || wake_fd < 0) {
            wait = kFrameWait;
        } else if (frame_time_left > std::chrono::milliseconds{0}) {
            wait = frame_time_left;
            wake_fd = -1;
        }
        auto ready = events->poll_or_wake(wait, wake_fd);
        if (!ready) return RoutineError{ready.error().message};
        if (!*ready) continue;

        auto event = events->read();
        if (!event) return RoutineError{event.error().message};

        // Keys go to handle_key under the lock; mouse, resize, focus and paste events only
        // cause the redraw of the next pass.
        if (const auto* key = std::get_if<term::KeyEvent>(&*event)) {
            bool quit = false;
            {
                auto app = shared->lock();
                quit = handle_key(*key, *app, page_rows);
            }
            if (quit) break;
            key_since_drawn = true;
        }
    }

    // An answer to the colour questions still on its way would land in the shell as typed
    // text: it is waited for, briefly, and what came is thrown away before the shell gets
    // the terminal back.
    TRY(events->settle_replies());

    // The quit sequence.
    TRY(term::disable_raw_mode());
    TRY(term::leave_alternate_screen(terminal->fd()));
    TRY(term::disable_mouse_capture(terminal->fd()));
    TRY(terminal->show_cursor());
    return RoutineSuccess{};
}

#undef TRY

}  // namespace

RoutineOutcome run_main_routine(const std::vector<std::string>& args, Runtime& runtime) {
    ParseOutcome parsed = parse_args(args, std::cout, std::cerr);
    if (auto* exit_now = std::get_if<ExitNow>(&parsed)) return *exit_now;
    const Args& options = std::get<Args>(parsed);

    // From here on a signal that ends the process restores the terminal first.
    if (auto r = term::install_restore_on_signals(); !r) return RoutineError{r.error().message};

    RoutineOutcome outcome;
    try {
        outcome = run_session(options, runtime);
    } catch (const state::PoisonedLock& e) {
        outcome = RoutineFatal{e.what()};
    }
    // Whatever way the session ended, leave the terminal as it was found before anything is
    // printed: after a normal quit this finds nothing left to undo.
    term::restore_terminal();
    term::remove_restore_on_signals();
    return outcome;
}

}  // namespace moverdeck::app
