// `make demo`'s script in a pseudo-terminal: the client comes up on the service, and however it
// ends, the service and the script's files are gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "moverdeck/test/pty_harness.hpp"

namespace moverdeck::sim {
namespace {

using moverdeck::test::ExitStatus;
using moverdeck::test::PtyHarness;
using namespace std::chrono_literals;

// Linux keeps the children of a process's main thread in this file as a blank-separated list; if
// it cannot be opened, the result is empty.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

// The kernel cuts comm to 15 characters; moverdeck-sim has 13, so comparing for equality works.
std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Signal 0 only tests for the process: failing with another error, such as EPERM, still means it
// exists.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

struct Ending {
    const char* name;
    const char* protocol;
    const char* keys;  // typed to end the client; nullptr: SIGHUP to the whole process group
    ExitStatus status; // of the script
};

TEST(Demo, ServiceAndFilesGoWithTheClient) {
    const Ending endings[] = {
        {"q over ws", "ws", "q", ExitStatus::exit_code(0)},
        {"Ctrl-C over wss", "wss", "\x03", ExitStatus::exit_code(0)},
        {"q over QUIC", "quic", "q", ExitStatus::exit_code(0)},
        {"terminal hung up", "ws", nullptr, ExitStatus::exit_code(143)},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        PtyHarness pty({MOVERDECK_DEMO_SCRIPT, MOVERDECK_BUILD_DIR, e.protocol}, {.rows = 30, .cols = 110, .env = {}});
        ASSERT_TRUE(pty.wait_for_text("● Connected", 15s)) << pty.screen().dump();
        pid_t sim = -1;
        for (pid_t child : children_of(pty.pid()))
            if (comm_of(child) == "moverdeck-sim") sim = child;
        ASSERT_GT(sim, 0) << "the service runs under the script";
        // Must be read while the service runs: its standard output is a file of the script's, and
        // the link under /proc goes with the process.
        const auto out = std::filesystem::read_symlink("/proc/" + std::to_string(sim) + "/fd/1");
        std::string ca;
        {
            std::ifstream lines(out);
            // The prefix is 14 characters long, so substr(14) leaves the path; the last such line
            // wins.
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with("SSL_CERT_FILE=")) ca = line.substr(14);
        }
        ASSERT_TRUE(std::filesystem::exists(ca)) << ca;

        // The hang-up goes to the negative pid, that is to the whole process group, so it reaches
        // more than the script alone.
        if (e.keys) pty.send(e.keys);
        else kill(-pty.pid(), SIGHUP);
        // The script must have ended before the checks below, since it cleans up on its way out.
        EXPECT_EQ(pty.wait_exit(10s), e.status);
        EXPECT_FALSE(alive(sim)) << "service " << sim << " left running";
        EXPECT_FALSE(std::filesystem::exists(out.parent_path())) << out;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ca).parent_path())) << ca;
    }
}

TEST(Demo, ServiceThatCannotStartIsReported) {
    PtyHarness pty({MOVERDECK_DEMO_SCRIPT, MOVERDECK_BUILD_DIR, "ws", "--symbols", "0"}, {.rows = 30, .cols = 110, .env = {}});
    EXPECT_EQ(pty.wait_exit(10s), ExitStatus::exit_code(1));
    EXPECT_TRUE(pty.screen().contains("demo: the service did not start")) << pty.screen().dump();
}

}  // namespace
}  // namespace moverdeck::sim
