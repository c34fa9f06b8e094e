#pragma once
#include "moverdeck/state/app.hpp"
#include "moverdeck/term/widgets.hpp"

namespace moverdeck::ui {

// The tab bar: the eight scanner tabs and "[9:AH]", the active one highlighted, then the
// search indicator ("Search: <query>_" while typing, "Filter: <query>" once a query is kept).
term::Line tab_bar_line(const state::App& app);

}  // namespace moverdeck::ui
