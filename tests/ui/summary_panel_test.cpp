/*
 * Checks the summary panel as a user would see it: rows go into an app state, the panel is drawn
 * into a buffer, and the result is read back as a grid of characters and looks. A line is usually
 * checked twice, first as whole text against the border, then in runs of cells, because colour and
 * bold do not show in the text. The column numbers in the run checks follow from the widths of the
 * texts before them, so a changed label moves the later ones. The last test skips drawing and
 * compares the computed figures directly.
 */
#include "moverdeck/ui/summary_panel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "moverdeck/state/app.hpp"
#include "moverdeck/ui/summary_figures.hpp"
#include "moverdeck/ui/palette.hpp"
#include "screen_view.hpp"
#include "ui_test_rows.hpp"

namespace moverdeck::ui {
namespace {

using state::SymbolRow;
using test::fg;
using test::fg_bold;
using test::plain;

// Drawn into the bottom border as " v" + version + " ". These 17 characters make a label of 20
// cells, which in a panel 60 wide takes columns 39 to 58, just before the corner.
constexpr const char* kVersion = "0.5.27 (1a2b3c4d)";

class SummaryPanel : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so a test starts with an empty app. Cases
    // looped over inside one test share it and have to clear the symbols themselves.
    state::App app{100};

    // std::move is only a cast, so row.sym is still intact when it is read as the key; the row is
    // emptied by the assignment that follows. Adding a symbol again replaces its earlier row.
    void add(SymbolRow row) { app.symbols[row.sym] = std::move(row); }

    // The default height of 6 is two border lines plus the four content lines: status, sectors,
    // leaders and breaks. The panel gets the whole buffer, so screen row 0 and column 0 are its
    // border.
    test::Screen render(std::uint16_t width = 90, std::uint16_t height = 6) {
        term::Buffer buf(width, height);
        render_summary(app, buf, buf.area(), kVersion);
        return test::render_and_see(buf);
    }
};

TEST_F(SummaryPanel, EmptyDisconnectedAppShowsZerosAndNoData) {
    const auto s = render(60);
    EXPECT_EQ(s.row_text(0), "┌ quillmere Scanner " + test::repeat("─", 39) + "┐") << s.dump();
    EXPECT_EQ(s.row_text(1), test::boxed("● Disconnected  │  0 symbols  │  ▲ 0  ▼ 0  ─ 0", 60));
    EXPECT_EQ(s.row_text(2), test::boxed("Sectors:  no data", 60));
    EXPECT_EQ(s.row_text(3), test::boxed("$ Leaders:  no data", 60));
    EXPECT_EQ(s.row_text(4), test::boxed("HOD Breaks:  0 symbols", 60));
    // The dashes fill what the version label leaves: 60 cells less two corners and 20 label cells
    // gives 38.
    EXPECT_EQ(s.row_text(5), "└" + test::repeat("─", 38) + " v0.5.27 (1a2b3c4d) ┘");

    EXPECT_TRUE(s.has_run(0, 0, "┌ quillmere Scanner ─", plain()));
    EXPECT_TRUE(s.has_run(5, 38, "─", plain()));
    EXPECT_TRUE(s.has_run(5, 39, " v0.5.27 (1a2b3c4d) ", fg(colors::dark_gray)));
    EXPECT_TRUE(s.has_run(5, 59, "┘", plain()));
    EXPECT_TRUE(s.has_run(1, 1, "●", fg(colors::red)));
    EXPECT_TRUE(s.has_run(1, 2, " Disconnected  │  0 symbols  │  ", plain()));
    EXPECT_TRUE(s.has_run(2, 1, "Sectors:  no data", fg(colors::dark_gray)));
    EXPECT_TRUE(s.has_run(3, 1, "$ Leaders:  no data", fg(colors::dark_gray)));
    // The label is 13 cells wide with its two blanks and starts at column 1, so the unstyled value
    // starts at column 14.
    EXPECT_TRUE(s.has_run(4, 1, "HOD Breaks:  ", fg(colors::dark_gray)));
    EXPECT_TRUE(s.has_run(4, 14, "0 symbols", plain()));
}

// The expected flat figure is the priced rows less the rises and falls, held at zero, and not a
// count of rows that stayed level. In "mixed", A to D are priced and E and F are not, but E and F
// still count as a fall and a rise: 4 - 2 - 2 = 0, although C and D did not move. The first case
// would give 0 - 1 and shows 0.
TEST_F(SummaryPanel, StatusLineCountsEveryChangeButOnlyPricedRowsAsSymbols) {
    const struct Case {
        const char* name;
        std::vector<SymbolRow> rows;
        bool connected;
        const char* line;
    } cases[] = {
        {"unpriced row with a rise", {test::row("X", 0, 5.0)}, false,
         "● Disconnected  │  0 symbols  │  ▲ 1  ▼ 0  ─ 0"},
        {"mixed",
         {test::row("A", 10, 1.0), test::row("B", 10, -1.0), test::row("C", 10, 0.0),
          test::row("D", 10, std::nullopt), test::row("E", 0, -2.0), test::row("F", -3, 4.0)},
         true, "● Connected  │  4 symbols  │  ▲ 2  ▼ 2  ─ 0"},
        {"flat counts priced rows without a move",
         {test::row("A", 10, 1.0), test::row("C", 10, 0.0), test::row("D", 0.5, std::nullopt)},
         true, "● Connected  │  3 symbols  │  ▲ 1  ▼ 0  ─ 2"},
    };
    for (const auto& c : cases) {
        app.symbols.clear();
        for (const auto& r : c.rows) add(r);
        app.connected = c.connected;
        const auto s = render();
        EXPECT_EQ(s.row_text(1), test::boxed(c.line, 90)) << c.name;
        EXPECT_TRUE(s.has_run(1, 1, "●", fg(c.connected ? colors::green : colors::red))) << c.name;
        // find returns -1 when a mark is absent, which is why the assertion below stops the test
        // before the position is used as a column.
        const int up = s.find(1, "▲"), down = s.find(1, "▼"), flat = s.find(1, "─ ");
        ASSERT_GT(up, 0) << c.name;
        // The expected text is read from the same screen, so these runs can fail only on their
        // look; the characters were compared above with the whole line. A count ends two blanks
        // before the next mark, hence the "- 2".
        EXPECT_TRUE(s.has_run(1, up, s.text(1, up, down - 2 - up), fg(colors::green))) << c.name;
        EXPECT_TRUE(s.has_run(1, down - 2, "  ", plain())) << c.name;
        EXPECT_TRUE(s.has_run(1, down, s.text(1, down, flat - 2 - down), fg(colors::red))) << c.name;
        EXPECT_TRUE(s.has_run(1, flat, s.text(1, flat, 3), fg(colors::dark_gray))) << c.name;
    }
}

TEST_F(SummaryPanel, SectorsRankByAbsoluteAverageWithChangeColours) {
    add(test::row("E1", 10, 1.0, "Energy"));
    add(test::row("E2", 10, 4.0, "Energy"));
    add(test::row("U1", 10, -3.0, "Utilities"));
    add(test::row("F1", 10, 1.0, "Financials"));
    add(test::row("F2", 10, -1.0, "Financials"));
    add(test::row("T1", 10, std::nullopt, "Technology"));  // no change: the sector never shows
    add(test::row("N1", 10, 9.0));                          // no sector: counts as up only
    // Energy averages (1 + 4) / 2 = 2.5 and Financials (1 - 1) / 2 = 0, so by size the order is
    // 3.0, 2.5, 0.0 and the fall of Utilities comes first. N1 would lead with 9.0 if rows without
    // a sector formed a group.
    const auto s = render();
    EXPECT_EQ(s.row_text(2),
              test::boxed("Sectors:  Utilities -3.0%  ·  Energy +2.5%  ·  Financials +0.0%", 90));
    EXPECT_EQ(s.row_text(1), test::boxed("● Disconnected  │  7 symbols  │  ▲ 4  ▼ 2  ─ 1", 90));

    EXPECT_TRUE(s.has_run(2, 1, "Sectors:  ", fg(colors::dark_gray)));
    EXPECT_TRUE(s.has_run(2, 11, "Utilities ", plain()));
    EXPECT_TRUE(s.has_run(2, 21, "-3.0%", fg(colors::red)));
    EXPECT_TRUE(s.has_run(2, 26, "  ·  Energy ", plain()));
    EXPECT_TRUE(s.has_run(2, 38, "+2.5%", fg(colors::green)));
    EXPECT_TRUE(s.has_run(2, 43, "  ·  Financials ", plain()));
    EXPECT_TRUE(s.has_run(2, 59, "+0.0%", fg(colors::white)));
}

// The limit is in bytes, but a character is never split. "Services " takes 9 bytes and the first Ñ
// bytes 10 and 11; the second would need 12 and 13, so it is dropped whole. In "Servicesx ÄÄ" the
// first Ä ends exactly at byte 12 and stays.
TEST_F(SummaryPanel, SectorsShowTheTopThreeWithNamesCutAtTwelveBytes) {
    const struct Case {
        const char* name;
        const char* sector;
        const char* shown;
    } cases[] = {
        {"ascii", "Communication Services", "Communicatio"},
        {"byte 12 inside a character", "Services ÑÑ Plus", "Services Ñ"},
        {"character ends at byte 12", "Servicesx ÄÄ", "Servicesx Ä"},
    };
    for (const auto& c : cases) {
        app.symbols.clear();
        add(test::row("A", 10, 5.0, c.sector));
        add(test::row("B", 10, -4.0, "Energy"));
        add(test::row("C", 10, 1.0, "Consumer Cyclical"));
        add(test::row("D", 10, 0.0, "Consumer Cyclical"));
        // Fourth by size, 0.2 against 5.0, 4.0 and 0.5, so it must not appear.
        add(test::row("E", 10, 0.2, "Utilities"));
        const auto s = render();
        EXPECT_EQ(s.row_text(2),
                  test::boxed(std::string("Sectors:  ") + c.shown +
                                  " +5.0%  ·  Energy -4.0%  ·  Consumer Cyc +0.5%",
                              90))
            << c.name;
    }
}

// Rows are added out of order, so the ranking has to come from the volumes. MSFT is fourth and
// drops out. 999.5 gets no K suffix, yet rounding to whole dollars takes it to four digits: $1000.
TEST_F(SummaryPanel, LeadersAreTheThreeLargestDollarVolumesAmongPricedRows) {
    add(test::row("MSFT", 10, 1.0, std::nullopt, 100.0));
    add(test::row("AAPL", 10, 1.0, std::nullopt, 999.5));
    add(test::row("NVDA", 10, 1.0, std::nullopt, 45'200'000.0));
    add(test::row("TSLA", 10, 1.0, std::nullopt, 2'500'000.0));
    add(test::row("ZERO", 0, 1.0, std::nullopt, 1e12));  // unpriced: never a leader
    const auto s = render();
    EXPECT_EQ(s.row_text(3),
              test::boxed("$ Leaders:  NVDA $45.2M  ·  TSLA $2.5M  ·  AAPL $1000", 90));
    EXPECT_TRUE(s.has_run(3, 1, "$ Leaders:  ", fg(colors::dark_gray)));
    EXPECT_TRUE(s.has_run(3, 13, "NVDA", fg_bold(colors::white)));
    EXPECT_TRUE(s.has_run(3, 17, " $45.2M  ·  ", plain()));
    EXPECT_TRUE(s.has_run(3, 29, "TSLA", fg_bold(colors::white)));
}

// The count and the list have different limits: SOFI, with one break, is among the 4 symbols but
// not in the top three, while FLAT, with none, is in neither.
TEST_F(SummaryPanel, BreakersListTheThreeMostFrequentInYellow) {
    add(test::row("SOFI", 10, 1.0, std::nullopt, 0, 1));
    add(test::row("PLTR", 10, 1.0, std::nullopt, 0, 4));
    add(test::row("AMD", 10, 1.0, std::nullopt, 0, 7));
    add(test::row("NVDA", 0, 1.0, std::nullopt, 0, 5));  // unpriced rows still count
    add(test::row("FLAT", 10, 1.0, std::nullopt, 0, 0));
    const auto s = render();
    EXPECT_EQ(s.row_text(4),
              test::boxed("HOD Breaks:  4 symbols  ·  Top: AMD 7x  NVDA 5x  PLTR 4x", 90));
    EXPECT_TRUE(s.has_run(4, 14, "4 symbols  ·  Top: ", plain()));
    EXPECT_TRUE(s.has_run(4, 33, "AMD", fg_bold(colors::yellow)));
    EXPECT_TRUE(s.has_run(4, 36, " 7x", fg(colors::yellow)));
    EXPECT_TRUE(s.has_run(4, 39, "  ", plain()));
    EXPECT_TRUE(s.has_run(4, 41, "NVDA", fg_bold(colors::yellow)));
}

// A width of 20 leaves 18 cells inside. The status line is cut just after its first separator, and
// the leaders line after the "$" of the amount; the right border must survive both.
TEST_F(SummaryPanel, NarrowPanelCutsLinesInsideItsBorder) {
    add(test::row("NVDA", 10, 1.0, "Technology", 45'200'000.0, 3));
    const auto s = render(20);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_TRUE(s.has_run(r, 0, "│", plain())) << "row " << r;
        EXPECT_TRUE(s.has_run(r, 19, "│", plain())) << "row " << r;
    }
    EXPECT_EQ(s.row_text(1), "│● Disconnected  │ │");
    EXPECT_EQ(s.row_text(3), "│$ Leaders:  NVDA $│");
}

// Rows read from the feed are summed by their sector ids, rows made otherwise by their sector
// texts: every mix must give the figures of the texts alone.
TEST(SummaryFigures, SectorAveragesDoNotDependOnHowRowsWereMade) {
    const char* const sectors[] = {"Energy", "Utilities", "Communication Services", "Tech", "Real Estate"};
    // The moduli 9, 7 and 5 share no factor, so rows lacking a sector, a change or both turn up
    // across the five sectors. With keyed_every at 0 no row gets keys, which gives the reference
    // figures.
    auto fill = [&](state::App& app, int keyed_every) {
        for (int i = 0; i < 200; ++i) {
            std::optional<std::string> sector;
            if (i % 9 != 0) sector = sectors[i % 5];
            std::optional<double> chg;
            if (i % 7 != 0) chg = (i % 13) * 0.37 - 2.0 - (i % 5);
            SymbolRow r = test::row("S" + std::to_string(i), 1.0 + i, chg, sector, i * 10.0,
                                    static_cast<std::uint32_t>(i % 4));
            // The keys are derived from the finished row, so this has to come after the sector is
            // set and before the row is moved away.
            if (keyed_every > 0 && i % keyed_every == 0) state::derive_row_keys(r);
            app.symbols[r.sym] = std::move(r);
        }
    };
    // Takes its vector by value, so sorting by name leaves the ranking in the figures untouched
    // for the order check further down.
    auto by_name = [](std::vector<SectorAverage> v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.sector < b.sector; });
        std::vector<std::pair<std::string, double>> out;
        for (const auto& s : v) out.emplace_back(std::string(s.sector), s.average);
        return out;
    };
    state::App plain_rows(50);
    fill(plain_rows, 0);
    const SummaryFigures expected = compute_summary(plain_rows);
    ASSERT_EQ(expected.sectors.size(), 5u);
    for (int keyed_every : {1, 2, 3}) {
        state::App app(50);
        fill(app, keyed_every);
        const SummaryFigures fig = compute_summary(app);
        const auto got = by_name(fig.sectors), want = by_name(expected.sectors);
        // Exact equality of doubles is fair only here, where the additions run in the same order;
        // floating-point sums depend on that order.
        if (keyed_every == 1) {
            EXPECT_EQ(got, want) << "every row read: the same sums, in the same order";
        }
        ASSERT_EQ(got.size(), want.size()) << "keys on every " << keyed_every;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first) << "keys on every " << keyed_every;
            // A mix adds the two kinds of rows in another order: the last bits may differ.
            EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << got[i].first << ", keys on every " << keyed_every;
        }
        // Neighbours may be equal, but the size of the average must not grow down the list,
        // whatever mix of rows produced it.
        for (std::size_t i = 1; i < fig.sectors.size(); ++i)
            EXPECT_GE(std::fabs(fig.sectors[i - 1].average), std::fabs(fig.sectors[i].average));
        EXPECT_EQ(fig.up, expected.up);
        EXPECT_EQ(fig.down, expected.down);
    }
}

}  // namespace
}  // namespace moverdeck::ui
