#include "moverdeck/ui/summary_figures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "moverdeck/state/sector_ids.hpp"

namespace moverdeck::ui {
namespace {

// Keeps the first kSummaryTop entries of a stable descending sort without sorting the whole
// map every frame: a newcomer only passes entries with a strictly smaller key, so equal keys
// stay in visiting order exactly as the stable sort would leave them.
template <class Entry, class Key>
void keep_top(std::vector<Entry>& top, const Entry& entry, Key key) {
    // Almost every row ranks below the three kept: one comparison turns it away.
    if (top.size() >= kSummaryTop && !(key(entry) > key(top.back()))) return;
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

// Sector sums of one frame: in an array by sector id for rows read from the feed, hashed by
// text for the others (rows made by hand, sectors past the id table's size).
class SectorSums {
public:
    void start() {
        by_id_.assign(state::sector_count(), {});
        by_text_.clear();
    }

    // A row with a change: counted for its sector, if it has one.
    void add(const state::SymbolRow& row, double chg) {
        const std::uint32_t id = row.keys.sector_id;
        SectorSum* acc = nullptr;
        if (row.keys.ready && id < by_id_.size()) {
            acc = &by_id_[id];
        } else if (row.sector) {
            acc = &by_text_[*row.sector];
        } else {
            return;
        }
        acc->sum += chg;
        ++acc->count;
    }

    // Appends one average per sector, rows of one text counted together however they came.
    void averages(std::vector<SectorAverage>& out) {
        for (const auto& [name, acc] : by_text_) {
            const std::uint32_t id = state::find_sector(name);
            if (id < by_id_.size()) {
                by_id_[id].sum += acc.sum;
                by_id_[id].count += acc.count;
            } else {
                out.push_back({name, acc.sum / static_cast<double>(acc.count)});
            }
        }
        for (std::uint32_t id = 0; id < by_id_.size(); ++id) {
            const SectorSum& acc = by_id_[id];
            if (acc.count != 0)
                out.push_back({state::sector_name(id), acc.sum / static_cast<double>(acc.count)});
        }
    }

private:
    std::vector<SectorSum> by_id_;
    // Hashed, not scanned: a feed that sends thousands of distinct sectors must not make every
    // frame quadratic.
    std::unordered_map<std::string_view, SectorSum> by_text_;
};

}  // namespace

SummaryFigures compute_summary(const state::App& app) {
    SummaryFigures fig;
    fig.leaders.reserve(kSummaryTop + 1);
    fig.top_breakers.reserve(kSummaryTop + 1);
    thread_local SectorSums sectors;
    sectors.start();

    for (const auto& [key, row] : app.symbols) {
        if (row.last > 0) {
            ++fig.priced;
            keep_top(fig.leaders, Leader{row.sym, row.dvol}, [](const Leader& l) { return l.dvol; });
        }
        if (row.chg) {
            if (*row.chg > 0) ++fig.up;
            if (*row.chg < 0) ++fig.down;
            sectors.add(row, *row.chg);
        }
        if (row.hodc != 0) {
            ++fig.breakers;
            keep_top(fig.top_breakers, Breaker{row.sym, row.hodc},
                     [](const Breaker& b) { return b.hodc; });
        }
    }
    // Up and down count unpriced rows too, so their sum can pass priced.
    fig.flat = fig.priced > fig.up + fig.down ? fig.priced - (fig.up + fig.down) : 0;

    sectors.averages(fig.sectors);
    std::stable_sort(fig.sectors.begin(), fig.sectors.end(),
                     [](const SectorAverage& a, const SectorAverage& b) {
                         return std::fabs(a.average) > std::fabs(b.average);
                     });
    return fig;
}

}  // namespace moverdeck::ui
