/*
 * Converts colours between sRGB bytes and linear light, and learns a terminal's own colours by
 * question and answer. color_queries() builds the escape sequences to send, and read_reply() takes
 * the body of one answer at a time, storing the colour it carries. parse_colorfgbg() reads colour
 * indexes from a semicolon-separated value, and xterm_palette() turns an index into a standard RGB
 * value. Malformed text gives an empty optional or false rather than a partly read colour.
 */
#include "moverdeck/term/terminal_colors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace moverdeck::term {
namespace {

double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Inverse of linear(). Values outside 0 to 1 are clamped first, so the rounded result fits a byte.
std::uint8_t encoded(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One channel of 1 to 4 hex digits, scaled to 0-255 ("f" is full, like "ffff").
std::optional<std::uint8_t> channel(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    // The largest value this many digits can hold: 15 for one, 65535 for four. Adding half of it
    // rounds to nearest, so "8" gives (8 * 255 + 7) / 15 = 136, the same as "88".
    const unsigned full = (1u << (4 * digits.size())) - 1;
    return static_cast<std::uint8_t>((value * 255 + full / 2) / full);
}

std::optional<unsigned> number(std::string_view s) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: from_chars stops at the first other character, so "12x" is
    // refused here, as are empty text and a number too large for unsigned.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

LinearRgb to_linear(Rgb c) { return {linear(c.r), linear(c.g), linear(c.b)}; }

Rgb to_srgb(LinearRgb c) { return {encoded(c.r), encoded(c.g), encoded(c.b)}; }

double relative_luminance(Rgb c) { return to_linear(c).luminance(); }

double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb xterm_palette(std::uint8_t index) {
    static constexpr Rgb kNamed[16] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
        {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    if (index < 16) return kNamed[index];
    if (index >= 232) {
        // The grey ramp runs from 8 at index 232 to 238 at index 255, so it holds neither pure
        // black nor pure white.
        const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {v, v, v};
    }
    const int i = index - 16;
    // Indexes 16 to 231 form a 6x6x6 cube with levels 0, 95, 135, 175, 215 and 255. Index 208
    // gives i = 192, digits 5, 2, 0 and so the colour 255, 135, 0.
    const auto level = [](int n) { return static_cast<std::uint8_t>(n == 0 ? 0 : 55 + 40 * n); };
    return {level(i / 36), level(i / 6 % 6), level(i % 6)};
}

std::optional<Rgb> parse_rgb_color(std::string_view text) {
    constexpr std::string_view kPrefix = "rgb:";
    if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    const auto slash1 = text.find('/');
    if (slash1 == std::string_view::npos) return std::nullopt;
    const auto slash2 = text.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos) return std::nullopt;
    const auto r = channel(text.substr(0, slash1));
    const auto g = channel(text.substr(slash1 + 1, slash2 - slash1 - 1));
    // Blue takes everything after the second slash, so a third slash fails as a hex digit and the
    // text is refused.
    const auto b = channel(text.substr(slash2 + 1));
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

// Accepts "10;colour" for the foreground, "11;colour" for the background and "4;index;colour" for
// a palette entry. Anything else returns false and leaves the stored colours as they were.
bool TerminalColors::read_reply(std::string_view body) {
    const auto semi = body.find(';');
    if (semi == std::string_view::npos) return false;
    const auto code = number(body.substr(0, semi));
    body.remove_prefix(semi + 1);
    if (!code) return false;
    if (*code == 10 || *code == 11) {
        const auto value = parse_rgb_color(body);
        if (!value) return false;
        (*code == 10 ? foreground : background) = *value;
        return true;
    }
    if (*code != 4) return false;
    const auto semi2 = body.find(';');
    if (semi2 == std::string_view::npos) return false;
    const auto index = number(body.substr(0, semi2));
    const auto value = parse_rgb_color(body.substr(semi2 + 1));
    // The index is checked before it is used as a subscript.
    if (!index || *index > 255 || !value) return false;
    palette[*index] = *value;
    return true;
}

std::string color_queries(std::span<const std::uint8_t> palette_entries, bool through_screen) {
    std::vector<std::string> questions = {"\x1b]11;?", "\x1b]10;?"};
    for (const std::uint8_t entry : palette_entries)
        questions.push_back("\x1b]4;" + std::to_string(entry) + ";?");
    std::string out;
    for (const std::string& q : questions) {
        // Inside screen's pass-through an ST would end the wrapper: BEL ends the question.
        if (through_screen) out += "\x1bP" + q + "\a\x1b\\";
        else out += q + "\x1b\\";
    }
    // Screen would answer this one itself, before the outer terminal's colours are back.
    out += through_screen ? "\x1bP\x1b[c\x1b\\" : "\x1b[c";
    return out;
}

std::optional<Colorfgbg> parse_colorfgbg(std::string_view value) {
    // The background is the last field and the foreground the first, so "15;default;0" gives 15 on
    // 0. A foreground that is not a number is left unset, while a bad background refuses the whole
    // value.
    const auto semi = value.rfind(';');
    if (semi == std::string_view::npos) return std::nullopt;
    const auto bg = number(value.substr(semi + 1));
    if (!bg || *bg > 255) return std::nullopt;
    Colorfgbg out;
    out.bg = static_cast<std::uint8_t>(*bg);
    const auto fg = number(value.substr(0, value.find(';')));
    if (fg && *fg <= 255) out.fg = static_cast<std::uint8_t>(*fg);
    return out;
}

}  // namespace moverdeck::term
