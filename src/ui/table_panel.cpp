#include "moverdeck/ui/table_panel.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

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
        term::TableRow row;
        if constexpr (std::is_pointer_v<Row>) row = format(*rows[first + k]);
        else row = format(rows[first + k]);
        row.style = stripe(k);
        table.rows.push_back(std::move(row));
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

    term::Table table;
    std::size_t n = 0;
    if (app.active_tab == state::AH_TAB) {
        const auto rows = state::get_ah_rows(app);
        n = rows.size();
        table.widths = after_hours_widths();
        table.header = after_hours_header();
        add_window(table, rows, app.scroll, table_area.height, after_hours_row);
    } else {
        table.widths = scanner_widths();
        table.header = scanner_header();
        // No other tab index occurs; an unknown one shows an empty scanner table, not a crash.
        if (app.active_tab < state::TABS.size()) {
            // Pointers, not copies: the frame is drawn under the app's lock.
            thread_local std::vector<const state::SymbolRow*> rows;
            state::get_row_pointers(app, rows);
            n = rows.size();
            add_window(table, rows, app.scroll, table_area.height, scanner_row);
        }
    }
    term::draw_table(buf, table_area, table);

    render_footer(app.scroll, n, buf, footer);
}

}  // namespace moverdeck::ui
