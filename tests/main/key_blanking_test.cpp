// The API key leaves the argument vector and never appears in a message: everything the parser
// could take as the key, and everything the user meant as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "moverdeck/cli/secret_arguments.hpp"
#include "options.hpp"

namespace moverdeck::app {
namespace {

// Runs blank_secrets over a writable copy of `args` and returns what the vector then holds.
std::vector<std::string> blanked(const std::vector<std::string>& args) {
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    for (const std::string& a : args) storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    cli::blank_secrets(static_cast<int>(args.size()), argv.data(), kApiKeyOption);
    return {argv.begin(), argv.end() - 1};
}

std::optional<Args> parsed(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ParseOutcome r = parse_args(args, out, err);
    if (auto* a = std::get_if<Args>(&r)) return *a;
    return std::nullopt;
}

TEST(KeyBlanking, HidesWhatTheParserReadsAsTheKeyAndWhatTheUserMeantAsOne) {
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
        {{"--quic-url", "--api-key=x", "--api-key", "-V"}, {"--quic-url", "--api-key=*", "--api-key", "**"}},
        {{"-h", "--api-key", "k"}, {"-h", "--api-key", "*"}},
        // The parser gives --url the value "--api-key"; what follows was still meant as a key.
        {{"--url", "--api-key", "KEY"}, {"--url", "--api-key", "***"}},
        {{"--api-key", "--api-key", "k"}, {"--api-key", "*********", "*"}},
        // A key with a blank, unquoted: the shell splits it, every piece is hidden.
        {{"--api-key", "ab", "cd", "--max-rows", "5"}, {"--api-key", "**", "**", "--max-rows", "5"}},
        {{"--api-key=ab", "cd"}, {"--api-key=**", "**"}},
        {{"--api-key", ""}, {"--api-key", ""}},
        {{"--api-key="}, {"--api-key="}},
        {{"--api-key"}, {"--api-key"}},
        {{"--api-keys=abc", "--protocol", "ws"}, {"--api-keys=abc", "--protocol", "ws"}},
        {{"--api-key-file", "/run/k", "--api-key-file=/run/k"}, {"--api-key-file", "/run/k", "--api-key-file=/run/k"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"moverdeck"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> expected{"moverdeck"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(blanked(args), expected);

        // Where the parser accepts the line, the key it takes is one of the blanked texts.
        const std::optional<Args> a = parsed(args);
        if (!a || !a->api_key || a->api_key->empty()) continue;
        const std::vector<std::string> hidden = cli::secret_texts(args, kApiKeyOption);
        EXPECT_NE(std::find(hidden.begin(), hidden.end(), *a->api_key), hidden.end());
    }
}

TEST(KeyBlanking, MessagesHideTheSecretWhereItStandsAlone) {
    struct Case {
        std::string message;
        std::vector<std::string> secrets;
        std::string shown;
    };
    const Case cases[] = {
        {"The following argument was not expected: k3y", {"k3y"}, "The following argument was not expected: <hidden>"},
        {"not expected: a k3y k3yk3y", {"k3y", "k3yk3y"}, "not expected: a <hidden> <hidden>"},
        {"Could not convert: --n = \"--api-key=k3y\"", {"k3y"}, "Could not convert: --n = \"--api-key=<hidden>\""},
        // A one-letter key does not blank that letter out of every word.
        {"The following argument was not expected: a", {"a"}, "The following argument was not expected: <hidden>"},
        {"not expected: --flag", {"--flag"}, "not expected: <hidden>"},
        {"cl\xC3\xA9 and cl\xC3\xA9s", {"cl\xC3\xA9"}, "<hidden> and cl\xC3\xA9s"},
        {"nothing here", {""}, "nothing here"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::hide_secrets(c.message, c.secrets), c.shown) << c.message;
}

// The whole message of a usage error, for every way a key can be quoted back.
TEST(KeyBlanking, NoUsageErrorEchoesTheKey) {
    const std::string key = "s3cr3t";
    struct Case {
        std::vector<std::string> args;
        std::string says;  // what is wrong still reads
    };
    const Case cases[] = {
        {{"--url", "--api-key", key}, "The following argument was not expected: <hidden>"},
        {{"--url", "--api-key", key + " two"}, "not expected: <hidden>"},
        {{"--api-key", key, key + "-part"}, "not expected: <hidden>"},
        {{"--api-key=" + key, "--api-key", key}, "--api-key"},
        {{"--api-key", key, "--max-rows"}, "--max-rows"},
        {{"--api-key", key, "--url"}, "--url"},
        {{"--max-rows", "--api-key", key}, "--max-rows"},
        // A key that looks like an option.
        {{"--url", "--api-key", "--" + key}, "not expected: <hidden>"},
        {{"--url", "--api-key", "-" + key}, "<hidden>"},
        {{"--api-key", "-" + key, "--protocol", "quic", "--foo"}, "--foo"},
        {{"--url", "--api-key=" + key, "--url", "x"}, "--url"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"moverdeck"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        std::ostringstream out, err;
        const ParseOutcome r = parse_args(args, out, err);
        ASSERT_TRUE(std::holds_alternative<ExitNow>(r));
        EXPECT_EQ(std::get<ExitNow>(r).status, 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str().find(key), std::string::npos) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }
}

}  // namespace
}  // namespace moverdeck::app
