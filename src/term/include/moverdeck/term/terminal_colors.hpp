#pragma once
// What a terminal says about its colours, and the arithmetic that judges text against them
// (relative luminance and contrast ratio as WCAG 2 defines them).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace moverdeck::term {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

// A colour in linear light, where relative luminance is a weighted sum of the channels:
// scaling all three scales the luminance and keeps the hue, and so does mixing with white.
struct LinearRgb {
    double r = 0, g = 0, b = 0;
    double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};
// sRGB's transfer function, both ways; channels out of 0-1 are clamped on the way back.
LinearRgb to_linear(Rgb c);
Rgb to_srgb(LinearRgb c);

// 0 for black to 1 for white.
double relative_luminance(Rgb c);
// 1 (no contrast) to 21 (black on white), whichever of the two is lighter.
double contrast_ratio(Rgb a, Rgb b);

// xterm's default value of a palette entry: the 16 named colours, the 6x6x6 cube, the grays.
Rgb xterm_palette(std::uint8_t index);

// An X11 colour reply's "rgb:R/G/B", each channel 1 to 4 hex digits.
std::optional<Rgb> parse_rgb_color(std::string_view text);

// The colours a terminal reported; empty where it said nothing.
struct TerminalColors {
    std::optional<Rgb> foreground;  // OSC 10
    std::optional<Rgb> background;  // OSC 11
    std::array<std::optional<Rgb>, 256> palette;  // OSC 4, for the entries asked about

    // Entry `index` as the terminal shows it: as it reported, else xterm's default.
    Rgb palette_value(std::uint8_t index) const {
        return palette[index] ? *palette[index] : xterm_palette(index);
    }
    // Takes in one OSC reply ("11;rgb:ffff/ffff/ffff", "4;1;rgb:cd/00/00"); false when it
    // reports no colour.
    [[nodiscard]] bool read_reply(std::string_view osc_body);
};

// The questions, in the order the answers are read: background (OSC 11), foreground
// (OSC 10), each palette entry (OSC 4), and last the primary device attributes, which every
// terminal answers, so its reply says that nothing more is coming. `through_screen` wraps each
// in GNU screen's pass-through (ESC P ... ESC \), so the terminal screen runs in answers.
std::string color_queries(std::span<const std::uint8_t> palette_entries, bool through_screen = false);

// The palette entries in COLORFGBG ("fg;bg" or "fg;default;bg"), as rxvt, Konsole and
// others set it: none when it names no background entry; the text entry may be "default".
struct Colorfgbg {
    std::optional<std::uint8_t> fg;
    std::uint8_t bg = 0;
};
std::optional<Colorfgbg> parse_colorfgbg(std::string_view value);

}  // namespace moverdeck::term
