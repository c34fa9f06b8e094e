/*
 * Turns one scanner or after-hours record into a row of styled cells, and supplies the matching
 * headers and column widths. Widths, header texts and row cells are three separate lists joined
 * only by position, so a column added, moved or resized in one must change in the others too. The
 * width passed to each cell helper repeats the number in the widths list.
 */
#include "moverdeck/ui/table_columns.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "moverdeck/ui/fitted_numbers.hpp"
#include "moverdeck/ui/formats.hpp"
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

using term::Style;
using term::TableCell;

// A cell text is one space, then the value padded to the column width minus that space.
// Numbers are written to fit that room (fitted_numbers.hpp): the column would cut them.
constexpr std::size_t room(std::size_t width) { return width - 1; }

// Padding adds spaces but never cuts, so the value must already fit room(width). That is why
// callers give the fit_ function the same width as this one: for width 8, "1.5" becomes a space,
// four spaces of padding and the text.
TableCell right_aligned(std::string_view value, std::size_t width, Style style = {}) {
    return {" " + pad_left(value, room(width)), style};
}

// The 6 is room(7), the symbol column being 7 wide. A longer symbol is not shortened here.
TableCell symbol_cell(std::string_view sym) {
    return {" " + pad_right(sym, 6), Style::fg_only(colors::white).bold()};
}

// Chg% and Gap%: the change colour, or a dark gray "-" when the service sent no value.
TableCell percent_cell(const std::optional<double>& v) {
    if (!v) return right_aligned("-", 8, Style::fg_only(colors::dark_gray));
    // The colour comes from the exact value, not from the text after fitting.
    return right_aligned(fit_change(*v, room(8)), 8, Style::fg_only(change_color(*v)));
}

TableCell rvol_cell(const std::optional<double>& rvol) {
    if (!rvol) return right_aligned("-", 7, Style::fg_only(colors::dark_gray));
    // Compared before rounding: 1.99 reads "2.0x" but stays white.
    return right_aligned(fit_multiple(*rvol, room(7)), 7,
                         Style::fg_only(*rvol >= 2.0 ? colors::cyan : colors::white));
}

// Zero is still written as a number, only dimmed, unlike the "-" of a missing value.
TableCell hodc_cell(std::uint32_t hodc) {
    return right_aligned(fit_count(hodc, room(7)), 7,
                         Style::fg_only(hodc > 0 ? colors::yellow : colors::dark_gray));
}

// The style is set on the row and the cells carry an empty one, so a single colour covers the
// whole header.
term::TableRow header(std::initializer_list<std::string_view> texts, term::Color color) {
    term::TableRow row;
    for (auto text : texts) row.cells.push_back({std::string(text), {}});
    row.style = Style::fg_only(color).bold().underlined();
    return row;
}

}  // namespace

// Built once and shared by reference for the life of the program, so callers may hold on to it.
const std::vector<std::uint16_t>& scanner_widths() {
    static const std::vector<std::uint16_t> widths{7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
    return widths;
}

const std::vector<std::uint16_t>& after_hours_widths() {
    static const std::vector<std::uint16_t> widths{7, 8, 8, 8, 8, 8};
    return widths;
}

term::TableRow scanner_header() {
    // Each text is padded by hand to its column's width, such as 7 characters for " Sym   " and 8
    // for " Last   ".
    return header({" Sym   ", " Last   ", " Chg%   ", " Vol    ", " RVol  ", " Gap%   ",
                   " HOD    ", " HOD#  ", " $Vol   ", " VPM   "},
                  colors::white);
}

term::TableRow after_hours_header() {
    return header({" Sym   ", " Last   ", " Chg%   ", " Prev   ", " Vol    ", " $Vol   "},
                  colors::cyan);
}

term::TableRow scanner_row(const state::SymbolRow& row) {
    term::TableRow out;
    out.cells.reserve(10);
    out.cells.push_back(symbol_cell(row.sym));
    out.cells.push_back(right_aligned(fit_price(row.last, room(8)), 8));
    out.cells.push_back(percent_cell(row.chg));
    out.cells.push_back(right_aligned(fit_volume(row.vol, room(8)), 8));
    out.cells.push_back(rvol_cell(row.rvol));
    out.cells.push_back(percent_cell(row.gap));
    out.cells.push_back(right_aligned(fit_price(row.hod, room(8)), 8));
    out.cells.push_back(hodc_cell(row.hodc));
    out.cells.push_back(right_aligned(fit_dollars(row.dvol, room(8)), 8));
    // This column is 7 wide, so the volume gets 6 characters here against 7 in the Vol column.
    out.cells.push_back(right_aligned(fit_volume(row.vpm, room(7)), 7));
    return out;
}

term::TableRow after_hours_row(const state::AhRow& row) {
    term::TableRow out;
    out.cells.reserve(6);
    out.cells.push_back(symbol_cell(row.sym));
    out.cells.push_back(right_aligned(fit_price(row.last, room(8)), 8));
    // The change is a plain number in this record, so there is no "-" case as in percent_cell.
    out.cells.push_back(
        right_aligned(fit_change(row.chg, room(8)), 8, Style::fg_only(change_color(row.chg))));
    out.cells.push_back(
        right_aligned(fit_price(row.prev, room(8)), 8, Style::fg_only(colors::dark_gray)));
    out.cells.push_back(right_aligned(fit_volume(row.vol, room(8)), 8));
    out.cells.push_back(right_aligned(fit_dollars(row.dvol, room(8)), 8));
    return out;
}

}  // namespace moverdeck::ui
