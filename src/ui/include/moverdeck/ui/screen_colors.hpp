#pragma once
// The colours the screen draws with, and how they are kept readable on the terminal at hand.
// The screen's own colours assume a dark background; on a light one, or where the terminal's
// palette hides a colour, they are swapped for readable ones as the frame is written.
#include <array>
#include <cstdint>
#include <optional>

#include "moverdeck/term/color_map.hpp"
#include "moverdeck/term/style.hpp"
#include "moverdeck/term/terminal_colors.hpp"

namespace moverdeck::ui {

// Background of every other table row.
inline constexpr term::Color kStripe = term::Color::rgb(20, 20, 28);

// The palette entries the screen draws with: black, red, green, yellow, cyan, dark gray,
// white. Their values decide what is readable.
inline constexpr std::array<std::uint8_t, 7> kPaletteEntries = {0, 1, 2, 3, 6, 8, 15};

// Every glyph keeps at least this contrast ratio against what it is drawn on.
inline constexpr double kMinContrast = 3.0;
// A colour that had to be replaced is made this readable, so it is not just barely legible.
inline constexpr double kReplacedContrast = 4.5;

struct Background {
    term::Rgb value;
    bool light = false;
};

// The terminal's background as far as it can be told: its colour reply (light when its
// relative luminance is above 0.5), else the COLORFGBG entry (7, 15 and 9 to 14 are light);
// none when neither says.
std::optional<Background> judge_background(const term::TerminalColors& colors,
                                           std::optional<std::uint8_t> colorfgbg_bg);

// The swaps that keep every glyph at kMinContrast or more on `background`. Empty on an
// unknown background, and on a dark one where the palette already reads well: the frames
// then go out byte for byte as drawn.
term::ColorMap adapted_colors(const term::TerminalColors& colors,
                              std::optional<Background> background);

}  // namespace moverdeck::ui
