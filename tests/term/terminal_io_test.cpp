/*
 * Exercises the terminal code against a real pseudo-terminal that each PtyTest opens for itself:
 * the code under test writes to the slave end, and the test reads the result from the master end.
 * Bytes collected by drain() go through a ScreenModel, which yields either the order of mode
 * switches or the visible cells, while termios settings are compared with a snapshot taken before
 * anything changed. The undo stack is shared by the whole process, so the fixture empties it after
 * each test. Signal cases run in a forked child that uses the same pty, and the parent then
 * inspects what is left.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include "moverdeck/term/event_reader.hpp"
#include "moverdeck/term/signal_restore.hpp"
#include "moverdeck/term/terminal.hpp"
#include "moverdeck/term/terminal_modes.hpp"
#include "moverdeck/term/undo_stack.hpp"
#include "moverdeck/test/pty_harness.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace moverdeck::term {
namespace {

using Modes = std::vector<std::pair<int, bool>>;

// Order matters here: the alternate screen (1049) comes first, then the mouse modes. kMouseOff
// lists those mouse modes in exactly the reverse order.
const Modes kSessionOn = {{1049, true}, {1000, true}, {1002, true}, {1003, true}, {1015, true}, {1006, true}};
const Modes kMouseOff = {{1006, false}, {1015, false}, {1003, false}, {1002, false}, {1000, false}};

// Joins expected logs end to end. The result is compared as a whole vector, so a missing, repeated
// or reordered mode switch fails a test.
Modes concat(std::initializer_list<Modes> parts) {
    Modes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A pty of our own; the process itself plays the program on the slave side.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        // modes_written() builds its ScreenModel with the same 6 rows and 20 columns, so change
        // both together.
        ws.ws_row = 6;
        ws.ws_col = 20;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Taken before any raw mode, this is the baseline that every later restore is measured
        // against.
        ASSERT_EQ(::tcgetattr(slave_, &cooked_), 0);
    }
    // The restore has to precede the closes, because undoing raw mode and the screen modes needs
    // the slave still open.
    void TearDown() override {
        restore_terminal();  // the undo stack is process-wide: leave it empty
        ::close(slave_);
        ::close(master_);
    }
    // Everything written to the slave so far.
    std::string drain() {
        // Reading consumes the output, so a second call returns only what was written since. Tests
        // use this to prove that a later restore writes nothing.
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd pfd{master_, POLLIN, 0};
            // Twenty quiet milliseconds count as the end of the output, so even an empty result
            // costs that wait.
            if (::poll(&pfd, 1, 20) <= 0) break;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    Modes modes_written() {
        // A fresh model on each call keeps the log limited to the bytes drained by this call.
        test::ScreenModel m(6, 20);
        m.feed(drain());
        return m.private_mode_log();
    }
    termios now() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    // TearDown also runs when SetUp fails; closing -1 then merely returns an error.
    int master_ = -1, slave_ = -1;
    termios cooked_{};
};

TEST_F(PtyTest, RawModeSwitchesOffWhatAFullScreenProgramMustNotHave) {
    ASSERT_TRUE(enable_raw_mode(slave_));
    const termios raw = now();
    struct Flag {
        const char* name;
        bool on;
    };
    const Flag flags[] = {{"ICRNL", (raw.c_iflag & ICRNL) != 0}, {"IXON", (raw.c_iflag & IXON) != 0},
                          {"OPOST", (raw.c_oflag & OPOST) != 0}, {"ISIG", (raw.c_lflag & ISIG) != 0},
                          {"ICANON", (raw.c_lflag & ICANON) != 0}, {"ECHO", (raw.c_lflag & ECHO) != 0},
                          {"IEXTEN", (raw.c_lflag & IEXTEN) != 0}};
    for (const auto& f : flags) EXPECT_FALSE(f.on) << f.name << " left on";
    EXPECT_TRUE(raw_mode_enabled());
    ASSERT_TRUE(disable_raw_mode());
    EXPECT_EQ(test::termios_difference(cooked_, now()), "");
    EXPECT_FALSE(raw_mode_enabled());
}

TEST_F(PtyTest, QuitSequenceUndoesEveryModeInItsOrder) {
    ASSERT_TRUE(enable_raw_mode(slave_));
    ASSERT_TRUE(enter_alternate_screen(slave_));
    ASSERT_TRUE(enable_mouse_capture(slave_));
    // Raw mode goes first and the mouse last, which is not the reverse of the set-up. Each
    // explicit call must therefore drop its own undo entry, wherever that entry sits in the stack.
    ASSERT_TRUE(disable_raw_mode());
    EXPECT_EQ(test::termios_difference(cooked_, now()), "");
    ASSERT_TRUE(leave_alternate_screen(slave_));
    ASSERT_TRUE(disable_mouse_capture(slave_));
    EXPECT_EQ(modes_written(), concat({kSessionOn, {{1049, false}}, kMouseOff}));
    // Nothing is left to undo, so a later restore writes nothing.
    restore_terminal();
    EXPECT_EQ(drain(), "");
}

TEST_F(PtyTest, RestoreUndoesNewestFirstAndOnlyOnce) {
    ASSERT_TRUE(enable_raw_mode(slave_));
    ASSERT_TRUE(enter_alternate_screen(slave_));
    ASSERT_TRUE(enable_mouse_capture(slave_));
    ASSERT_TRUE(enable_mouse_capture(slave_));  // already on: no second undo
    restore_terminal();
    EXPECT_EQ(test::termios_difference(cooked_, now()), "");
    // The mouse modes appear once although capture was enabled twice, so the repeated call must
    // write no sequences either. Here the mouse goes off before 1049, the opposite of the quit
    // sequence above.
    EXPECT_EQ(modes_written(), concat({kSessionOn, kMouseOff, {{1049, false}}}));
    restore_terminal();
    EXPECT_EQ(drain(), "");
}

// One way to die: kill_me is called with sig, and sig is also the signal the child must be
// reported as killed by. segfault and abort_it ignore the argument because their action fixes the
// signal.
struct SignalCase {
    const char* name;
    int sig;
    void (*kill_me)(int);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// Runs in the child only. Exit code 99 means the set-up failed and 98 means the signal did not
// kill the process; both fail the KilledBySignal check. _Exit skips atexit handlers and static
// destructors, so neither can restore the terminal in the handler's place.
void set_up_and_die(int slave, const SignalCase& c) {
    // Zero for both the soft and the hard limit keeps the deliberate crashes from leaving core
    // files.
    rlimit no_core{};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!enable_raw_mode(slave) || !enter_alternate_screen(slave) || !enable_mouse_capture(slave) ||
        !install_restore_on_signals())
        std::_Exit(99);
    c.kill_me(c.sig);
    std::_Exit(98);
}

class SignalRestore : public PtyTest, public ::testing::WithParamInterface<SignalCase> {};

// The child process of the death test sets the terminal up and dies; the pty outlives it,
// so the parent sees what the handler restored.
TEST_P(SignalRestore, RestoresTheTerminalThenDiesOfTheSignal) {
    // The fast style forks straight from this point, so the child inherits slave_. The threadsafe
    // style would run the test again from its start in a new process, and SetUp would open a
    // different pty there.
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto& c = GetParam();
    const int slave = slave_;
    EXPECT_EXIT(set_up_and_die(slave, c), ::testing::KilledBySignal(c.sig), "");
    EXPECT_EQ(test::termios_difference(cooked_, now()), "") << c.name;
    EXPECT_EQ(modes_written(), concat({kSessionOn, kMouseOff, {{1049, false}}})) << c.name;
}

void raise_it(int sig) { ::raise(sig); }
// A real invalid access (a write to a page mapped without access rights), not a null store:
// the undefined-behaviour sanitizer would stop a null store before it faults.
void segfault(int) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Both the pointer and the int are volatile, so the compiler can neither drop the store nor
    // reason about the address.
    volatile int* volatile p = static_cast<int*>(page);
    *p = 1;
}
void abort_it(int) { std::abort(); }

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalRestore,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, raise_it}, SignalCase{"SIGHUP", SIGHUP, raise_it},
                      SignalCase{"SIGINT", SIGINT, raise_it}, SignalCase{"SIGQUIT", SIGQUIT, raise_it},
                      SignalCase{"SIGSEGV", SIGSEGV, segfault}, SignalCase{"SIGABRT", SIGABRT, abort_it},
                      SignalCase{"SIGBUS", SIGBUS, raise_it}, SignalCase{"SIGFPE", SIGFPE, raise_it},
                      SignalCase{"SIGILL", SIGILL, raise_it}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(PtyTest, TerminalDrawsDiffsAndGivesTheCursorBack) {
    // Lives outside the block because it must still receive what the Terminal writes while being
    // destroyed.
    test::ScreenModel screen(6, 20);
    {
        auto term = Terminal::open(slave_, RenderOptions{});
        ASSERT_TRUE(term) << term.error().message;
        // Paints the complete frame every time; working out which cells changed is left to draw().
        auto draw_price = [&](const char* price) {
            return term->draw([&](Buffer& b) {
                b.set_string(0, 0, "AAPL", Style::fg_only(Color::indexed(15)).bold(), b.width());
                b.set_string(0, 1, price, Style{}.with_bg(Color::rgb(20, 20, 28)), b.width());
            });
        };
        ASSERT_TRUE(draw_price("189.25"));
        screen.feed(drain());
        EXPECT_EQ(screen.row_text(0), "AAPL") << screen.dump();
        EXPECT_EQ(screen.cell(1, 0).bg, test::Color::rgb(20, 20, 28));
        EXPECT_FALSE(screen.cursor_visible());

        ASSERT_TRUE(draw_price("189.25"));
        EXPECT_EQ(term->last_frame_bytes(), 0u);
        EXPECT_EQ(drain(), "");

        // Only the last digit differs, from 5 to 7, so the output must stay short. Feeding it to
        // the model that holds the earlier frame must still give the full price.
        ASSERT_TRUE(draw_price("189.27"));
        const std::string change = drain();
        EXPECT_LT(change.size(), 40u) << ::testing::PrintToString(change);
        screen.feed(change);
        EXPECT_EQ(screen.row_text(1), "189.27");

        // Nothing tells term about the new size, so the next draw has to notice it by itself. The
        // model is resized before it is fed, to match.
        winsize ws{};
        ws.ws_row = 4;
        ws.ws_col = 12;
        ::ioctl(master_, TIOCSWINSZ, &ws);
        screen.resize(4, 12);
        ASSERT_TRUE(draw_price("1"));
        const std::string redraw = drain();
        EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
        screen.feed(redraw);
        // Four rows joined by three newlines: "AAPL", "1" and two blank ones, with nothing left of
        // the longer price.
        EXPECT_EQ(screen.text(), "AAPL\n1\n\n") << screen.dump();
    }
    screen.feed(drain());
    EXPECT_TRUE(screen.cursor_visible()) << "the Terminal hid the cursor and must show it again";
}

TEST_F(PtyTest, TerminalReportsWhyItCouldNotShowTheCursor) {
    // A duplicate can be closed early while slave_ stays valid for TearDown.
    const int fd = ::dup(slave_);
    {
        auto term = Terminal::open(fd, RenderOptions{});
        ASSERT_TRUE(term);
        // Even an empty frame hides the cursor, which gives the destructor something to show again
        // on the closed descriptor.
        ASSERT_TRUE(term->draw([](Buffer&) {}));
        ::testing::internal::CaptureStderr();  // before the close: it takes a descriptor too
        ::close(fd);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to show the cursor: writing to the terminal: Bad file descriptor\n");
}

TEST(TerminalSize, FailsReadablyOnSomethingThatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe answers the size request with ENOTTY, whose system text forms the end of the expected
    // message.
    auto size = terminal_size(fds[1]);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().message, "reading the terminal size: Inappropriate ioctl for device");
    EXPECT_FALSE(Terminal::open(fds[1], RenderOptions{}));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(PtyTest, EventReaderKeysEscTimeoutAndResize) {
    // Without raw mode, line editing would hold the bytes back until a newline, and \x03 would be
    // taken as the interrupt character.
    ASSERT_TRUE(enable_raw_mode(slave_));
    auto reader = EventReader::open(slave_, slave_);
    ASSERT_TRUE(reader) << reader.error().message;

    // Folds every outcome into one string, so a time-out or an error shows up in the failed
    // comparison instead of stopping the test.
    auto next = [&]() -> std::string {
        auto ready = reader->poll(std::chrono::milliseconds(500));
        if (!ready) return "error: " + ready.error().message;
        if (!*ready) return "timeout";
        auto e = reader->read();
        return e ? describe(*e) : "error: " + e.error().message;
    };

    EXPECT_EQ(next(), "timeout");
    // Six bytes make three events: one for q, four for the PageDown sequence and one for Ctrl+C.
    // Bytes left over after the first event must survive until the next call.
    ASSERT_EQ(::write(master_, "q\x1b[6~\x03", 6), 6);
    EXPECT_EQ(next(), "Key('q')");
    EXPECT_EQ(next(), "Key(PageDown)");
    EXPECT_EQ(next(), "Key(Ctrl+'c')");

    // A lone ESC becomes the Esc key once nothing follows it within the time-out.
    ASSERT_EQ(::write(master_, "\x1b", 1), 1);
    // Started before the reader can see the ESC, so the measured span covers its whole wait. Only
    // a lower bound is checked, which a slow machine cannot break.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(next(), "Key(Esc)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, EventReader::kEscTimeout);

    // Esc and the next key in one read are two keys, not Alt with the second.
    ASSERT_EQ(::write(master_, "\x1b/", 2), 2);
    EXPECT_EQ(next(), "Key(Esc)");
    EXPECT_EQ(next(), "Key('/')");
    // An ESC [ that nothing completes is Esc, then "[", once the time-out passed.
    ASSERT_EQ(::write(master_, "\x1b[", 2), 2);
    EXPECT_EQ(next(), "Key(Esc)");
    EXPECT_EQ(next(), "Key('[')");

    // Our process is not the pty's foreground group, so deliver the SIGWINCH ourselves.
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    ::raise(SIGWINCH);
    // The event gives columns before rows, the reverse of the winsize assignments above.
    EXPECT_EQ(next(), "Resize(100x30)");

    EXPECT_FALSE(EventReader::open(slave_, slave_)) << "only one reader may own SIGWINCH";
}

}  // namespace
}  // namespace moverdeck::term
