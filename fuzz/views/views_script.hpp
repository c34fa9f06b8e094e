// Random sessions for the views kept as rows change: snapshots, updates and after-hours
// lists read from feed text, rows written by hand, tab and search changes; after every step
// the client's summary and active tab are compared with the full computation. Values come
// from small sets so that ties, missing values and rows that enter and leave a tab's filter
// are common. `Pick` is a callable `unsigned(unsigned n)` giving a choice below n: a seeded
// generator in the tests, the fuzzer's bytes in the fuzz target.
#pragma once
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "full_views.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/ui/summary_figures.hpp"

namespace moverdeck::check {

inline constexpr std::size_t kMaxRowsChoices[] = {0, 1, 2, 5, 50, 1000, std::numeric_limits<std::size_t>::max()};

template <class T, std::size_t N>
const T& one_of(const T (&options)[N], unsigned choice) {
    return options[choice % N];
}

template <class Pick>
std::string symbol(Pick& pick) {
    static const char* const kSymbols[] = {"A", "B", "C", "D", "E", "F", "G", "H", "AB", "ABC", "ABCDEFGHI",
                                           "ABCDEFGHJ", "ABCDEFGH", "Z", "aapl", "MSFT", "X1", "Y2"};
    return one_of(kSymbols, pick(18));
}

inline std::string number(double v) { return fmt::format("{}", v); }

// One row as the feed sends it, members left out or null at random.
template <class Pick>
std::string row_json(Pick& pick, const std::string& sym) {
    static const double kPrices[] = {0, -1, 1.5, 2, 10, 10};
    static const double kChanges[] = {0, -0.0, 1, -1, 2.5, -2.5, 0.1, 0.2, 0.3, 1e300, -7.25};
    static const char* const kVolumes[] = {"0", "1", "5", "5", "9223372036854775807", "-9223372036854775808", "77"};
    static const double kDollars[] = {0, 1e6, 2e6, 2e6, 5.5};
    static const char* const kSectors[] = {"Energy", "Tech", "Utilities", "Real Estate", "\u00dcnicode Sektor", "Tech"};
    static const char* const kNames[] = {"Alpha ab", "baaz corp", "Stra\u00dfe Holdings", "Zeta"};
    std::string out = "{\"sym\":\"" + sym + "\"";
    const auto add = [&](const char* key, const std::string& value) { out += fmt::format(",\"{}\":{}", key, value); };
    add("last", number(one_of(kPrices, pick(6))));
    if (pick(4) != 0) add("chg", number(one_of(kChanges, pick(11))));
    add("vol", one_of(kVolumes, pick(7)));
    add("hod", "12.5");
    add("hodc", std::to_string(pick(4)));
    add("dvol", number(one_of(kDollars, pick(5))));
    if (pick(3) != 0) add("gap", number(one_of(kChanges, pick(11))));
    add("tc", one_of(kVolumes, pick(7)));
    add("vpm", one_of(kVolumes, pick(7)));
    switch (pick(3)) {
    case 0: break;
    case 1: add("sector", "null"); break;
    default: add("sector", "\"" + std::string(one_of(kSectors, pick(6))) + "\"");
    }
    if (pick(3) != 0) add("name", "\"" + std::string(one_of(kNames, pick(4))) + "\"");
    return out + "}";
}

template <class Pick>
std::string rows_message(Pick& pick, const char* type, std::size_t count, bool numbered) {
    std::string out = fmt::format("{{\"type\":\"{}\",\"symbols\":[", type);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += row_json(pick, numbered ? fmt::format("S{}", i) : symbol(pick));
    }
    return out + "]}";
}

template <class Pick>
state::SymbolRow row_by_hand(Pick& pick) {
    static const std::optional<double> kChanges[] = {std::nullopt, 0.0, 1.0, -1.0, 2.5, -3.0};
    static const std::optional<std::string> kSectors[] = {std::nullopt, "Energy", "Tech", "Hand Made"};
    state::SymbolRow row;
    row.sym = symbol(pick);
    row.last = static_cast<double>(pick(3));
    row.chg = one_of(kChanges, pick(6));
    row.gap = one_of(kChanges, pick(6));
    row.vol = static_cast<std::int64_t>(pick(4));
    row.tc = static_cast<std::int64_t>(pick(4));
    row.vpm = static_cast<std::int64_t>(pick(4));
    row.hodc = pick(3);
    row.dvol = static_cast<double>(pick(3)) * 1e6;
    row.sector = one_of(kSectors, pick(4));
    if (pick(2) != 0) row.name = "Baaz by hand";
    if (pick(2) != 0) state::derive_row_keys(row);
    return row;
}

// One step; returns what it did, for the report of a difference.
template <class Pick>
std::string random_step(state::SharedApp& shared, Pick& pick) {
    static const char* const kQueries[] = {"", "A", "a", "AB", "B", "ss", "STRASSE", "Z", "1", "corp"};
    const unsigned kind = pick(40);
    if (kind < 24) {
        const std::string text = rows_message(pick, "update", 1 + pick(6), false);
        state::apply_ws_message(shared, text);
        return text;
    }
    if (kind < 27) {
        // Mostly small markets; now and then an empty one or a large one.
        const unsigned size = pick(20);
        const std::size_t count = size == 0 ? 0 : size == 1 ? 400 + pick(2000) : pick(30);
        const bool numbered = size == 1;
        const std::string text = rows_message(pick, "snapshot", count, numbered);
        state::apply_ws_message(shared, text);
        return fmt::format("snapshot of {} rows", count);
    }
    if (kind < 28) {
        state::apply_ws_message(shared, R"({"type":"afterhours","symbols":[{"sym":"AH","name":"After ab","last":2,"prev":1,"chg":100,"vol":5,"dvol":10}]})");
        return "after-hours list";
    }
    auto app = shared.lock();
    if (kind < 32) {
        app->active_tab = pick(9);
        return fmt::format("tab {}", app->active_tab);
    }
    if (kind < 35) {
        app->search_query = one_of(kQueries, pick(10));
        return "search \"" + app->search_query + "\"";
    }
    if (kind < 37) {
        state::SymbolRow row = row_by_hand(pick);
        const std::string sym = row.sym;
        app->symbols[sym] = std::move(row);
        return "row written by hand: " + sym;
    }
    if (kind < 38) {
        // A row changed in place through the map, as a caller holding the lock may.
        if (app->symbols.empty()) return "nothing to change in place";
        auto it = app->symbols.begin() + static_cast<std::ptrdiff_t>(pick(1000) % app->symbols.size());
        it->second.last = it->second.last > 0 ? 0 : 3;
        it->second.hodc += 1;
        return "row changed in place: " + it->first;
    }
    app->connected = !app->connected;
    return "connection";
}

inline std::string describe(const FullSummary& f) {
    std::string out = fmt::format("priced {} up {} down {} flat {} breakers {}; sectors", f.priced, f.up, f.down,
                                  f.flat, f.breakers);
    for (const auto& [name, avg] : f.sectors) out += fmt::format(" {}={:a}", name, avg);
    out += "; leaders";
    for (const auto& [sym, dvol] : f.leaders) out += fmt::format(" {}={}", sym, dvol);
    out += "; breakers";
    for (const auto& [sym, hodc] : f.top_breakers) out += fmt::format(" {}={}", sym, hodc);
    return out;
}

inline FullSummary as_full(const ui::SummaryFigures& fig) {
    FullSummary f;
    f.priced = fig.priced;
    f.up = fig.up;
    f.down = fig.down;
    f.flat = fig.flat;
    f.breakers = fig.breakers;
    for (const auto& s : fig.sectors) f.sectors.emplace_back(std::string(s.sector), s.average);
    for (const auto& l : fig.leaders) f.leaders.emplace_back(std::string(l.sym), l.dvol);
    for (const auto& b : fig.top_breakers) f.top_breakers.emplace_back(std::string(b.sym), b.hodc);
    return f;
}

// Equal down to the bits of every average: the shown rounding and the sign of a zero
// depend on them.
inline bool same(const FullSummary& a, const FullSummary& b) {
    if (!(a == b)) return false;
    for (std::size_t i = 0; i < a.sectors.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a.sectors[i].second) != std::bit_cast<std::uint64_t>(b.sectors[i].second))
            return false;
    return true;
}

// "" when the client's views equal the full computation, else what differs.
inline std::string compare_views(const state::App& app) {
    const FullSummary want = full_summary(app), got = as_full(ui::compute_summary(app));
    if (!same(got, want)) return "summary: got " + describe(got) + "\n  want " + describe(want);
    if (app.active_tab < state::TABS.size()) {
        const auto want_rows = full_rows(app), got_rows = state::get_rows(app);
        if (got_rows != want_rows) {
            std::string out = fmt::format("tab {} rows: got", app.active_tab);
            for (const auto& r : got_rows) out += " " + r.sym;
            out += "; want";
            for (const auto& r : want_rows) out += " " + r.sym;
            return out;
        }
        if (state::total_rows(app) != want_rows.size())
            return fmt::format("tab {}: total {} want {}", app.active_tab, state::total_rows(app), want_rows.size());
    }
    return "";
}

}  // namespace moverdeck::check
