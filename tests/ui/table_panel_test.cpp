/*
 * Checks the table panel on a simulated screen: the tests set tab, search, scroll and rows in an
 * app state, draw the panel into a buffer and read back characters and looks. From top to bottom
 * the panel holds a tab bar, an empty line, a header, data rows and a footer with key hints and
 * position. The constants at the top describe that layout for a panel of 100 by 25, and the column
 * checks rest on them, so a changed column width or label has to be carried through here. Later
 * tests cover scrolling, striping and panels too small for their content.
 */
#include "moverdeck/ui/table_panel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "moverdeck/state/app.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/ui/palette.hpp"
#include "moverdeck/ui/text_fit.hpp"
#include "screen_view.hpp"
#include "ui_test_rows.hpp"

namespace moverdeck::ui {
namespace {

using state::AhRow;
using state::SymbolRow;
using test::fg;
using test::fg_bold;
using test::Look;
using test::plain;

// The bar is 88 cells long. It fits the 98 inside a panel 100 wide, but not together with the
// longer search texts.
constexpr const char* kTabs =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
// The two trailing blanks separate the hints from the position, which the tests append.
constexpr const char* kKeys =
    "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";
// Headings start one blank into their column and run to the left, while the numbers below are set
// to the right. The text fills the ten columns with their gaps, 85 cells in all.
constexpr const char* kScannerHeader =
    " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
// Six columns of 7, 8, 8, 8, 8 and 8 cells with five gaps make 52 cells. The first three match the
// scanner columns, so Last and Chg% start at 9 and 18 on both kinds of tab.
constexpr const char* kAfterHoursHeader =
    " Sym     Last     Chg%     Prev     Vol      $Vol   ";

// Panel geometry used throughout: 100x25 puts the tab bar on row 1, the table header on
// row 3, nineteen data rows on rows 4-22 (a table part 20 lines high) and the footer on row 23.
constexpr int kWidth = 100, kHeight = 25;
// Of the 25 lines, two go to the border and four to tab bar, empty line, header and footer, which
// leaves 19 for data.
constexpr int kTabRow = 1, kHeaderRow = 3, kFirstRow = 4, kDataRows = 19, kFooterRow = 23;

// Left cell column of each scanner and after-hours column inside the border.
constexpr std::array<int, 10> kScannerX{1, 9, 18, 27, 36, 44, 53, 62, 70, 79};
// A column starts one gap cell after the end of the one before it: 1 + 7 + 1 = 9, then 9 + 8 + 1 =
// 18, and so on. The last one ends at column 85, which leaves 13 spare cells before the right
// border.
constexpr std::array<int, 10> kScannerW{7, 8, 8, 8, 7, 8, 8, 7, 8, 7};

// Gives each of the ten scanner columns a value, so a test case needs to change only the fields it
// is about. The gap of -1.25 is an exact tie at one decimal and is expected to round to the even
// digit, -1.2%.
SymbolRow full_row(std::string sym) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.name = "Apple Inc.";
    r.last = 187.456;
    r.chg = 3.14159;
    r.vol = 12'345'678;
    r.rvol = 2.5;
    r.gap = -1.25;
    r.hod = 190;
    r.hodc = 3;
    r.dvol = 2'500'000;
    r.sector = "Technology";
    r.tc = 10;
    r.vpm = 5000;
    return r;
}

class TablePanel : public ::testing::Test {
protected:
    state::App app{100};

    void add(SymbolRow row) { app.symbols[row.sym] = std::move(row); }
    // Symbols S00, S01, ... on the "8:All" tab, which lists them in that order.
    void add_numbered(int count) {
        // Tabs are counted from zero, so 7 is the one labelled 8. The two-digit padding keeps text
        // order and number order the same for up to 100 symbols.
        app.active_tab = 7;
        for (int i = 0; i < count; ++i) add(test::row(fmt::format("S{:02}", i), 10, 1.0));
    }

    // Draws the current app state afresh, so a test may change fields and call it again. The
    // default size is the one the layout constants describe.
    test::Screen render(std::uint16_t width = kWidth, std::uint16_t height = kHeight) {
        term::Buffer buf(width, height);
        render_table(app, buf, buf.area());
        return test::render_and_see(buf);
    }
};

TEST_F(TablePanel, EmptyAppShowsTabBarHeaderOnlyAndZeroPosition) {
    const auto s = render();
    EXPECT_EQ(s.row_text(0), "┌" + test::repeat("─", kWidth - 2) + "┐") << s.dump();
    EXPECT_EQ(s.row_text(kTabRow), test::boxed(kTabs, kWidth));
    EXPECT_EQ(s.row_text(2), test::boxed("", kWidth));
    EXPECT_EQ(s.row_text(kHeaderRow), test::boxed(kScannerHeader, kWidth));
    for (int r = kFirstRow; r < kFooterRow; ++r)
        EXPECT_EQ(s.row_text(r), test::boxed("", kWidth)) << "row " << r;
    EXPECT_EQ(s.row_text(kFooterRow), test::boxed(std::string(kKeys) + "0/0", kWidth));
    EXPECT_EQ(s.row_text(kHeight - 1), "└" + test::repeat("─", kWidth - 2) + "┘");
    EXPECT_TRUE(s.has_run(0, 0, "┌──", plain()));

    // The header style covers the whole width of its line, gaps and spare columns included.
    const Look header{colors::white, {}, true, true};
    // 85 heading cells and 13 blanks make up the 98 inside the border. The run includes the blanks
    // because the underline must not stop at the last heading.
    EXPECT_TRUE(s.has_run(kHeaderRow, 1, std::string(kScannerHeader) + std::string(13, ' '), header));
    EXPECT_TRUE(s.has_run(kHeaderRow, kWidth - 1, "│", plain()));

    // Footer: keys in yellow, their meanings unstyled, the position in dark gray.
    const struct {
        const char* text;
        Look look;
    } footer[] = {
        {"1-9", fg(colors::yellow)},  {":tabs  ", plain()},   {"↑↓jk", fg(colors::yellow)},
        {":scroll  ", plain()},       {"PgUp/PgDn", fg(colors::yellow)}, {":page  ", plain()},
        {"/", fg(colors::yellow)},    {":search  ", plain()}, {"Esc", fg(colors::yellow)},
        {":clear  ", plain()},        {"q", fg(colors::yellow)}, {":quit  ", plain()},
        {"0/0", fg(colors::dark_gray)},
    };
    // Walks along the footer piece by piece. The step is in characters, not bytes: the arrows take
    // three bytes each but one cell, so a byte count would push the later pieces off their
    // columns.
    int x = 1;
    for (const auto& piece : footer) {
        EXPECT_TRUE(s.has_run(kFooterRow, x, piece.text, piece.look)) << piece.text;
        x += static_cast<int>(char_count(piece.text));
    }
}

TEST_F(TablePanel, ActiveTabIsHighlightedAndTheOthersAreDarkGray) {
    const std::vector<std::string> labels{"[1:Volume]", "[2:Gainers]", "[3:Losers]",
                                          "[4:Gaps]",   "[5:Active]",  "[6:HOD]",
                                          "[7:Vol/Min]", "[8:All]",    "[9:AH]"};
    // Tries each tab as the active one and checks the look of all nine labels, so a highlight left
    // on a second tab fails as well.
    for (std::size_t active = 0; active < labels.size(); ++active) {
        app.active_tab = active;
        const auto s = render();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const int x = s.find(kTabRow, labels[i]);
            ASSERT_GT(x, 0) << labels[i];
            Look look = fg(colors::dark_gray);
            // The after-hours tab, index 8, is marked in cyan instead of white, in line with its
            // cyan header.
            if (i == active) look = {colors::black, i == 8 ? colors::cyan : colors::white, true, false};
            EXPECT_TRUE(s.has_run(kTabRow, x, labels[i], look)) << "active tab " << active;
            // The blank between two labels stays unstyled, so the highlight must not run past the
            // brackets.
            if (i > 0) {
                EXPECT_TRUE(s.has_run(kTabRow, x - 1, " ", plain())) << labels[i];
            }
        }
        EXPECT_EQ(s.row_text(kHeaderRow),
                  test::boxed(active == 8 ? kAfterHoursHeader : kScannerHeader, kWidth))
            << "active tab " << active;
    }
}

// While typing, the text shows even for an empty query and ends in "_" as a cursor. Outside search
// mode a query that is still set shows as a filter, and an empty one shows nothing.
TEST_F(TablePanel, SearchIndicatorFollowsTheSearchState) {
    const struct {
        bool mode;
        const char* query;
        const char* tail;  // what follows "[9:AH]"
        Look look;
    } cases[] = {
        {true, "ap", "  Search: ap_", fg(colors::yellow)},
        {true, "", "  Search: _", fg(colors::yellow)},
        {false, "ap", "  Filter: ap", fg(colors::cyan)},
        {false, "", "", plain()},
    };
    for (const auto& c : cases) {
        app.search_mode = c.mode;
        app.search_query = c.query;
        // The longest tail has 13 cells, and 88 + 13 = 101 would be cut in the 98 cells of the
        // usual width.
        const auto s = render(110);
        EXPECT_EQ(s.row_text(kTabRow), test::boxed(std::string(kTabs) + c.tail, 110))
            << "mode " << c.mode << " query \"" << c.query << "\"";
        if (*c.tail == '\0') continue;
        const int x = 1 + static_cast<int>(char_count(kTabs));
        EXPECT_TRUE(s.has_run(kTabRow, x, "  ", plain()));
        // The tail starts with two plain blanks that were checked just above. They are one byte
        // each, so skipping two bytes skips exactly two cells.
        EXPECT_TRUE(s.has_run(kTabRow, x + 2, c.tail + 2, c.look)) << c.tail;
    }
}

// One row of data and what its ten cells must look like. The texts include their padding, so they
// also fix the alignment and the width of the columns.
struct CellCase {
    const char* name;
    SymbolRow row;
    std::array<const char*, 10> texts;  // the ten columns of the scanner tabs
    std::array<Look, 10> looks;
};

TEST_F(TablePanel, ScannerCellsAreFormattedPaddedAndColoured) {
    const Look sym = fg_bold(colors::white), gray = fg(colors::dark_gray);
    const Look def = plain(), green = fg(colors::green), red = fg(colors::red);

    SymbolRow missing = full_row("MISS");
    missing.chg.reset();
    missing.rvol.reset();
    missing.gap.reset();
    SymbolRow rvol2 = full_row("RV2");
    // The threshold for cyan includes 2.0 itself. A break count of zero is written as 0, but in
    // gray instead of yellow.
    rvol2.rvol = 2.0;
    rvol2.hodc = 0;
    SymbolRow rvol199 = full_row("RV199");
    // Rounds to the text "2.0x" but stays white: the colour follows the value, not the rounded
    // text.
    rvol199.rvol = 1.99;
    rvol199.chg = 0.0;
    // Negative zero must not show its sign; it reads +0.0% in white like a plain zero.
    rvol199.gap = -0.0;
    // Three characters in six bytes, so padding by bytes would leave the symbol column three cells
    // short. The price below 1 gets four decimals, and a HOD of 0 is written as a dash.
    SymbolRow cheap = full_row("ÄÖÜ");
    cheap.last = 0.5;
    cheap.hod = 0;
    cheap.vol = 999;
    cheap.vpm = -5;
    cheap.dvol = 999.5;
    // The escape character is replaced and still takes a cell. With the leading blank the text has
    // 8 characters for 7 cells, so the final B is cut off.
    SymbolRow control = full_row("A\x1b[31mB");
    SymbolRow longer = full_row("ABCDEFGHIJ");
    // A number that would fill its column loses its decimals, so that a blank is left in front of
    // it. +1234.5% has exactly 8 characters for 8 cells and becomes +1234%, the tie going to the
    // even digit; 1000.0M would fill the 7 cells of VPM and becomes 1000M. The break count is the
    // largest 32-bit unsigned value and is written in millions.
    SymbolRow large = full_row("BIG");
    large.last = 123456.78;
    large.chg = 1234.5;
    large.vol = 12'345'678'901;
    large.rvol = 12345.6;
    large.gap = -12345.6;
    large.hod = 123456.78;
    large.hodc = 4'294'967'295;
    large.dvol = 2'523'000'000.0;
    large.vpm = 999'999'999;

    const CellCase cases[] = {
        {"all values", full_row("AAPL"),
         {" AAPL  ", "  187.46", "   +3.1%", "   12.3M", "   2.5x", "   -1.2%", "  190.00",
          "      3", "   $2.5M", "     5K"},
         {sym, def, green, def, fg(colors::cyan), red, def, fg(colors::yellow), def, def}},
        {"missing change, rvol and gap", missing,
         {" MISS  ", "  187.46", "       -", "   12.3M", "      -", "       -", "  190.00",
          "      3", "   $2.5M", "     5K"},
         {sym, def, gray, def, gray, gray, def, fg(colors::yellow), def, def}},
        {"rvol exactly 2.0, no breaks", rvol2,
         {" RV2   ", "  187.46", "   +3.1%", "   12.3M", "   2.0x", "   -1.2%", "  190.00",
          "      0", "   $2.5M", "     5K"},
         {sym, def, green, def, fg(colors::cyan), red, def, gray, def, def}},
        {"rvol 1.99 and zero changes", rvol199,
         {" RV199 ", "  187.46", "   +0.0%", "   12.3M", "   2.0x", "   +0.0%", "  190.00",
          "      3", "   $2.5M", "     5K"},
         {sym, def, fg(colors::white), def, fg(colors::white), fg(colors::white), def,
          fg(colors::yellow), def, def}},
        {"padding counts characters; small values", cheap,
         {" ÄÖÜ   ", "  0.5000", "   +3.1%", "     999", "   2.5x", "   -1.2%", "       -",
          "      3", "   $1000", "     -5"},
         {sym, def, green, def, fg(colors::cyan), red, def, fg(colors::yellow), def, def}},
        {"control characters never reach the terminal", control,
         {" A\uFFFD[31m", "  187.46", "   +3.1%", "   12.3M", "   2.5x", "   -1.2%", "  190.00",
          "      3", "   $2.5M", "     5K"},
         {sym, def, green, def, fg(colors::cyan), red, def, fg(colors::yellow), def, def}},
        {"values too wide for their columns are written shorter", large,
         {" BIG   ", "  123457", "  +1234%", "  12346M", " 12346x", " -12346%", "  123457",
          "  4295M", "  $2523M", "  1000M"},
         {sym, def, green, def, fg(colors::cyan), red, def, fg(colors::yellow), def, def}},
        {"long symbol is cut to its column", longer,
         {" ABCDEF", "  187.46", "   +3.1%", "   12.3M", "   2.5x", "   -1.2%", "  190.00",
          "      3", "   $2.5M", "     5K"},
         {sym, def, green, def, fg(colors::cyan), red, def, fg(colors::yellow), def, def}},
    };
    // A case is the only row in the list, so it sits on the first data line, which has no stripe;
    // that is why the expected looks carry no background.
    for (const auto& c : cases) {
        app.symbols.clear();
        add(c.row);
        app.active_tab = 7;
        const auto s = render();
        for (std::size_t col = 0; col < 10; ++col) {
            const std::string text = s.text(kFirstRow, kScannerX[col], kScannerW[col]);
            EXPECT_EQ(text, c.texts[col]) << c.name << ", column " << col << "\n" << s.dump();
            EXPECT_TRUE(s.has_run(kFirstRow, kScannerX[col], c.texts[col], c.looks[col]))
                << c.name << ", column " << col;
            // The gap cell before a column must be blank and unstyled, so a coloured text that is
            // one cell too wide is caught here.
            if (col > 0) {
                EXPECT_TRUE(s.has_run(kFirstRow, kScannerX[col] - 1, " ", plain())) << c.name;
            }
        }
        EXPECT_EQ(s.row_text(kFooterRow), test::boxed(std::string(kKeys) + "1/1", kWidth)) << c.name;
    }
}

TEST_F(TablePanel, AfterHoursTabHasItsOwnColumnsAndCyanHeader) {
    app.active_tab = state::AH_TAB;
    // The initialisers give the previous price before the change, while the screen shows Chg%
    // before Prev: 5.0625 appears as 5.06 in the fourth column. 1'500 and 7'500 are ties in
    // thousands and round to the even 2K and $8K.
    app.ah_rows = {
        AhRow{"XYZ", "Xyz Corp", 5.0, 5.0625, -1.25, 1'500, 7'500.0},
        AhRow{"UP", std::nullopt, 0.25, 0.2, 25.0, 2'000'000, 500'000.0},
    };
    add(full_row("AAPL"));  // scanner rows do not show on this tab
    const auto s = render();
    EXPECT_EQ(s.row_text(kHeaderRow), test::boxed(kAfterHoursHeader, kWidth)) << s.dump();
    EXPECT_TRUE(s.has_run(kHeaderRow, 1, std::string(kAfterHoursHeader) + std::string(46, ' '),
                          Look{colors::cyan, {}, true, true}));
    EXPECT_EQ(s.row_text(kFirstRow),
              test::boxed(" XYZ        5.00    -1.2%     5.06       2K      $8K", kWidth));
    EXPECT_EQ(s.row_text(kFirstRow + 1),
              test::boxed(" UP       0.2500   +25.0%   0.2000     2.0M    $500K", kWidth));
    EXPECT_TRUE(s.has_run(kFirstRow, 1, " XYZ   ", fg_bold(colors::white)));
    EXPECT_TRUE(s.has_run(kFirstRow, 9, "    5.00", plain()));
    EXPECT_TRUE(s.has_run(kFirstRow, 18, "   -1.2%", fg(colors::red)));
    EXPECT_TRUE(s.has_run(kFirstRow, 27, "    5.06", fg(colors::dark_gray)));
    // The second data line is striped, so its cells combine their own text colour with the stripe
    // background.
    EXPECT_TRUE(s.has_run(kFirstRow + 1, 18, "  +25.0%", Look{colors::green, kStripe}));
    EXPECT_EQ(s.row_text(kFooterRow), test::boxed(std::string(kKeys) + "1/2", kWidth));

    // The search narrows the after-hours list too.
    app.search_query = "xyz";
    // The lower-case query finds XYZ but not UP, so the position counts the filtered rows. Search
    // mode is off here: the query alone does the filtering.
    EXPECT_EQ(render().row_text(kFooterRow), test::boxed(std::string(kKeys) + "1/1", kWidth));
}

TEST_F(TablePanel, AfterHoursNumbersTooWideForTheirColumnsAreWrittenShorter) {
    app.active_tab = state::AH_TAB;
    // -99999.99 would need 9 cells of 8 and is rounded to -100000, which still leaves one blank in
    // front.
    app.ah_rows = {AhRow{"BIG", std::nullopt, 123456.78, -99999.99, -1234.5, 12'345'678'901,
                         2'523'000'000.0}};
    EXPECT_EQ(render().row_text(kFirstRow),
              test::boxed(" BIG      123457   -1234%  -100000   12346M   $2523M", kWidth));
}

// The first row shown is the scroll value, held at the last row: with 3 rows, a scroll of 10
// starts at index 2 and reads 3/3. The list does not stop at a full window, so 57 rows scrolled to
// 50 show the last 7. An empty list reads 0/0 whatever the scroll. The largest size_t wraps round
// if anything is added to it, so it must be limited first.
TEST_F(TablePanel, WindowStartsAtScrollButNeverPastTheLastRow) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const struct {
        int rows;
        std::size_t scroll;
        int first_shown;  // -1: no data row
        int shown_count;
        const char* position;
    } cases[] = {
        {57, 0, 0, kDataRows, "1/57"},   {57, 1, 1, kDataRows, "2/57"},
        {57, 50, 50, 7, "51/57"},        {57, 56, 56, 1, "57/57"},
        {3, 10, 2, 1, "3/3"},            {3, kMax, 2, 1, "3/3"},
        {0, 0, -1, 0, "0/0"},            {0, 7, -1, 0, "0/0"},
        {19, 0, 0, kDataRows, "1/19"},   {20, 0, 0, kDataRows, "1/20"},
    };
    for (const auto& c : cases) {
        app.symbols.clear();
        add_numbered(c.rows);
        app.scroll = c.scroll;
        const auto s = render();
        const std::string name = fmt::format("{} rows, scroll {}", c.rows, c.scroll);
        for (int k = 0; k < kDataRows; ++k) {
            // Past the last row the wanted text is empty and this comparison passes trivially; the
            // check of the whole line below does the work there.
            const std::string want =
                k < c.shown_count ? fmt::format(" S{:02}", c.first_shown + k) : std::string();
            EXPECT_EQ(s.text(kFirstRow + k, 1, static_cast<int>(char_count(want))), want)
                << name << ", screen row " << k << "\n" << s.dump();
            if (k >= c.shown_count) {
                EXPECT_EQ(s.row_text(kFirstRow + k), test::boxed("", kWidth)) << name;
            }
        }
        EXPECT_EQ(s.row_text(kFooterRow), test::boxed(std::string(kKeys) + c.position, kWidth))
            << name;
    }
}

// Odd screen lines are striped, counted from the top of the window. Scrolling by one therefore
// moves the rows under a fixed pattern: S01 is striped at scroll 0 and not at scroll 1.
TEST_F(TablePanel, StripeFollowsTheScreenPositionAcrossTheWholeWidth) {
    add_numbered(57);
    for (std::size_t scroll : {0u, 1u}) {
        app.scroll = scroll;
        const auto s = render();
        for (int k = 0; k < kDataRows; ++k) {
            const term::Color bg = k % 2 == 0 ? term::Color::reset() : kStripe;
            EXPECT_TRUE(s.background_is(kFirstRow + k, 1, kWidth - 2, bg))
                << "scroll " << scroll << ", screen row " << k;
            // The border cells on both sides keep the default background, so the stripe covers
            // just the 98 cells between them.
            EXPECT_TRUE(s.background_is(kFirstRow + k, 0, 1, term::Color::reset()));
            EXPECT_TRUE(s.background_is(kFirstRow + k, kWidth - 1, 1, term::Color::reset()));
        }
        // The row at the top of the window is never striped, whichever row of the list it is.
        EXPECT_EQ(s.text(kFirstRow, 1, 4), fmt::format(" S{:02}", scroll));
        EXPECT_TRUE(s.background_is(kHeaderRow, 1, kWidth - 2, term::Color::reset()));
        EXPECT_TRUE(s.background_is(kFooterRow, 1, kWidth - 2, term::Color::reset()));
    }
}

TEST_F(TablePanel, TooLowInsideShowsOnlyTheBorder) {
    add_numbered(5);
    // Tab bar, empty line, header and footer need four lines inside the border, hence a height of
    // 6. At 5 and below nothing is drawn inside, not even a part of the content.
    for (std::uint16_t height : {std::uint16_t{5}, std::uint16_t{4}, std::uint16_t{3}}) {
        const auto s = render(40, height);
        EXPECT_EQ(s.row_text(0), "┌" + test::repeat("─", 38) + "┐") << s.dump();
        for (int r = 1; r + 1 < height; ++r) {
            EXPECT_EQ(s.row_text(r), test::boxed("", 40)) << "height " << height;
            // The text alone cannot show a leftover colour or underline on blank cells, so the
            // look is checked as well.
            EXPECT_TRUE(s.has_run(r, 1, std::string(38, ' '), plain())) << "height " << height;
        }
        EXPECT_EQ(s.row_text(height - 1), "└" + test::repeat("─", 38) + "┘");
    }
    // The smallest panel that shows content: tab bar, empty line, header, footer.
    const auto s = render(40, 6);
    EXPECT_EQ(s.row_text(3), test::boxed(" Sym     Last     Chg%     Vol      RV", 40));
    EXPECT_EQ(s.row_text(4), test::boxed("1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page ", 40));
    // Degenerate areas draw nothing outside themselves and do not fail.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{1, 10}, std::pair{10, 1}}) {
        // The area starts at (2, 2) in a larger buffer, so drawing beyond it on any side would hit
        // cells that must still be blank. Cells inside the area are left out of the check.
        term::Buffer buf(12, 12);
        render_table(app, buf, term::Rect{2, 2, static_cast<std::uint16_t>(w),
                                          static_cast<std::uint16_t>(h)});
        const auto seen = test::render_and_see(buf);
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c)
                if (r < 2 || c < 2 || r >= 2 + h || c >= 2 + w) {
                    EXPECT_EQ(seen.at(r, c).text, " ") << w << "x" << h << " at " << r << "," << c;
                }
    }
}

TEST_F(TablePanel, NarrowPanelCutsEveryLineAtItsRightBorder) {
    add_numbered(3);
    app.search_mode = true;
    app.search_query = "S0";
    const auto s = render(30, 12);
    EXPECT_EQ(s.row_text(kTabRow), test::boxed("[1:Volume] [2:Gainers] [3:Lo", 30)) << s.dump();
    EXPECT_EQ(s.row_text(kHeaderRow), test::boxed(" Sym     Last     Chg%     V", 30));
    EXPECT_EQ(s.row_text(kFirstRow), test::boxed(" S00       10.00    +1.0%   ", 30));
    EXPECT_EQ(s.row_text(10), test::boxed("1-9:tabs  ↑↓jk:scroll  PgUp/", 30));
    for (int r = 1; r < 11; ++r) EXPECT_TRUE(s.has_run(r, 29, "│", plain())) << "row " << r;
}

}  // namespace
}  // namespace moverdeck::ui
