#pragma once
// The service's side of the soak: every row value the service sent (as moverdeck-sim
// --echo-feed tells it), and how a screen of the client compares with it.
//
// Values are compared as the table draws them: a row's ten cells without padding or borders.
// A row on the screen "matches" when the service sent that exact row (a snapshot row or an
// update row) for that symbol. Its staleness is zero while the service has sent nothing newer
// for the symbol, else the time since the service sent the value that replaced it.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moverdeck::soak {

using Nanos = std::int64_t;  // steady clock (CLOCK_MONOTONIC): one clock for every process here

// One line of --echo-feed, its rows already in table form (see squeeze_cells).
struct EchoEvent {
    enum class Kind { Snapshot, Update, Drop };
    Kind kind = Kind::Update;
    Nanos at = 0;                                           // when the service sent it
    std::vector<std::pair<std::string, std::string>> rows;  // symbol, row as drawn
};
// None for other lines, and for a message the client's reader would refuse.
std::optional<EchoEvent> read_echo_line(std::string_view line);

// The visible cells of a table line without padding or borders, one space apart.
std::string squeeze_cells(std::string_view text);

struct ScreenVerdict {
    std::size_t rows = 0;
    std::vector<std::string> unknown;  // rows the service never sent (in the time kept)
    Nanos gap = 0;           // largest staleness among the rows (0: every row is current)
    Nanos oldest_value = 0;  // when the service sent the oldest value on the screen
};

class FeedHistory {
public:
    // Snapshot and update rows become the symbols' newest values; a drop changes nothing.
    void apply(const EchoEvent& event);
    // Forgets values replaced before `t`; each symbol keeps the value it had at `t`.
    void forget_before(Nanos t);
    // `rows`: squeezed table lines seen at `at`. Values sent after `at` count as current (the
    // service notes a send just after the bytes go out; a fast client may show them first).
    ScreenVerdict judge(const std::vector<std::string>& rows, Nanos at) const;
    // The symbol's newest row sent at or before `at`, for reports.
    std::optional<std::string> value_at(std::string_view sym, Nanos at) const;

private:
    struct Version {
        Nanos at;
        std::string text;
    };
    std::unordered_map<std::string, std::deque<Version>> versions_;
};

}  // namespace moverdeck::soak
