#pragma once
// How the screen's colours are kept readable on the terminal at hand. The screen's own
// colours assume a dark background and 24-bit colour; on a light background, where the
// terminal's palette hides a colour, where bold text is drawn in the bright colours, or where
// the terminal has fewer colours, they are swapped for readable ones as the frame is written.
#include <cstdint>
#include <optional>
#include <vector>

#include "moverdeck/term/color_depth.hpp"
#include "moverdeck/term/color_map.hpp"
#include "moverdeck/term/terminal_colors.hpp"
#include "moverdeck/ui/palette.hpp"

namespace moverdeck::ui {

// Every glyph keeps at least this contrast ratio against what it is drawn on.
inline constexpr double kMinContrast = 3.0;
// A colour that had to be replaced is made this readable, so it is not just barely legible.
inline constexpr double kReplacedContrast = 4.5;
// A stripe drawn from a palette is still told from the background at this ratio: about two
// thirds of the step the screen's own stripe takes from black.
inline constexpr double kStripeStep = 1.1;

// The palette entries whose values the terminal is asked for: the sixteen named colours,
// those the screen draws with, their bright counterparts and all a smaller palette offers.
std::vector<std::uint8_t> asked_palette_entries();

struct Background {
    term::Rgb value;
    bool light = false;
};

// The terminal's background as far as it can be told: its colour reply, else the COLORFGBG
// entry; none when neither says. It is light when its text is darker than it, where the text
// colour is told too (OSC 10, or COLORFGBG's first entry); else when black text would read
// better on it than white.
std::optional<Background> judge_background(const term::TerminalColors& colors,
                                           std::optional<term::Colorfgbg> colorfgbg);

// The swaps that keep every glyph at kMinContrast or more on `background`, also where bold
// text of entries 0-7 is drawn in 8-15, in the colours of `depth`: with fewer than 24-bit, the
// nearest entries of the 256-colour palette's fixed part (or of the sixteen) that keep it.
// Empty with 24-bit colour on an unknown background, and on a dark one where the palette
// already reads well: the frames then go out byte for byte as drawn.
term::ColorMap adapted_colors(const term::TerminalColors& colors,
                              std::optional<Background> background,
                              term::ColorDepth depth = term::ColorDepth::Direct);

}  // namespace moverdeck::ui
