/*
 * Exercises SymbolMap from outside through its public calls, mostly by comparing it with something
 * simpler that must agree. A long random run is mirrored step by step in a std::map, while bulk
 * loading, equality, release and swap are checked on a few hand-picked rows. The last test follows
 * the version number, which separates calls that only read from calls that hand out write access.
 * Rows are told apart by their vol, so a wrong vol shows which write won.
 */
#include "moverdeck/state/symbol_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace moverdeck::state {
namespace {

SymbolRow row_of(const std::string& sym, std::int64_t vol) {
    SymbolRow row;
    row.sym = sym;
    row.vol = vol;
    return row;
}

// Random inserts, overwrites and look-ups against std::map, through growth of the index from
// its smallest size to thousands of keys, with keys that share prefixes and lengths.
TEST(SymbolMap, AgreesWithAnOrderedMapThroughGrowth) {
    SymbolMap map;
    std::map<std::string, std::int64_t> model;
    // The fixed seed gives the same steps on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(11);
    // With 6001 possible keys over 40000 steps a key comes up between six and seven times on
    // average, so new and existing keys are both met often.
    std::uniform_int_distribution<int> pick(0, 6000), op(0, 3);
    for (int step = 0; step < 40000; ++step) {
        const std::string key = "K" + std::to_string(pick(rng));
        switch (op(rng)) {
        case 0: {  // try_emplace leaves an existing row alone
            const auto [it, inserted] = map.try_emplace(key, row_of(key, step));
            // The model must be asked before it is updated below; afterwards the key would always
            // be present and the comparison would mean nothing.
            ASSERT_EQ(inserted, !model.count(key));
            ASSERT_EQ(it->first, key);
            if (inserted) model[key] = step;
            break;
        }
        case 1:
            map.insert_or_assign(key, row_of(key, step));
            model[key] = step;
            break;
        case 2:
            // On a missing key operator[] first creates a row, whose sym nobody sets here. That is
            // harmless because the final walk compares only keys and vol.
            map[key].vol = step;
            model[key] = step;
            break;
        default: {
            const auto it = map.find(key);
            ASSERT_EQ(it != map.end(), model.count(key) == 1) << key;
            if (it != map.end()) {
                // model[key] cannot add a key here: the assertion above has already ended the test
                // if the two disagree on its presence.
                ASSERT_EQ(it->second.vol, model[key]) << key;
            }
        }
        }
        ASSERT_EQ(map.size(), model.size());
    }
    std::size_t walked = 0;
    for (const auto& [key, row] : map) {
        // model.at throws for a key the model lacks, and the count after the loop catches a walk
        // that stops early.
        ASSERT_EQ(model.at(key), row.vol) << key;
        ++walked;
    }
    EXPECT_EQ(walked, model.size());
    EXPECT_THROW(static_cast<void>(map.at("absent")), std::out_of_range);
    EXPECT_FALSE(map.contains(""));
}

// The same whether assign hashes the keys itself or is handed their hashes.
TEST(SymbolMap, AssignKeepsTheLaterOfRepeatedKeysInTheEarlierPlace) {
    for (const bool hashes_given : {false, true}) {
        SCOPED_TRACE(hashes_given ? "hashes given" : "hashes made by assign");
        SymbolMap map;
        // Present beforehand to show that assign replaces the old content instead of adding to it.
        map["OLD"] = row_of("OLD", 1);
        SymbolMap::Entries entries;
        std::vector<std::uint64_t> hashes;
        for (const auto& [sym, vol] : std::initializer_list<std::pair<const char*, int>>{
                 {"A", 1}, {"B", 2}, {"A", 3}, {"C", 4}, {"A", 5}, {"B", 6}}) {
            entries.emplace_back(sym, row_of(sym, vol));
            // One hash per entry, repeats included, so that hashes[i] still belongs to entries[i]
            // before assign drops the duplicates.
            hashes.push_back(SymbolMap::hash_of(sym));
        }
        if (hashes_given) {
            map.assign(std::move(entries), hashes);
        } else {
            map.assign(std::move(entries));
        }
        ASSERT_EQ(map.size(), 3u);
        EXPECT_FALSE(map.contains("OLD"));
        const char* order[] = {"A", "B", "C"};
        // A is given 1, 3, 5 and ends as 5 in first place; B is given 2, 6 and ends as 6 in
        // second; C keeps 4.
        std::int64_t vols[] = {5, 6, 4};
        std::size_t i = 0;
        for (const auto& [key, row] : map) {
            EXPECT_EQ(key, order[i]);
            EXPECT_EQ(row.vol, vols[i]);
            EXPECT_EQ(map.at(key).vol, vols[i]) << "the index follows the compacted entries";
            ++i;
        }
        // Inserting after an assign finds the index consistent.
        EXPECT_FALSE(map.try_emplace("B").second);
        EXPECT_TRUE(map.try_emplace("D").second);
        // B was found, so only D was added to the three rows.
        EXPECT_EQ(map.size(), 4u);
    }
}

TEST(SymbolMap, EqualityIgnoresOrderAndReleaseEmpties) {
    SymbolMap a, b;
    a["X"] = row_of("X", 1);
    a["Y"] = row_of("Y", 2);
    b["Y"] = row_of("Y", 2);
    b["X"] = row_of("X", 1);
    EXPECT_EQ(a, b);
    b["X"].vol = 9;
    EXPECT_FALSE(a == b);
    b["X"].vol = 1;
    // The bare operator[] inserts a default row. Everything in a still has its match in b, so only
    // the extra key makes them unequal.
    b["Z"];
    EXPECT_FALSE(a == b);

    SymbolMap::Entries taken = b.release();
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(b.contains("X")) << "no index entry may outlive its entry";
    // A released map must be usable again, with no trace of the old X row.
    b["X"] = row_of("X", 7);
    EXPECT_EQ(b.at("X").vol, 7);

    a.swap(b);
    // Before the swap a held X and Y and b only X with vol 7, so a now has one row and b has Y.
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.at("Y").vol, 2);
    a.clear();
    EXPECT_FALSE(a.contains("X"));
    EXPECT_TRUE(a.try_emplace("X").second);
}

// Views kept beside the map trust its version: it must change whenever the map may have
// been changed, and only then, and never come back to a number that named other content.
TEST(SymbolMap, VersionChangesWhenTheMapIsReachedForChange) {
    SymbolMap map;
    map.try_emplace("A", row_of("A", 1));
    // A const reference selects the const overloads; find, at and begin on the non-const map count
    // as a change, as the table below expects.
    const SymbolMap& read_only = map;
    const std::uint64_t filled = map.version();
    EXPECT_EQ(read_only.version(), filled);
    static_cast<void>(read_only.find("A"));
    static_cast<void>(read_only.at("A"));
    for (const auto& entry : read_only) static_cast<void>(entry);
    EXPECT_EQ(map.version(), filled) << "reading changes nothing";

    // Lambdas without captures convert to plain function pointers. They run in this order on one
    // map, so those that need A stand before clear.
    const struct {
        const char* name;
        void (*change)(SymbolMap&);
    } ways[] = {
        {"operator[]", [](SymbolMap& m) { m["A"].vol = 2; }},
        {"at", [](SymbolMap& m) { m.at("A").vol = 3; }},
        {"find", [](SymbolMap& m) { m.find("A")->second.vol = 4; }},
        {"iterator", [](SymbolMap& m) { m.begin()->second.vol = 5; }},
        {"try_emplace of a new key", [](SymbolMap& m) { m.try_emplace("B"); }},
        {"insert_or_assign", [](SymbolMap& m) { m.insert_or_assign("A", row_of("A", 6)); }},
        {"clear", [](SymbolMap& m) { m.clear(); }},
        {"assign", [](SymbolMap& m) { m.assign({{"C", row_of("C", 1)}}); }},
        {"release", [](SymbolMap& m) { static_cast<void>(m.release()); }},
    };
    std::vector<std::uint64_t> seen{filled};
    for (const auto& way : ways) {
        way.change(map);
        const std::uint64_t now = map.version();
        // Compared with every number recorded so far, not just the previous one, so a return to an
        // older number is caught too.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << way.name;
        seen.push_back(now);
        // Refills the map after clear and release, so that the copy and swap checks below start
        // from a map with content.
        if (map.empty()) map.try_emplace("A", row_of("A", 1));
        seen.push_back(map.version());
    }

    // A copy shares the number until either changes; swapping and moving change both sides.
    SymbolMap copy = map;
    EXPECT_EQ(copy.version(), map.version());
    const std::uint64_t before_swap = map.version();
    SymbolMap other;
    other.try_emplace("Z");
    const std::uint64_t other_before = other.version();
    map.swap(other);
    EXPECT_NE(map.version(), before_swap);
    // Also different from the number that came with the other map, so a view made for either side
    // before the swap is seen as stale.
    EXPECT_NE(map.version(), other_before);
    EXPECT_NE(other.version(), before_swap);
    const std::uint64_t before_move = other.version();
    SymbolMap moved(std::move(other));
    EXPECT_EQ(moved.version(), before_move) << "the new map holds what the old one held";
    EXPECT_NE(other.version(), before_move) << "the old one is empty now";  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace moverdeck::state
