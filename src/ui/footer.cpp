/*
 * Draws the one-line footer: key hints with the keys in yellow, then the scroll position as
 * "shown/total" in dark gray. On a narrow area the position is cut first, since it comes last.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "moverdeck/term/widgets.hpp"
#include "moverdeck/ui/palette.hpp"
#include "moverdeck/ui/table_panel.hpp"

namespace moverdeck::ui {

void render_footer(std::size_t scroll, std::size_t n, term::Buffer& buf, term::Rect area) {
    const auto key = term::Style::fg_only(colors::yellow);
    // scroll counts from 0 and the footer from 1; the largest value stays as it is instead of
    // wrapping to 0.
    const std::size_t next =
        scroll == std::numeric_limits<std::size_t>::max() ? scroll : scroll + 1;
    // Capped at n, so an empty list reads 0/0 and scroll 50 of 12 reads 12/12.
    const std::size_t shown = std::min(next, n);
    term::draw_line(buf, area,
                    {
                        {"1-9", key},
                        {":tabs  ", {}},
                        {"↑↓jk", key},
                        {":scroll  ", {}},
                        {"PgUp/PgDn", key},
                        {":page  ", {}},
                        {"/", key},
                        {":search  ", {}},
                        {"Esc", key},
                        {":clear  ", {}},
                        {"q", key},
                        {":quit  ", {}},
                        {fmt::format("{}/{}", shown, n), term::Style::fg_only(colors::dark_gray)},
                    });
}

}  // namespace moverdeck::ui
