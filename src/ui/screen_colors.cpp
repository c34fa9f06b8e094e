#include "moverdeck/ui/screen_colors.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace moverdeck::ui {
namespace {

using term::Color;
using term::LinearRgb;
using term::Rgb;

// Where black text and white text read equally well: on a lighter background black reads
// better.
const double kEvenLuminance = std::sqrt(1.05 * 0.05) - 0.05;

double worst_contrast(Rgb c, const std::vector<Rgb>& surfaces) {
    double worst = 21;
    for (const Rgb& s : surfaces) worst = std::min(worst, term::contrast_ratio(c, s));
    return worst;
}

// `c` with its luminance moved to `target`: darker by scaling, lighter by scaling until a
// channel is full and then mixing with white.
LinearRgb with_luminance(LinearRgb c, double target) {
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
    const LinearRgb lin = term::to_linear(c);
    const auto try_direction = [&](bool darker) -> std::optional<Rgb> {
        const double target = darker ? dark_target : light_target;
        if (darker ? target < 0 : target > 1) return std::nullopt;
        double l = target;
        // Rounding to 8 bits can land a hair on the wrong side: step on until it holds.
        for (int step = 0; step < 64; ++step) {
            const Rgb out = term::to_srgb(with_luminance(lin, l));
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
    return term::to_srgb(with_luminance(term::to_linear(background), target));
}

Color rgb(Rgb c) { return Color::rgb(c.r, c.g, c.b); }

// Distance as the eye judges it, in the Oklab space: the nearest palette entry keeps the hue
// where one of that hue is readable.
struct Lab {
    double l, a, b;
};

Lab oklab(Rgb c) {
    const LinearRgb x = term::to_linear(c);
    const double l = std::cbrt(0.4122214708 * x.r + 0.5363325363 * x.g + 0.0514459929 * x.b);
    const double m = std::cbrt(0.2119034982 * x.r + 0.6806995451 * x.g + 0.1073969566 * x.b);
    const double s = std::cbrt(0.0883024619 * x.r + 0.2817188376 * x.g + 0.6299787005 * x.b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double distance(Rgb x, Rgb y) {
    const Lab p = oklab(x), q = oklab(y);
    return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}

// The terminal as the choice of colours sees it.
struct Screen {
    const term::TerminalColors& colors;
    Rgb background;
    Rgb text;  // the terminal's own text colour
    bool light;

    Rgb value(Color c, bool as_text) const {
        switch (c.kind) {
            case Color::Kind::Default: return as_text ? text : background;
            case Color::Kind::Indexed: return colors.palette_value(c.index);
            case Color::Kind::Rgb: return {c.r, c.g, c.b};
        }
        return text;
    }
    // What a glyph in `c` may look like: as written, and, when bold and one of entries 0-7,
    // as the bright entry some terminals draw bold text in.
    std::vector<Rgb> readings(Color c, bool bold) const {
        std::vector<Rgb> out{value(c, true)};
        if (bold && c.kind == Color::Kind::Indexed && c.index < 8)
            out.push_back(colors.palette_value(static_cast<std::uint8_t>(c.index + 8)));
        return out;
    }
    double worst(Color c, bool bold, const std::vector<Rgb>& surfaces) const {
        double w = 21;
        for (const Rgb& r : readings(c, bold)) w = std::min(w, worst_contrast(r, surfaces));
        return w;
    }
};

std::vector<const Ink*> inks_on(Color surface) {
    std::vector<const Ink*> out;
    for (const Ink& ink : kInks)
        if (ink.on == surface) out.push_back(&ink);
    return out;
}

// The screen's own colours, made readable on the background with 24-bit colour at hand.
term::ColorMap designed(const Screen& screen) {
    term::ColorMap map;
    const Rgb bg = screen.background;
    Rgb stripe{kStripe.r, kStripe.g, kStripe.b};
    if (screen.light) {
        stripe = light_stripe(bg, screen.colors.foreground);
        map.swap_bg(kStripe, rgb(stripe));
    }
    const std::vector<Rgb> surfaces{bg, stripe};
    for (const Ink& ink : kInks) {
        const std::vector<Rgb> on =
            ink.on == Color::reset() ? surfaces : std::vector<Rgb>{screen.value(ink.on, false)};
        // White stands out on a dark screen; on a light one its counterpart is the darkest
        // text the terminal has, in 24-bit so no terminal brightens it for being bold.
        if (screen.light && ink.color == colors::white) {
            const Rgb black = screen.colors.palette_value(0);
            map.swap_fg(ink.color, rgb(worst_contrast(black, on) >= kReplacedContrast ? black : Rgb{0, 0, 0}));
            continue;
        }
        if (screen.worst(ink.color, ink.bold, on) >= kMinContrast) continue;
        map.swap_fg(ink.color, rgb(readable(screen.value(ink.color, true), on, kReplacedContrast, screen.light)));
    }
    return map;
}

// Fewer colours than 24-bit: each colour becomes an entry the terminal has. An entry of the
// palette stays where it reads well; anything else becomes the nearest entry that does.
class Reduction {
public:
    Reduction(const Screen& screen, const term::ColorMap& design, term::ColorDepth depth)
        : screen_(screen), design_(design) {
        // Of the 256, only the cube and the grey ramp have values every terminal agrees on.
        const int first = depth == term::ColorDepth::Palette16 ? 0 : 16;
        const int last = depth == term::ColorDepth::Palette16 ? 15 : 255;
        for (int i = first; i <= last; ++i) candidates_.push_back(Color::indexed(static_cast<std::uint8_t>(i)));
        max_index_ = static_cast<std::uint8_t>(last);
    }

    term::ColorMap map() {
        term::ColorMap out;
        const Rgb bg = screen_.background;
        const Rgb intended = screen_.value(design_.bg(kStripe), false);
        // The text colours as they would be without a stripe; then the stripe: the nearest
        // entry told from the background on which those same colours, and the terminal's own
        // text, still read well. None, the rows unstriped, when no entry is: a stripe must not
        // cost a colour its hue (with sixteen colours on black, red would have to turn pink).
        const std::vector<Color> text = *text_colors({bg}, true);
        std::optional<Color> stripe;
        for (const Color s : by_distance(intended)) {
            const Rgb sv = screen_.value(s, false);
            if (term::contrast_ratio(sv, bg) < kStripeStep) continue;
            if (term::contrast_ratio(screen_.text, sv) < kMinContrast) continue;
            if (text_colors({bg, sv}, false) == text) {
                stripe = s;
                break;
            }
        }
        swap_bg(out, kStripe, stripe ? *stripe : Color::reset());
        const auto on_screen = inks_on(Color::reset());
        for (std::size_t i = 0; i < on_screen.size(); ++i) swap_fg(out, on_screen[i]->color, text[i]);
        add_labels(out);
        return out;
    }

private:
    bool fits(Color c) const { return c.kind != Color::Kind::Rgb && (c.kind == Color::Kind::Default || c.index <= max_index_); }

    std::vector<Color> by_distance(Rgb target) const {
        std::vector<std::pair<double, Color>> ranked;
        for (const Color c : candidates_) ranked.emplace_back(distance(screen_.value(c, true), target), c);
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Color> out;
        for (const auto& [d, c] : ranked) out.push_back(c);
        return out;
    }

    // The colour of `ink` on `surfaces`: as designed where it fits and reads well, else the
    // nearest that reads well; with `best_effort`, the most readable when none does.
    std::optional<Color> pick(Color designed, bool bold, const std::vector<Rgb>& surfaces, bool best_effort) const {
        if (fits(designed) && screen_.worst(designed, bold, surfaces) >= kMinContrast) return designed;
        std::optional<Color> best;
        double best_ratio = 0;
        for (const Color c : by_distance(screen_.value(designed, true))) {
            const double w = screen_.worst(c, bold, surfaces);
            if (w >= kMinContrast) return c;
            if (w > best_ratio) best_ratio = w, best = c;
        }
        return best_effort ? best : std::nullopt;
    }

    std::optional<std::vector<Color>> text_colors(const std::vector<Rgb>& surfaces, bool best_effort) const {
        std::vector<Color> out;
        for (const Ink* ink : inks_on(Color::reset())) {
            const auto c = pick(design_.fg(ink->color), ink->bold, surfaces, best_effort);
            if (!c) return std::nullopt;
            out.push_back(*c);
        }
        return out;
    }

    // Labels: text on a colour of its own. Where no entry reads well on that colour, its
    // bright counterpart is tried in its place.
    void add_labels(term::ColorMap& out) const {
        std::vector<Color> done;
        for (const Ink& first : kInks) {
            if (first.on == Color::reset() || std::find(done.begin(), done.end(), first.color) != done.end()) continue;
            done.push_back(first.color);
            std::vector<Color> surfaces;
            for (const Ink& ink : kInks)
                if (ink.color == first.color && ink.on != Color::reset()) surfaces.push_back(design_.bg(ink.on));
            const Color designed = design_.fg(first.color);
            const auto reads_on = [&](Color c, Color surface) {
                return fits(surface) &&
                       screen_.worst(c, first.bold, {screen_.value(surface, false)}) >= kMinContrast;
            };
            std::optional<std::pair<Color, std::vector<Color>>> chosen;
            if (fits(designed) &&
                std::all_of(surfaces.begin(), surfaces.end(), [&](Color s) { return reads_on(designed, s); }))
                chosen = {designed, surfaces};
            for (const Color c : by_distance(screen_.value(designed, true))) {
                if (chosen) break;
                std::vector<Color> under;
                for (const Color s : surfaces) {
                    if (reads_on(c, s)) under.push_back(s);
                    else if (reads_on(c, bright(s))) under.push_back(bright(s));
                    else break;
                }
                if (under.size() == surfaces.size()) chosen = {c, under};
            }
            if (!chosen) chosen = {*pick(designed, first.bold, {screen_.value(surfaces.front(), false)}, true), surfaces};
            swap_fg(out, first.color, chosen->first);
            for (std::size_t i = 0; i < surfaces.size(); ++i) swap_bg(out, surfaces[i], chosen->second[i]);
        }
    }

    static void swap_fg(term::ColorMap& map, Color from, Color to) {
        if (from != to) map.swap_fg(from, to);
    }
    static void swap_bg(term::ColorMap& map, Color from, Color to) {
        if (from != to) map.swap_bg(from, to);
    }

    static Color bright(Color c) {
        return c.kind == Color::Kind::Indexed && c.index < 8 ? Color::indexed(static_cast<std::uint8_t>(c.index + 8)) : c;
    }

    const Screen& screen_;
    const term::ColorMap& design_;
    std::vector<Color> candidates_;
    std::uint8_t max_index_ = 255;
};

}  // namespace

std::vector<std::uint8_t> asked_palette_entries() {
    std::vector<std::uint8_t> out;
    for (std::uint8_t i = 0; i < 16; ++i) out.push_back(i);
    return out;
}

std::optional<Background> judge_background(const term::TerminalColors& colors,
                                           std::optional<term::Colorfgbg> colorfgbg) {
    std::optional<Rgb> bg = colors.background, fg = colors.foreground;
    if (!bg) {
        if (!colorfgbg) return std::nullopt;
        bg = colors.palette_value(colorfgbg->bg);
        fg = colorfgbg->fg ? std::optional<Rgb>(colors.palette_value(*colorfgbg->fg)) : std::nullopt;
    }
    const double lb = term::relative_luminance(*bg);
    const bool light = fg ? term::relative_luminance(*fg) < lb : lb > kEvenLuminance;
    return Background{*bg, light};
}

term::ColorMap adapted_colors(const term::TerminalColors& colors,
                              std::optional<Background> background, term::ColorDepth depth) {
    if (!background && depth == term::ColorDepth::Direct) return {};
    // Unknown: the screen's own assumption, a dark background.
    const bool light = background && background->light;
    const Rgb bg = background ? background->value : Rgb{0, 0, 0};
    const Rgb text = colors.foreground ? *colors.foreground
                                       : light ? colors.palette_value(0) : colors.palette_value(7);
    const Screen screen{colors, bg, text, light};
    const term::ColorMap design = background ? designed(screen) : term::ColorMap{};
    if (depth == term::ColorDepth::Direct) return design;
    return Reduction(screen, design, depth).map();
}

}  // namespace moverdeck::ui
