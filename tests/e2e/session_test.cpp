// The real binary in a pseudo-terminal, read through a terminal emulator: what a person sees,
// what the keys do, and the state the terminal is left in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "moverdeck/test/pty_harness.hpp"

namespace moverdeck {
namespace {

using test::Color;
using test::ExitStatus;
using test::PtyHarness;
using namespace std::chrono_literals;

// A port on loopback where nothing listens: the feed fails at once and keeps retrying.
const std::string kDeadUrl = "ws://127.0.0.1:9/api/ws/scanner";

// Runs the python WebSocket server with a file of messages; killed when destroyed.
class ReplayServer {
public:
    explicit ReplayServer(const std::string& messages) {
        path_ = testing::TempDir() + "e2e_messages_" + std::to_string(getpid()) + ".jsonl";
        std::ofstream(path_) << messages;
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/python3", "python3", MOVERDECK_E2E_DIR "/replay_server.py",
                  "--messages", path_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {};
        if (!fgets(line, sizeof line, out) || std::sscanf(line, "PORT %hu", &port_) != 1)
            ADD_FAILURE() << "replay server did not start: " << line;
        fclose(out);
    }
    ~ReplayServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(path_.c_str());
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/scanner"; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string path_;
};

// n priced rows named R00.., volume rising with the index so tab 1 lists R<n-1> first.
std::string snapshot(int n) {
    std::string rows;
    for (int i = 0; i < n; ++i) {
        char row[256];
        std::snprintf(row, sizeof row,
                      R"(%s{"sym":"R%02d","name":"Row %d Corp","last":%d.5,"chg":%d.25,"vol":%d,)"
                      R"("hod":1,"hodc":%d,"dvol":%d,"tc":1,"vpm":1,"sector":"Energy"})",
                      i ? "," : "", i, i, 10 + i, i % 5 - 2, 1000 + i, i % 3, 5000 * (i + 1));
        rows += row;
    }
    return R"({"type":"snapshot","symbols":[)" + rows + "]}\n";
}

std::vector<std::string> client(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{MOVERDECK_BINARY, "--url", url};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Keeps reading the client's output for `d` without waiting for anything: a pause in typing.
void pause_typing(PtyHarness& pty, std::chrono::milliseconds d) {
    pty.wait_until([] { return false; }, d);
}

// The terminal is back as it was: cooked termios, main screen, mouse off, cursor shown.
void expect_restored(PtyHarness& pty) {
    EXPECT_EQ(test::termios_difference(pty.termios_before(), pty.termios_now()), "");
    EXPECT_FALSE(pty.screen().alt_screen()) << pty.screen().dump();
    EXPECT_EQ(pty.screen().mouse_tracking(), test::MouseTracking::None);
    for (int mode : {1000, 1002, 1003, 1006, 1015})
        EXPECT_EQ(pty.screen().private_mode(mode), std::optional<bool>(false)) << "mode " << mode;
    EXPECT_EQ(pty.screen().private_mode(25), std::optional<bool>(true)) << "cursor shown";
}

TEST(Session, FirstFrameShowsDisconnectedAndEmpty) {
    PtyHarness pty(client(kDeadUrl), {.rows = 30, .cols = 100, .env = {}});
    ASSERT_TRUE(pty.wait_for_text("0/0")) << pty.screen().dump();
    pty.wait_quiet();
    auto& s = pty.screen();
    EXPECT_TRUE(s.alt_screen());
    EXPECT_NE(s.mouse_tracking(), test::MouseTracking::None);
    EXPECT_NE(test::termios_difference(pty.termios_before(), pty.termios_now()), "")
        << "raw mode is on while running";
    EXPECT_TRUE(s.row_text(1).starts_with("│● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0   ")) << s.dump();
    EXPECT_TRUE(s.row_text(1).ends_with(" │")) << s.dump();
    EXPECT_EQ(s.cell(1, 1).fg, Color::indexed(1)) << "red dot while disconnected";
    EXPECT_TRUE(s.contains("Sectors:  no data"));
    EXPECT_TRUE(s.contains("$ Leaders:  no data"));
    EXPECT_TRUE(s.contains("HOD Breaks:  0 symbols"));
    // 30 rows: 6 summary lines, then the table panel fills the remaining 24 down to the bottom.
    EXPECT_EQ(s.row_text(29).substr(0, 3), "└");
    EXPECT_TRUE(s.row_text(28).starts_with("│1-9:tabs  ↑↓jk:scroll")) << s.dump();

    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    expect_restored(pty);
}

TEST(Session, KeysDriveTabsSearchAndScrolling) {
    ReplayServer server(snapshot(40));
    // 24 rows: page_rows 12, and the table shows 12 data rows. Wide enough for the search text.
    PtyHarness pty(client(server.url()), {.rows = 24, .cols = 120, .env = {}});
    auto& s = pty.screen();
    ASSERT_TRUE(pty.wait_for_text("● Connected")) << s.dump();
    ASSERT_TRUE(pty.wait_for_text("1/40")) << s.dump();
    EXPECT_TRUE(s.contains("40 symbols"));
    EXPECT_EQ(s.cell(1, 1).fg, Color::indexed(2)) << "green dot while connected";
    EXPECT_TRUE(s.row_text(10).starts_with("│ R39")) << s.dump();

    pty.send("j");
    ASSERT_TRUE(pty.wait_for_text("2/40")) << s.dump();
    EXPECT_TRUE(s.row_text(10).starts_with("│ R38")) << s.dump();

    pty.send("\x1b[6~");  // PageDown: 1 + 12, and the bottom limit is 40 - 12 = 28
    ASSERT_TRUE(pty.wait_for_text("14/40")) << s.dump();
    for (int i = 0; i < 3; ++i) pty.send("\x1b[6~");
    ASSERT_TRUE(pty.wait_for_text("29/40")) << s.dump();
    EXPECT_TRUE(s.row_text(21).starts_with("│ R00")) << "last row on the last line\n" << s.dump();

    pty.send("\x1b[A");  // Up
    ASSERT_TRUE(pty.wait_for_text("28/40")) << s.dump();

    pty.send("3");  // Losers: chg < 0 for i % 5 in {0, 1}: 16 rows, scroll reset
    ASSERT_TRUE(pty.wait_for_text("1/16")) << s.dump();

    pty.send("/");
    pty.send("row 3");
    ASSERT_TRUE(pty.wait_for_text("Search: row 3_")) << s.dump();
    // Losers among "Row 3", "Row 30".."Row 39": i % 5 in {0,1} -> 30, 31, 35, 36.
    ASSERT_TRUE(pty.wait_for_text("1/4")) << s.dump();
    pty.send("q");  // typed, not obeyed
    ASSERT_TRUE(pty.wait_for_text("Search: row 3q_")) << s.dump();
    pty.send("\x7f");  // Backspace
    pty.send("\r");    // Enter keeps the filter
    ASSERT_TRUE(pty.wait_for_text("Filter: row 3")) << s.dump();

    pty.send("9");
    ASSERT_TRUE(pty.wait_for_text(" Prev ")) << s.dump();
    const auto ah = s.find("[9:AH]");
    ASSERT_TRUE(ah);
    EXPECT_EQ(s.cell(ah->first, ah->second).bg, Color::indexed(6)) << "active after-hours tab";
    EXPECT_TRUE(s.cell(ah->first, ah->second).bold);

    pty.send("\x1b");  // Esc alone clears the filter
    pty.wait_quiet(150ms);
    EXPECT_FALSE(s.contains("Filter:")) << s.dump();

    pty.send("\x1b[<35;10;5M");  // mouse motion: only a redraw
    pty.send("\x03");            // Ctrl-C quits
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    expect_restored(pty);
}

// After the window grew, scroll lies beyond the bottom limit and the table shows only the
// last rows: Up and PageUp must move the view at the first press.
TEST(Session, UpAndPageUpActAtOnceAfterTheWindowGrew) {
    ReplayServer server(snapshot(40));
    PtyHarness pty(client(server.url()), {.rows = 24, .cols = 120, .env = {}});
    auto& s = pty.screen();
    ASSERT_TRUE(pty.wait_for_text("1/40")) << s.dump();
    auto to_bottom = [&] {
        for (int i = 0; i < 3; ++i) pty.send("\x1b[6~");  // page_rows 12, bottom limit 28
        ASSERT_TRUE(pty.wait_for_text("29/40")) << s.dump();
    };
    auto resize_to = [&](int rows) {
        pty.resize(rows, 120);
        ASSERT_TRUE(pty.wait_until([&] { return s.row_text(rows - 1).starts_with("└"); })) << s.dump();
    };

    to_bottom();
    resize_to(40);  // page_rows 28: bottom limit 12, scroll still 28
    pty.send("\x1b[A");
    ASSERT_TRUE(pty.wait_for_text(":quit  12/40")) << s.dump();
    EXPECT_TRUE(s.row_text(10).starts_with("│ R28")) << s.dump();

    resize_to(24);
    to_bottom();
    resize_to(30);  // page_rows 18: bottom limit 22, scroll still 28
    pty.send("\x1b[5~");  // PageUp
    ASSERT_TRUE(pty.wait_for_text(":quit  5/40")) << s.dump();
    EXPECT_TRUE(s.row_text(10).starts_with("│ R35")) << s.dump();

    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    expect_restored(pty);
}

// A fast typist over SSH: Esc and "/" reach the client in one read. The Esc must still
// count: the old search text goes and a new search starts.
TEST(Session, EscAndTheNextKeyInOneReadAreTwoKeys) {
    PtyHarness pty(client(kDeadUrl), {.rows = 24, .cols = 120, .env = {}});
    auto& s = pty.screen();
    ASSERT_TRUE(pty.wait_for_text("0/0")) << s.dump();
    pty.send("/abc");
    ASSERT_TRUE(pty.wait_for_text("Search: abc_")) << s.dump();
    pty.send("\x1b/x");
    ASSERT_TRUE(pty.wait_for_text("Search: x_")) << s.dump();
    EXPECT_FALSE(s.contains("abc")) << s.dump();
    pty.send("\x1bq");  // Esc leaves search mode, then q quits
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    expect_restored(pty);
}

// Esc typed just before "P", "]" or "_" looks like the start of a terminal reply. Nothing is
// owed once the terminal has answered the start-up question, so it is Esc and the key, and the
// keys after count: whether a pause longer than the Esc wait follows, or the keys come in the
// same read, as a multiplexer or a fast typist delivers them.
TEST(Session, EscThenPBracketOrUnderscoreSwallowsNoKeys) {
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "a pause after the key" : "all in one read");
        PtyHarness pty(client(kDeadUrl), {.rows = 24, .cols = 120, .env = {}});
        auto& s = pty.screen();
        ASSERT_TRUE(pty.wait_for_text("0/0")) << s.dump();
        for (const std::string key : {"P", "]", "_"}) {
            SCOPED_TRACE("Esc then " + key);
            pty.send("/ab");
            ASSERT_TRUE(pty.wait_for_text("Search: ab_")) << s.dump();
            if (pause) {
                pty.send("\x1b" + key);
                pause_typing(pty, 150ms);  // longer than the Esc wait
                pty.send("/cd");
            } else {
                pty.send("\x1b" + key + "/cd");
            }
            ASSERT_TRUE(pty.wait_for_text("Search: cd_")) << s.dump();
            pty.send("\r");
            ASSERT_TRUE(pty.wait_for_text("Filter: cd")) << s.dump();
        }
        pty.send("q");
        EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
        expect_restored(pty);
    }
}

// Replies that come late and cut by a pause longer than the Esc wait: an attributes reply
// cut after its parameters' start, a colour reply cut just before the backslash of its
// terminator. Neither becomes keys: the search text stays as typed.
TEST(Session, RepliesCutByAPauseBecomeNoKeys) {
    PtyHarness pty(client(kDeadUrl), {.rows = 24, .cols = 120, .env = {}});
    auto& s = pty.screen();
    ASSERT_TRUE(pty.wait_for_text("0/0")) << s.dump();
    pty.send("/ab");
    ASSERT_TRUE(pty.wait_for_text("Search: ab_")) << s.dump();
    const std::pair<std::string, std::string> cut_replies[] = {
        {"\x1b[?64", ";1;2;6;22c"},
        {"\x1b]11;rgb:ffff/ffff/ffff\x1b", "\\"},
    };
    for (const auto& [front, rest] : cut_replies) {
        pty.send(front);
        pause_typing(pty, 200ms);
        pty.send(rest);
    }
    pty.send("c");
    ASSERT_TRUE(pty.wait_for_text("Search: abc_")) << s.dump();
    pty.send("\x1b");
    pause_typing(pty, 150ms);
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0)) << s.dump();
    expect_restored(pty);
}

// A terminal a slow round trip away answers the start-up question after the user quit. The
// client waits for the answer (for a bounded time), throws away what came, and only then
// gives the terminal back: nothing of the answer is left for the next program to read.
// A shell around the client reads what is left and compares the terminal's settings.
TEST(Session, AnAnswerOwedAtQuitNeverReachesTheNextProgram) {
    const std::string report =
        "before=$(stty -g); '" + std::string(MOVERDECK_BINARY) + "' --url " + kDeadUrl +
        "; status=$?; after=$(stty -g); stty -icanon -echo min 0 time 5; "
        "left=$(od -An -tx1 | tr -d ' \\n'); stty \"$before\"; "
        "[ \"$before\" = \"$after\" ] && modes=same || modes=changed; "
        "echo \"[exit $status] [modes $modes] [left:$left]\"";
    struct Late {
        const char* name;
        std::string answer;
    };
    const Late cases[] = {
        {"whole answer", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?64;1;2;6;22c"},
        // The attributes reply never comes: the wait ends at its bound.
        {"colour only", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyHarness pty({"/bin/sh", "-c", report},
                       {.rows = 24, .cols = 100, .env = {}, .answer_questions = false});
        auto& s = pty.screen();
        ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[c") != std::string::npos; }))
            << "the client asks";
        const auto asked = std::chrono::steady_clock::now();
        // Unanswered, the first frame comes once the client stops waiting for it.
        ASSERT_TRUE(pty.wait_for_text("0/0")) << s.dump();
        pty.send("q");
        pause_typing(pty, std::chrono::duration_cast<std::chrono::milliseconds>(
                              asked + 500ms - std::chrono::steady_clock::now()));
        pty.send(c.answer);
        ASSERT_TRUE(pty.wait_for_text("[exit", 10s)) << s.dump();
        EXPECT_TRUE(s.contains("[exit 0] [modes same] [left:]")) << s.dump();
        EXPECT_FALSE(s.alt_screen()) << s.dump();
        EXPECT_EQ(s.mouse_tracking(), test::MouseTracking::None);
        EXPECT_EQ(s.private_mode(25), std::optional<bool>(true)) << "cursor shown";
        EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    }
}

TEST(Session, ResizeRedrawsAtTheNewSize) {
    PtyHarness pty(client(kDeadUrl), {.rows = 24, .cols = 80, .env = {}});
    auto& s = pty.screen();
    ASSERT_TRUE(pty.wait_for_text("0/0")) << s.dump();
    pty.resize(40, 110);
    ASSERT_TRUE(pty.wait_until([&] { return s.row_text(39).starts_with("└") && s.row_text(39).ends_with("┘"); }))
        << s.dump();
    EXPECT_TRUE(s.row_text(38).starts_with("│1-9:tabs")) << s.dump();
    pty.resize(5, 40);  // smaller than the summary: no crash, still quits cleanly
    pty.wait_quiet(100ms);
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    expect_restored(pty);
}

// The signals the client handles (resize, and those that end it) reach only the start-up
// thread, which owns the terminal and the resize pipe: every run-time thread blocks them.
std::uint64_t blocked_signals(pid_t pid, const std::string& tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
    ADD_FAILURE() << "no SigBlk line for thread " << tid;
    return 0;
}

TEST(Session, OnlyTheStartUpThreadTakesTheSignalsItHandles) {
    PtyHarness pty(client(kDeadUrl));
    ASSERT_TRUE(pty.wait_for_text("0/0")) << pty.screen().dump();
    const auto bit = [](int sig) { return std::uint64_t{1} << (sig - 1); };
    const std::uint64_t handled = bit(SIGWINCH) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGUSR1);
    int workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pty.pid()) + "/task")) {
        const std::string tid = task.path().filename();
        const std::uint64_t mask = blocked_signals(pty.pid(), tid);
        if (tid == std::to_string(pty.pid())) {
            EXPECT_EQ(mask & handled, 0u) << "start-up thread";
        } else {
            ++workers;
            EXPECT_EQ(mask & handled, handled) << "thread " << tid << std::hex << " blocks " << mask;
        }
    }
    EXPECT_GT(workers, 0) << "the run time has worker threads";
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
}

// Every signal whose default action ends the process gives the terminal back first. The
// clients of a group run side by side, so the whole table costs a few start-ups.
struct SignalGroup {
    std::string name;
    std::vector<std::pair<std::string, int>> signals;
};
void PrintTo(const SignalGroup& g, std::ostream* os) { *os << g.name; }

std::vector<SignalGroup> signal_groups() {
    std::vector<SignalGroup> groups = {
        {"Common", {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT},
                    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}}},
        {"TimersLimitsAndSystem", {{"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"XCPU", SIGXCPU},
                                   {"XFSZ", SIGXFSZ}, {"SYS", SIGSYS}, {"TRAP", SIGTRAP},
                                   {"STKFLT", SIGSTKFLT}, {"PWR", SIGPWR}, {"IO", SIGIO}}},
        {"CrashSignalsSentByAnotherProcess", {{"SEGV", SIGSEGV}, {"BUS", SIGBUS}, {"FPE", SIGFPE},
                                              {"ILL", SIGILL}, {"ABRT", SIGABRT}}},
        {"RealTimeLow", {}},
        {"RealTimeHigh", {}},
    };
    const int middle = SIGRTMIN + (SIGRTMAX - SIGRTMIN) / 2;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        groups[sig <= middle ? 3 : 4].signals.emplace_back("RTMIN+" + std::to_string(sig - SIGRTMIN), sig);
    return groups;
}

class EndingSignals : public ::testing::TestWithParam<SignalGroup> {
protected:
    // Signals that dump core must not leave core files behind.
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved_), 0);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &none), 0);
    }
    void TearDown() override { setrlimit(RLIMIT_CORE, &saved_); }
    rlimit saved_{};
};

TEST_P(EndingSignals, RestoreTheTerminalThenEndTheClient) {
    const auto& group = GetParam().signals;
    std::vector<std::unique_ptr<PtyHarness>> clients;
    for (std::size_t i = 0; i < group.size(); ++i)
        clients.push_back(std::make_unique<PtyHarness>(client(kDeadUrl)));
    for (std::size_t i = 0; i < group.size(); ++i) {
        ASSERT_TRUE(clients[i]->wait_for_text("0/0")) << group[i].first << "\n" << clients[i]->screen().dump();
        ASSERT_TRUE(clients[i]->wait_quiet()) << group[i].first;
    }
    for (std::size_t i = 0; i < group.size(); ++i) kill(clients[i]->pid(), group[i].second);
    for (std::size_t i = 0; i < group.size(); ++i) {
        SCOPED_TRACE("SIG" + group[i].first);
        EXPECT_EQ(clients[i]->wait_exit(), ExitStatus::killed_by(group[i].second));
        expect_restored(*clients[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Session, EndingSignals, ::testing::ValuesIn(signal_groups()),
                         [](const ::testing::TestParamInfo<SignalGroup>& info) { return info.param.name; });

// SIGPIPE (a write to a closed connection) never ends the client, nor does a signal that was
// ignored when it started (nohup, a shell's trap).
TEST(Session, SignalsThatCannotEndTheClientLeaveItRunning) {
    const std::string cmd = std::string("trap '' USR1; exec '") + MOVERDECK_BINARY + "' --url " + kDeadUrl;
    PtyHarness pty({"/bin/sh", "-c", cmd});
    ASSERT_TRUE(pty.wait_for_text("0/0")) << pty.screen().dump();
    kill(pty.pid(), SIGPIPE);
    kill(pty.pid(), SIGUSR1);
    pty.wait_quiet(200ms);
    EXPECT_TRUE(pty.screen().alt_screen()) << "still running";
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(0));
    expect_restored(pty);
}

TEST(Session, AnErrorRestoresTheTerminalBeforeItIsPrinted) {
    // Standard output is not a terminal: the drawing object cannot read a size and the main
    // routine ends with an error after raw mode was switched on.
    const std::string cmd = std::string("exec '") + MOVERDECK_BINARY + "' --url " + kDeadUrl + " >/dev/null";
    PtyHarness pty({"/bin/sh", "-c", cmd});
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exit_code(1));
    EXPECT_TRUE(pty.screen().contains("Error: ")) << pty.screen().dump();
    EXPECT_EQ(test::termios_difference(pty.termios_before(), pty.termios_now()), "");
}

}  // namespace
}  // namespace moverdeck
