#include "moverdeck/state/tab_views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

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

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <typename Row>
bool matches(const Row& row, std::string_view query_upper) {
    if (query_upper.empty()) return true;
    // The symbol is compared as stored: the service sends symbols upper-case already.
    if (contains(row.sym, query_upper)) return true;
    if constexpr (std::is_same_v<Row, SymbolRow>) {
        // A row read from the feed carries its upper-cased name (empty without a name).
        if (row.keys.ready) return contains(row.keys.name_upper, query_upper);
    }
    if (!row.name) return false;
    return upper_contains(*row.name, query_upper, name_scratch());
}

bool listed(const TabSpec& tab, const SymbolRow& row, std::string_view query_upper) {
    return tab.filter(row) && row.last > 0 && matches(row, query_upper);
}

// A listed row with its sort key read once, and its place in the visiting order.
template <typename Key>
struct Ranked {
    Key key;
    std::size_t position;
    const SymbolRow* row;
};

// Filters, orders and cuts in one go. The result is exactly the head of a stable sort of the
// listed rows: ties are broken by the visiting position, which makes the order total, so a
// partial sort (a heap of `max_rows` rows over one pass) gives the stable sort's head without
// ordering the thousands of rows that are cut.
template <typename KeyOf>
std::vector<SymbolRow> listed_in_order(const App& app, const TabSpec& tab, std::string_view query,
                                       KeyOf key_of) {
    using Key = decltype(key_of(std::declval<const SymbolRow&>()));
    thread_local std::vector<Ranked<Key>> ranked;
    ranked.clear();
    for (const auto& entry : app.symbols) {
        const SymbolRow& row = entry.second;
        if (listed(tab, row, query)) ranked.push_back({key_of(row), ranked.size(), &row});
    }

    auto before = [ascending = tab.ascending](const Ranked<Key>& a, const Ranked<Key>& b) {
        if (ascending ? a.key < b.key : b.key < a.key) return true;
        if (ascending ? b.key < a.key : a.key < b.key) return false;
        return a.position < b.position;
    };
    const std::size_t count = std::min(ranked.size(), app.max_rows);
    if (count == ranked.size()) {
        std::sort(ranked.begin(), ranked.end(), before);
    } else {
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                          ranked.end(), before);
    }
    std::vector<SymbolRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(*ranked[i].row);
    return rows;
}

}  // namespace

bool matches_search(const SymbolRow& row, std::string_view query_upper) { return matches(row, query_upper); }
bool matches_search(const AhRow& row, std::string_view query_upper) { return matches(row, query_upper); }

std::vector<SymbolRow> get_rows(const App& app) {
    const TabSpec& tab = TABS.at(app.active_tab);
    const std::string query = to_upper(app.search_query);
    auto maybe_abs = [abs = tab.absolute](double v) { return abs ? std::fabs(v) : v; };
    switch (tab.sort_key) {
    case SortKey::vol:
        return listed_in_order(app, tab, query, [](const SymbolRow& r) { return r.vol; });
    case SortKey::tc:
        return listed_in_order(app, tab, query, [](const SymbolRow& r) { return r.tc; });
    case SortKey::vpm:
        return listed_in_order(app, tab, query, [](const SymbolRow& r) { return r.vpm; });
    case SortKey::hodc:
        return listed_in_order(app, tab, query, [](const SymbolRow& r) { return r.hodc; });
    case SortKey::chg:
        return listed_in_order(app, tab, query,
                               [&](const SymbolRow& r) { return maybe_abs(r.chg.value_or(0.0)); });
    case SortKey::gap:
        return listed_in_order(app, tab, query,
                               [&](const SymbolRow& r) { return maybe_abs(r.gap.value_or(0.0)); });
    case SortKey::sym:
        // string_view compares through char_traits<char>::compare, i.e. as unsigned bytes.
        return listed_in_order(app, tab, query,
                               [](const SymbolRow& r) { return std::string_view(r.sym); });
    }
    return {};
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
