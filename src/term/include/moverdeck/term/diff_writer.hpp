#pragma once
#include <string>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/color_map.hpp"

namespace moverdeck::term {

struct RenderOptions {
    // Colours are not written (modifiers still are): NO_COLOR set to a non-empty value.
    bool no_color = false;
    // Colours written in place of the drawn ones (none when empty); no_color still wins.
    ColorMap colors;

    // Reads NO_COLOR from the environment.
    static RenderOptions from_environment();
};

// Appends to `out` the bytes that turn a screen showing `prev` into one showing `next`:
// only changed cells, a cursor move only where the next changed cell is not where the cursor
// already is, an SGR only where the style changes. Writes nothing when nothing changed. A
// `prev` of another size means the screen is unknown: the result clears it and draws all.
// The cursor is left wherever the last cell put it and the style is reset at the end.
void write_diff(const Buffer& prev, const Buffer& next, std::string& out,
                const RenderOptions& options = {});

// Appends the bytes that clear the screen and draw `next` whole.
void write_full(const Buffer& next, std::string& out, const RenderOptions& options = {});

}  // namespace moverdeck::term
