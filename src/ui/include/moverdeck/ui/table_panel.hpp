#pragma once
#include <cstddef>

#include "moverdeck/state/app.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/geometry.hpp"

namespace moverdeck::ui {

// The bordered table panel: tab bar with the search indicator, an empty line, the rows of the
// active tab from `app.scroll` on, and the footer. An inside under 4 lines shows the border
// only. Only the rows that fit on screen are formatted. The caller holds the App lock.
void render_table(const state::App& app, term::Buffer& buf, term::Rect area);

// The footer line: key hints, then "shown/n" where shown = min(scroll + 1, n) and the
// increment saturates.
void render_footer(std::size_t scroll, std::size_t n, term::Buffer& buf, term::Rect area);

}  // namespace moverdeck::ui
