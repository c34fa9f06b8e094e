#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "moverdeck/state/row_views.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "row_at.hpp"

namespace moverdeck::state {
namespace {

enum Flag : std::uint8_t { kListed = 1, kKept = 2 };

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Unsigned numbers that order as the values they come from.
std::uint64_t ordered(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }
std::uint64_t ordered(double v) {
    if (v == 0) v = 0;  // -0 equals 0
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits & kSignBit) ? ~bits : bits | kSignBit;
}
// The first eight bytes; texts that share them are told apart by the whole text.
std::uint64_t ordered_prefix(std::string_view text) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < 8; ++i)
        k = (k << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return k;
}

std::uint64_t sort_key(const TabSpec& tab, const SymbolRow& row) {
    const auto signed_value = [&](std::optional<double> v) {
        const double x = v.value_or(0.0);
        return ordered(tab.absolute ? std::fabs(x) : x);
    };
    std::uint64_t k = 0;
    switch (tab.sort_key) {
    case SortKey::vol: k = ordered(row.vol); break;
    case SortKey::tc: k = ordered(row.tc); break;
    case SortKey::vpm: k = ordered(row.vpm); break;
    case SortKey::hodc: k = row.hodc; break;
    case SortKey::chg: k = signed_value(row.chg); break;
    case SortKey::gap: k = signed_value(row.gap); break;
    case SortKey::sym: k = ordered_prefix(row.sym); break;
    }
    return tab.ascending ? k : ~k;
}

bool listed(const TabSpec& tab, const SymbolRow& row, std::string_view query_upper) {
    return tab.filter(row) && row.last > 0 && matches_search(row, query_upper);
}

// Enough spare rows that a head member falling out of it seldom sends us back to every row.
std::size_t capacity_for(std::size_t max_rows) {
    constexpr std::size_t kSpare = 32;
    if (max_rows == 0) return 0;
    if (max_rows > std::numeric_limits<std::size_t>::max() / 4) return std::numeric_limits<std::size_t>::max();
    return max_rows + max_rows / 2 + kSpare;
}

}  // namespace

bool TabHead::before(const SymbolMap& rows, const Entry& a, const Entry& b) const {
    if (a.key != b.key) return a.key < b.key;
    const TabSpec& tab = TABS[tab_];
    if (tab.sort_key == SortKey::sym && a.pos != b.pos) {
        // string_view compares bytes as unsigned, the shorter text first on a common prefix.
        const int c = std::string_view(row_at(rows, a.pos).sym).compare(row_at(rows, b.pos).sym);
        if (c != 0) return tab.ascending ? c < 0 : c > 0;
    }
    return a.pos < b.pos;
}

void TabHead::rebuild(const SymbolMap& rows, std::size_t tab, std::string_view query_upper, std::size_t max_rows) {
    valid_ = true;
    tab_ = tab;
    query_.assign(query_upper);
    max_rows_ = max_rows;
    capacity_ = capacity_for(max_rows);
    const TabSpec& shown = TABS[tab];

    thread_local std::vector<Entry> all;
    all.clear();
    flags_.assign(rows.size(), 0);
    RowPosition pos = 0;
    for (const auto& entry : rows) {
        if (listed(shown, entry.second, query_)) {
            all.push_back({sort_key(shown, entry.second), pos});
            flags_[pos] = kListed;
        }
        ++pos;
    }
    listed_ = all.size();
    const auto order = [&](const Entry& a, const Entry& b) { return before(rows, a, b); };
    const std::size_t keep = std::min(capacity_, all.size());
    if (keep < all.size()) {
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(), order);
        all.resize(keep);
    }
    std::sort(all.begin(), all.end(), order);
    kept_.assign(all.begin(), all.end());
    for (const Entry& e : kept_) flags_[e.pos] |= kKept;
}

bool TabHead::worth_updating(std::size_t changes, std::size_t row_count) const {
    // Each change may shift the kept rows once; a rebuild costs a pass and a partial sort.
    constexpr std::size_t kMaxKeptForUpdates = 4096;
    return valid_ && capacity_ <= kMaxKeptForUpdates && changes <= row_count / 4 + 16;
}

void TabHead::update(const SymbolMap& rows, RowPosition pos) {
    if (!valid_) return;
    if (pos >= flags_.size()) flags_.resize(static_cast<std::size_t>(pos) + 1, 0);
    const std::uint8_t was = flags_[pos];
    flags_[pos] = 0;
    if (was & kListed) --listed_;
    if (was & kKept) {
        const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.pos == pos; });
        kept_.erase(it);
    }
    const TabSpec& shown = TABS[tab_];
    const SymbolRow& row = row_at(rows, pos);
    if (!listed(shown, row, query_)) return;
    flags_[pos] = kListed;
    const Entry entry{sort_key(shown, row), pos};
    // Every listed row outside the kept ones ranks after all of them: this row joins them if
    // it ranks before the last, or if no other row is outside.
    const bool none_outside = listed_ == kept_.size();
    ++listed_;
    if (!none_outside && (kept_.empty() || !before(rows, entry, kept_.back()))) return;
    const auto at = std::upper_bound(kept_.begin(), kept_.end(), entry,
                                     [&](const Entry& a, const Entry& b) { return before(rows, a, b); });
    kept_.insert(at, entry);
    flags_[pos] |= kKept;
    if (kept_.size() > capacity_) {
        flags_[kept_.back().pos] &= static_cast<std::uint8_t>(~kKept);
        kept_.pop_back();
    }
}

}  // namespace moverdeck::state
