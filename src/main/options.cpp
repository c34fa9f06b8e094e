/*
 * Turns the command line into either a filled Args or an ExitNow carrying a status. The raw
 * arguments are first rewritten so that empty assignments survive, then reversed for CLI11, which
 * writes the option values into locals that already hold the defaults. The API key is settled only
 * after a successful parse, from the option or from a file, and is then checked against the chosen
 * protocol. Help, version and every refusal travel as CLI11 exceptions to one set of handlers,
 * which print to the stream the caller supplied.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <ostream>

#include "api_key_check.hpp"
#include "api_key_file.hpp"
#include "moverdeck/build_info.hpp"
#include "moverdeck/cli/help_layout.hpp"
#include "moverdeck/cli/secret_arguments.hpp"

namespace moverdeck::app {

namespace {

constexpr const char* kAbout = "Terminal UI for Quillmere market scanner";
constexpr const char* kKeyFileOption = "--api-key-file";

// "--name=" with nothing after the "=" would make the parser take the *next* argument as the
// value; the user meant an empty value.
std::vector<std::string> expand_empty_assignments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 2);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only a bare trailing "=" qualifies: "--url=" becomes "--url" and "", while "--url=a="
        // stays whole because its first "=" is not its last character. The size test leaves "--="
        // alone, and index 0 is skipped because it is the program path.
        if (i > 0 && a.size() > 3 && a.starts_with("--") && a.back() == '=' &&
            a.find('=') == a.size() - 1) {
            out.push_back(a.substr(0, a.size() - 1));
            out.emplace_back();
        } else {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace

std::variant<std::uint64_t, std::string> parse_max_rows(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    else if (text.empty()) return std::string("cannot parse integer from empty string");
    // Reached with empty text only when the input was a lone "+", which therefore gets a different
    // reason from an empty input.
    if (text.empty()) return std::string("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and passes, while
        // digit 6 gives a bound one lower and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::string("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

ParseOutcome parse_args(const std::vector<std::string>& raw_args, std::ostream& out,
                        std::ostream& err) {
    const std::string host = build_info::service_host;

    CLI::App cli{kAbout, "moverdeck"};
    // Held here as well as by the parser, because the error path calls make_usage on it directly.
    auto formatter = std::make_shared<cli::HelpLayout>();
    cli.formatter(formatter);
    // Help and version must win wherever they stand, even next to a bad value, so both are
    // plain flags that fire while parsing (the built-in help is examined only afterwards).
    cli.set_help_flag();

    std::string url = "wss://" + host + "/api/ws/scanner";
    // Kept as text so that parse_max_rows, not CLI11's own integer conversion, decides what is
    // valid. This default must satisfy that rule too, as it is converted the same way at the end.
    std::string max_rows_text = "50";
    std::string protocol = "ws";
    std::string quic_url = "quic://" + host + ":4433";
    std::string api_key;
    std::string api_key_file;

    cli.add_option("--url", url, "WebSocket URL (quillmere-api or direct tickwell)")
        ->type_name("URL")
        ->capture_default_str();
    cli.add_option("--max-rows", max_rows_text)
        ->type_name("MAX_ROWS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto parsed = parse_max_rows(value);
                // CLI11 takes a non-empty string from a validator as the reason for failure and an
                // empty one as acceptance.
                if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
                return {};
            },
            "", "MAX_ROWS"));
    cli.add_option("--protocol", protocol, R"(Transport protocol: "ws" or "quic")")
        ->type_name("PROTOCOL")
        ->capture_default_str();
    cli.add_option("--quic-url", quic_url, "QUIC endpoint URL")
        ->type_name("QUIC_URL")
        ->capture_default_str();
    CLI::Option* api_key_opt =
        cli.add_option(std::string(kApiKeyOption), api_key, "API key for quillmere-api authentication")
            ->type_name("API_KEY");
    CLI::Option* api_key_file_opt =
        cli.add_option(kKeyFileOption, api_key_file,
                       "Read the API key from the first line of this file or pipe")
            ->type_name("PATH");
    cli.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); }, "Print help")
        ->trigger_on_parse();
    cli.set_version_flag("-V,--version", std::string("moverdeck ") + build_info::version_text,
                         "Print version")
        ->trigger_on_parse();

    std::vector<std::string> args = expand_empty_assignments(raw_args);
    const std::string program = args.empty() ? std::string("moverdeck") : args.front();
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // After the reversal the program path is the last element; an empty vector has none to drop.
    if (!reversed.empty()) reversed.pop_back();

    std::optional<std::string> key;
    try {
        cli.parse(reversed);
        // Thrown inside the try block so that the conflict is reported like any other usage error.
        if (api_key_opt->count() > 0 && api_key_file_opt->count() > 0)
            throw CLI::ExcludesError(std::string(kApiKeyOption), kKeyFileOption);
        // The count decides, not the text: "--api-key=" yields a key that is present and empty,
        // whereas omitting the option leaves it absent.
        if (api_key_opt->count() > 0) key = std::move(api_key);
        if (api_key_file_opt->count() > 0) {
            // Read only once parsing has succeeded, so a help request or a mistyped option never
            // opens the file or drains the pipe.
            auto read = read_api_key_file(api_key_file);
            if (auto* refusal = std::get_if<KeyFileRefusal>(&read))
                throw CLI::ValidationError(kKeyFileOption, refusal->message);
            key = std::move(std::get<std::string>(read));
        }
        // Runs even when no key was given; the error then names --api-key.
        if (auto refusal = api_key_refusal(protocol, key))
            throw CLI::ValidationError(api_key_file_opt->count() > 0 ? kKeyFileOption
                                                                      : std::string(kApiKeyOption),
                                       *refusal);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must stay ahead
        // of the general one, or both would end as usage errors.
        out << cli.help();
        out.flush();
        return ExitNow{0};
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        out.flush();
        return ExitNow{0};
    } catch (const CLI::ParseError& e) {
        // Never the key: CLI11 quotes arguments it did not expect, and a value meant for
        // --api-key may be one of them ("--url --api-key KEY").
        err << "error: " << cli::hide_secrets(e.what(), cli::secret_texts(raw_args, kApiKeyOption))
            << "\n\n"
            << formatter->make_usage(&cli, program) << '\n'
            << "For more information, try '--help'.\n";
        err.flush();
        return ExitNow{2};
    }

    Args result;
    result.url = std::move(url);
    // The get cannot fail: a supplied value has passed the validator with this same function, and
    // otherwise the text is still "50".
    result.max_rows = std::get<std::uint64_t>(parse_max_rows(max_rows_text));
    result.protocol = std::move(protocol);
    result.quic_url = std::move(quic_url);
    result.api_key = std::move(key);
    return result;
}

}  // namespace moverdeck::app
