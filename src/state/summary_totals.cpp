#include <algorithm>
#include <cmath>

#include "moverdeck/state/row_views.hpp"
#include "moverdeck/state/same_bits.hpp"
#include "moverdeck/state/sector_ids.hpp"
#include "row_at.hpp"

namespace moverdeck::state {

std::uint32_t SummaryTotals::new_slot(std::string_view name) {
    const auto slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({name, {}, {}, 0, 0, false});
    slot_by_name_.emplace(name, slot);
    return slot;
}

// Rows of one sector text are summed together, whether they came with its id or only with
// the text (rows made by hand, texts past the id table).
std::uint32_t SummaryTotals::slot_of(const SymbolRow& row) {
    if (!row.sector) return kNoSlot;
    std::uint32_t id = row.keys.ready ? row.keys.sector_id : kNoSectorId;
    if (id == kNoSectorId) id = find_sector(*row.sector);
    if (id != kNoSectorId) {
        if (id >= slot_by_id_.size()) slot_by_id_.resize(static_cast<std::size_t>(id) + 1, kNoSlot);
        std::uint32_t& slot = slot_by_id_[id];
        if (slot == kNoSlot) {
            const std::string_view name = sector_name(id);
            const auto it = slot_by_name_.find(name);
            slot = it != slot_by_name_.end() ? it->second : new_slot(name);
        }
        return slot;
    }
    if (const auto it = slot_by_name_.find(*row.sector); it != slot_by_name_.end()) return it->second;
    return new_slot(owned_names_.emplace_back(*row.sector));
}

namespace {
double summed_change(bool has_change, double chg) { return has_change ? chg : 0.0; }
}  // namespace

// Each member's index in its sector is kept in its facts: a row's change is written beside it
// without searching the member list, whose lines a busy market's frame would otherwise fetch
// from memory one step of the search at a time. Joining and leaving shift the members after
// the row, whose indexes move with them.
void SummaryTotals::renumber_members(const SectorSlot& s, std::size_t from) {
    for (std::size_t i = from; i < s.members.size(); ++i) facts_[s.members[i]].member = static_cast<std::uint32_t>(i);
}

void SummaryTotals::leave_slot(std::uint32_t slot, RowPosition pos, const Facts& was) {
    if (slot == kNoSlot) return;
    SectorSlot& s = slots_[slot];
    const std::size_t at = was.member;
    if (at >= s.members.size() || s.members[at] != pos) return;
    s.changes.erase(s.changes.begin() + static_cast<std::ptrdiff_t>(at));
    s.members.erase(s.members.begin() + static_cast<std::ptrdiff_t>(at));
    renumber_members(s, at);
    if (was.flags & kHasChange) --s.with_change;
    s.dirty = true;
}

void SummaryTotals::join_slot(std::uint32_t slot, RowPosition pos, const Facts& now) {
    if (slot == kNoSlot) return;
    SectorSlot& s = slots_[slot];
    const bool has_change = now.flags & kHasChange;
    if (s.members.empty() || s.members.back() < pos) {
        facts_[pos].member = static_cast<std::uint32_t>(s.members.size());
        s.members.push_back(pos);
        s.changes.push_back(summed_change(has_change, now.chg));
    } else {
        const auto it = std::lower_bound(s.members.begin(), s.members.end(), pos);
        if (it != s.members.end() && *it == pos) return;
        const auto at = it - s.members.begin();
        s.changes.insert(s.changes.begin() + at, summed_change(has_change, now.chg));
        s.members.insert(it, pos);
        renumber_members(s, static_cast<std::size_t>(at));
    }
    if (has_change) ++s.with_change;
    s.dirty = true;
}

void SummaryTotals::change_in_slot(std::uint32_t slot, const Facts& was, const Facts& now) {
    const bool had = was.flags & kHasChange, has = now.flags & kHasChange;
    if (slot == kNoSlot || (had == has && (!has || same_bits(was.chg, now.chg)))) return;
    SectorSlot& s = slots_[slot];
    s.changes[was.member] = summed_change(has, now.chg);
    if (had != has) s.with_change = has ? s.with_change + 1 : s.with_change - 1;
    s.dirty = true;
}

void SummaryTotals::count(const Facts& f, int sign) {
    const auto add = [sign](std::size_t& n, bool yes) {
        if (yes) n = sign > 0 ? n + 1 : n - 1;
    };
    add(priced_, f.flags & kPriced);
    add(up_, f.flags & kUp);
    add(down_, f.flags & kDown);
    add(breakers_, f.flags & kBreaker);
}

void SummaryTotals::rebuild(const SymbolMap& rows) {
    facts_.assign(rows.size(), Facts{});
    priced_ = up_ = down_ = breakers_ = 0;
    slots_.clear();
    slot_by_id_.clear();
    slot_by_name_.clear();
    owned_names_.clear();
    sectors_changed_ = true;
    leaders_.invalidate();
    top_breakers_.invalidate();
    for (RowPosition pos = 0; pos < rows.size(); ++pos) update(rows, pos);
}

void SummaryTotals::update(const SymbolMap& rows, RowPosition pos) {
    if (pos >= facts_.size()) facts_.resize(static_cast<std::size_t>(pos) + 1);
    const SymbolRow& row = row_at(rows, pos);
    const Facts was = facts_[pos];
    Facts now{row.dvol, row.chg.value_or(0.0), row.hodc, slot_of(row), was.member, 0};
    if (row.chg) now.flags |= kHasChange;
    if (row.last > 0) now.flags |= kPriced;
    if (row.chg && *row.chg > 0) now.flags |= kUp;
    if (row.chg && *row.chg < 0) now.flags |= kDown;
    if (row.hodc != 0) now.flags |= kBreaker;
    facts_[pos] = now;
    count(was, -1);
    count(now, +1);

    if (was.sector != now.sector) {
        leave_slot(was.sector, pos, was);
        join_slot(now.sector, pos, now);
    } else {
        change_in_slot(now.sector, was, now);
    }

    leaders_.changed(pos, now.flags & kPriced, now.dvol < was.dvol,
                     [this](RowPosition a, RowPosition b) {
                         return facts_[a].dvol > facts_[b].dvol || (facts_[a].dvol == facts_[b].dvol && a < b);
                     });
    top_breakers_.changed(pos, now.flags & kBreaker, now.hodc < was.hodc,
                          [this](RowPosition a, RowPosition b) {
                              return facts_[a].hodc > facts_[b].hodc || (facts_[a].hodc == facts_[b].hodc && a < b);
                          });
}

void SummaryTotals::rescan_tops() {
    const auto by_dvol = [this](RowPosition a, RowPosition b) {
        return facts_[a].dvol > facts_[b].dvol || (facts_[a].dvol == facts_[b].dvol && a < b);
    };
    const auto by_hodc = [this](RowPosition a, RowPosition b) {
        return facts_[a].hodc > facts_[b].hodc || (facts_[a].hodc == facts_[b].hodc && a < b);
    };
    const bool leaders = leaders_.stale(), breakers = top_breakers_.stale();
    if (!leaders && !breakers) return;
    if (leaders) leaders_.clear();
    if (breakers) top_breakers_.clear();
    for (RowPosition pos = 0; pos < facts_.size(); ++pos) {
        if (leaders && (facts_[pos].flags & kPriced)) leaders_.offer(pos, by_dvol);
        if (breakers && (facts_[pos].flags & kBreaker)) top_breakers_.offer(pos, by_hodc);
    }
}

// A sector's average is summed again over its rows in their order, exactly as a pass over
// every row sums it: a running sum kept by adding and taking away would drift in its last
// bits and could flip the shown rounding or the order of two sectors. The changes lie side
// by side, so the sum is one walk through memory rather than a look-up per member.
void SummaryTotals::sum_sectors() {
    for (SectorSlot& slot : slots_) {
        if (!slot.dirty) continue;
        slot.dirty = false;
        sectors_changed_ = true;
        double sum = 0;
        for (const double chg : slot.changes) sum += chg;
        slot.average = slot.with_change != 0 ? sum / static_cast<double>(slot.with_change) : 0;
    }
    if (!sectors_changed_) return;
    sectors_changed_ = false;
    sorted_sectors_.clear();
    for (const SectorSlot& slot : slots_)
        if (slot.with_change != 0) sorted_sectors_.push_back({slot.name, slot.average});
    std::sort(sorted_sectors_.begin(), sorted_sectors_.end(), [](const Sector& a, const Sector& b) {
        const double x = std::fabs(a.average), y = std::fabs(b.average);
        if (x != y) return x > y;
        return a.name < b.name;
    });
}

void SummaryTotals::finish(const SymbolMap& rows) {
    // Sectors whose rows all left keep their slots until here: a feed that keeps sending new
    // sector texts must not grow them without end.
    std::size_t used = 0;
    for (const SectorSlot& slot : slots_) used += slot.members.empty() ? 0 : 1;
    if (slots_.size() > 2 * used + 256) rebuild(rows);
    rescan_tops();
    sum_sectors();
}

}  // namespace moverdeck::state
