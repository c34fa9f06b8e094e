#include "options.hpp"

#include <CLI/CLI.hpp>

#include <ostream>

#include "api_key_check.hpp"
#include "help_layout.hpp"
#include "moverdeck/build_info.hpp"

namespace moverdeck::app {

namespace {

constexpr const char* kAbout = "Terminal UI for Quillmere market scanner";

// "--name=" with nothing after the "=" would make the parser take the *next* argument as the
// value; the user meant an empty value.
std::vector<std::string> expand_empty_assignments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 2);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
    if (text.empty()) return std::string("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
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
    auto formatter = std::make_shared<HelpLayout>();
    cli.formatter(formatter);
    // Help and version must win wherever they stand, even next to a bad value, so both are
    // plain flags that fire while parsing (the built-in help is examined only afterwards).
    cli.set_help_flag();

    std::string url = "wss://" + host + "/api/ws/scanner";
    std::string max_rows_text = "50";
    std::string protocol = "ws";
    std::string quic_url = "quic://" + host + ":4433";
    std::string api_key;

    cli.add_option("--url", url, "WebSocket URL (quillmere-api or direct tickwell)")
        ->type_name("URL")
        ->capture_default_str();
    cli.add_option("--max-rows", max_rows_text)
        ->type_name("MAX_ROWS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto parsed = parse_max_rows(value);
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
        cli.add_option("--api-key", api_key, "API key for quillmere-api authentication")
            ->type_name("API_KEY");
    cli.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); }, "Print help")
        ->trigger_on_parse();
    cli.set_version_flag("-V,--version", std::string("moverdeck ") + build_info::version_text,
                         "Print version")
        ->trigger_on_parse();

    std::vector<std::string> args = expand_empty_assignments(raw_args);
    const std::string program = args.empty() ? std::string("moverdeck") : args.front();
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();

    try {
        cli.parse(reversed);
        const std::optional<std::string> key =
            api_key_opt->count() > 0 ? std::optional<std::string>(api_key) : std::nullopt;
        if (auto refusal = api_key_refusal(protocol, key)) throw CLI::ValidationError("--api-key", *refusal);
    } catch (const CLI::CallForHelp&) {
        out << cli.help();
        out.flush();
        return ExitNow{0};
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        out.flush();
        return ExitNow{0};
    } catch (const CLI::ParseError& e) {
        err << "error: " << e.what() << "\n\n"
            << formatter->make_usage(&cli, program) << '\n'
            << "For more information, try '--help'.\n";
        err.flush();
        return ExitNow{2};
    }

    Args result;
    result.url = std::move(url);
    result.max_rows = std::get<std::uint64_t>(parse_max_rows(max_rows_text));
    result.protocol = std::move(protocol);
    result.quic_url = std::move(quic_url);
    if (api_key_opt->count() > 0) result.api_key = std::move(api_key);
    return result;
}

}  // namespace moverdeck::app
