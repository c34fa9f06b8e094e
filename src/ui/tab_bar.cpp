/*
 * Builds the top line of the table panel as styled spans: the tabs, the after-hours tab, then the
 * search or filter text. It only reads the app state and leaves the drawing to its caller.
 */
#include "moverdeck/ui/tab_bar.hpp"

#include <string>

#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/ui/palette.hpp"

namespace moverdeck::ui {

using term::Style;

term::Line tab_bar_line(const state::App& app) {
    term::Line line;
    // For n tabs the loop pushes 2n - 1 spans, the after-hours tab 2 and the search text at most
    // 2: 2n + 3 in all, so the vector never regrows.
    line.reserve(2 * state::TABS.size() + 4);
    const Style inactive = Style::fg_only(colors::dark_gray);
    for (std::size_t i = 0; i < state::TABS.size(); ++i) {
        if (i > 0) line.push_back({" ", {}});
        Style style = inactive;
        if (i == app.active_tab) style = Style::fg_only(colors::black).with_bg(colors::white).bold();
        line.push_back({"[" + std::string(state::TABS[i].label) + "]", style});
    }
    line.push_back({" ", {}});
    line.push_back({"[9:AH]", app.active_tab == state::AH_TAB
                                  ? Style::fg_only(colors::black).with_bg(colors::cyan).bold()
                                  : inactive});

    if (app.search_mode) {
        line.push_back({"  ", {}});
        line.push_back({"Search: " + app.search_query + "_", Style::fg_only(colors::yellow)});
    } else if (!app.search_query.empty()) {
        line.push_back({"  ", {}});
        line.push_back({"Filter: " + app.search_query, Style::fg_only(colors::cyan)});
    }
    return line;
}

}  // namespace moverdeck::ui
