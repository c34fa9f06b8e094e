#include "moverdeck/ui/screen_colors.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace moverdeck::ui {
namespace {

using term::Rgb;

// Channels in linear light, where relative luminance is a weighted sum: scaling all three
// scales the luminance and keeps the hue, and so does mixing with white.
struct Linear {
    double r, g, b;
    double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

double to_linear(std::uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Linear to_linear(Rgb c) { return {to_linear(c.r), to_linear(c.g), to_linear(c.b)}; }

std::uint8_t to_srgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(s * 255));
}

Rgb to_srgb(Linear c) { return {to_srgb(c.r), to_srgb(c.g), to_srgb(c.b)}; }

double worst_contrast(Rgb c, const std::vector<Rgb>& surfaces) {
    double worst = 21;
    for (const Rgb& s : surfaces) worst = std::min(worst, term::contrast_ratio(c, s));
    return worst;
}

// `c` with its luminance moved to `target`: darker by scaling, lighter by scaling until a
// channel is full and then mixing with white.
Linear with_luminance(Linear c, double target) {
    const double l = c.luminance();
    if (target <= l) {
        const double k = l > 0 ? target / l : 0;
        return {c.r * k, c.g * k, c.b * k};
    }
    const double top = std::max({c.r, c.g, c.b});
    if (top > 0) {
        const double k = std::min(target / l, 1 / top);
        c = {c.r * k, c.g * k, c.b * k};
    }
    const double t = (target - c.luminance()) / (1 - c.luminance());
    return {c.r + t * (1 - c.r), c.g + t * (1 - c.g), c.b + t * (1 - c.b)};
}

// The colour of `c`'s hue nearest to it in luminance that reaches `ratio` against every
// surface, darker on a light background and lighter on a dark one; the other way when that
// cannot reach it, and black or white, whichever does better, when neither can.
Rgb readable(Rgb c, const std::vector<Rgb>& surfaces, double ratio, bool light) {
    double darkest = 1, lightest = 0;
    for (const Rgb& s : surfaces) {
        darkest = std::min(darkest, term::relative_luminance(s));
        lightest = std::max(lightest, term::relative_luminance(s));
    }
    const double dark_target = (darkest + 0.05) / ratio - 0.05;    // at most this luminance
    const double light_target = ratio * (lightest + 0.05) - 0.05;  // at least this one
    const Linear lin = to_linear(c);
    const auto try_direction = [&](bool darker) -> std::optional<Rgb> {
        const double target = darker ? dark_target : light_target;
        if (darker ? target < 0 : target > 1) return std::nullopt;
        double l = target;
        // Rounding to 8 bits can land a hair on the wrong side: step on until it holds.
        for (int step = 0; step < 64; ++step) {
            const Rgb out = to_srgb(with_luminance(lin, l));
            if (worst_contrast(out, surfaces) >= ratio) return out;
            l = darker ? l * 0.98 : std::min(1.0, l + (1 - l) * 0.02 + 1e-4);
        }
        return std::nullopt;
    };
    if (auto first = try_direction(light)) return *first;
    if (auto second = try_direction(!light)) return *second;
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    return worst_contrast(black, surfaces) >= worst_contrast(white, surfaces) ? black : white;
}

// The light counterpart of the stripe: the background darkened by as much as the stripe
// lightens black, in the background's own hue; never so far that the terminal's own text
// colour falls below the minimum on it.
Rgb light_stripe(Rgb background, std::optional<Rgb> foreground) {
    const Rgb dark_stripe{kStripe.r, kStripe.g, kStripe.b};
    const double step = term::contrast_ratio(dark_stripe, Rgb{0, 0, 0});
    const double lb = term::relative_luminance(background);
    double target = (lb + 0.05) / step - 0.05;
    if (foreground) {
        const double lf = term::relative_luminance(*foreground);
        if (lf < lb) target = std::clamp(kMinContrast * (lf + 0.05) - 0.05, target, lb);
    }
    return to_srgb(with_luminance(to_linear(background), target));
}

term::Color rgb(Rgb c) { return term::Color::rgb(c.r, c.g, c.b); }

}  // namespace

std::optional<Background> judge_background(const term::TerminalColors& colors,
                                           std::optional<std::uint8_t> colorfgbg_bg) {
    if (colors.background)
        return Background{*colors.background, term::relative_luminance(*colors.background) > 0.5};
    if (!colorfgbg_bg) return std::nullopt;
    const std::uint8_t i = *colorfgbg_bg;
    return Background{colors.palette_value(i), i == 7 || i == 15 || (i >= 9 && i <= 14)};
}

term::ColorMap adapted_colors(const term::TerminalColors& colors,
                              std::optional<Background> background) {
    term::ColorMap map;
    if (!background) return map;
    const Rgb bg = background->value;
    Rgb stripe{kStripe.r, kStripe.g, kStripe.b};
    if (background->light) {
        stripe = light_stripe(bg, colors.foreground);
        map.swap_bg(kStripe, rgb(stripe));
    }
    const std::vector<Rgb> surfaces{bg, stripe};

    // White stands out on a dark screen; on a light one its counterpart is the darkest text
    // the terminal has, in 24-bit so no terminal brightens it for being bold.
    if (background->light) {
        const Rgb black = colors.palette_value(0);
        map.swap_fg(term::colors::white,
                    rgb(worst_contrast(black, surfaces) >= kReplacedContrast ? black : Rgb{0, 0, 0}));
    }
    for (const term::Color c : {term::colors::red, term::colors::green, term::colors::yellow,
                                term::colors::cyan, term::colors::dark_gray, term::colors::white}) {
        if (background->light && c == term::colors::white) continue;
        const Rgb value = colors.palette_value(c.index);
        if (worst_contrast(value, surfaces) >= kMinContrast) continue;
        map.swap_fg(c, rgb(readable(value, surfaces, kReplacedContrast, background->light)));
    }
    return map;
}

}  // namespace moverdeck::ui
