#pragma once
// Runs a program on a fresh pseudo-terminal and watches it like a person at a terminal:
// its output goes into a ScreenModel, keys go in through the master side.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moverdeck/test/screen_model.hpp"

namespace moverdeck::test {

struct PtyOptions {
    int rows = 24;
    int cols = 80;
    // Added to the child's minimal environment (TERM=xterm-256color, LANG=C.UTF-8, and the
    // sanitizer options of the test's own environment); a name given here replaces the
    // default of that name.
    std::vector<std::pair<std::string, std::string>> env;
    // False: output() stays empty (a run of hours would otherwise keep every frame).
    bool keep_output = true;
    // False: the program's questions (device attributes, cursor position) go unanswered, as
    // far away or silent terminals leave them; the test may write answers itself.
    bool answer_questions = true;
    // Run the program as this user and group, without supplementary groups (the test must be
    // root): what an ordinary user's process looks like to the rest of the machine.
    std::optional<std::pair<uid_t, gid_t>> user = std::nullopt;
};

struct ExitStatus {
    bool exited = false;  // true: normal exit with `code`; false: killed by `signal`
    int code = 0;
    int signal = 0;
    static ExitStatus exit_code(int c) { return {true, c, 0}; }
    static ExitStatus killed_by(int s) { return {false, 0, s}; }
    bool operator==(const ExitStatus&) const = default;
};
void PrintTo(const ExitStatus& s, std::ostream* os);

using namespace std::chrono_literals;

class PtyHarness {
public:
    // Starts argv[0] (a path, or a name looked up in PATH) on a new pty of the given size.
    // Throws std::runtime_error when the pty or the process cannot be created.
    explicit PtyHarness(std::vector<std::string> argv, PtyOptions options = {});
    // Kills the child (only it, by pid) if it still runs, reaps it and closes the master.
    ~PtyHarness();
    PtyHarness(const PtyHarness&) = delete;
    PtyHarness& operator=(const PtyHarness&) = delete;

    pid_t pid() const { return pid_; }
    int master_fd() const { return master_; }
    ScreenModel& screen() { return screen_; }
    const ScreenModel& screen() const { return screen_; }
    // Every byte the child wrote so far (with PtyOptions::keep_output).
    const std::string& output() const { return output_; }
    // True once the pty reported the end of output (no slave left open).
    bool output_ended() const { return ended_; }

    // Reads whatever arrives within `timeout` (returns early after the first chunk), feeds it
    // to the screen and answers the terminal's replies. Returns the number of bytes read.
    std::size_t pump(std::chrono::milliseconds timeout);
    // Pumps until `pred()` holds or the deadline passes; returns the last value of `pred()`.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 5s);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline = 5s);
    // Pumps until no byte arrived for `quiet`; false if output never paused before `deadline`.
    bool wait_quiet(std::chrono::milliseconds quiet = 30ms, std::chrono::milliseconds deadline = 5s);

    // Writes keys to the program; while its input queue is full, keeps reading its output.
    void send(std::string_view bytes);
    // Resizes the screen model, then the pty (which signals SIGWINCH to the program).
    void resize(int rows, int cols);

    // Waits for the child to end while pumping, then drains its last output.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds deadline = 5s);

    // The slave's termios when the pty was created (before the child ran) and now.
    const termios& termios_before() const { return before_; }
    termios termios_now() const;

private:
    void feed(std::string_view bytes);

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool ended_ = false;
    termios before_{};
    bool keep_output_ = true;
    bool answer_questions_ = true;
    ScreenModel screen_;
    std::string output_;
};

// "iflag ... oflag ... lflag ... cflag ..." differences between two termios, empty when the
// four flag words are equal; for assertion messages.
std::string termios_difference(const termios& expected, const termios& actual);

}  // namespace moverdeck::test
