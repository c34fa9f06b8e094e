#pragma once
#include <cstdint>

namespace moverdeck::term {

// A terminal colour: the terminal's default, one of the 256 palette entries, or 24-bit.
struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;            // Indexed
    std::uint8_t r = 0, g = 0, b = 0;  // Rgb

    static constexpr Color reset() { return {}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, 0, r, g, b};
    }
    constexpr bool operator==(const Color&) const = default;
};

enum Modifier : std::uint8_t {
    kNone = 0,
    kBold = 1 << 0,
    kUnderlined = 1 << 1,
};

// What a cell looks like. A Style that sets nothing means default colours, no modifiers.
struct CellStyle {
    Color fg;
    Color bg;
    std::uint8_t modifiers = kNone;
    constexpr bool operator==(const CellStyle&) const = default;
};

// A style patch: fields left empty keep what is already in the cell (as ratatui's Style).
struct Style {
    bool has_fg = false, has_bg = false;
    Color fg, bg;
    std::uint8_t add_modifiers = kNone;

    constexpr Style& with_fg(Color c) { has_fg = true; fg = c; return *this; }
    constexpr Style& with_bg(Color c) { has_bg = true; bg = c; return *this; }
    constexpr Style& bold() { add_modifiers |= kBold; return *this; }
    constexpr Style& underlined() { add_modifiers |= kUnderlined; return *this; }

    static constexpr Style fg_only(Color c) { Style s; s.with_fg(c); return s; }

    constexpr void apply_to(CellStyle& cell) const {
        if (has_fg) cell.fg = fg;
        if (has_bg) cell.bg = bg;
        cell.modifiers |= add_modifiers;
    }
    constexpr bool operator==(const Style&) const = default;
};

}  // namespace moverdeck::term
