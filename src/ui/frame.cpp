/*
 * Composes one frame under a single App lock: the summary gets a fixed strip on top and the table
 * whatever height is left below it.
 */
#include "moverdeck/ui/frame.hpp"

#include "moverdeck/term/widgets.hpp"
#include "moverdeck/ui/summary_panel.hpp"
#include "moverdeck/ui/table_panel.hpp"

namespace moverdeck::ui {

namespace {
constexpr std::uint16_t kSummaryHeight = 6;
}

void draw_frame(term::Buffer& buf, state::SharedApp& shared) {
    buf.clear();
    const auto parts = term::split_vertical(
        buf.area(), {term::Constraint::fixed(kSummaryHeight), term::Constraint::fill()});
    const auto app = shared.lock();
    render_summary(*app, buf, parts[0]);
    render_table(*app, buf, parts[1]);
}

}  // namespace moverdeck::ui
