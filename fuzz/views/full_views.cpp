/*
 * Rebuilds the summary figures and the active tab's rows from app.symbols, keeping nothing between
 * calls. Each function walks the map once, then sorts stably, so entries that tie stay in the
 * order of that walk. The app is only read, and it must not change during a call.
 */
#include "full_views.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "moverdeck/state/tab_views.hpp"

namespace moverdeck::check {

FullSummary full_summary(const state::App& app) {
    FullSummary fig;
    // Each sector's values in the order a pass over the map visits its rows.
    std::map<std::string, std::pair<double, std::size_t>> sums;
    std::vector<std::pair<std::string, double>> leaders;
    std::vector<std::pair<std::string, std::uint32_t>> breakers;
    for (const auto& [key, row] : app.symbols) {
        if (row.last > 0) {
            ++fig.priced;
            leaders.emplace_back(row.sym, row.dvol);
        }
        // Independent of the price test above, so an unpriced row still counts here. A change of 0
        // is neither up nor down but does enter its sector's average.
        if (row.chg) {
            if (*row.chg > 0) ++fig.up;
            if (*row.chg < 0) ++fig.down;
            if (row.sector) {
                auto& [sum, n] = sums[*row.sector];
                sum += *row.chg;
                ++n;
            }
        }
        if (row.hodc != 0) {
            ++fig.breakers;
            breakers.emplace_back(row.sym, row.hodc);
        }
    }
    // Unpriced rows can make up + down exceed priced; 2 priced with 3 moved gives 0 where the
    // unsigned subtraction would wrap.
    fig.flat = fig.priced > fig.up + fig.down ? fig.priced - (fig.up + fig.down) : 0;
    // No division by zero: a sector enters the map only together with its first counted row.
    for (const auto& [name, acc] : sums) fig.sectors.emplace_back(name, acc.first / static_cast<double>(acc.second));
    // By text already (the map's order), so a stable sort leaves equal averages by text.
    std::stable_sort(fig.sectors.begin(), fig.sectors.end(),
                     [](const auto& a, const auto& b) { return std::fabs(a.second) > std::fabs(b.second); });
    std::stable_sort(leaders.begin(), leaders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::stable_sort(breakers.begin(), breakers.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (leaders.size() > 3) leaders.resize(3);
    if (breakers.size() > 3) breakers.resize(3);
    fig.leaders = std::move(leaders);
    fig.top_breakers = std::move(breakers);
    return fig;
}

std::vector<state::SymbolRow> full_rows(const state::App& app) {
    // at() throws for a tab index outside TABS, so callers check active_tab first.
    const state::TabSpec& tab = state::TABS.at(app.active_tab);
    const std::string query = state::to_upper(app.search_query);
    std::vector<state::SymbolRow> rows;
    for (const auto& [key, row] : app.symbols)
        if (tab.filter(row) && row.last > 0 && state::matches_search(row, query)) rows.push_back(row);
    // A missing value ranks as 0; on an absolute tab -2.5 ranks as 2.5, above 1.
    const auto value = [&](const std::optional<double>& v) {
        const double x = v.value_or(0.0);
        return tab.absolute ? std::fabs(x) : x;
    };
    const auto less = [&](const state::SymbolRow& a, const state::SymbolRow& b) {
        switch (tab.sort_key) {
        case state::SortKey::vol: return a.vol < b.vol;
        case state::SortKey::tc: return a.tc < b.tc;
        case state::SortKey::vpm: return a.vpm < b.vpm;
        case state::SortKey::hodc: return a.hodc < b.hodc;
        case state::SortKey::chg: return value(a.chg) < value(b.chg);
        case state::SortKey::gap: return value(a.gap) < value(b.gap);
        case state::SortKey::sym: return std::string_view(a.sym) < std::string_view(b.sym);
        }
        return false;
    };
    // Descending order swaps the arguments; negating less would call equal rows ordered both ways,
    // which the sort forbids.
    std::stable_sort(rows.begin(), rows.end(), [&](const state::SymbolRow& a, const state::SymbolRow& b) {
        return tab.ascending ? less(a, b) : less(b, a);
    });
    // Cut only after sorting, so the best-ranked rows remain; a max_rows of 0 leaves none.
    if (rows.size() > app.max_rows) rows.resize(app.max_rows);
    return rows;
}

}  // namespace moverdeck::check
