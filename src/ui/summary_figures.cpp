#include "moverdeck/ui/summary_figures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace moverdeck::ui {
namespace {

// Keeps the first kSummaryTop entries of a stable descending sort without sorting the whole
// map every frame: a newcomer only passes entries with a strictly smaller key, so equal keys
// stay in visiting order exactly as the stable sort would leave them.
template <class Entry, class Key>
void keep_top(std::vector<Entry>& top, Entry entry, Key key) {
    auto pos = std::find_if(top.begin(), top.end(),
                            [&](const Entry& kept) { return key(entry) > key(kept); });
    if (pos == top.end() && top.size() >= kSummaryTop) return;
    top.insert(pos, entry);
    if (top.size() > kSummaryTop) top.pop_back();
}

struct SectorSum {
    double sum = 0;
    std::size_t count = 0;
};

}  // namespace

SummaryFigures compute_summary(const state::App& app) {
    SummaryFigures fig;
    fig.leaders.reserve(kSummaryTop + 1);
    fig.top_breakers.reserve(kSummaryTop + 1);
    // Hashed, not scanned: a feed that sends thousands of distinct sectors must not make every
    // frame quadratic.
    std::unordered_map<std::string_view, SectorSum> sectors;

    for (const auto& [key, row] : app.symbols) {
        if (row.last > 0) {
            ++fig.priced;
            keep_top(fig.leaders, Leader{row.sym, row.dvol}, [](const Leader& l) { return l.dvol; });
        }
        if (row.chg) {
            if (*row.chg > 0) ++fig.up;
            if (*row.chg < 0) ++fig.down;
            if (row.sector) {
                auto& acc = sectors[*row.sector];
                acc.sum += *row.chg;
                ++acc.count;
            }
        }
        if (row.hodc != 0) {
            ++fig.breakers;
            keep_top(fig.top_breakers, Breaker{row.sym, row.hodc},
                     [](const Breaker& b) { return b.hodc; });
        }
    }
    // Up and down count unpriced rows too, so their sum can pass priced.
    fig.flat = fig.priced > fig.up + fig.down ? fig.priced - (fig.up + fig.down) : 0;

    fig.sectors.reserve(sectors.size());
    for (const auto& [name, acc] : sectors)
        fig.sectors.push_back({name, acc.sum / static_cast<double>(acc.count)});
    std::stable_sort(fig.sectors.begin(), fig.sectors.end(),
                     [](const SectorAverage& a, const SectorAverage& b) {
                         return std::fabs(a.average) > std::fabs(b.average);
                     });
    return fig;
}

}  // namespace moverdeck::ui
