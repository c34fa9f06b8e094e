/*
 * Checks the functions that turn an App's stored rows into what a tab shows: filtering, searching,
 * ordering and cutting to max_rows. Tests fill app.symbols or app.ah_rows, choose active_tab and
 * perhaps search_query, then compare the symbols returned by get_rows or get_ah_rows, and the
 * count from total_rows, with a list written by hand or computed by a simpler method. Ties are
 * covered separately from distinct keys, because tied rows must follow the map's visiting order.
 * The closing tests cover name matching and the upper-casing beneath it, which must not depend on
 * the process locale.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "moverdeck/state/tab_views.hpp"

namespace moverdeck::state {
namespace {

// One test row in short form: the symbol, the price and one value for each numeric sort key. Rows
// are written positionally, so the order of the fields matters to every initializer below.
struct Keys {
    const char* sym;
    double last;
    std::optional<double> chg;
    std::int64_t vol;
    std::optional<double> gap;
    std::int64_t tc;
    std::uint32_t hodc;
    std::int64_t vpm;
};

// Fields not named in Keys keep their defaults; in particular the row has no derived search keys,
// since derive_row_keys is not called.
SymbolRow make_row(const Keys& k) {
    SymbolRow row;
    row.sym = k.sym;
    row.last = k.last;
    row.chg = k.chg;
    row.vol = k.vol;
    row.gap = k.gap;
    row.tc = k.tc;
    row.hodc = k.hodc;
    row.vpm = k.vpm;
    return row;
}

// The symbol is copied out first because the row itself is moved into the map in the same call.
void add(App& app, SymbolRow row) {
    std::string key = row.sym;
    app.symbols.insert_or_assign(std::move(key), std::move(row));
}

std::vector<std::string> syms(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> out;
    for (const SymbolRow& row : rows) out.push_back(row.sym);
    return out;
}

std::vector<std::string> syms(const std::vector<AhRow>& rows) {
    std::vector<std::string> out;
    for (const AhRow& row : rows) out.push_back(row.sym);
    return out;
}

// Every sort key distinct within its tab, so each tab has exactly one right order.
class TabOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Larger than any vol, tc or vpm of the priced rows, so a row without a price that slipped
        // through the filter would show up at the head of the list.
        constexpr std::int64_t BIG = 1'000'000'000;
        const Keys rows[] = {
            //  sym    last  chg           vol  gap           tc  hodc vpm
            {"AB", 1.0, 5.0, 300, -9.0, 10, 0, 7},
            {"ABC", 2.0, -12.0, 100, 8.0, 30, 2, 9},
            {"Z", 3.0, -3.0, 500, std::nullopt, 20, 5, 1},
            {"ab", 4.0, std::nullopt, 200, 1.0, 40, 1, 3},
            {"B", 5.0, 0.0, 400, -0.5, 5, 0, 5},
            {"C", 0.01, 1.5, 50, 6.0, 50, 3, 11},
            // No price: in no scanner tab, though they would lead every order.
            {"ZERO", 0.0, 99.0, BIG, 99.0, BIG, 99, BIG},
            {"NEG", -1.0, -99.0, BIG, -99.0, BIG, 99, BIG},
        };
        for (const Keys& k : rows) add(app, make_row(k));
    }

    // The limit of 50 is far above the number of rows, so nothing is cut unless a test lowers it.
    App app{50};
};

TEST_F(TabOrderTest, EachTabFiltersAndOrdersByItsKey) {
    // The Gaps list shows the absolute key at work: -9.0 counts as 9, then 8, 6, 1, 0.5, and Z
    // without a gap counts as 0. B with a change of exactly 0 and ab with none appear in neither
    // Gainers nor Losers. Under All, capitals sort before lower case, and AB comes before ABC as
    // its prefix.
    const std::vector<std::string> expected[8] = {
        {"Z", "B", "AB", "ab", "ABC", "C"},   // 1:Volume, largest first
        {"AB", "C"},                          // 2:Gainers, chg > 0, largest first
        {"ABC", "Z"},                         // 3:Losers, chg < 0, most negative first
        {"AB", "ABC", "C", "ab", "B", "Z"},   // 4:Gaps, |gap| largest first, missing gap = 0
        {"C", "ab", "ABC", "Z", "AB", "B"},   // 5:Active, tc largest first
        {"Z", "C", "ABC", "ab"},              // 6:HOD, hodc != 0, largest first
        {"C", "ABC", "AB", "B", "ab", "Z"},   // 7:Vol/Min, vpm largest first
        {"AB", "ABC", "B", "C", "Z", "ab"},   // 8:All, byte order of the symbol
    };
    for (std::size_t tab = 0; tab < TABS.size(); ++tab) {
        app.active_tab = tab;
        EXPECT_EQ(syms(get_rows(app)), expected[tab]) << TABS[tab].label;
        EXPECT_EQ(total_rows(app), expected[tab].size()) << TABS[tab].label;
    }
    // All eight rows remain, including ZERO and NEG, which no tab shows.
    EXPECT_EQ(app.symbols.size(), 8u) << "views leave the map alone";
}

TEST_F(TabOrderTest, RowLimitCutsAfterOrdering) {
    app.max_rows = 0;
    for (std::size_t tab = 0; tab < TABS.size(); ++tab) {
        app.active_tab = tab;
        EXPECT_TRUE(get_rows(app).empty()) << TABS[tab].label;
        EXPECT_EQ(total_rows(app), 0u) << TABS[tab].label;
    }
    app.max_rows = 2;
    app.active_tab = 3;
    // Index 3 is the Gaps tab, led by gaps of -9.0 and 8.0.
    EXPECT_EQ(syms(get_rows(app)), (std::vector<std::string>{"AB", "ABC"}));
    // total_rows counts the rows left after the cut, not the six that pass the filter.
    EXPECT_EQ(total_rows(app), 2u);
}

TEST(TabViews, LimitReturnsTheHeadOfTheFullOrder) {
    App app(0);
    // 120 rows with distinct volumes, inserted in scrambled order.
    for (int i = 0; i < 120; ++i) {
        // 37 and 120 have no common factor, so each volume from 0 to 119 comes up exactly once: 0,
        // 37, 74, 111, 28 and so on.
        const int v = (i * 37) % 120;
        SymbolRow row = make_row({"", 1.0, std::nullopt, v, std::nullopt, 0, 0, 0});
        row.sym = "S" + std::to_string(v);
        add(app, row);
    }
    std::vector<std::string> full;
    for (int v = 119; v >= 0; --v) full.push_back("S" + std::to_string(v));
    // 119, 120 and 121 sit on either side of the row count, and the largest size_t shows that the
    // limit is not used in arithmetic that could wrap or as a size to allocate.
    const std::size_t limits[] = {1, 20, 50, 119, 120, 121, std::numeric_limits<std::size_t>::max()};
    for (std::size_t limit : limits) {
        app.max_rows = limit;
        const std::size_t n = std::min<std::size_t>(limit, 120);
        EXPECT_EQ(syms(get_rows(app)), std::vector<std::string>(full.begin(), full.begin() + n)) << "max_rows " << limit;
        EXPECT_EQ(total_rows(app), n) << "max_rows " << limit;
    }
}

// The order a stable sort gives the rows in the map's own visiting order: what get_rows must
// return, ties included.
std::vector<std::string> stable_reference(const App& app, std::size_t tab) {
    const TabSpec& view = TABS[tab];
    std::vector<const SymbolRow*> kept;
    // Collecting in map order matters: stable_sort then leaves tied rows in exactly the order the
    // map visits them.
    for (const auto& [sym, row] : app.symbols)
        if (view.filter(row) && row.last > 0) kept.push_back(&row);
    // Converting to double loses nothing for the small numbers in the tied rows. Integers too
    // large for that are checked in a test of their own.
    auto key = [&](const SymbolRow& r) -> double {
        switch (view.sort_key) {
        case SortKey::vol: return static_cast<double>(r.vol);
        case SortKey::tc: return static_cast<double>(r.tc);
        case SortKey::vpm: return static_cast<double>(r.vpm);
        case SortKey::hodc: return r.hodc;
        case SortKey::chg: return view.absolute ? std::abs(r.chg.value_or(0)) : r.chg.value_or(0);
        case SortKey::gap: return view.absolute ? std::abs(r.gap.value_or(0)) : r.gap.value_or(0);
        // Not reached from the sort below, which compares symbols directly before it would ask for
        // a key.
        case SortKey::sym: break;
        }
        return 0;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const SymbolRow* a, const SymbolRow* b) {
        if (view.sort_key == SortKey::sym) return a->sym < b->sym;
        // Descending order swaps the operands rather than negating the result, so equal keys
        // compare false both ways and stay tied.
        return view.ascending ? key(*a) < key(*b) : key(*b) < key(*a);
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < app.max_rows; ++i) out.push_back(kept[i]->sym);
    return out;
}

// Few distinct key values over many rows: most rows tie with dozens of others on every tab.
App tied_rows(std::size_t max_rows) {
    App app(max_rows);
    for (int i = 0; i < 300; ++i) {
        // Runs through -2, -1, 0, 1, 2. For i = 8 the row gets chg 1, gap -1, vol 0, tc 2, hodc 2
        // and vpm 0. Rows with a missing chg or gap tie with those holding 0 wherever the filter
        // lets both in.
        const double pct = (i % 5) - 2.0;
        const std::optional<double> chg = i % 11 == 0 ? std::nullopt : std::optional<double>(pct);
        const std::optional<double> gap = i % 3 == 0 ? std::nullopt : std::optional<double>(-pct);
        SymbolRow row = make_row({"", 1.0, chg, i % 4, gap, i % 6, static_cast<std::uint32_t>(i % 3), i % 2});
        row.sym = "T" + std::to_string(i);
        add(app, row);
    }
    return app;
}

TEST(TabViews, EqualRowsKeepTheVisitingOrderOnEveryTabAndLimit) {
    // 300 rows are stored, so 299 drops a single row on the tabs that keep them all, and 1000
    // drops none.
    for (std::size_t limit : {std::size_t{1}, std::size_t{17}, std::size_t{40}, std::size_t{299},
                              std::size_t{1000}}) {
        App app = tied_rows(limit);
        for (std::size_t tab = 0; tab < TABS.size(); ++tab) {
            app.active_tab = tab;
            EXPECT_EQ(syms(get_rows(app)), stable_reference(app, tab))
                << TABS[tab].label << ", max_rows " << limit;
        }
    }
}

TEST(TabViews, TiedRowsHoldStillWhenAnotherRowMoves) {
    App app(40);
    for (int i = 0; i < 120; ++i) {
        // hodc 1 lets each row into the HOD tab with the same key, so the window of 40 is decided
        // by visiting order alone.
        SymbolRow row = make_row({"", 1.0, std::nullopt, 0, std::nullopt, 0, 1, 0});
        row.sym = "H" + std::to_string(i);
        add(app, row);
    }
    app.active_tab = 5;  // 6:HOD
    const std::vector<std::string> before = syms(get_rows(app));
    ASSERT_EQ(before.size(), 40u);

    // A row outside the window breaks out: it leads, and the tied rows behind it keep their order.
    std::string outside;
    // Ends up holding the last visited symbol that is not in the window.
    for (const auto& [sym, row] : app.symbols)
        if (std::find(before.begin(), before.end(), sym) == before.end()) outside = sym;
    app.symbols.at(outside).hodc = 5;
    std::vector<std::string> expected{outside};
    // The newcomer takes one of the 40 places, so the last of the earlier rows falls out.
    expected.insert(expected.end(), before.begin(), before.end() - 1);
    EXPECT_EQ(syms(get_rows(app)), expected);

    // A row inside the window breaks out: the others close up without reshuffling.
    app.symbols.at(outside).hodc = 1;
    // With the outside row back at 1, this is the only row above the tie. It was already in the
    // window, so no other row enters or leaves.
    app.symbols.at(before[20]).hodc = 5;
    const std::vector<std::string> after = syms(get_rows(app));
    ASSERT_EQ(after.size(), 40u);
    EXPECT_EQ(after.front(), before[20]);
    std::vector<std::string> rest(before);
    rest.erase(rest.begin() + 20);
    // Without its leader the new window has 39 rows, the same number as the old one without that
    // row, so the two ranges line up.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), after.begin() + 1));
}

TEST(TabViews, IntegerKeysCompareExactly) {
    App app(50);
    // As doubles this value and the one below it round to the same number, so a sort that
    // converted its keys would see a tie between LOW and HIGH.
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // The smallest tc cannot be negated without overflow, which rules out a descending sort built
    // on negated keys.
    add(app, make_row({"LOW", 1.0, std::nullopt, MAX - 1, std::nullopt, std::numeric_limits<std::int64_t>::min(), 4294967294u, -1}));
    add(app, make_row({"HIGH", 1.0, std::nullopt, MAX, std::nullopt, -1, 4294967295u, 0}));
    for (std::size_t tab : {0u, 5u, 6u}) {
        app.active_tab = tab;
        EXPECT_EQ(syms(get_rows(app)), (std::vector<std::string>{"HIGH", "LOW"})) << TABS[tab].label;
    }
    // Active orders by tc, where -1 must come before the smallest 64-bit value.
    app.active_tab = 4;
    EXPECT_EQ(syms(get_rows(app)), (std::vector<std::string>{"HIGH", "LOW"})) << "negative tc";
}

TEST(TabViews, EmptyStateHasNoRowsOnAnyTab) {
    App app(50);
    for (std::size_t tab = 0; tab <= AH_TAB; ++tab) {
        app.active_tab = tab;
        // Only scanner tabs have a TABS entry to name in the message, while total_rows must answer
        // for the after-hours tab as well.
        if (tab < AH_TAB) {
            EXPECT_TRUE(get_rows(app).empty()) << TABS[tab].label;
        }
        EXPECT_EQ(total_rows(app), 0u) << tab;
    }
    EXPECT_TRUE(get_ah_rows(app).empty());
}

TEST(TabViews, AfterHoursTabKeepsStoredOrderAndIgnoresLimitAndPrice) {
    // A limit of 0 would leave a scanner tab empty; here all three rows are still expected.
    App app(0);
    app.active_tab = AH_TAB;
    app.ah_rows = {{"ZZ", "Zeta", 0.0, 1, 2, 3, 4}, {"AA", "Alpha", -1.0, 1, 2, 3, 4}, {"MM", std::nullopt, 5.0, 1, 2, 3, 4}};
    EXPECT_EQ(syms(get_ah_rows(app)), (std::vector<std::string>{"ZZ", "AA", "MM"}));
    EXPECT_EQ(total_rows(app), 3u);
    // Set in lower case on purpose: the stored symbol AA is matched as it stands, so the view has
    // to upper-case the query itself.
    app.search_query = "a";
    EXPECT_EQ(syms(get_ah_rows(app)), (std::vector<std::string>{"ZZ", "AA"})) << "Zeta matches by name";
    app.search_query = "nothing";
    EXPECT_TRUE(get_ah_rows(app).empty());
    EXPECT_EQ(total_rows(app), 0u);
}

TEST(Search, MatchesSymbolAsStoredOrUpperCasedName) {
    struct Case {
        const char* query;
        const char* sym;
        std::optional<std::string> name;
        bool matches;
    };
    // Queries are upper-cased before matching, but symbols are not. For "aa" the search text is
    // AA, which is not in the symbol aapl nor in APPLE INC, so that row fails, while AARDVARK
    // makes the next one match.
    const Case cases[] = {
        {"", "X", std::nullopt, true},
        {"aa", "AAPL", std::nullopt, true},
        {"AP", "AAPL", std::nullopt, true},
        {"pl", "AAPL", "Apple", true},
        {"aa", "aapl", "Apple Inc", false},   // lower-case symbol is not case-folded
        {"aa", "aapl", "Aardvark", true},
        {"aa", "MSFT", "Baaz Corp", true},    // inside the name, not only a prefix
        {"aa", "MSFT", std::nullopt, false},
        {"corp x", "MSFT", "Baaz Corp", false},
        {".", "brk.b", std::nullopt, true},   // a query without letters reaches lower-case symbols
        {"ß", "SSYS", std::nullopt, true},    // sharp s upper-cases to SS
        {"ss", "X", "Straße", true},
        {"straße", "X", "STRASSE AG", true},
        {"é", "X", "Café", true},
        {"É", "X", "cafe", false},
        {"ﬁ", "X", "Fine", true},              // one character, two upper-case letters
    };
    for (const Case& c : cases) {
        SymbolRow row;
        row.sym = c.sym;
        row.name = c.name;
        AhRow ah;
        ah.sym = c.sym;
        ah.name = c.name;
        // matches_search expects a query that is already upper-cased, so the conversion is done
        // once here for all three checks.
        const std::string q = to_upper(c.query);
        // First without derived keys, so the name has to be matched from its original text; the
        // same row is asked again below once its key exists.
        EXPECT_EQ(matches_search(row, q), c.matches) << "query '" << c.query << "' sym " << c.sym;
        derive_row_keys(row);  // as read from the feed: the upper-cased name is kept
        EXPECT_EQ(matches_search(row, q), c.matches) << "keyed: query '" << c.query << "' sym " << c.sym;
        EXPECT_EQ(matches_search(ah, q), c.matches) << "after-hours: query '" << c.query << "' sym " << c.sym;
    }
}

// Names are searched without upper-casing them where the text allows: every query must still
// match exactly when the upper-cased name contains it.
TEST(Search, NameMatchAgreesWithTheUpperCasedName) {
    // The mix covers plain ASCII, an empty name, accented letters, and characters whose upper case
    // is longer in letters than the original.
    const std::string names[] = {"Aaab Holdings Inc", "baaz corp", "x", "", "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale",
                                 "Stra\u00dfe AG", "\ufb01ne Foods", "Mixed CASE name-42"};
    for (const std::string& name : names) {
        const std::string upper = to_upper(name);
        // AAB in AAABHOLDINGS style text begins one letter into a failed attempt, so a search must
        // not skip past the partial match. The full name plus X is longer than the name and can
        // never be found in it.
        std::vector<std::string> queries{"AAB", "AAAB", upper + "X", "ZZ", "\u00c9", "SS", "FI"};
        // Takes every non-empty run of bytes, including runs that cut a multi-byte character in
        // half; the result must still equal a plain byte search of the upper-cased name.
        for (std::size_t from = 0; from < upper.size(); ++from) {
            for (std::size_t length = 1; from + length <= upper.size(); ++length) queries.push_back(upper.substr(from, length));
        }
        SymbolRow row;
        // None of the queries contains this symbol's character or is empty, so a match can only
        // come from the name.
        row.sym = "#";
        row.name = name;
        // Copied before keys are derived, so row stays without them and both ways of matching are
        // tested side by side.
        SymbolRow keyed = row;
        derive_row_keys(keyed);
        for (const std::string& q : queries) {
            EXPECT_EQ(matches_search(row, q), upper.find(q) != std::string::npos) << "name '" << name << "' query '" << q << "'";
            EXPECT_EQ(matches_search(keyed, q), upper.find(q) != std::string::npos) << "keyed: name '" << name << "' query '" << q << "'";
        }
    }
}

TEST(Search, ScannerTabsApplySearchBeforeTheLimit) {
    // With room for one row, AAA would take the place by volume or by symbol if the cut came
    // before the search, and nothing would be left to match. BBX matches and has more volume than
    // BBB, but its price of 0 keeps it out.
    App app(1);
    add(app, make_row({"AAA", 1.0, std::nullopt, 100, std::nullopt, 0, 0, 0}));
    add(app, make_row({"BBB", 1.0, std::nullopt, 50, std::nullopt, 0, 0, 0}));
    add(app, make_row({"BBX", 0.0, std::nullopt, 60, std::nullopt, 0, 0, 0}));
    app.search_query = "bb";
    EXPECT_EQ(syms(get_rows(app)), (std::vector<std::string>{"BBB"}));
    EXPECT_EQ(total_rows(app), 1u);
}

TEST(UpperCase, FullMappingIndependentOfTheLocale) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Covers text that grows, such as ß to SS, and a byte that is not valid UTF-8, which must pass
    // through while the letter after it is still converted. That literal is written in two pieces
    // because the hex escape would otherwise take in the following a as another digit.
    const Case cases[] = {
        {"abc-xyz 09", "ABC-XYZ 09"}, {"straße", "STRASSE"}, {"ﬁx", "FIX"},     {"ǅ", "Ǆ"},
        {"iıİ", "IIİ"},               {"café", "CAFÉ"},       {"\xff" "a", "\xff" "A"},
    };
    // The same expectations run under both locales, so any difference between the two runs comes
    // from the locale.
    auto check_all = [&](const char* context) {
        for (const Case& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in << " under " << context;
        EXPECT_EQ(to_upper("işi"), "IŞI") << context;
    };
    check_all("the default locale");

    // A Turkish default locale would map i to a dotted capital I if it leaked in.
    const char* old_lang = std::getenv("LANG");
    // Copied now because a later setenv may invalidate the pointer getenv returned; from here on
    // old_lang is only compared with null.
    const std::string saved_lang = old_lang ? old_lang : "";
    const icu::Locale saved_default = icu::Locale::getDefault();
    setenv("LANG", "tr_TR.UTF-8", 1);
    // ICU calls return at once if the status already holds an error, so it has to start out as
    // success.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    check_all("tr_TR");
    // The ICU default and LANG belong to the whole process, so both are put back for the tests
    // that run afterwards.
    icu::Locale::setDefault(saved_default, status);
    if (old_lang != nullptr) {
        setenv("LANG", saved_lang.c_str(), 1);
    } else {
        // LANG was not set at the start, and an empty value would not be the same as none.
        unsetenv("LANG");
    }
}

}  // namespace
}  // namespace moverdeck::state
