#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/geometry.hpp"
#include "moverdeck/term/style.hpp"

namespace moverdeck::term {

// A piece of text with one style.
struct Span {
    std::string text;
    Style style;
};
using Line = std::vector<Span>;

// Vertical layout: each constraint is a fixed height, or fills what is left. Fixed parts get
// their height while lines last (earlier parts first); the fill part gets the rest, at least 0.
struct Constraint {
    enum class Kind : std::uint8_t { Length, Fill };
    Kind kind = Kind::Fill;
    std::uint16_t length = 0;
    static constexpr Constraint fixed(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint fill() { return {Kind::Fill, 0}; }
};
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints);

// Border titles of a box; empty text means no title.
struct BoxTitles {
    Line top_left;       // drawn on the top border from its left corner + 1
    Line bottom_right;   // drawn on the bottom border, ending before its right corner
};

// Draws a single-line border ("┌┐└┘│─", default colours) around `area` with the titles and
// returns the area inside the border (empty when `area` is under 2x2).
Rect draw_box(Buffer& buf, Rect area, const BoxTitles& titles = {});

// Draws one line of spans from the left edge of `area`'s first row, cut at its right edge.
void draw_line(Buffer& buf, Rect area, const Line& line);
// Draws `lines` into successive rows of `area`, each cut at the right edge; extra lines are
// dropped.
void draw_lines(Buffer& buf, Rect area, const std::vector<Line>& lines);

// A table with fixed column widths, one blank column between neighbours, columns from the
// left edge. Every cell text is cut to its column's width. A row style is patched across the
// whole width of the area (gaps included) before the cells are drawn.
struct TableCell {
    std::string text;
    Style style;
};
struct TableRow {
    std::vector<TableCell> cells;
    Style style;
};
struct Table {
    std::vector<std::uint16_t> widths;
    TableRow header;
    std::vector<TableRow> rows;
};
// Header on the first line of `area`, then as many rows as fit.
void draw_table(Buffer& buf, Rect area, const Table& table);
// One row of a table with these column widths, on line `y` across `area`'s columns.
void draw_table_row(Buffer& buf, Rect area, std::uint16_t y, const std::vector<std::uint16_t>& widths,
                    const TableRow& row);

}  // namespace moverdeck::term
