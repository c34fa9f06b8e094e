#include "moverdeck/state/row_views.hpp"

#include "row_at.hpp"

namespace moverdeck::state {

void RowViews::note_changes(std::uint64_t before, std::span<const RowPosition> positions, std::uint64_t after) {
    // Changes made some other way in between (a snapshot, rows written by hand) are not
    // known row by row: the views are then made again from every row.
    if (before != noted_) lost_ = true;
    noted_ = after;
    if (lost_) return;
    changed_.insert(changed_.end(), positions.begin(), positions.end());
    // Nobody read the views for a long while: a pass over every row is cheaper by now.
    if (changed_.size() > 4 * (std::size_t{1} << 16)) {
        lost_ = true;
        changed_.clear();
    }
}

void RowViews::catch_up(const SymbolMap& rows) {
    const std::uint64_t now = rows.version();
    if (now == synced_) return;
    const bool known = !lost_ && noted_ == now;
    const bool update_head = known && head_.worth_updating(changed_.size(), rows.size());
    const bool update_summary = known && summary_valid_;
    if (!update_head) head_.invalidate();
    if (update_head || update_summary) {
        // Both read each changed row: once it is in the cache. The rows are scattered over
        // the map and, after a frame time of other work, mostly in memory: the next few rows
        // are asked for ahead, whole, with what the head and the totals keep of them, and,
        // once the totals' facts have come, the place of the row's change in its sector.
        constexpr std::size_t kAhead = 8;
        constexpr std::size_t kSecondAhead = 4;
        for (std::size_t i = 0; i < changed_.size(); ++i) {
            if (i + kAhead < changed_.size()) {
                const RowPosition ahead_pos = changed_[i + kAhead];
                const auto* ahead = reinterpret_cast<const char*>(&row_at(rows, ahead_pos));
                for (std::size_t at = 0; at < sizeof(SymbolRow); at += 64) __builtin_prefetch(ahead + at);
                if (update_head) head_.prefetch(ahead_pos);
                if (update_summary) summary_.prefetch(ahead_pos);
            }
            if (update_summary && i + kSecondAhead < changed_.size())
                summary_.prefetch_sector_entry(changed_[i + kSecondAhead]);
            if (update_head) head_.update(rows, changed_[i]);
            if (update_summary) summary_.update(rows, changed_[i]);
        }
    }
    if (!update_summary) {
        summary_.rebuild(rows);
        summary_valid_ = true;
    }
    summary_.finish(rows);
    synced_ = noted_ = now;
    lost_ = false;
    changed_.clear();
}

const SummaryTotals& RowViews::summary(const SymbolMap& rows) {
    catch_up(rows);
    return summary_;
}

const TabHead& RowViews::tab(const SymbolMap& rows, std::size_t tab, std::string_view query_upper,
                             std::size_t max_rows) {
    catch_up(rows);
    if (!head_.holds(tab, query_upper, max_rows)) {
        head_.rebuild(rows, tab, query_upper, max_rows);
    } else if (head_.needs_rebuild()) {
        head_.rebuild(rows);
    }
    return head_;
}

}  // namespace moverdeck::state
