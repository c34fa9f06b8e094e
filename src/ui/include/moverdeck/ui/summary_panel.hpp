#pragma once
#include <string_view>

#include "moverdeck/state/app.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/geometry.hpp"

namespace moverdeck::ui {

// The 6-line panel above the table: title and version on the border, then the status line
// (connection and market breadth), the three sectors that move most, the three dollar-volume
// leaders and the high-of-day breakers. Figures come from every row of `app.symbols`,
// whatever tab, search or row limit is in force. The caller holds the App lock.
void render_summary(const state::App& app, term::Buffer& buf, term::Rect area);

// Same, with the version text shown on the bottom border given by the caller
// ("0.5.27 (1a2b3c4d)"); the overload above uses the build's own.
void render_summary(const state::App& app, term::Buffer& buf, term::Rect area,
                    std::string_view version_text);

}  // namespace moverdeck::ui
