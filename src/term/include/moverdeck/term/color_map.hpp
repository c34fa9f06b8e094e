#pragma once
// Colour values swapped for others as cells are written. A screen designed for one kind of
// background stays readable on another without changing what it draws: which cells carry a
// colour, the modifiers and the text are left alone.
#include <utility>
#include <vector>

#include "moverdeck/term/style.hpp"

namespace moverdeck::term {

class ColorMap {
public:
    // Text drawn in `from` goes out in `to`; the first swap given for a colour wins.
    void swap_fg(Color from, Color to) { fg_.emplace_back(from, to); }
    // Backgrounds drawn in `from` go out in `to`.
    void swap_bg(Color from, Color to) { bg_.emplace_back(from, to); }

    // Nothing swapped: frames go out exactly as drawn.
    bool empty() const { return fg_.empty() && bg_.empty(); }
    Color fg(Color c) const { return look_up(fg_, c); }
    Color bg(Color c) const { return look_up(bg_, c); }

private:
    using Swaps = std::vector<std::pair<Color, Color>>;
    // A handful of entries, looked up only where the written style changes.
    static Color look_up(const Swaps& swaps, Color c) {
        for (const auto& [from, to] : swaps)
            if (from == c) return to;
        return c;
    }
    Swaps fg_, bg_;
};

}  // namespace moverdeck::term
