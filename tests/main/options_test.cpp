// The command line, in process (what reaches Args) and as the real binary (statuses, streams).
#include <gtest/gtest.h>

#include <sstream>

#include "moverdeck/build_info.hpp"
#include "options.hpp"
#include "run_process.hpp"

namespace moverdeck::app {
namespace {

// Builds the argument list as main would see it: the program name goes in front, because
// parse_args is given it as the first element. `args` is taken by value, so the insertion never
// reaches the caller's list. Both streams are captured on every call, but handed back only where
// the caller passed a pointer.
ParseOutcome parse(std::vector<std::string> args, std::string* out = nullptr,
                   std::string* err = nullptr) {
    args.insert(args.begin(), "moverdeck");
    std::ostringstream o, e;
    ParseOutcome r = parse_args(args, o, e);
    if (out) *out = o.str();
    if (err) *err = e.str();
    return r;
}

// For lines that must be accepted. An ExitNow outcome is recorded as a failure with its status and
// stderr text, but does not stop the test: the caller gets a default Args and goes on comparing,
// so further mismatches after that message are only its consequence.
Args parsed_ok(std::vector<std::string> args) {
    std::string out, err;
    ParseOutcome r = parse(args, &out, &err);
    if (auto* a = std::get_if<Args>(&r)) return *a;
    ADD_FAILURE() << "expected Args, got exit " << std::get<ExitNow>(r).status << "\n" << err;
    return {};
}

TEST(Options, DefaultsUseTheServiceHostAndNoKey) {
    const Args a = parsed_ok({});
    // The host is taken from build_info rather than written out, so the expected defaults follow
    // whatever host the build was configured with.
    const std::string host = build_info::service_host;
    EXPECT_EQ(a.url, "wss://" + host + "/api/ws/scanner");
    EXPECT_EQ(a.max_rows, 50u);
    EXPECT_EQ(a.protocol, "ws");
    EXPECT_EQ(a.quic_url, "quic://" + host + ":4433");
    EXPECT_FALSE(a.api_key.has_value());
}

TEST(Options, ValuesReachArgsAsGiven) {
    struct Case {
        std::vector<std::string> args;
        std::string url, protocol, quic_url;
        std::uint64_t max_rows;
        // nullopt means that no key was given, while an empty string means that an empty key was
        // given. The comparison keeps the two apart, so `--api-key ""` must not collapse into the
        // default.
        std::optional<std::string> api_key;
    };
    const std::string host = build_info::service_host;
    const std::string dflt_url = "wss://" + host + "/api/ws/scanner";
    const std::string dflt_quic = "quic://" + host + ":4433";
    // Each row lists all five resulting values, so an option that disturbs another one's default
    // is caught too. `--max-rows +7` must give 7 with the other four at their defaults. The
    // protocol is carried through as typed: "QUIC" keeps its capitals and `--protocol=` gives an
    // empty string, not "ws".
    const Case cases[] = {
        {{"--max-rows", "0"}, dflt_url, "ws", dflt_quic, 0, std::nullopt},
        {{"--max-rows", "+7"}, dflt_url, "ws", dflt_quic, 7, std::nullopt},
        {{"--max-rows=18446744073709551615"}, dflt_url, "ws", dflt_quic, UINT64_MAX, std::nullopt},
        {{"--api-key", ""}, dflt_url, "ws", dflt_quic, 50, std::string()},
        {{"--api-key="}, dflt_url, "ws", dflt_quic, 50, std::string()},
        {{"--api-key", "-x"}, dflt_url, "ws", dflt_quic, 50, std::string("-x")},
        {{"--protocol", "QUIC"}, dflt_url, "QUIC", dflt_quic, 50, std::nullopt},
        {{"--protocol="}, dflt_url, "", dflt_quic, 50, std::nullopt},
        {{"--url=ws://127.0.0.1:9/x?a=b", "--protocol", "quic", "--quic-url", "quic://[::1]:1",
          "--api-key=k&y"},
         "ws://127.0.0.1:9/x?a=b", "quic", "quic://[::1]:1", 50, std::string("k&y")},
        // A required value is the next argument, whatever it looks like.
        {{"--url", "--max-rows"}, "--max-rows", "ws", dflt_quic, 50, std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the argument list to any failure below, since the expectations on their own do not
        // say which row they belong to.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Args a = parsed_ok(c.args);
        EXPECT_EQ(a.url, c.url);
        EXPECT_EQ(a.protocol, c.protocol);
        EXPECT_EQ(a.quic_url, c.quic_url);
        EXPECT_EQ(a.max_rows, c.max_rows);
        EXPECT_EQ(a.api_key, c.api_key);
    }
}

// Over WebSocket any bytes travel, percent-encoded; over QUIC the key must be UTF-8. The
// transport is known only once the whole line is read, whatever the order of the options.
TEST(Options, ApiKeyBytesAgainstTheTransport) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        std::optional<std::string> key;  // when accepted: exactly the bytes given
    };
    // Only the exact lower-case "quic" brings in the UTF-8 rule: the bytes ED A0 80 pass with
    // "QUIC" and are refused with "quic". The row with the key before `--protocol quic` would be
    // wrongly accepted by a check made while the key option itself is being read.
    const Case cases[] = {
        {{"--api-key", "k\xFFy"}, true, "k\xFFy"},
        {{"--protocol", "ws", "--api-key", "\xC3"}, true, "\xC3"},
        {{"--protocol", "QUIC", "--api-key", "\xED\xA0\x80"}, true, "\xED\xA0\x80"},
        {{"--protocol", "quic", "--api-key", "cl\xC3\xA9 \xF0\x9F\x94\x91"}, true, "cl\xC3\xA9 \xF0\x9F\x94\x91"},
        {{"--protocol", "quic", "--api-key", ""}, true, ""},
        {{"--protocol", "quic"}, true, std::nullopt},
        {{"--protocol", "quic", "--api-key", "k\xFFy"}, false, std::nullopt},
        {{"--api-key", "\xC3", "--protocol", "quic"}, false, std::nullopt},
        {{"--protocol", "quic", "--api-key", "\xED\xA0\x80"}, false, std::nullopt},  // a surrogate
        {{"--protocol", "quic", "--api-key", "\xC0\xAF"}, false, std::nullopt},      // an overlong '/'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string out, err;
        const ParseOutcome r = parse(c.args, &out, &err);
        if (c.accepted) {
            const auto* a = std::get_if<Args>(&r);
            // Has to be fatal, as the next line dereferences the pointer. It ends the whole test,
            // so the rows after a failing one are not run.
            ASSERT_NE(a, nullptr) << err;
            EXPECT_EQ(a->api_key, c.key);
        } else {
            // Checked first because std::get on the wrong alternative throws, which would hide the
            // real outcome behind an exception.
            ASSERT_TRUE(std::holds_alternative<ExitNow>(r));
            EXPECT_EQ(std::get<ExitNow>(r).status, 2);
            EXPECT_NE(err.find("--api-key: not valid UTF-8"), std::string::npos) << err;
        }
    }
}

// parse_max_rows returns either the number or the error text. One leading plus and leading zeros
// are allowed, but a minus is refused even in "-0". The maximum is 18446744073709551615, and one
// more is too large. In the last row the digits pass that maximum before the x is reached, so the
// overflow is reported and not the bad digit.
TEST(Options, MaxRowsValueRule) {
    struct Case {
        const char* text;
        std::variant<std::uint64_t, std::string> expected;
    };
    const Case cases[] = {
        {"0", std::uint64_t{0}},
        {"+10", std::uint64_t{10}},
        {"007", std::uint64_t{7}},
        {"18446744073709551615", UINT64_MAX},
        {"", std::string("cannot parse integer from empty string")},
        {"+", std::string("invalid digit found in string")},
        {"-1", std::string("invalid digit found in string")},
        {"-0", std::string("invalid digit found in string")},
        {"++1", std::string("invalid digit found in string")},
        {"1e3", std::string("invalid digit found in string")},
        {" 1", std::string("invalid digit found in string")},
        {"0x10", std::string("invalid digit found in string")},
        {"18446744073709551616", std::string("number too large to fit in target type")},
        {"99999999999999999999x", std::string("number too large to fit in target type")},
    };
    // Comparing variants checks which alternative is held as well as its value, so a number never
    // matches an error text.
    for (const Case& c : cases) EXPECT_EQ(parse_max_rows(c.text), c.expected) << '"' << c.text << '"';
}

// ---- the real binary --------------------------------------------------------------------

struct CliCase {
    // Becomes part of the test's name through the generator given to INSTANTIATE_TEST_SUITE_P, so
    // it must be unique and hold only letters, digits and underscores.
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_contains;  // empty list: stdout must be empty
    std::vector<std::string> err_contains;  // empty list: stderr must be empty
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, StatusAndStreams) {
    const CliCase& c = GetParam();
    // The binary's path serves both as the file to run and as the child's own argv[0]; run_process
    // does no search through PATH.
    std::vector<std::string> argv{MOVERDECK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = test::run_process(argv);

    EXPECT_EQ(r.exit_status, c.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    if (c.out_contains.empty()) {
        EXPECT_EQ(r.out, "");
    }
    // Each text is looked for from the start of the output, so the order of the list does not
    // matter and other output around the texts is allowed.
    for (const auto& s : c.out_contains) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    if (c.err_contains.empty()) {
        EXPECT_EQ(r.err, "");
    }
    for (const auto& s : c.err_contains) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    // Nothing touches the terminal before the session opens: no escape byte anywhere.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

const std::string kUsageTail = "For more information, try '--help'.";

// Every case uses one stream only: status 0 goes with text on stdout and an empty stderr, status 2
// with the reverse. Help and version win even after a bad value, so `--max-rows x --help` exits
// with 0. A new case with an empty list asserts silence on that stream, not indifference.
std::vector<CliCase> cli_cases() {
    // The trailing newline is part of the expected text, so anything printed between the version
    // and the end of its line fails the case.
    const std::string version = std::string("moverdeck ") + build_info::version_text + "\n";
    return {
        {"help", {"--help"}, 0,
         {"Terminal UI for Quillmere market scanner", "Usage: moverdeck [OPTIONS]",
          "--url URL=wss://", "WebSocket URL (quillmere-api or direct tickwell)",
          "--max-rows MAX_ROWS=50      \n", R"(--protocol PROTOCOL=ws      Transport protocol: "ws" or "quic")",
          "--quic-url QUIC_URL=quic://", "QUIC endpoint URL",
          "--api-key API_KEY           API key for quillmere-api authentication\n",
          "--api-key-file PATH         Read the API key from the first line of this file or pipe\n",
          "-h,--help                   Print help", "-V,--version                Print version"},
         {}},
        {"short_help", {"-h"}, 0, {"Usage: moverdeck [OPTIONS]"}, {}},
        {"version", {"--version"}, 0, {version}, {}},
        {"short_version", {"-V"}, 0, {version}, {}},
        {"help_wins_over_bad_value", {"--max-rows", "x", "--help"}, 0, {"Usage:"}, {}},
        {"version_wins_over_bad_value", {"--max-rows", "1e3", "-V"}, 0, {version}, {}},
        {"max_rows_negative", {"--max-rows", "-1"}, 2, {},
         {"--max-rows: invalid digit found in string", "Usage:", kUsageTail}},
        {"max_rows_exponent", {"--max-rows", "1e3"}, 2, {}, {"invalid digit found in string"}},
        {"max_rows_empty", {"--max-rows", ""}, 2, {}, {"cannot parse integer from empty string"}},
        {"max_rows_empty_joined", {"--max-rows="}, 2, {}, {"cannot parse integer from empty string"}},
        {"max_rows_too_large", {"--max-rows", "18446744073709551616"}, 2, {},
         {"number too large to fit in target type"}},
        {"option_twice", {"--url", "a", "--url", "b"}, 2, {}, {"--url", "Usage:", kUsageTail}},
        {"unknown_option", {"--foo"}, 2, {}, {"--foo", kUsageTail}},
        {"missing_value", {"--api-key"}, 2, {}, {"--api-key", kUsageTail}},
        {"positional", {"extra"}, 2, {}, {"extra", kUsageTail}},
        // The QUIC authentication line is JSON: a key that is not UTF-8 cannot be written there.
        {"quic_key_not_utf8", {"--protocol", "quic", "--api-key", "k\xFFy"}, 2, {},
         {"--api-key: not valid UTF-8", "authentication line, which is JSON", "Usage:", kUsageTail}},
        {"quic_key_not_utf8_joined", {"--api-key=\xC3", "--protocol=quic"}, 2, {}, {"--api-key: not valid UTF-8"}},
        // A key file is read, and refused, before the terminal is touched.
        {"key_file_refused", {"--api-key-file="}, 2, {}, {"--api-key-file: cannot read '': ", kUsageTail}},
        {"key_and_key_file", {"--api-key", "k", "--api-key-file", ""}, 2, {}, {"--api-key excludes --api-key-file"}},
    };
}

// Cases run under names such as Binary/Cli.StatusAndStreams/help, which can be used to filter for
// a single one.
INSTANTIATE_TEST_SUITE_P(Binary, Cli, testing::ValuesIn(cli_cases()),
                         [](const auto& info) { return info.param.name; });

// The version number is written into the pattern, so it has to change here with each release,
// whereas the table above follows build_info. FullMatch covers the whole output, final newline
// included. As a plain TEST it belongs to the suite "Cli", separate from the parameterised
// "Binary/Cli".
TEST(Cli, VersionCarriesAnEightHexDigitCommitId) {
    const test::ProcessResult r = test::run_process({MOVERDECK_BINARY, "-V"});
    EXPECT_TRUE(testing::internal::RE::FullMatch(r.out, "moverdeck 0\\.5\\.27 \\([0-9a-f]{8}\\)\n"))
        << r.out;
}

}  // namespace
}  // namespace moverdeck::app
