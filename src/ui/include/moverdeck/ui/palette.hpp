#pragma once
// The colours the screen draws with, and where it draws each. This is the one list: the
// panels name their colours from it, and what keeps them readable on the terminal at hand
// (screen_colors) judges exactly what it lists.
#include <array>
#include <cstdint>

#include "moverdeck/term/style.hpp"

namespace moverdeck::ui {

namespace colors {
// Black as the 256-colour palette's first cube entry: a terminal that draws bold text of
// entries 0-7 in entries 8-15 turns palette black into grey, but leaves this black.
inline constexpr term::Color black = term::Color::indexed(16);
inline constexpr term::Color red = term::Color::indexed(1);
inline constexpr term::Color green = term::Color::indexed(2);
inline constexpr term::Color yellow = term::Color::indexed(3);
inline constexpr term::Color cyan = term::Color::indexed(6);
inline constexpr term::Color dark_gray = term::Color::indexed(8);
inline constexpr term::Color white = term::Color::indexed(15);
}  // namespace colors

// Background of every other table row.
inline constexpr term::Color kStripe = term::Color::rgb(20, 20, 28);

// A text colour as the screen uses it: on the terminal's background and on the stripe, or on
// a colour of its own (a label such as the active tab), and whether any of it is bold.
struct Ink {
    term::Color color;
    bool bold = false;
    term::Color on = term::Color::reset();  // reset: the background and the stripe
};

inline constexpr std::array<Ink, 8> kInks = {{
    {colors::red},
    {colors::green},
    {colors::yellow, true},  // high-of-day breakers
    {colors::cyan, true},    // the after-hours header
    {colors::dark_gray},
    {colors::white, true},   // symbols, headers, leaders
    {colors::black, true, colors::white},  // the active tab
    {colors::black, true, colors::cyan},   // the active after-hours tab
}};

}  // namespace moverdeck::ui
