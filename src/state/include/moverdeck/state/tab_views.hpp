#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/state/app.hpp"
#include "moverdeck/state/rows.hpp"

namespace moverdeck::state {

enum class SortKey { vol, chg, gap, tc, hodc, vpm, sym };

struct TabSpec {
    std::string_view label;
    bool (*filter)(const SymbolRow&);
    SortKey sort_key;
    bool ascending;  // false: largest first
    bool absolute;   // compare absolute values of the key
};

bool no_filter(const SymbolRow& row);
bool gainers_filter(const SymbolRow& row);
bool losers_filter(const SymbolRow& row);
bool hod_filter(const SymbolRow& row);

inline constexpr std::size_t AH_TAB = 8;  // active_tab of the after-hours tab "[9:AH]"

inline constexpr std::array<TabSpec, 8> TABS{{
    {"1:Volume", &no_filter, SortKey::vol, false, false},
    {"2:Gainers", &gainers_filter, SortKey::chg, false, false},
    {"3:Losers", &losers_filter, SortKey::chg, true, false},
    {"4:Gaps", &no_filter, SortKey::gap, false, true},
    {"5:Active", &no_filter, SortKey::tc, false, false},
    {"6:HOD", &hod_filter, SortKey::hodc, false, false},
    {"7:Vol/Min", &no_filter, SortKey::vpm, false, false},
    {"8:All", &no_filter, SortKey::sym, true, false},
}};

// Unicode default full upper-case mapping, independent of the locale (ß -> SS).
std::string to_upper(std::string_view text);

// `query_upper` is the already upper-cased search text.
bool matches_search(const SymbolRow& row, std::string_view query_upper);
bool matches_search(const AhRow& row, std::string_view query_upper);

// Rows of scanner tab `app.active_tab` (0..7): filtered, searched, sorted, at most max_rows.
std::vector<SymbolRow> get_rows(const App& app);
// The same rows, as pointers into `app.symbols` written over `out`: they stay valid while the
// app is not changed (under its lock). A frame reads them without copying every row.
void get_row_pointers(const App& app, std::vector<const SymbolRow*>& out);
// After-hours rows that match the search, in stored order.
std::vector<AhRow> get_ah_rows(const App& app);
// Number of rows of the active tab (either kind).
std::size_t total_rows(const App& app);

}  // namespace moverdeck::state
