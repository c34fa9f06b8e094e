/*
 * Lays out and draws text widgets into a cell buffer: stacked areas, bordered boxes, styled lines
 * and tables. split_vertical() cuts an area into rows, draw_box() frames one and returns the space
 * inside, and the line and table functions fill it. Text goes through a column limit taken from
 * the area, so what does not fit is cut rather than wrapped. Empty areas draw nothing.
 */
#include "moverdeck/term/widgets.hpp"

#include <algorithm>

namespace moverdeck::term {
namespace {

std::size_t line_width(const Line& line) {
    std::size_t w = 0;
    for (const auto& span : line) w += text_width(span.text);
    return w;
}

// Draws spans on row `y` from column `x`, never at or past `limit`.
void draw_spans(Buffer& buf, std::uint32_t x, std::uint16_t y, const Line& line,
                std::uint32_t limit) {
    for (const auto& span : line) {
        if (x >= limit || x >= buf.width()) return;
        x = buf.set_string(static_cast<std::uint16_t>(x), y, span.text, span.style, limit);
    }
}

// Repeats one border character on row `y` over columns [from, to).
void draw_run(Buffer& buf, std::uint32_t from, std::uint32_t to, std::uint16_t y,
              std::string_view ch) {
    if (from < buf.width()) buf.repeat_char(static_cast<std::uint16_t>(from), to, y, ch, Style{});
}

}  // namespace

// Returns one Rect per constraint, in the same order and stacked without gaps. Fixed lengths are
// served first, then Fill parts share what is left: height 24 with 3, Fill, Fill, 2 leaves 19
// lines and gives 3, 10, 9, 2.
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints) {
    std::vector<std::uint16_t> heights(constraints.size(), 0);
    std::uint16_t left = area.height;
    std::size_t fills = 0;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (constraints[i].kind == Constraint::Kind::Fill) {
            ++fills;
            continue;
        }
        // When space runs out, later parts shrink, down to 0: height 5 with lengths 3 and 4 gives
        // 3 and 2.
        heights[i] = std::min(constraints[i].length, left);
        left = static_cast<std::uint16_t>(left - heights[i]);
    }
    // Several fill parts share the rest evenly; earlier ones take the odd lines.
    if (fills > 0) {
        const auto share = static_cast<std::uint16_t>(left / fills);
        auto extra = static_cast<std::uint16_t>(left % fills);
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (constraints[i].kind != Constraint::Kind::Fill) continue;
            heights[i] = share;
            if (extra > 0) {
                ++heights[i];
                --extra;
            }
        }
    }
    std::vector<Rect> out;
    out.reserve(constraints.size());
    std::uint16_t y = area.y;
    for (auto h : heights) {
        out.push_back(Rect{area.x, y, area.width, h});
        y = static_cast<std::uint16_t>(y + h);
    }
    return out;
}

// Draws the border, then the titles over it, and returns the area inside. An area under two cells
// wide or high has no inside, so the result has zero size and later draws into it do nothing.
Rect draw_box(Buffer& buf, Rect area, const BoxTitles& titles) {
    if (area.empty()) return Rect{area.x, area.y, 0, 0};
    // right and bottom are the last column and row of the box itself, not one past it. In a box
    // one cell wide or high they equal left or top, and the checks below keep the second edge from
    // overwriting the first.
    const std::uint32_t left = area.x, right = area.right() - 1;
    const std::uint16_t top = area.y;
    const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);

    draw_run(buf, left + 1, right, top, "─");
    if (bottom != top) draw_run(buf, left + 1, right, bottom, "─");
    for (std::uint32_t y = top + 1u; y < bottom; ++y) {
        draw_run(buf, left, left + 1, static_cast<std::uint16_t>(y), "│");
        if (right != left) draw_run(buf, right, right + 1, static_cast<std::uint16_t>(y), "│");
    }
    draw_run(buf, left, left + 1, top, "┌");
    if (right != left) draw_run(buf, right, right + 1, top, "┐");
    if (bottom != top) {
        draw_run(buf, left, left + 1, bottom, "└");
        if (right != left) draw_run(buf, right, right + 1, bottom, "┘");
    }

    // Titles need a column between the corners. They start after the left corner and stop before
    // the right one, so both corners stay visible.
    if (area.width > 2) {
        draw_spans(buf, left + 1, top, titles.top_left, right);
        if (bottom != top && !titles.bottom_right.empty()) {
            // Right-aligned against the corner; a title wider than the border starts at its left.
            const std::size_t room = right - (left + 1);
            // In a box of columns 0 to 9, room is 8: a title 5 wide starts at column 4, and one 12
            // wide starts at column 1 and is cut before column 9.
            const std::size_t w = std::min(line_width(titles.bottom_right), room);
            draw_spans(buf, right - static_cast<std::uint32_t>(w), bottom, titles.bottom_right, right);
        }
    }

    if (area.width < 2 || area.height < 2) return Rect{area.x, area.y, 0, 0};
    return Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1),
                static_cast<std::uint16_t>(area.width - 2),
                static_cast<std::uint16_t>(area.height - 2)};
}

void draw_line(Buffer& buf, Rect area, const Line& line) {
    if (area.empty()) return;
    draw_spans(buf, area.x, area.y, line, area.right());
}

void draw_lines(Buffer& buf, Rect area, const std::vector<Line>& lines) {
    if (area.empty()) return;
    // Lines beyond the area's height are dropped.
    const std::size_t n = std::min<std::size_t>(lines.size(), area.height);
    for (std::size_t i = 0; i < n; ++i)
        draw_spans(buf, area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.right());
}

void draw_table_row(Buffer& buf, Rect area, std::uint16_t y, const std::vector<std::uint16_t>& widths,
                    const TableRow& row) {
    // The row style covers the full width first, so it still shows in the gaps between columns and
    // where the row has fewer cells than widths.
    buf.set_style(Rect{area.x, y, area.width, 1}, row.style);
    std::uint32_t x = area.x;
    for (std::size_t c = 0; c < widths.size() && x < area.right(); ++c) {
        // The last visible column is cut at the area's edge. The loop condition keeps x below that
        // edge, so end - x cannot go negative.
        const std::uint32_t end = std::min<std::uint32_t>(x + widths[c], area.right());
        if (c < row.cells.size()) {
            const auto& cell = row.cells[c];
            const auto cx = static_cast<std::uint16_t>(x);
            buf.set_style(Rect{cx, y, static_cast<std::uint16_t>(end - x), 1}, cell.style);
            buf.set_string(cx, y, cell.text, cell.style, end);
        }
        // One blank column separates cells: widths 6 and 4 from column 0 cover 0 to 5 and 7 to 10.
        x += widths[c] + 1u;
    }
}

void draw_table(Buffer& buf, Rect area, const Table& table) {
    if (area.empty()) return;
    draw_table_row(buf, area, area.y, table.widths, table.header);
    // The header takes the first line, so an area one line high shows no rows.
    const std::size_t n = std::min<std::size_t>(table.rows.size(), area.height - 1u);
    for (std::size_t i = 0; i < n; ++i)
        draw_table_row(buf, area, static_cast<std::uint16_t>(area.y + 1 + i), table.widths,
                       table.rows[i]);
}

}  // namespace moverdeck::term
