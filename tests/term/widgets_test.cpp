/*
 * Draws widgets into an in-memory Buffer and compares the cells with expected text and styles; no
 * terminal is involved. Buffers start out full of dots, so a dot in a result marks a cell that the
 * widget left alone. Rows are compared as strings for layout, and single cells are checked where
 * style matters. split_vertical draws nothing, so its rectangles are compared directly.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "buffer_text.hpp"
#include "moverdeck/term/widgets.hpp"

namespace moverdeck::term {
namespace {

using testing::row_string;

// Gives one string per row, from the top. A double-width character appears once although it takes
// two columns, so strings of equal width can differ in length.
std::vector<std::string> rows_of(const Buffer& buf) {
    std::vector<std::string> rows;
    for (std::uint16_t y = 0; y < buf.height(); ++y) rows.push_back(row_string(buf, y));
    return rows;
}

// The dots carry the default style, so both stray text and stray styling stand out against them.
Buffer filled(std::uint16_t w, std::uint16_t h) {
    Buffer buf(w, h);
    for (std::uint16_t y = 0; y < h; ++y) buf.set_string(0, y, std::string(w, '.'), Style{}, w);
    return buf;
}

// Every widget, on every awkward area, must leave each cell outside its rectangle alone.
TEST(Widgets, NeverDrawOutsideTheirRectangle) {
    // With a background, bold and underline, even a stray blank differs from an untouched cell.
    const Style loud = Style{}.with_bg(Color::indexed(1)).bold().underlined();
    const Line long_line = {{"wide 中中中 text that is far too long", loud}, {"more", loud}};
    Table table;
    // With a one-column gap between columns this needs 3 + 1 + 4 + 1 + 20 = 29 columns, and ten
    // rows plus a header need 11 lines. Both exceed the 12x8 buffer, so the table has to be cut in
    // each direction.
    table.widths = {3, 4, 20};
    table.header = {{{"Sym", loud}, {"Last", loud}, {"Long header", loud}}, loud};
    for (int i = 0; i < 10; ++i)
        table.rows.push_back({{{"ABCDEFG", loud}, {"中中中", loud}, {"x", loud}}, loud});

    struct Widget {
        const char* name;
        std::function<void(Buffer&, Rect)> draw;
    };
    const Widget widgets[] = {
        {"box with titles",
         [&](Buffer& b, Rect r) { draw_box(b, r, BoxTitles{long_line, long_line}); }},
        {"line", [&](Buffer& b, Rect r) { draw_line(b, r, long_line); }},
        {"lines", [&](Buffer& b, Rect r) { draw_lines(b, r, {long_line, long_line, long_line}); }},
        {"table", [&](Buffer& b, Rect r) { draw_table(b, r, table); }},
    };
    // Given as x, y, width, height. Besides empty and tiny areas, {9, 6, 10, 10} overlaps the 12x8
    // buffer in only 3x2 cells, and {20, 20, 3, 3} misses it altogether.
    const Rect areas[] = {{3, 2, 0, 0}, {3, 2, 1, 1}, {3, 2, 0, 5}, {3, 2, 5, 0}, {3, 2, 2, 2},
                          {3, 2, 1, 4}, {3, 2, 6, 1}, {0, 0, 12, 8}, {9, 6, 10, 10}, {20, 20, 3, 3}};
    for (const auto& w : widgets) {
        for (const auto& area : areas) {
            Buffer buf = filled(12, 8);
            const Buffer before = buf;
            w.draw(buf, area);
            for (std::uint16_t y = 0; y < buf.height(); ++y)
                for (std::uint16_t x = 0; x < buf.width(); ++x) {
                    // right() and bottom() are exclusive, so an area of zero width or height has
                    // no inside and every cell must stay as it was.
                    const bool inside = x >= area.x && x < area.right() && y >= area.y &&
                                        y < area.bottom();
                    if (!inside) {
                        EXPECT_EQ(buf.at(x, y), before.at(x, y))
                            << w.name << " in " << area.x << "," << area.y << " " << area.width
                            << "x" << area.height << " touched " << x << "," << y;
                    }
                }
        }
    }
}

TEST(DrawBox, BorderTitlesAndInnerArea) {
    struct Case {
        const char* name;
        Rect area;
        BoxTitles titles;
        std::vector<std::string> rows;
        Rect inner;
    };
    // The top title starts after the left corner, and the bottom title ends before the right one.
    // A box 5 wide leaves 3 columns between its corners, so "abcdef" becomes "abc". In the 7-wide
    // box "a中" takes 3 of the 5 columns and two border cells follow.
    const Case cases[] = {
        {"titles", {0, 0, 8, 3}, {{{"ab", {}}}, {{"cd", {}}}},
         {"┌ab────┐", "│      │", "└────cd┘"}, {1, 1, 6, 1}},
        {"long titles cut before the corners", {0, 0, 5, 2}, {{{"abcdef", {}}}, {{"uvwxyz", {}}}},
         {"┌abc┐", "└uvw┘"}, {1, 1, 3, 0}},
        {"title of spans", {0, 0, 7, 2}, {{{"a", {}}, {"中", {}}}, {}}, {"┌a中──┐", "└─────┘"},
         {1, 1, 5, 0}},
        {"1x1", {0, 0, 1, 1}, {{{"t", {}}}, {}}, {"┌...."}, {0, 0, 0, 0}},
        {"2x2", {0, 0, 2, 2}, {}, {"┌┐...", "└┘..."}, {1, 1, 0, 0}},
        {"one row", {0, 0, 4, 1}, {}, {"┌──┐."}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Boxes narrower than 5 get spare columns on the right, whose dots show that nothing was
        // drawn past the box.
        Buffer buf = filled(c.area.width < 5 ? 5 : c.area.width, c.area.height);
        const Rect inner = draw_box(buf, c.area, c.titles);
        // The replacement below works on bytes, which is sound because '.' never occurs inside a
        // multi-byte UTF-8 sequence.
        auto rows = rows_of(buf);
        // Inner cells are left as they were; show them blank for readability.
        for (auto& r : rows)
            for (auto& ch : r)
                if (ch == '.' && c.area.width >= 5) ch = ' ';
        EXPECT_EQ(rows, c.rows) << c.name;
        // When both rectangles are empty their positions may differ; only the emptiness is
        // compared, further down.
        if (!c.inner.empty() || !inner.empty()) {
            EXPECT_EQ(inner, c.inner) << c.name;
        }
        EXPECT_EQ(inner.empty(), c.inner.empty()) << c.name;
    }
}

TEST(SplitVertical, FixedPartsFirstThenTheFill) {
    struct Case {
        const char* name;
        std::uint16_t height;
        std::vector<Constraint> constraints;
        std::vector<std::uint16_t> heights;
    };
    const auto fixed = Constraint::fixed;
    const auto fill = Constraint::fill;
    // Fixed parts are served in order from the available height, then the fills share the rest.
    // With height 2, the first two fixed parts take one row each, leaving 0 for the fill and 0 for
    // the last part. With height 5 and one fixed(2), 3 rows remain and the earlier fill gets the
    // odd one: 2 and 1.
    const Case cases[] = {
        {"screen", 30, {fixed(6), fill()}, {6, 24}},
        {"short screen", 4, {fixed(6), fill()}, {4, 0}},
        {"panel", 10, {fixed(1), fixed(1), fill(), fixed(1)}, {1, 1, 7, 1}},
        {"earlier fixed parts win", 2, {fixed(1), fill(), fixed(1), fixed(1)}, {1, 0, 1, 0}},
        {"empty", 0, {fixed(1), fill()}, {0, 0}},
        {"two fills share", 5, {fill(), fixed(2), fill()}, {2, 2, 1}},
    };
    for (const auto& c : cases) {
        // The offset origin shows that parts keep the area's x and width and start at its y, not
        // at 0.
        const Rect area{2, 3, 7, c.height};
        const auto parts = split_vertical(area, c.constraints);
        ASSERT_EQ(parts.size(), c.heights.size()) << c.name;
        // Each part must begin where the previous one ended; a part of zero height is still
        // returned, at that same y.
        std::uint32_t y = area.y;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i], (Rect{2, static_cast<std::uint16_t>(y), 7, c.heights[i]}))
                << c.name << " part " << i;
            y += parts[i].height;
        }
    }
}

TEST(DrawLines, CutAtTheRightEdgeAndExtraLinesDropped) {
    // The area covers columns 1 to 5. "ab" and "cdefgh" fill it as "abcde"; two wide characters
    // take 4 columns, and the third does not fit in the one that remains, so it is left out whole
    // and the dot stays. The third line has no row.
    Buffer buf = filled(8, 3);
    draw_lines(buf, Rect{1, 0, 5, 2},
               {{{"ab", {}}, {"cdefgh", Style::fg_only(Color::indexed(2))}}, {{"中中中", {}}}, {{"zz", {}}}});
    EXPECT_EQ(rows_of(buf), (std::vector<std::string>{".abcde..", ".中中...", "........"}));
    // Column 3 holds "c", the first character of the coloured span, and column 2 holds "b" from
    // the plain one.
    EXPECT_EQ(buf.at(3, 0).style.fg, Color::indexed(2));
    EXPECT_EQ(buf.at(2, 0).style.fg, Color{});
}

TEST(DrawTable, ColumnsGapsRowStylesAndCuts) {
    Table table;
    // Puts the columns at x 0-2 and 4-5 with a gap at 3, so "ABCD" is cut to "ABC" and "Chg" to
    // "Ch".
    table.widths = {3, 2};
    const Style header = Style::fg_only(Color::indexed(15)).bold().underlined();
    const Style stripe = Style{}.with_bg(Color::rgb(20, 20, 28));
    table.header = {{{"Sym", {}}, {"Chg", {}}}, header};
    table.rows = {{{{"ABCD", Style::fg_only(Color::indexed(1))}, {"1", {}}}, {}},
                  {{{"X", {}}, {"2", Style::fg_only(Color::indexed(2))}}, stripe},
                  {{{"hidden", {}}}, {}}};
    // One column wider than the table's area, so column 8 can show that the row style stops at the
    // edge.
    Buffer buf = filled(9, 3);
    draw_table(buf, Rect{0, 0, 8, 3}, table);
    // Like every widget, the table draws over what is there: it does not clear its area.
    EXPECT_EQ(rows_of(buf), (std::vector<std::string>{"Sym.Ch...", "ABC.1....", "X...2...."}));
    // The row style covers the whole width of the area, gaps included, and nothing beyond it.
    for (std::uint16_t x = 0; x < 8; ++x) {
        EXPECT_EQ(buf.at(x, 2).style.bg, Color::rgb(20, 20, 28)) << x;
        EXPECT_TRUE(buf.at(x, 0).style.modifiers & kUnderlined) << x;
    }
    EXPECT_EQ(buf.at(8, 2).style.bg, Color{});
    EXPECT_EQ(buf.at(2, 1).style.fg, Color::indexed(1));
    EXPECT_EQ(buf.at(3, 1).style.fg, Color{});  // the gap takes no cell style
    // Cell and row styles merge: the foreground comes from the cell, the background from the
    // stripe.
    EXPECT_EQ(buf.at(4, 2).style, (CellStyle{Color::indexed(2), Color::rgb(20, 20, 28), kNone}));
}

}  // namespace
}  // namespace moverdeck::term
