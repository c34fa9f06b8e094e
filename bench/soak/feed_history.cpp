/*
 * Keeps the row texts the feed sent for each symbol, with their times, and judges a captured
 * screen against them. read_echo_line() turns a line into an event whose rows are built by
 * ui::scanner_row() and squeezed, apply() appends them, and judge() finds screen rows by exact
 * text. Rows passed to judge() therefore need the same squeezing. Events have to be applied in
 * time order, because the lookups take the last version as the newest.
 */
#include "feed_history.hpp"

#include <algorithm>
#include <charconv>

#include "moverdeck/state/messages.hpp"
#include "moverdeck/ui/table_columns.hpp"

namespace moverdeck::soak {

namespace {

std::string row_as_drawn(const state::SymbolRow& row) {
    std::string joined;
    for (const auto& cell : ui::scanner_row(row).cells) {
        joined += cell.text;
        joined += ' ';
    }
    return squeeze_cells(joined);
}

std::string_view first_word(std::string_view text) { return text.substr(0, text.find(' ')); }

}  // namespace

// Turns each run of spaces and borders into one space, with none at either end: "│ ABC  │ 1.50 │"
// becomes "ABC 1.50". Column widths thus do not affect the comparison.
std::string squeeze_cells(std::string_view text) {
    static constexpr std::string_view kBorder = "\u2502";  // │
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, kBorder.size()) == kBorder || text[i] == ' ') {
            gap = true;
            i += text[i] == ' ' ? 1 : kBorder.size();
            continue;
        }
        // The space is written only when more text follows, which is why a trailing gap leaves
        // nothing.
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += text[i++];
    }
    return out;
}

std::optional<EchoEvent> read_echo_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = line.substr(0, space);
    EchoEvent event;
    if (word == "snapshot") event.kind = EchoEvent::Kind::Snapshot;
    else if (word == "update") event.kind = EchoEvent::Kind::Update;
    else if (word == "drop") event.kind = EchoEvent::Kind::Drop;
    else return std::nullopt;
    std::string_view rest = line.substr(space + 1);
    const auto end = rest.find(' ');
    // Without a second space, end is npos and the number is the whole rest, so "drop 1200" still
    // gives its time.
    const std::string_view number = rest.substr(0, end);
    if (std::from_chars(number.data(), number.data() + number.size(), event.at).ec != std::errc{})
        return std::nullopt;
    if (event.kind == EchoEvent::Kind::Drop) return event;
    if (end == std::string_view::npos) return std::nullopt;
    state::WsMessage message;
    if (!state::parse_ws_message(rest.substr(end + 1), message)) return std::nullopt;
    event.rows.reserve(message.symbols.size());
    for (const auto& row : message.symbols) event.rows.emplace_back(row.sym, row_as_drawn(row));
    return event;
}

void FeedHistory::apply(const EchoEvent& event) {
    // A repeated text gets a new version too; judge() needs its later time. A drop has no rows and
    // changes nothing here.
    for (const auto& [sym, text] : event.rows) versions_[sym].push_back({event.at, text});
}

void FeedHistory::forget_before(Nanos t) {
    // The newest version at or before t stays, being still the value at t. With versions at 10, 20
    // and 30 and t = 25, only the one at 10 goes.
    for (auto& [sym, versions] : versions_)
        while (versions.size() >= 2 && versions[1].at <= t) versions.pop_front();
}

ScreenVerdict FeedHistory::judge(const std::vector<std::string>& rows, Nanos at) const {
    ScreenVerdict verdict;
    verdict.rows = rows.size();
    verdict.oldest_value = at;
    for (const auto& row : rows) {
        const auto found = versions_.find(std::string(first_word(row)));
        if (found == versions_.end()) {
            verdict.unknown.push_back(row);
            continue;
        }
        const auto& versions = found->second;
        // The newest version with this text: a value sent again stays fresh.
        const auto shown = std::find_if(versions.rbegin(), versions.rend(),
                                        [&](const Version& v) { return v.text == row; });
        if (shown == versions.rend()) {
            verdict.unknown.push_back(row);
            continue;
        }
        verdict.oldest_value = std::min(verdict.oldest_value, shown->at);
        if (shown == versions.rbegin()) continue;
        // In reverse order the previous element is the next newer version. If the shown text dates
        // from 10 and its replacement from 40, a screen taken at 100 has a gap of 60. A
        // replacement sent after the capture does not count.
        const Version& replacement = *std::prev(shown);
        if (replacement.at <= at) verdict.gap = std::max(verdict.gap, at - replacement.at);
    }
    return verdict;
}

std::optional<std::string> FeedHistory::value_at(std::string_view sym, Nanos at) const {
    const auto found = versions_.find(std::string(sym));
    if (found == versions_.end()) return std::nullopt;
    // Searched from the newest back, so the first version not later than the given time is the one
    // in force then. A symbol first sent after that time has no value.
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
        if (it->at <= at) return it->text;
    return std::nullopt;
}

}  // namespace moverdeck::soak
