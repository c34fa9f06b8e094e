#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace moverdeck::app {

// The option whose value is the API key: blanked in the argument vector, never quoted back.
inline constexpr std::string_view kApiKeyOption = "--api-key";

// The parsed command line. The command line is the program's only source of settings.
struct Args {
    std::string url;                     // WebSocket feed URL
    std::uint64_t max_rows = 50;         // row limit per scanner tab
    std::string protocol;                // "quic" selects QUIC, anything else WebSocket
    std::string quic_url;                // QUIC endpoint URL
    std::optional<std::string> api_key;  // absent unless given (--api-key or --api-key-file); may be present and empty
};

// What parsing decided: run with these Args, or end the process now with this status
// (help and version print on `out` and give 0; usage errors print on `err` and give 2).
struct ExitNow {
    int status;
};
using ParseOutcome = std::variant<Args, ExitNow>;

// `args[0]` is the program path (used only in the usage line).
ParseOutcome parse_args(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err);

// The value rule of --max-rows: an optional "+", then decimal digits, at most 2^64 - 1.
// Returns the value, or the reason it was refused.
std::variant<std::uint64_t, std::string> parse_max_rows(std::string_view text);

}  // namespace moverdeck::app
