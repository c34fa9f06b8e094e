#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "moverdeck/state/symbol_map.hpp"

namespace moverdeck::state {

// Rows are named by their position in the map's array: an update keeps a row where it is and
// a new symbol is added at the end, so a position names one row until the next snapshot.
using RowPosition = std::uint32_t;

// The first rows of one scanner tab under one search and row limit, kept as rows change. It
// holds the best rows in the tab's order (ties by position, the order a pass over the map
// visits them), a few more than the limit, so that a row falling out of the head seldom
// costs a pass over every row: only when fewer than the limit are left is the head found
// again from all rows.
class TabHead {
public:
    struct Entry {
        std::uint64_t key;  // the tab's sort key, made so that smaller comes first
        RowPosition pos;
    };

    bool holds(std::size_t tab, std::string_view query_upper, std::size_t max_rows) const {
        return valid_ && tab_ == tab && max_rows_ == max_rows && query_ == query_upper;
    }
    void invalidate() { valid_ = false; }
    // Finds the head from every row. `tab` indexes TABS.
    void rebuild(const SymbolMap& rows, std::size_t tab, std::string_view query_upper, std::size_t max_rows);
    void rebuild(const SymbolMap& rows) { rebuild(rows, tab_, std::string(query_), max_rows_); }
    // The row at `pos` may have changed in any way.
    void update(const SymbolMap& rows, RowPosition pos);
    // Asks for what update(pos) reads of the head's own, ahead of the call.
    void prefetch(RowPosition pos) const {
        if (pos < flags_.size()) __builtin_prefetch(&flags_[pos]);
    }
    // Too few rows are left in the head to know the first `max_rows`.
    bool needs_rebuild() const { return !valid_ || kept_.size() < count(); }
    // Whether keeping up row by row is worth it for `changes` changed rows, against a rebuild.
    bool worth_updating(std::size_t changes, std::size_t row_count) const;

    // The first rows of the tab, in order: at most max_rows.
    std::span<const Entry> first() const { return {kept_.data(), count()}; }
    // How many rows the tab lists: the rows that pass, cut to the row limit.
    std::size_t count() const { return listed_ < max_rows_ ? listed_ : max_rows_; }

private:
    bool before(const SymbolMap& rows, const Entry& a, const Entry& b) const;

    bool valid_ = false;
    std::size_t tab_ = 0;
    std::string query_;
    std::size_t max_rows_ = 0;
    std::size_t capacity_ = 0;         // kept_ holds at most this many
    std::vector<Entry> kept_;          // the best rows, in order; every other listed row comes after
    std::vector<std::uint8_t> flags_;  // by position: listed, kept
    std::size_t listed_ = 0;           // rows that pass the filter, the price test and the search
};

// Keeps the first three of the rows that qualify, largest key first and ties by position, as
// a stable sort over a pass would: a row that rises or enters costs a comparison; one that
// falls or leaves while among the three makes them unknown until the next pass.
class TopThree {
public:
    std::span<const RowPosition> positions() const { return {at_.data(), size_}; }
    bool stale() const { return stale_; }
    void clear() {
        size_ = 0;
        stale_ = false;
    }
    // Unknown until the next pass over every row.
    void invalidate() {
        size_ = 0;
        stale_ = true;
    }
    // `better(a, b)`: a ranks before b. The row at `pos` qualifies now (`is_in`) or not, and
    // `fell` says whether its key dropped.
    template <class Better>
    void changed(RowPosition pos, bool is_in, bool fell, Better better);
    template <class Better>
    void offer(RowPosition pos, Better better);

private:
    template <class Better>
    void sort(Better better);

    std::array<RowPosition, 3> at_{};
    std::size_t size_ = 0;
    bool stale_ = false;
};

// The summary's figures over every row, kept as rows change: breadth counts, the sector
// averages, the dollar-volume leaders and the high-of-day breakers.
class SummaryTotals {
public:
    struct Sector {
        std::string_view name;
        double average;
    };

    std::size_t priced() const { return priced_; }
    std::size_t up() const { return up_; }
    std::size_t down() const { return down_; }
    std::size_t breakers() const { return breakers_; }
    std::span<const RowPosition> leaders() const { return leaders_.positions(); }
    std::span<const RowPosition> top_breakers() const { return top_breakers_.positions(); }
    // Every sector with a change, largest absolute average first; equal ones by name.
    const std::vector<Sector>& sectors() const { return sorted_sectors_; }

    void rebuild(const SymbolMap& rows);
    void update(const SymbolMap& rows, RowPosition pos);
    // Ask for what update(pos) reads of the totals' own, ahead of the call: first the row's
    // facts, then (once those are in) the place of its change in its sector.
    void prefetch(RowPosition pos) const {
        if (pos < facts_.size()) __builtin_prefetch(&facts_[pos]);
    }
    void prefetch_sector_entry(RowPosition pos) const {
        if (pos >= facts_.size()) return;
        const Facts& f = facts_[pos];
        if (f.sector < slots_.size() && f.member < slots_[f.sector].changes.size())
            __builtin_prefetch(&slots_[f.sector].changes[f.member]);
    }
    // After updates: sums of the sectors that changed, and the leaders where unknown.
    void finish(const SymbolMap& rows);

private:
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    enum Flag : std::uint8_t { kPriced = 1, kUp = 2, kDown = 4, kBreaker = 8, kHasChange = 16 };

    // What the totals hold of one row: enough to take it out again when it changes.
    struct Facts {
        double dvol = 0;
        double chg = 0;  // with kHasChange
        std::uint32_t hodc = 0;
        std::uint32_t sector = kNoSlot;
        std::uint32_t member = 0;  // where the row is in its sector's members, with a sector
        std::uint8_t flags = 0;
    };
    struct SectorSlot {
        std::string_view name;
        std::vector<RowPosition> members;  // rows with this sector, by position
        // Beside each member its change, +0 where it has none: the sum walks this alone, in
        // order, and adding +0 to a sum that started at +0 changes nothing, not even a zero's sign.
        std::vector<double> changes;
        std::size_t with_change = 0;  // members with a change, whose average it is
        double average = 0;
        bool dirty = false;
    };

    std::uint32_t slot_of(const SymbolRow& row);
    std::uint32_t new_slot(std::string_view name);
    void leave_slot(std::uint32_t slot, RowPosition pos, const Facts& was);
    void join_slot(std::uint32_t slot, RowPosition pos, const Facts& now);
    void renumber_members(const SectorSlot& s, std::size_t from);
    void change_in_slot(std::uint32_t slot, const Facts& was, const Facts& now);
    void count(const Facts& f, int sign);
    void rescan_tops();
    void sum_sectors();

    std::vector<Facts> facts_;  // by position
    std::size_t priced_ = 0, up_ = 0, down_ = 0, breakers_ = 0;
    TopThree leaders_, top_breakers_;

    std::vector<SectorSlot> slots_;
    std::vector<std::uint32_t> slot_by_id_;  // by sector id
    std::unordered_map<std::string_view, std::uint32_t> slot_by_name_;
    std::deque<std::string> owned_names_;  // names with no id: the slots' views point here
    bool sectors_changed_ = false;
    std::vector<Sector> sorted_sectors_;
};

// What the frame shows of the rows, kept beside the map and brought up to date when read:
// from the rows that changed when the map's owner said which, else from every row.
class RowViews {
public:
    // The map went from version `before` to `after` by changes to the rows at `positions`
    // (repeats allowed) and nothing else.
    void note_changes(std::uint64_t before, std::span<const RowPosition> positions, std::uint64_t after);

    const SummaryTotals& summary(const SymbolMap& rows);
    const TabHead& tab(const SymbolMap& rows, std::size_t tab, std::string_view query_upper, std::size_t max_rows);

private:
    void catch_up(const SymbolMap& rows);

    std::uint64_t synced_ = 0;  // the map's version the views show
    // Changes noted since: from version `synced_` to `noted_`, unless `lost_`.
    std::uint64_t noted_ = 0;
    bool lost_ = false;
    std::vector<RowPosition> changed_;

    bool summary_valid_ = false;
    SummaryTotals summary_;
    TabHead head_;
};

template <class Better>
void TopThree::sort(Better better) {
    for (std::size_t i = 1; i < size_; ++i)
        for (std::size_t j = i; j > 0 && better(at_[j], at_[j - 1]); --j) std::swap(at_[j], at_[j - 1]);
}

template <class Better>
void TopThree::offer(RowPosition pos, Better better) {
    if (size_ < at_.size()) {
        at_[size_++] = pos;
    } else if (better(pos, at_[size_ - 1])) {
        at_[size_ - 1] = pos;
    } else {
        return;
    }
    sort(better);
}

template <class Better>
void TopThree::changed(RowPosition pos, bool is_in, bool fell, Better better) {
    if (stale_) return;
    std::size_t i = 0;
    while (i < size_ && at_[i] != pos) ++i;
    if (i == size_) {
        if (is_in) offer(pos, better);
        return;
    }
    // Fewer than three kept means every row that qualifies is among them.
    const bool all_kept = size_ < at_.size();
    if (!is_in) {
        if (!all_kept) {
            stale_ = true;
            return;
        }
        for (std::size_t j = i + 1; j < size_; ++j) at_[j - 1] = at_[j];
        --size_;
        return;
    }
    if (fell && !all_kept) {
        stale_ = true;
        return;
    }
    sort(better);
}

}  // namespace moverdeck::state
