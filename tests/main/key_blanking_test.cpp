// The API key leaves the argument vector: exactly the bytes the parser takes as the key.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "key_blanking.hpp"
#include "options.hpp"

namespace moverdeck::app {
namespace {

// Runs blank_api_key over a writable copy of `args` and returns what the vector then holds.
std::vector<std::string> blanked(const std::vector<std::string>& args) {
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    blank_api_key(static_cast<int>(args.size()), argv.data());
    return {argv.begin(), argv.end() - 1};
}

std::optional<Args> parsed(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ParseOutcome r = parse_args(args, out, err);
    if (auto* a = std::get_if<Args>(&r)) return *a;
    return std::nullopt;
}

TEST(KeyBlanking, HidesWhatTheParserReadsAsTheKeyAndNothingElse) {
    struct Case {
        std::vector<std::string> args;  // after the program name
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"--api-key", "s3cr3t"}, {"--api-key", "******"}},
        {{"--api-key=s3cr3t"}, {"--api-key=******"}},
        {{"--url", "ws://h/", "--api-key=k=v&w", "--max-rows", "5"},
         {"--url", "ws://h/", "--api-key=*****", "--max-rows", "5"}},
        // A value is the next argument whatever it looks like, an option name included.
        {{"--api-key", "--url", "--url", "ws://h/"}, {"--api-key", "*****", "--url", "ws://h/"}},
        {{"--url", "--api-key", "--protocol", "quic"}, {"--url", "--api-key", "--protocol", "quic"}},
        {{"--quic-url", "--api-key=x", "--api-key", "-V"}, {"--quic-url", "--api-key=x", "--api-key", "**"}},
        {{"--api-key", ""}, {"--api-key", ""}},
        {{"--api-key="}, {"--api-key="}},
        {{"--api-keys=abc", "--protocol", "ws"}, {"--api-keys=abc", "--protocol", "ws"}},
        {{"-h", "--api-key", "k"}, {"-h", "--api-key", "*"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"moverdeck"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> expected{"moverdeck"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(blanked(args), expected);

        // Where the parser accepts the line, it takes its key from exactly the blanked place.
        const std::optional<Args> a = parsed(args);
        if (!a) continue;
        const std::vector<KeyLocation> found = find_api_key(args);
        ASSERT_EQ(found.size(), a->api_key ? 1u : 0u);
        if (a->api_key) {
            EXPECT_EQ(args[found[0].arg].substr(found[0].offset), *a->api_key);
        }
    }
}

}  // namespace
}  // namespace moverdeck::app
