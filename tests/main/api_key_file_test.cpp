// --api-key-file: the key from a file's first line or from a pipe, refused (status 2) when the
// file is not private to its owner or is something else than a file or a pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "options.hpp"

namespace moverdeck::app {
namespace {

using namespace std::chrono_literals;

// Exactly one outcome is filled in: an accepted line sets args and leaves status at 0, a refused
// one leaves args empty and stores the exit status. err holds the error text in both cases.
struct Parsed {
    std::optional<Args> args;  // none: the line was refused
    int status = 0;
    std::string err;
};

// Puts the program name in front, so callers list only the options, and flattens the variant that
// parse_args returns into a Parsed. What parse_args prints to out is dropped.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "moverdeck");
    std::ostringstream out, err;
    ParseOutcome r = parse_args(args, out, err);
    Parsed p;
    p.err = err.str();
    if (auto* a = std::get_if<Args>(&r)) p.args = *a;
    else p.status = std::get<ExitNow>(r).status;
    return p;
}

// Gives each test an empty directory of its own that goes away with its files afterwards. The
// process id in the name keeps test processes running at the same time apart.
class KeyFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("key_file_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& contents, mode_t mode) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. The mode is set afterwards by chmod, because the mode of a newly created file
        // depends on the umask.
        std::ofstream(path, std::ios::binary) << contents;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(KeyFile, ContentsModesAndCompanions) {
    struct Case {
        std::string name;
        std::string contents;
        mode_t mode;
        std::vector<std::string> other_args;
        // An empty string differs from none: the "empty" and "empty_line" cases expect the line to
        // be accepted with a key of zero length.
        std::optional<std::string> key;  // none: refused with status 2
        std::string says;                // what the refusal says, %F standing for the path
    };
    // 64 * 1024 is 65536 bytes, the longest first line accepted. "longest_line" adds a line feed
    // that does not count towards it, while "line_too_long" adds one more k and is refused.
    const std::string longest(64 * 1024, 'k');
    const Case cases[] = {
        {"line_feed", "k3y\n", 0600, {}, "k3y", ""},
        {"crlf", "k3y\r\n", 0600, {}, "k3y", ""},
        {"no_line_end", "k3y", 0400, {}, "k3y", ""},
        {"first_line_only", "k3y\nlogin: trader\n", 0600, {}, "k3y", ""},
        {"blanks_kept", " k 3y \n", 0600, {}, " k 3y ", ""},
        {"lone_cr_kept", "k3y\r", 0600, {}, "k3y\r", ""},
        {"empty", "", 0600, {}, "", ""},
        {"empty_line", "\n", 0600, {}, "", ""},
        {"longest_line", longest + "\n", 0600, {}, longest, ""},
        {"line_too_long", longest + "k", 0600, {}, std::nullopt, "the first line of %F is longer than 65536 bytes"},
        {"group_readable", "k3y\n", 0640, {}, std::nullopt,
         "--api-key-file: %F is open to other users than its owner (permissions 0640); make it private with: chmod 600 %F"},
        {"others_readable", "k3y\n", 0604, {}, std::nullopt, "(permissions 0604)"},
        {"group_writable", "k3y\n", 0620, {}, std::nullopt, "chmod 600 %F"},
        {"quoted_path", "k3y\n", 0644, {}, std::nullopt, "chmod 600 '%F'"},
        {"quic_utf8", "cl\xC3\xA9\n", 0600, {"--protocol", "quic"}, "cl\xC3\xA9", ""},
        {"quic_not_utf8", "k\xFFy\n", 0600, {"--protocol", "quic"}, std::nullopt,
         "--api-key-file: not valid UTF-8"},
        {"websocket_any_bytes", "k\xFFy\n", 0600, {"--protocol", "ws"}, "k\xFFy", ""},
        {"with_api_key", "k3y\n", 0600, {"--api-key", "other"}, std::nullopt, "--api-key excludes --api-key-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank in this name makes the refusal put the path in quotes, so that the suggested
        // chmod command can be pasted into a shell.
        const std::string file = c.name == "quoted_path" ? "my key" : c.name;
        const std::string path = write(file, c.contents, c.mode);
        std::vector<std::string> args{"--api-key-file", path};
        args.insert(args.end(), c.other_args.begin(), c.other_args.end());
        const Parsed p = parse(args);
        if (c.key) {
            // Must be an ASSERT, since the next line dereferences args. A failure here ends the
            // whole test, so later cases do not run.
            ASSERT_TRUE(p.args) << p.err;
            // Both sides are optionals, so a key that was never set does not pass for an empty
            // one.
            EXPECT_EQ(p.args->api_key, c.key);
            continue;
        }
        ASSERT_FALSE(p.args);
        EXPECT_EQ(p.status, 2);
        std::string says = c.says;
        // The search restarts from the beginning after each replacement, which ends only because
        // the path itself holds no "%F". The "group_readable" text has two to replace.
        for (auto at = says.find("%F"); at != std::string::npos; at = says.find("%F"))
            says.replace(at, 2, path);
        EXPECT_NE(p.err.find(says), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("Usage:"), std::string::npos) << p.err;
        // The message may contain the path, so no case name may contain k3y.
        EXPECT_EQ(p.err.find("k3y"), std::string::npos) << "no refusal quotes the file\n" << p.err;
    }
}

TEST_F(KeyFile, RefusedWhenMissingOrNotAFileOrAPipe) {
    const std::string missing = (dir_ / "missing").string();
    const std::string folder = (dir_ / "folder").string();
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    // The folder has mode 0700, so its refusal comes from its type and not from its permissions.
    // The empty path must show up as '' in the message.
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {missing, "--api-key-file: cannot read " + missing + ": No such file or directory"},
        {folder, "--api-key-file: " + folder + " is not a regular file or a pipe"},
        {"", "--api-key-file: cannot read '': No such file or directory"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse({"--api-key-file", c.path});
        ASSERT_FALSE(p.args) << c.path;
        EXPECT_EQ(p.status, 2);
        EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
    }
}

// As from `--api-key-file <(pass show scanner)`: the writer may keep the pipe open after the
// key's line, and the key is taken without waiting for its end.
TEST(KeyPipe, TheFirstLineIsTakenWhileTheWriterStillHoldsThePipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Written in full before anyone reads, which works because these few bytes fit into the pipe's
    // buffer. The expected key lacks both the carriage return and the second line.
    const std::string line = "p1pe-k3y\r\nsecond line\n";
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);

    // Parsing runs on its own thread so that a reader stuck on the pipe shows up as a timeout
    // instead of hanging the test. The lambda refers to path, which outlives the get() below.
    auto parsing = std::async(std::launch::async, [&] { return parse({"--api-key-file", path}); });
    const bool returned = parsing.wait_for(10s) == std::future_status::ready;
    ::close(fds[1]);  // lets a reader that waits for the end go on
    // Must come after the write end is closed, or a reader waiting for the end would block it
    // forever, and before the read end is closed, because path names that descriptor.
    const Parsed p = parsing.get();
    ::close(fds[0]);
    EXPECT_TRUE(returned) << "waited for the writer to close";
    ASSERT_TRUE(p.args) << p.err;
    EXPECT_EQ(p.args->api_key, "p1pe-k3y");
}

}  // namespace
}  // namespace moverdeck::app
