// The simulated market: the same day for the same seed, rows a trader would believe, highs
// counted when they are made.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "listings.hpp"
#include "market.hpp"
#include "messages.hpp"

namespace moverdeck::sim {
namespace {

// Joins everything a client could be sent into one string, so equal days mean equal bytes, not
// just equal prices.
std::string day_of(std::uint64_t seed, std::size_t symbols) {
    Market m({symbols, seed, "", 3600});
    std::string out = encode_snapshot(m.rows());
    // Steps change the market, so the snapshot has to be encoded before them and the after-hours
    // list after them.
    for (int i = 0; i < 20; ++i) out += encode_update(m.step(0.1, 50));
    out += encode_after_hours(m.after_hours(3));
    return out;
}

TEST(Market, SameSeedSameDayOtherSeedOtherDay) {
    const std::string a = day_of(42, 800);
    EXPECT_EQ(a, day_of(42, 800));
    EXPECT_NE(a, day_of(43, 800));
}

TEST(Market, ListingsLookLikeAnExchange) {
    // One symbol is the edge case; the larger two give the shares and the variety below enough
    // listings to show.
    for (std::size_t count : {1u, 3000u, 12000u}) {
        Market m({count, 7, "", 3600});
        const auto rows = m.rows();
        ASSERT_EQ(rows.size(), count);
        std::set<std::string> tickers;
        std::set<std::size_t> lengths;
        std::size_t without_name = 0, without_sector = 0, without_chg = 0, penny = 0, large = 0;
        for (const auto& r : rows) {
            EXPECT_TRUE(is_valid_ticker(r.sym)) << r.sym;
            tickers.insert(r.sym);
            lengths.insert(r.sym.size());
            if (r.sector) {
                EXPECT_NE(std::find(SECTORS.begin(), SECTORS.end(), *r.sector), SECTORS.end()) << *r.sector;
            }
            without_name += !r.name;
            without_sector += !r.sector;
            without_chg += !r.chg;
            EXPECT_GT(r.last, 0) << r.sym;
            EXPECT_GE(r.hod, r.last) << r.sym;
            EXPECT_GT(r.vol, 0) << r.sym;
            EXPECT_GT(r.dvol, 0) << r.sym;
            penny += r.last < 1;
            large += r.last > 100;
        }
        EXPECT_EQ(tickers.size(), count) << "tickers are unique";
        if (count < 3000) continue;
        EXPECT_GE(lengths.size(), 4u) << "tickers of several lengths";
        EXPECT_GT(without_name, 0u);
        EXPECT_GT(without_sector, 0u);
        EXPECT_GT(without_chg, 0u);
        // More than one in twenty: over 150 of 3000 and over 600 of 12000.
        EXPECT_GT(penny, count / 20) << "penny stocks";
        EXPECT_GT(large, count / 20) << "large caps";
    }
}

// Every row that comes back from a step is checked against the row of that symbol before it.
TEST(Market, HighOfDayBreaksCountNewHighsOnly) {
    Market m({300, 3, "", 3600});
    std::unordered_map<std::string, ScannerRow> before;
    for (auto& r : m.rows()) before.emplace(r.sym, r);
    std::size_t breaks = 0, holds = 0;
    for (int step = 0; step < 400; ++step) {
        for (const auto& r : m.step(0.1, 40)) {
            // at() throws for a symbol that was not in the listing, so a step cannot slip in a new
            // one.
            const ScannerRow& old = before.at(r.sym);
            // With an old high of 10.00, a trade at 10.05 adds one to hodc and moves hod to 10.05;
            // a trade at exactly 10.00 is no new high and leaves both alone.
            if (r.last > old.hod) {
                EXPECT_EQ(r.hodc, old.hodc + 1) << r.sym << " made a new high";
                EXPECT_EQ(r.hod, r.last) << r.sym;
                ++breaks;
            } else {
                EXPECT_EQ(r.hodc, old.hodc) << r.sym << " did not make a new high";
                EXPECT_EQ(r.hod, old.hod) << r.sym;
                ++holds;
            }
            // These three accumulate over the day, so a step may leave them as they are but not
            // lower them.
            EXPECT_GE(r.vol, old.vol) << r.sym;
            EXPECT_GE(r.tc, old.tc) << r.sym;
            EXPECT_GE(r.dvol, old.dvol) << r.sym;
            // The next step must be compared with this row, not with the snapshot, or two breaks
            // in a row would look like one jump of hodc by two.
            before[r.sym] = r;
        }
    }
    EXPECT_GT(breaks, 10u);
    EXPECT_GT(holds, breaks);
}

TEST(Market, StepTradesDistinctSymbolsAndTheStampOnEveryStep) {
    Market m({500, 9, "ZSTMP", 3600});
    EXPECT_EQ(m.size(), 501u) << "the stamp symbol is added to the listings";
    EXPECT_FALSE(m.stamp_price());
    for (int step = 1; step <= 3; ++step) {
        const auto rows = m.step(0.1, 60);
        // 60 ordinary rows plus the stamp, which comes first and does not use up one of the 60.
        ASSERT_EQ(rows.size(), 61u);
        EXPECT_EQ(rows[0].sym, "ZSTMP");
        // The price tells which step it belongs to: 1000.01 after the first, 1000.03 after the
        // third.
        EXPECT_DOUBLE_EQ(rows[0].last, 1000.0 + 0.01 * step);
        EXPECT_EQ(m.stamp_price(), rows[0].last);
        std::set<std::string> syms;
        for (const auto& r : rows) syms.insert(r.sym);
        EXPECT_EQ(syms.size(), rows.size()) << "each symbol at most once per step";
    }
    EXPECT_EQ(m.step(0.1, 10000).size(), 501u) << "more than there are: every symbol once";
}

TEST(Market, AfterHoursListsTheTopGainers) {
    Market m({3000, 5, "", 3600});
    for (int i = 0; i < 5; ++i) {
        const auto rows = m.after_hours(3);
        ASSERT_GE(rows.size(), 20u);
        ASSERT_LE(rows.size(), 50u);
        // The order is strictly greater, so equal neighbours pass and a rise fails.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                                   [](const auto& a, const auto& b) { return a.chg > b.chg; }));
        EXPECT_GT(rows.front().chg, 0);
        for (const auto& r : rows) {
            EXPECT_GT(r.prev, 0) << r.sym;
            // With prev 10 and last 11, chg is 10; the tolerance leaves room for a chg rounded to
            // two decimals, which is off by up to 0.005.
            EXPECT_NEAR(r.chg, (r.last / r.prev - 1) * 100, 0.006) << r.sym;
            EXPECT_EQ(m.row(r.sym)->last, r.prev) << "measured from the session price";
        }
    }
}

}  // namespace
}  // namespace moverdeck::sim
