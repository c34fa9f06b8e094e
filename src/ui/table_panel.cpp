#include "moverdeck/ui/table_panel.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "moverdeck/state/same_bits.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/term/widgets.hpp"
#include "moverdeck/ui/tab_bar.hpp"
#include "moverdeck/ui/screen_colors.hpp"
#include "moverdeck/ui/table_columns.hpp"

namespace moverdeck::ui {
namespace {

constexpr std::uint16_t kMinInsideHeight = 4;  // tab bar, empty line, table header, footer

// The stripe follows the screen position, not the row's place in the list, so scrolling by
// one row swaps every row's background. Even rows reset to the terminal's default.
term::Style stripe(std::size_t k) {
    term::Style s;
    s.with_bg(k % 2 == 0 ? term::Color::reset() : kStripe);
    return s;
}

// Formats only the rows that fit under the header: the rest of the list serves only for the
// count in the footer.
template <class Row, class Format>
void add_window(term::Table& table, const std::vector<Row>& rows, std::size_t scroll,
                std::uint16_t height, Format format) {
    if (rows.empty() || height < 2) return;
    const std::size_t first = std::min(scroll, rows.size() - 1);
    const std::size_t count = std::min<std::size_t>(height - 1, rows.size() - first);
    table.rows.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        term::TableRow row = format(rows[first + k]);
        row.style = stripe(k);
        table.rows.push_back(std::move(row));
    }
}

// Every member, numbers to the bit, not only those the table shows today, so that showing one
// more cannot make a kept line stale.
bool same_record(const state::SymbolRow& a, const state::SymbolRow& b) {
    using state::same_bits;
    static_assert(sizeof(state::SymbolRow) == 288, "a member was added: compare it here");
    return a.sym == b.sym && same_bits(a.last, b.last) && same_bits(a.chg, b.chg) && a.vol == b.vol &&
           a.hodc == b.hodc && same_bits(a.dvol, b.dvol) && same_bits(a.gap, b.gap) && a.tc == b.tc &&
           a.vpm == b.vpm && same_bits(a.hod, b.hod) && same_bits(a.rvol, b.rvol) && a.float_ == b.float_ &&
           same_bits(a.mcap, b.mcap) && a.name == b.name && a.sector == b.sector;
}

// The scanner rows of the last frame, by their place in the window (which fixes the stripe),
// with the cells each came to. A row drawn from the same record across the same columns of a
// blank line comes to the same cells: they are copied back instead of formatted and drawn
// again. A busy market changes a few of the rows shown from one frame to the next.
struct DrawnRow {
    state::SymbolRow record;
    term::Rect line;  // where it was drawn; none yet: empty
    std::vector<term::Cell> cells;
};

void draw_scanner_window(term::Buffer& buf, term::Rect area, const std::vector<const state::SymbolRow*>& rows,
                         std::size_t scroll) {
    thread_local std::vector<DrawnRow> drawn;
    term::Table header;
    header.widths = scanner_widths();
    header.header = scanner_header();
    term::draw_table(buf, area, header);
    if (rows.empty() || area.height < 2) return;
    const std::size_t first = std::min(scroll, rows.size() - 1);
    const std::size_t count = std::min<std::size_t>(area.height - 1, rows.size() - first);
    if (drawn.size() < count) drawn.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const state::SymbolRow& record = *rows[first + k];
        const auto y = static_cast<std::uint16_t>(area.y + 1 + k);
        const term::Rect line{area.x, y, area.width, 1};
        DrawnRow& d = drawn[k];
        if (d.line == line && same_record(d.record, record)) {
            buf.copy_in(line, d.cells);
            continue;
        }
        term::TableRow row = scanner_row(record);
        row.style = stripe(k);
        term::draw_table_row(buf, area, y, header.widths, row);
        d.record = record;
        d.line = line;
        buf.copy_out(line, d.cells);
    }
}

}  // namespace

void render_table(const state::App& app, term::Buffer& buf, term::Rect area) {
    const term::Rect inner = term::draw_box(buf, area);
    if (inner.height < kMinInsideHeight || inner.width == 0) return;

    const auto parts = term::split_vertical(
        inner, {term::Constraint::fixed(1), term::Constraint::fixed(1), term::Constraint::fill(),
                term::Constraint::fixed(1)});
    const term::Rect tab_bar = parts[0], table_area = parts[2], footer = parts[3];

    term::draw_line(buf, tab_bar, tab_bar_line(app));

    std::size_t n = 0;
    if (app.active_tab == state::AH_TAB) {
        term::Table table;
        const auto rows = state::get_ah_rows(app);
        n = rows.size();
        table.widths = after_hours_widths();
        table.header = after_hours_header();
        add_window(table, rows, app.scroll, table_area.height, after_hours_row);
        term::draw_table(buf, table_area, table);
    } else {
        // Pointers, not copies: the frame is drawn under the app's lock.
        thread_local std::vector<const state::SymbolRow*> rows;
        rows.clear();
        // No other tab index occurs; an unknown one shows an empty scanner table, not a crash.
        if (app.active_tab < state::TABS.size()) state::get_row_pointers(app, rows);
        n = rows.size();
        draw_scanner_window(buf, table_area, rows, app.scroll);
    }

    render_footer(app.scroll, n, buf, footer);
}

}  // namespace moverdeck::ui
