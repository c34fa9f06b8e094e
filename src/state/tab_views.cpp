/*
 * Picks the rows a tab shows and counts them, applying the search text to scanner and after-hours
 * rows alike. Scanner tabs get their filtered, ranked positions from the TabHead that app.views
 * supplies, and those positions are turned into rows of app.symbols. After-hours rows are scanned
 * afresh on each call. The query is upper-cased once per call, as the matching expects.
 */
#include "moverdeck/state/tab_views.hpp"

#include <algorithm>
#include <type_traits>

#include "upper_case.hpp"

namespace moverdeck::state {

bool no_filter(const SymbolRow&) { return true; }
// A row without a change, or with a change of exactly zero, passes neither this filter nor the
// losers' one.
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
    // Other row types discard this branch at compile time and have their names upper-cased during
    // the search.
    if constexpr (std::is_same_v<Row, SymbolRow>) {
        // A row read from the feed carries its upper-cased name (empty without a name).
        if (row.keys.ready) return contains(row.keys.name_upper, query_upper);
    }
    if (!row.name) return false;
    return upper_contains(*row.name, query_upper, name_scratch());
}

}  // namespace

bool matches_search(const SymbolRow& row, std::string_view query_upper) { return matches(row, query_upper); }
bool matches_search(const AhRow& row, std::string_view query_upper) { return matches(row, query_upper); }

// The pointers lead into the map's own entries, so they hold only until rows are added, replaced
// wholesale or cleared.
void get_row_pointers(const App& app, std::vector<const SymbolRow*>& out) {
    static_cast<void>(TABS.at(app.active_tab));  // the after-hours tab has no scanner rows
    const TabHead& head = app.views.tab(app.symbols, app.active_tab, to_upper(app.search_query), app.max_rows);
    out.clear();
    out.reserve(head.count());
    for (const TabHead::Entry& e : head.first()) out.push_back(&(app.symbols.cbegin() + e.pos)->second);
}

// Copies the rows, so the result outlives later changes to the map.
std::vector<SymbolRow> get_rows(const App& app) {
    std::vector<const SymbolRow*> pointers;
    get_row_pointers(app, pointers);
    std::vector<SymbolRow> rows;
    rows.reserve(pointers.size());
    for (const SymbolRow* row : pointers) rows.push_back(*row);
    return rows;
}

// Keeps the stored order and applies no row limit.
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
    // Handled before the TABS lookup, which throws for an index outside the scanner tabs.
    if (app.active_tab == AH_TAB) {
        return static_cast<std::size_t>(std::count_if(
            app.ah_rows.begin(), app.ah_rows.end(), [&](const AhRow& row) { return matches(row, query); }));
    }
    static_cast<void>(TABS.at(app.active_tab));
    return app.views.tab(app.symbols, app.active_tab, query, app.max_rows).count();
}

}  // namespace moverdeck::state
