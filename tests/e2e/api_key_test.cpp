// The API key as others on the machine could find it: on the command lines of the running client
// and service, and in the client's memory (core dumps, debuggers, /proc).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "moverdeck/test/pty_harness.hpp"
#include "sim_process.hpp"

namespace moverdeck {
namespace {

using namespace std::chrono_literals;
using test::PtyHarness;

// A port on loopback where nothing listens: the client runs and keeps retrying.
const std::string kDeadUrl = "ws://127.0.0.1:9/api/ws/scanner";
const std::string kKey = "s3cr3t-KEY";

// The kernel ends each argument with a NUL, so "a\0b\0" gives {"a", "b"} and an empty argument is
// kept. A file that cannot be read gives an empty list.
std::vector<std::string> cmdline_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    for (auto nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', start)) {
        args.push_back(raw.substr(start, nul - start));
        start = nul + 1;
    }
    return args;
}

// Owns a fresh folder and deletes it with its contents when destroyed, so it must outlive every
// client that uses a file in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "api_key_test_XXXXXX";
        // mkdtemp writes the chosen name over the X's, hence the writable string and the copy into
        // path_ only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name, const std::string& contents, mode_t mode) const {
        const std::string path = (path_ / name).string();
        // The temporary stream closes at the end of this statement, so the contents are in the
        // file before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        ::chmod(path.c_str(), mode);
        return path;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A pipe whose read end the client inherits, as `--api-key-file <(...)` hands it one.
class InheritedPipe {
public:
    // Writes everything before a reader exists, so the contents must fit in the pipe's buffer or
    // the write would block. The write end is not passed on to the client but stays open here
    // until destruction. The reader therefore meets no end of file while the client runs, and has
    // to be content with the first line.
    explicit InheritedPipe(const std::string& contents) {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
        if (::write(fds_[1], contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            throw std::runtime_error("write");
    }
    ~InheritedPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // The number is looked up in the process that opens the path, so it works only because the
    // client inherits the read end under the same number.
    std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

private:
    int fds_[2] = {-1, -1};
};

// Runs one service with a key, then a client for each way of handing that key over. Each client
// must reach the expected connection state and show exactly the expected command line.
TEST(ApiKey, OnNoCommandLineAndTheServiceReceivesIt) {
    sim::test::SimProcess service(MOVERDECK_SIM_BINARY,
                                  {"--symbols", "50", "--ws-port", "0", "--wss-port", "0", "--quic-port", "0",
                                   "--api-key", kKey});
    // One star for each byte of the key: the masked argument keeps its length.
    const std::string stars(kKey.size(), '*');
    const std::vector<std::string> service_line = cmdline_of(service.pid());
    // Stops the test here on a short list, since end() - 2 below needs two elements.
    ASSERT_GE(service_line.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(service_line.end() - 2, service_line.end()),
              (std::vector<std::string>{"--api-key", stars}));

    TempDir dir;
    const std::string key_file = dir.file("key", kKey + "\n", 0600);
    // Differs from the right key in the last character only, so a comparison of the length or the
    // beginning would wrongly let it connect.
    const std::string wrong_file = dir.file("wrong", "s3cr3t-KEz\n", 0600);
    struct Case {
        std::string name;
        bool quic;
        std::vector<std::string> key_args;
        std::vector<std::string> shown;  // what the key arguments read as while the client runs
        bool connects;
    };
    const Case cases[] = {
        {"option", false, {"--api-key", kKey}, {"--api-key", stars}, true},
        {"option_joined", true, {"--api-key=" + kKey}, {"--api-key=" + stars}, true},
        {"file", false, {"--api-key-file", key_file}, {"--api-key-file", key_file}, true},
        {"pipe", true, {"--api-key-file", "PIPE"}, {"--api-key-file", "PIPE"}, true},
        {"wrong_file", false, {"--api-key-file", wrong_file}, {"--api-key-file", wrong_file}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because reading empties a pipe. The second line checks that
        // only the first is taken as the key.
        InheritedPipe pipe(kKey + "\nmore of the store's entry\n");
        // The descriptor number is known only at run time, so the table holds the placeholder
        // "PIPE", replaced in both the real and the expected arguments.
        auto with_pipe = [&](std::vector<std::string> args) {
            for (auto& a : args)
                if (a == "PIPE") a = pipe.path();
            return args;
        };
        std::vector<std::string> argv{MOVERDECK_BINARY};
        if (c.quic) argv.insert(argv.end(), {"--protocol", "quic", "--quic-url", service.quic_url()});
        else argv.insert(argv.end(), {"--url", service.ws_url()});
        // Copied before the key arguments go in, as those may read differently once the client
        // runs. The --max-rows pair added to both lists after them shows that masking leaves the
        // later arguments intact.
        std::vector<std::string> expected = argv;
        for (const auto& a : with_pipe(c.key_args)) argv.push_back(a);
        for (const auto& a : with_pipe(c.shown)) expected.push_back(a);
        argv.push_back("--max-rows");
        argv.push_back("7");
        expected.push_back("--max-rows");
        expected.push_back("7");

        PtyHarness pty(argv, {.rows = 24, .cols = 100, .env = {{"SSL_CERT_FILE", service.ca_file()}}});
        if (c.connects) {
            // The 50 matches the --symbols option above, so this waits for data from the service
            // and not just for an open connection.
            ASSERT_TRUE(pty.wait_for_text("● Connected  │  50 symbols", 10s)) << pty.screen().dump();
        } else {
            ASSERT_TRUE(pty.wait_for_text("● Disconnected", 5s)) << pty.screen().dump();
            // A client also shows "Disconnected" before its first attempt has ended, so the test
            // gives a wrongly accepted key time to show up.
            pty.pump(1500ms);
            EXPECT_TRUE(pty.screen().contains("● Disconnected  │  0 symbols")) << pty.screen().dump();
        }
        const std::vector<std::string> seen = cmdline_of(pty.pid());
        EXPECT_EQ(seen, expected);
        // Looks for the beginning of the key alone, so a key masked only in part is found too.
        for (const std::string& arg : seen) EXPECT_EQ(arg.find("s3cr3t"), std::string::npos) << arg;

        pty.send("q");  // standard input is still the terminal, whatever the key came through
        EXPECT_EQ(pty.wait_exit(), test::ExitStatus::exit_code(0));
    }
}

// Not dumpable, a process's /proc files (all but the folder itself and task/) belong to root
// rather than to its user, and no other process of that user may read its memory. The client must run as an ordinary user for that
// to show: as root, a copy of it runs as the overflow user (65534), which then needs no access to
// the build folder.
TEST(ApiKey, TheClientCannotBeDumpedUnlessDebuggingSaysSo) {
    // Declared outside the loop so that the copied binary lasts for all the cases; it stays empty
    // for an ordinary user.
    std::optional<TempDir> copy;
    std::string binary = MOVERDECK_BINARY;
    std::optional<std::pair<uid_t, gid_t>> user;
    uid_t uid = ::getuid();
    if (::geteuid() == 0) {
        // mkdtemp opens the folder to its owner only, so its mode is widened to let uid 65534
        // reach the copy.
        copy.emplace();
        ::chmod(copy->path().c_str(), 0755);
        binary = (copy->path() / "moverdeck").string();
        std::filesystem::copy_file(MOVERDECK_BINARY, binary);
        ::chmod(binary.c_str(), 0755);
        user = {65534, 65534};
        uid = 65534;
    }
    // Only the value "1" leaves the files with the client's user; with "0", as with no variable,
    // they belong to root (uid 0).
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        uid_t owner;
    } cases[] = {
        {{}, 0},
        {{{"MOVERDECK_DUMPABLE", "0"}}, 0},
        {{{"MOVERDECK_DUMPABLE", "1"}}, uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no variable" : c.env[0].second);
        PtyHarness pty({binary, "--url", kDeadUrl, "--api-key", kKey},
                       {.rows = 24, .cols = 80, .env = c.env, .keep_output = true, .user = user});
        if (!pty.wait_for_text("0/0")) {
            const auto status = pty.wait_exit(1s);
            // Only a client started as another user may skip the test, and only with one of these
            // two exit codes; any other failure to draw the first frame is a test failure.
            if (user && status && (*status == test::ExitStatus::exit_code(125) ||
                                   *status == test::ExitStatus::exit_code(127)))
                GTEST_SKIP() << "a copy of the client cannot run as uid 65534 from " << binary;
            FAIL() << pty.screen().dump();
        }
        const std::string proc = "/proc/" + std::to_string(pty.pid());
        std::ifstream status(proc + "/status");
        std::string line;
        // Leaves the "Uid:" line in `line`. If there is none, the check below fails.
        while (std::getline(status, line) && !line.starts_with("Uid:")) {
        }
        // The first number is the real uid. The closing tab makes the match exact: without it, 100
        // would also match 1000.
        EXPECT_TRUE(line.starts_with("Uid:\t" + std::to_string(uid) + "\t")) << line;
        for (const char* file : {"/fd", "/mem", "/environ", "/status"}) {
            // stat needs no permission to read the file itself, so the owner can be checked even
            // where opening it would be refused.
            struct stat st {};
            ASSERT_EQ(::stat((proc + file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_uid, c.owner) << file;
        }
        pty.send("q");
        EXPECT_EQ(pty.wait_exit(), test::ExitStatus::exit_code(0));
    }
}

}  // namespace
}  // namespace moverdeck
