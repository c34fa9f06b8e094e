#include "moverdeck/state/tab_views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "upper_case.hpp"

namespace moverdeck::state {

bool no_filter(const SymbolRow&) { return true; }
bool gainers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg > 0; }
bool losers_filter(const SymbolRow& row) { return row.chg.has_value() && *row.chg < 0; }
bool hod_filter(const SymbolRow& row) { return row.hodc != 0; }

namespace {

// Per-thread scratch so that a frame's search over thousands of names allocates nothing.
std::string& name_scratch() {
    thread_local std::string scratch;
    return scratch;
}

template <typename Row>
bool matches(const Row& row, std::string_view query_upper) {
    if (query_upper.empty()) return true;
    // The symbol is compared as stored: the service sends symbols upper-case already.
    if (std::string_view(row.sym).find(query_upper) != std::string_view::npos) return true;
    if (!row.name) return false;
    return upper_contains(*row.name, query_upper, name_scratch());
}

bool listed(const TabSpec& tab, const SymbolRow& row, std::string_view query_upper) {
    return tab.filter(row) && row.last > 0 && matches(row, query_upper);
}

using RowPtrs = std::vector<const SymbolRow*>;

// Puts the first `count` rows of the tab's order at the front of `rows`, in order. Rows with
// equal keys may come in any order: the map they come from has no order either.
template <typename KeyOf>
void order_front(RowPtrs& rows, std::size_t count, bool ascending, KeyOf key_of) {
    auto before = [&](const SymbolRow* a, const SymbolRow* b) {
        return ascending ? key_of(*a) < key_of(*b) : key_of(*b) < key_of(*a);
    };
    const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(count);
    if (count == rows.size()) {
        std::sort(rows.begin(), rows.end(), before);
    } else {
        std::partial_sort(rows.begin(), middle, rows.end(), before);
    }
}

void order_front(RowPtrs& rows, std::size_t count, const TabSpec& tab) {
    const bool asc = tab.ascending;
    auto maybe_abs = [abs = tab.absolute](double v) { return abs ? std::fabs(v) : v; };
    switch (tab.sort_key) {
    case SortKey::vol:
        return order_front(rows, count, asc, [](const SymbolRow& r) { return r.vol; });
    case SortKey::tc:
        return order_front(rows, count, asc, [](const SymbolRow& r) { return r.tc; });
    case SortKey::vpm:
        return order_front(rows, count, asc, [](const SymbolRow& r) { return r.vpm; });
    case SortKey::hodc:
        return order_front(rows, count, asc, [](const SymbolRow& r) { return r.hodc; });
    case SortKey::chg:
        return order_front(rows, count, asc,
                           [&](const SymbolRow& r) { return maybe_abs(r.chg.value_or(0.0)); });
    case SortKey::gap:
        return order_front(rows, count, asc,
                           [&](const SymbolRow& r) { return maybe_abs(r.gap.value_or(0.0)); });
    case SortKey::sym:
        // string_view compares through char_traits<char>::compare, i.e. as unsigned bytes.
        return order_front(rows, count, asc, [](const SymbolRow& r) { return std::string_view(r.sym); });
    }
}

}  // namespace

bool matches_search(const SymbolRow& row, std::string_view query_upper) { return matches(row, query_upper); }
bool matches_search(const AhRow& row, std::string_view query_upper) { return matches(row, query_upper); }

std::vector<SymbolRow> get_rows(const App& app) {
    const TabSpec& tab = TABS.at(app.active_tab);
    const std::string query = to_upper(app.search_query);

    thread_local RowPtrs kept;
    kept.clear();
    for (const auto& entry : app.symbols) {
        if (listed(tab, entry.second, query)) kept.push_back(&entry.second);
    }
    const std::size_t count = std::min<std::size_t>(kept.size(), app.max_rows);
    order_front(kept, count, tab);

    std::vector<SymbolRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(*kept[i]);
    return rows;
}

std::vector<AhRow> get_ah_rows(const App& app) {
    const std::string query = to_upper(app.search_query);
    std::vector<AhRow> rows;
    for (const AhRow& row : app.ah_rows) {
        if (matches(row, query)) rows.push_back(row);
    }
    return rows;
}

std::size_t total_rows(const App& app) {
    const std::string query = to_upper(app.search_query);
    if (app.active_tab == AH_TAB) {
        return static_cast<std::size_t>(std::count_if(
            app.ah_rows.begin(), app.ah_rows.end(), [&](const AhRow& row) { return matches(row, query); }));
    }
    // The count of a scanner tab needs neither the order nor copies of the rows.
    const TabSpec& tab = TABS.at(app.active_tab);
    std::size_t count = 0;
    for (const auto& entry : app.symbols) {
        if (count == app.max_rows) break;
        if (listed(tab, entry.second, query)) ++count;
    }
    return count;
}

}  // namespace moverdeck::state
