/*
 * Turns text into an ordered script, one entry per non-blank line: either a delay or the line's
 * own text. Loading reads the whole file into memory before parsing. Parsing reports no errors,
 * since a line that isn't exactly a delay object is kept as text.
 */
#include "replay_script.hpp"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include <boost/system/errc.hpp>

namespace moverdeck::sim {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// On a mismatch `s` has still lost its outer whitespace, but no token.
bool consume(std::string_view& s, std::string_view token) {
    s = trim(s);
    if (!s.starts_with(token)) return false;
    s.remove_prefix(token.size());
    return true;
}

std::optional<std::chrono::milliseconds> delay_of(std::string_view line) {
    std::string_view s = line;
    if (!consume(s, "{") || !consume(s, "\"delay_ms\"") || !consume(s, ":")) return std::nullopt;
    s = trim(s);
    long long ms = 0;
    // Stops at the first non-digit, so `1.5` yields 1 and then fails on the missing `}`. An
    // overflowing number sets `ec`.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    if (ec != std::errc() || ms < 0) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    if (!consume(s, "}") || !trim(s).empty()) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

}  // namespace

ReplayScript parse_replay(std::string_view text) {
    ReplayScript script;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case, `nl + 1` would wrap to 0 and an unterminated last line would loop
        // forever.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Drops the CR of a CRLF ending; other outer whitespace stays in the entry.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line).empty()) continue;
        if (auto delay = delay_of(line)) script.push_back({delay, {}});
        else script.push_back({std::nullopt, std::string(line)});
    }
    return script;
}

boost::system::result<ReplayScript> load_replay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return boost::system::errc::make_error_code(boost::system::errc::io_error);
    return parse_replay(text.str());
}

}  // namespace moverdeck::sim
