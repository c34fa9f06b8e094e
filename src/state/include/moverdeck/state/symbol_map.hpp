#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "moverdeck/state/rows.hpp"

namespace moverdeck::state {

// Symbol text -> row, kept as one array of entries with an open-addressed index beside it.
// Every frame walks all the rows (twelve thousand on a busy day) more than once: walking an
// array lets the processor fetch rows ahead, where a node-based map makes each row wait for
// the link stored in the one before. The interface is the part of std::unordered_map the
// client uses; the differences:
// - inserting may move the entries, so a reference or iterator to a row lasts only until the
//   next insertion (as with std::vector);
// - entries are pairs with a mutable key, which nobody may change through an iterator;
// - iteration order is the insertion order (the map promises no order);
// - it has a version (below), which views kept beside the map use to know it changed.
class SymbolMap {
public:
    using key_type = std::string;
    using mapped_type = SymbolRow;
    using value_type = std::pair<std::string, SymbolRow>;
    using Entries = std::vector<value_type>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;
    using size_type = std::size_t;

    SymbolMap() = default;
    SymbolMap(const SymbolMap&) = default;
    SymbolMap& operator=(const SymbolMap&) = default;
    // The map moved from is changed too: it is left empty.
    SymbolMap(SymbolMap&& other) noexcept;
    SymbolMap& operator=(SymbolMap&& other) noexcept;

    // Names the content: two calls return the same number only if the map was not reached
    // for change in between. Every way of reaching it for change counts (each non-const
    // member, a non-const iterator included), whether or not it then changed anything, and a
    // row changed through a reference or iterator counts only if it was obtained after the
    // earlier call. Numbers are unique in the process, except that a copy shares its
    // original's number until either changes.
    std::uint64_t version() const noexcept;

    iterator begin() noexcept {
        touched_ = true;
        return entries_.begin();
    }
    iterator end() noexcept {
        touched_ = true;
        return entries_.end();
    }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }
    size_type size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    // Removes every entry; the storage of the array and the index is kept.
    void clear() noexcept;
    void reserve(size_type count);
    void swap(SymbolMap& other) noexcept {
        entries_.swap(other.entries_);
        slots_.swap(other.slots_);
        std::swap(shift_, other.shift_);
        touched_ = other.touched_ = true;
    }

    iterator find(std::string_view key) noexcept;
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    size_type count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }
    SymbolRow& at(std::string_view key);
    const SymbolRow& at(std::string_view key) const;
    SymbolRow& operator[](std::string_view key) { return try_emplace(key).first->second; }

    // Adds `key` with a row made of `args` unless the key is there already.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
        return try_emplace_hashed(key, hash_of(key), std::forward<Args>(args)...);
    }
    // The same, with hash_of(key) given.
    template <class... Args>
    std::pair<iterator, bool> try_emplace_hashed(std::string_view key, std::uint64_t hash, Args&&... args) {
        touched_ = true;
        if (const std::size_t at = find_index(key, hash); at != npos)
            return {entries_.begin() + static_cast<std::ptrdiff_t>(at), false};
        // The key is copied before the row is made: `args` may be the row that holds it.
        std::string owned_key(key);
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(owned_key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        index_new_entry(hash);
        return {entries_.end() - 1, true};
    }
    template <class Row>
    std::pair<iterator, bool> emplace(std::string_view key, Row&& row) {
        return try_emplace(key, std::forward<Row>(row));
    }
    template <class Row>
    std::pair<iterator, bool> insert_or_assign(std::string_view key, Row&& row) {
        auto result = try_emplace(key);
        result.first->second = std::forward<Row>(row);
        return result;
    }

    // Makes `entries` the whole content, each keyed by its `first`; of two entries with one
    // key the later row stays (in the earlier one's place). Faster than inserting one by one.
    // `hashes`, when given, holds hash_of(first) of each entry in order: a caller that made
    // the entries has their keys at hand, where this pass would read them from memory again.
    void assign(Entries&& entries, std::span<const std::uint64_t> hashes = {});
    // Hands the entries over, to reuse their storage; the map is left empty.
    [[nodiscard]] Entries release() noexcept;

    static std::uint64_t hash_of(std::string_view key) noexcept;

    // A look-up in a large map waits on memory twice: for the index slot, then for the entry.
    // A batch of look-ups can ask for all its slots first, then for the entries those slots
    // name, so that the waits overlap instead of adding up. Hints only: nothing changes.
    void prefetch_slot(std::uint64_t hash) const noexcept;
    void prefetch_entry(std::uint64_t hash) const noexcept;

    // Same keys, each with an equal row, whatever the order.
    friend bool operator==(const SymbolMap& a, const SymbolMap& b);

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // An empty slot holds 0; otherwise the entry's position + 1 and the high half of its hash,
    // which turns away almost every other key without touching its entry.
    struct Slot {
        std::uint32_t entry_plus_one = 0;
        std::uint32_t hash_high = 0;
    };

    std::size_t home_of(std::uint64_t hash) const noexcept;
    std::size_t find_index(std::string_view key, std::uint64_t hash) const noexcept;
    // Indexes the last entry (whose key is known to be new), growing the index as needed.
    void index_new_entry(std::uint64_t hash);
    void place(std::size_t entry, std::uint64_t hash) noexcept;
    void rebuild_index(std::size_t capacity);

    Entries entries_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full; empty when unused
    unsigned shift_ = 64;      // 64 - log2(slots_.size())
    // The version given out last, and whether the map was reached for change since.
    mutable std::uint64_t version_ = 0;
    mutable bool touched_ = false;
};

inline void swap(SymbolMap& a, SymbolMap& b) noexcept { a.swap(b); }

}  // namespace moverdeck::state
