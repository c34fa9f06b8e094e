// The running client's command line, as every user of the machine reads it, holds no API key.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "moverdeck/test/pty_harness.hpp"

namespace moverdeck {
namespace {

// A port on loopback where nothing listens: the client runs and keeps retrying.
const std::string kDeadUrl = "ws://127.0.0.1:9/api/ws/scanner";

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

TEST(ApiKey, AbsentFromTheCommandLineOthersRead) {
    const std::string key = "s3cr3t-KEY";
    struct Case {
        std::vector<std::string> key_args;
        std::vector<std::string> shown;  // what the key arguments read as while the client runs
    };
    const Case cases[] = {
        {{"--api-key", key}, {"--api-key", "**********"}},
        {{"--api-key=" + key}, {"--api-key=**********"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_args.front());
        std::vector<std::string> argv{MOVERDECK_BINARY, "--url", kDeadUrl, "--max-rows", "7"};
        argv.insert(argv.end(), c.key_args.begin(), c.key_args.end());
        argv.push_back("--protocol");
        argv.push_back("ws");
        test::PtyHarness pty(argv, {.rows = 24, .cols = 80, .env = {}});
        ASSERT_TRUE(pty.wait_for_text("0/0")) << pty.screen().dump();

        std::vector<std::string> expected{MOVERDECK_BINARY, "--url", kDeadUrl, "--max-rows", "7"};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        expected.push_back("--protocol");
        expected.push_back("ws");
        const std::vector<std::string> seen = cmdline_of(pty.pid());
        EXPECT_EQ(seen, expected);
        for (const std::string& arg : seen) EXPECT_EQ(arg.find("s3cr3t"), std::string::npos) << arg;

        pty.send("q");
        EXPECT_EQ(pty.wait_exit(), test::ExitStatus::exit_code(0));
    }
}

}  // namespace
}  // namespace moverdeck
