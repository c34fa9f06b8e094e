/*
 * Runs a program on a pseudo-terminal and lets a test drive it as a user at a terminal would. The
 * constructor starts the child; from then on its output moves only when a caller waits or sends,
 * since there is no reader thread: pump reads the master side and feed passes the bytes to the
 * screen model. The waiting methods are loops around pump, and send falls back on it too, so the
 * screen can change during either. Two flags steer everything: ended_ says that the output is
 * over, reaped_ that the exit status has been collected.
 */
#include "moverdeck/test/pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace moverdeck::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Does the PATH search that execve does not do, with this process's PATH and not one given in the
// options. A name with a slash is taken as it is. If nothing executable is found the name comes
// back unchanged, and a failing execve then shows as exit status 127.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no colon after it, so npos is cut to the length. With "/usr/bin:/bin"
        // (13 characters) the ends are 8 and 13; start then becomes 14 and the loop stops.
        const auto end = std::min(dirs.find(':', start), dirs.size());
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// Clamped at zero because poll takes a negative timeout as "wait for ever".
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

// Prepares argv and the environment, opens the pty, then forks and executes the program. If it
// throws, the destructor does not run, so every failure after openpty closes both descriptors by
// hand.
PtyHarness::PtyHarness(std::vector<std::string> argv, PtyOptions options)
    : keep_output_(options.keep_output), answer_questions_(options.answer_questions),
      screen_(options.rows, options.cols) {
    if (argv.empty()) throw std::invalid_argument("PtyHarness: empty argv");
    argv[0] = resolve(argv[0]);

    std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"},
                                                             {"LANG", "C.UTF-8"}};
    // A sanitizer build's options (where its reports go, what ends the run) hold for the
    // program under test as for the test itself.
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    // Entries from the options replace a default of the same name, and a later duplicate replaces
    // an earlier one. The child gets just this list: nothing else of the parent's environment,
    // such as HOME, is passed on.
    for (const auto& [name, value] : options.env) {
        bool replaced = false;
        for (auto& e : env)
            if (e.first == name) { e.second = value; replaced = true; }
        if (!replaced) env.emplace_back(name, value);
    }
    // Everything the child needs is built before fork: only async-signal-safe calls after.
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    // The pointers are taken only once the strings are complete: a later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<char*> argv_ptrs, envp_ptrs;
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (auto& e : env_strings) envp_ptrs.push_back(e.data());
    envp_ptrs.push_back(nullptr);

    // The size is set as the pty is opened, so the program finds the right one however early it
    // asks.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) fail("openpty");
    // Read the cooked baseline now: after fork it would race the child's own tcsetattr.
    if (::tcgetattr(slave, &before_) != 0) {
        ::close(master_);
        ::close(slave);
        fail("tcgetattr");
    }

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(master_);
        ::close(slave);
        fail("fork");
    }
    if (pid_ == 0) {
        ::close(master_);
        // A blocked signal stays blocked and an ignored one stays ignored across execve, so
        // whatever the test runner had set would change how the program reacts to signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        // The call fails for SIGKILL and SIGSTOP, which cannot be changed; the result is ignored
        // for that reason.
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        // Starts a new session with the slave as controlling terminal and as standard input,
        // output and error. The exit statuses keep failures before the program apart: 126 here,
        // 125 for the change of user, 127 for execve.
        if (::login_tty(slave) != 0) ::_exit(126);
        // Groups go first and the user id last: once setuid has given up root, the other two calls
        // would no longer be allowed.
        if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                             ::setuid(options.user->first) != 0))
            ::_exit(125);
        ::execve(argv_ptrs[0], argv_ptrs.data(), envp_ptrs.data());
        ::_exit(127);
    }
    // A slave kept open here would hide the end of the child's output.
    ::close(slave);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// Kills and collects a child that wait_exit has not collected yet. After reaping, the pid may
// belong to another process, so reaped_ must be checked before the signal is sent.
PtyHarness::~PtyHarness() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
}

// Replies are taken out of the model even when they are not to be sent, so they do not pile up.
// They are taken before send runs because send may pump and so enter feed again, which must not
// find the same replies.
void PtyHarness::feed(std::string_view bytes) {
    if (keep_output_) output_.append(bytes);
    screen_.feed(bytes);
    // A program that asked the terminal something waits for the answer.
    const std::string replies = screen_.take_replies();
    if (!replies.empty() && answer_questions_) send(replies);
}

// Waits up to timeout for output, then reads until the non-blocking master has no more. Returns
// the number of bytes fed; 0 means a timeout, an interrupted poll or the end of output, which
// ended_ tells apart.
std::size_t PtyHarness::pump(std::chrono::milliseconds timeout) {
    if (ended_) return 0;
    // A hang-up is reported by poll without being asked for, so the read below also gets to see
    // the end of the output.
    pollfd pfd{master_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return 0;
    std::size_t total = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            feed(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Linux reports the end of a pty's output as EIO once no slave is open.
        if (n == 0 || (n < 0 && errno == EIO)) ended_ = true;
        break;
    }
    return total;
}

// Tests pred before any waiting, so a condition that already holds returns at once, and once more
// at the deadline or the end of output. pred must therefore bear being called repeatedly.
bool PtyHarness::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end || ended_) return pred();
        // Slices of 20 ms at most, so a condition that depends on something other than output is
        // also noticed soon.
        pump(std::min(left_until(end), std::chrono::milliseconds(20)));
    }
}

bool PtyHarness::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) {
    return wait_until([&] { return screen_.contains(text); }, deadline);
}

// True once no byte has come for the length of quiet, or the output has ended; false if the
// program is still writing at the deadline. A pause that begins just before the deadline is still
// waited out, so the call can overrun by about quiet.
bool PtyHarness::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        if (ended_) return true;
        auto last = Clock::now();
        while (pump(quiet) > 0) {
            last = Clock::now();
            if (last >= end) return false;
        }
        // pump also returns 0 when a signal interrupts poll, so the time that really passed
        // decides.
        if (Clock::now() - last >= quiet) return true;
    }
    return false;
}

// Writes all the bytes, going on after a partial write.
void PtyHarness::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The input queue is full: a program blocked on output never reads, so read.
            pump(std::chrono::milliseconds(10));
        } else {
            return;  // the child is gone; nothing will read these keys
        }
    }
}

// The model is resized before the kernel is told, because the new size sends SIGWINCH to the
// foreground process group and the redraw that follows must land on a grid of that size.
void PtyHarness::resize(int rows, int cols) {
    screen_.resize(rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

// Polls for the exit while still reading: a child blocked on a full pty could never get to its
// exit. Gives nullopt at the deadline or when waitpid fails.
std::optional<ExitStatus> PtyHarness::wait_exit(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    int status = 0;
    while (!reaped_) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= end) return std::nullopt;
        // Once the output has ended pump returns at once, so without this sleep the loop would
        // spin.
        if (ended_) ::usleep(2000);
        else pump(std::chrono::milliseconds(10));
    }
    // Drain the last bytes; a grandchild holding the slave would keep EIO away, so stop at
    // the first pause too.
    while (!ended_ && pump(std::chrono::milliseconds(30)) > 0) {
    }
    if (WIFEXITED(status)) return ExitStatus::exit_code(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return ExitStatus::killed_by(WTERMSIG(status));
    return std::nullopt;
}

termios PtyHarness::termios_now() const {
    termios t{};
    // On Linux the master answers with the slave's settings, even after the child ended.
    ::tcgetattr(master_, &t);
    return t;
}

void PrintTo(const ExitStatus& s, std::ostream* os) {
    if (s.exited) *os << "exit status " << s.code;
    else *os << "killed by signal " << s.signal << " (" << ::strsignal(s.signal) << ")";
}

// Returns an empty string if the four flag words agree; control characters are not compared. With
// lflag 0x8a3b expected and 0x8a33 found, the text ends in "differs in 0x8", the bit that changed.
std::string termios_difference(const termios& expected, const termios& actual) {
    std::ostringstream os;
    os << std::hex;
    auto field = [&](const char* name, tcflag_t e, tcflag_t a) {
        if (e != a) os << name << " expected 0x" << e << " got 0x" << a << " (differs in 0x" << (e ^ a) << ") ";
    };
    field("iflag", expected.c_iflag, actual.c_iflag);
    field("oflag", expected.c_oflag, actual.c_oflag);
    field("lflag", expected.c_lflag, actual.c_lflag);
    field("cflag", expected.c_cflag, actual.c_cflag);
    return os.str();
}

}  // namespace moverdeck::test
