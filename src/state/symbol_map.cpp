/*
 * Keeps symbol rows in one contiguous vector and finds them through a separate open-addressed
 * table of small slots. Each slot holds an entry's index plus one, with zero meaning empty, and
 * the upper half of its key's hash, so most mismatches are settled without touching the entry. The
 * slot count is a power of two and at least twice the entry count, which lets linear probing wrap
 * with a mask and always reach an empty slot. Calls that may alter rows only set a flag, and
 * version() turns that flag into a fresh number when asked.
 */
#include "moverdeck/state/symbol_map.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <utility>

namespace moverdeck::state {

namespace {

// Also keeps shift_ at 60 or below once a table exists; shifting a 64-bit hash by 64 would be
// undefined.
constexpr std::size_t kMinSlots = 16;

// Slots for `count` entries at most half full.
std::size_t slots_for(std::size_t count) { return std::bit_ceil(std::max(kMinSlots, 2 * count)); }

}  // namespace

std::uint64_t SymbolMap::hash_of(std::string_view key) noexcept {
    // The position comes from the top bits of a multiplied hash, so that hashes that differ
    // only in their high bits still spread.
    return std::hash<std::string_view>{}(key) * 0x9E3779B97F4A7C15ull;
}

// Takes the top bits of the hash: with 64 slots shift_ is 58, leaving six bits. The table must not
// be empty.
std::size_t SymbolMap::home_of(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>(hash >> shift_);
}

void SymbolMap::prefetch_slot(std::uint64_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home_of(hash)]);
}

// Looks at the home slot alone, so a key displaced by probing gets no prefetch. Equal hash halves
// of two different keys merely fetch an entry that isn't needed.
void SymbolMap::prefetch_entry(std::uint64_t hash) const noexcept {
    if (slots_.empty()) return;
    const Slot& slot = slots_[home_of(hash)];
    if (slot.entry_plus_one == 0 || slot.hash_high != static_cast<std::uint32_t>(hash >> 32)) return;
    // The whole entry: storing a row writes every member of it.
    const auto* bytes = reinterpret_cast<const char*>(&entries_[slot.entry_plus_one - 1]);
    for (std::size_t at = 0; at < sizeof(value_type); at += 64) __builtin_prefetch(bytes + at);
}

std::size_t SymbolMap::find_index(std::string_view key, std::uint64_t hash) const noexcept {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = home_of(hash);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry_plus_one == 0) return npos;
        if (slot.hash_high == high && entries_[slot.entry_plus_one - 1].first == key)
            return slot.entry_plus_one - 1;
    }
}

// Doesn't compare keys: the caller must know that the key has no slot yet and that a free slot
// exists.
void SymbolMap::place(std::size_t entry, std::uint64_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home_of(hash);
    while (slots_[at].entry_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = {static_cast<std::uint32_t>(entry + 1), static_cast<std::uint32_t>(hash >> 32)};
}

// The capacity must cover the entries already held. For 20 it makes 64 slots (40 rounded up to a
// power of two) and shift_ becomes 58.
void SymbolMap::rebuild_index(std::size_t capacity) {
    slots_.assign(slots_for(capacity), Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i, hash_of(entries_[i].first));
}

// Expects the new entry to be last in entries_ already. With 16 slots the ninth entry makes 18 >
// 16, so the table is rebuilt for 18 entries, giving 64 slots; that rebuild places the new entry
// too.
void SymbolMap::index_new_entry(std::uint64_t hash) {
    if (2 * entries_.size() > slots_.size()) {
        rebuild_index(entries_.size() * 2);
        return;
    }
    place(entries_.size() - 1, hash);
}

SymbolMap::SymbolMap(SymbolMap&& other) noexcept
    : entries_(std::move(other.entries_)),
      slots_(std::move(other.slots_)),
      shift_(std::exchange(other.shift_, 64)),
      version_(other.version_),
      touched_(other.touched_) {
    // The source ends up empty and usable, and its changed contents will get a new number, while
    // this map keeps the number its contents had.
    other.entries_.clear();
    other.slots_.clear();
    other.touched_ = true;
}

SymbolMap& SymbolMap::operator=(SymbolMap&& other) noexcept {
    // Without this check, the clearing below would empty the map on self-assignment.
    if (this == &other) return *this;
    entries_ = std::move(other.entries_);
    slots_ = std::move(other.slots_);
    shift_ = std::exchange(other.shift_, 64);
    version_ = other.version_;
    touched_ = other.touched_;
    other.entries_.clear();
    other.slots_.clear();
    other.touched_ = true;
    return *this;
}

// Numbers are drawn lazily, so a run of changes between two calls uses up just one.
std::uint64_t SymbolMap::version() const noexcept {
    // Shared by every map, so that no two contents of any maps share a number.
    static std::atomic<std::uint64_t> last{0};
    if (touched_) {
        version_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
        touched_ = false;
    }
    return version_;
}

void SymbolMap::clear() noexcept {
    touched_ = true;
    entries_.clear();
    // The table keeps its size, so refilling to a similar count needs no rebuild.
    std::fill(slots_.begin(), slots_.end(), Slot{});
}

void SymbolMap::reserve(size_type count) {
    entries_.reserve(count);
    if (slots_for(count) > slots_.size()) rebuild_index(count);
}

SymbolMap::iterator SymbolMap::find(std::string_view key) noexcept {
    // The caller may write through the iterator, so even a lookup that misses counts as a change.
    // The const overload leaves the version alone.
    touched_ = true;
    const std::size_t at = find_index(key, hash_of(key));
    return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
}

SymbolMap::const_iterator SymbolMap::find(std::string_view key) const noexcept {
    const std::size_t at = find_index(key, hash_of(key));
    return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
}

SymbolRow& SymbolMap::at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no row for this symbol");
    return it->second;
}

const SymbolRow& SymbolMap::at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no row for this symbol");
    return it->second;
}

// Takes over the entries and leaves the caller's vector empty. The hashes are used only when there
// is one per entry, and must then be hash_of each key in the same order.
void SymbolMap::assign(Entries&& entries, std::span<const std::uint64_t> hashes) {
    touched_ = true;
    entries_ = std::move(entries);
    entries.clear();
    const std::size_t wanted = slots_for(entries_.size());
    // Reuses the table unless it is too small or over four times the wanted size: 100 entries want
    // 256 slots, and up to 1024 are kept.
    if (slots_.size() < wanted || slots_.size() > 4 * wanted) {
        slots_.assign(wanted, Slot{});
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    } else {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    // Entries are indexed in order, so a repeated key meets its first entry while probing;
    // the later row moves there and the repeat is dropped once the pass is over.
    std::vector<std::size_t> repeats;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& key = entries_[i].first;
        const std::uint64_t hash = hashes.size() == entries_.size() ? hashes[i] : hash_of(key);
        const auto high = static_cast<std::uint32_t>(hash >> 32);
        std::size_t at = home_of(hash);
        for (;; at = (at + 1) & mask) {
            const Slot slot = slots_[at];
            if (slot.entry_plus_one == 0) break;
            if (slot.hash_high == high && entries_[slot.entry_plus_one - 1].first == key) break;
        }
        if (slots_[at].entry_plus_one == 0) {
            slots_[at] = {static_cast<std::uint32_t>(i + 1), high};
        } else {
            using std::swap;
            swap(entries_[slots_[at].entry_plus_one - 1].second, entries_[i].second);
            repeats.push_back(i);
        }
    }
    if (repeats.empty()) return;
    std::size_t kept = 0;
    // Closes the gaps in order; repeats is ascending, so one cursor suffices. For keys A, B, A, C,
    // index 2 is dropped and C moves from 3 to 2.
    for (std::size_t i = 0, r = 0; i < entries_.size(); ++i) {
        if (r < repeats.size() && repeats[r] == i) {
            ++r;
            continue;
        }
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.resize(kept);
    // Entries after the first dropped one have new indexes, so the slots written above no longer
    // fit.
    rebuild_index(kept);
}

// Hands the entries over with their buffer, leaving an empty map whose cleared table is ready for
// the next fill.
SymbolMap::Entries SymbolMap::release() noexcept {
    touched_ = true;
    Entries out;
    out.swap(entries_);
    std::fill(slots_.begin(), slots_.end(), Slot{});
    return out;
}

// Order doesn't matter: keys are unique, so equal sizes and every key of one found in the other
// mean the same set.
bool operator==(const SymbolMap& a, const SymbolMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, row] : a) {
        auto other = b.find(key);
        if (other == b.end() || !(other->second == row)) return false;
    }
    return true;
}

}  // namespace moverdeck::state
