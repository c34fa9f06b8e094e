/*
 * Checks the pty harness against real shell commands: start-up, input, resizing, terminal replies,
 * exit statuses, deadlines and clean-up. Each test starts its own child and mostly waits for text
 * before acting, so that the order of events does not hang on timing.
 */
#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "moverdeck/test/pty_harness.hpp"

namespace moverdeck::test {
namespace {

TEST(PtyHarness, RunsAProgramOnAPtyAndSeesItsScreen) {
    // Cooked mode: the shell's `read` gets the line once Enter (CR, turned into NL) arrives.
    PtyHarness pty({"/bin/sh", "-c",
                    "printf '\\033[?1049h\\033[?25lready %s %s %s' \"$TERM\" \"$LANG\" \"$EXTRA\"; read x; "
                    "printf '\\033[2;1H\\033[38;5;3mgot:%s' \"$x\"; stty size; exit 3"},
                   PtyOptions{5, 40, {{"EXTRA", "yes"}}});
    ASSERT_TRUE(pty.wait_for_text("ready xterm-256color C.UTF-8 yes")) << pty.screen().dump();
    EXPECT_TRUE(pty.screen().alt_screen());
    EXPECT_FALSE(pty.screen().cursor_visible());
    // The resize must come before Enter: stty runs as soon as read returns, and has to report the
    // new size.
    pty.resize(7, 50);
    pty.send("abc\r");
    ASSERT_TRUE(pty.wait_for_text("got:abc")) << pty.screen().dump();
    // Positions count from zero, so the escape sequence's row 2, column 1 is (1, 0) here.
    EXPECT_EQ(pty.screen().find("got:abc"), std::make_pair(1, 0));
    EXPECT_EQ(pty.screen().cell(1, 0).fg, Color::indexed(3));
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(3));
    EXPECT_TRUE(pty.output_ended());
    EXPECT_TRUE(pty.screen().contains("7 50")) << pty.screen().dump();
    EXPECT_EQ(termios_difference(pty.termios_before(), pty.termios_now()), "");
}

TEST(PtyHarness, SeesRawModeLeftOnAndDeathBySignal) {
    PtyHarness pty({"/bin/sh", "-c", "stty raw -echo; printf ok; kill -TERM $$; sleep 5"});
    ASSERT_TRUE(pty.wait_for_text("ok"));
    EXPECT_EQ(pty.wait_exit(), ExitStatus::killed_by(SIGTERM));
    EXPECT_NE(termios_difference(pty.termios_before(), pty.termios_now()), "");
}

TEST(PtyHarness, AnswersTheTerminalsReplies) {
    // A program asking for the cursor position hangs unless the harness answers.
    PtyHarness pty({"/bin/sh", "-c",
                    "stty raw -echo; printf 'ab\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null | od -An -c | tr -d ' \\n'); "
                    "printf '\\r\\n[%s]' \"$r\"; stty sane"});
    // After "ab" the cursor is in row 1, column 3, so the reply is ESC [ 1 ; 3 R: the six bytes dd
    // reads. od prints ESC as 033.
    ASSERT_TRUE(pty.wait_for_text("[033[1;3R]")) << pty.screen().dump();
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
}

TEST(PtyHarness, DestructorKillsItsOwnChild) {
    pid_t pid = -1;
    {
        PtyHarness pty({"sleep", "30"});
        pid = pty.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // ESRCH shows that the child was reaped as well as killed, since a zombie still accepts signal
    // 0.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(PtyHarness, WaitQuietAndDeadlines) {
    PtyHarness pty({"/bin/sh", "-c", "printf one; sleep 30"});
    EXPECT_TRUE(pty.wait_quiet(std::chrono::milliseconds(50)));
    EXPECT_TRUE(pty.screen().contains("one"));
    EXPECT_FALSE(pty.wait_for_text("two", std::chrono::milliseconds(100)));
    // The shell is still in its sleep, so no status exists yet.
    EXPECT_EQ(pty.wait_exit(std::chrono::milliseconds(50)), std::nullopt);
}

}  // namespace
}  // namespace moverdeck::test
