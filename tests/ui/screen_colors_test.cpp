// Whole screens on the backgrounds people use, read back through a terminal emulator: every
// glyph must stand out from what it is drawn on, with 24-bit, 256 or 16 colours and where bold
// text is drawn bright, and dark or unknown backgrounds must get exactly the bytes they always
// got.
#include "moverdeck/ui/screen_colors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "moverdeck/state/app.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/test/screen_model.hpp"
#include "moverdeck/ui/frame.hpp"
#include "ui_test_rows.hpp"

namespace moverdeck::ui {
namespace {

using term::Rgb;
using Palette = std::array<Rgb, 16>;

Palette xterm() {
    Palette p;
    for (int i = 0; i < 16; ++i) p[i] = term::xterm_palette(static_cast<std::uint8_t>(i));
    return p;
}

// base02 red green yellow blue magenta cyan base2, base03 orange base01 base00 base0 violet
// base1 base3: the same sixteen in the light and the dark variant.
const Palette kSolarized = {{{7, 54, 66},     {220, 50, 47},   {133, 153, 0},   {181, 137, 0},
                             {38, 139, 210},  {211, 54, 130},  {42, 161, 152},  {238, 232, 213},
                             {0, 43, 54},     {203, 75, 22},   {88, 110, 117},  {101, 123, 131},
                             {131, 148, 150}, {108, 113, 196}, {147, 161, 161}, {253, 246, 227}}};

// A terminal as a person has set it up, and what it answers when asked.
struct Profile {
    const char* name;
    Rgb fg, bg;
    Palette palette;
    bool tells_background = true;
    bool tells_palette = true;

    term::TerminalColors answers() const {
        term::TerminalColors c;
        if (!tells_background) return c;
        c.background = bg;
        c.foreground = fg;
        if (tells_palette)
            for (const std::uint8_t i : asked_palette_entries()) c.palette[i] = palette[i];
        return c;
    }
    term::RenderOptions options(term::ColorDepth depth = term::ColorDepth::Direct) const {
        const auto colors = answers();
        term::RenderOptions o;
        o.colors = adapted_colors(colors, judge_background(colors, std::nullopt), depth);
        return o;
    }
    // What the terminal shows for a cell's colour; with `bold_bright`, bold text of entries
    // 0-7 in entries 8-15, as xterm's boldColors, Konsole and others draw it.
    Rgb resolve(const moverdeck::test::Color& c, Rgb default_value, bool bright = false) const {
        switch (c.kind) {
            case moverdeck::test::Color::Kind::Default: return default_value;
            case moverdeck::test::Color::Kind::Indexed:
                if (bright && c.index < 8) return palette[c.index + 8];
                return c.index < 16 ? palette[c.index] : term::xterm_palette(c.index);
            case moverdeck::test::Color::Kind::Rgb: return {c.r, c.g, c.b};
        }
        return default_value;
    }
    bool light() const { return term::relative_luminance(bg) > term::relative_luminance(fg); }
};

const Profile kWhite{"xterm default, black on white", {0, 0, 0}, {255, 255, 255}, xterm(), true, false};
const Profile kSolarizedLight{"Solarized Light", {101, 123, 131}, {253, 246, 227}, kSolarized};
const Profile kBlack{"xterm, white on black", {255, 255, 255}, {0, 0, 0}, xterm(), true, false};
const Profile kSolarizedDark{"Solarized Dark", {131, 148, 150}, {0, 43, 54}, kSolarized};

// A session with every kind of cell the screen draws: rises, falls, a change of exactly 0,
// missing values, high relative volume, breakers and after-hours rows.
void fill(state::SharedApp& shared) {
    auto app = shared.lock();
    for (int i = 0; i < 30; ++i) {
        auto r = test::row(fmt::format("S{:02}", i), 0.5 + 7 * i, std::nullopt, "Energy",
                           2.5e6 * (i + 1), static_cast<std::uint32_t>(i % 3));
        if (i % 5 != 4) r.chg = (i % 5) - 2.0;  // -2, -1, 0, +1; every fifth has none
        if (i % 4 != 3) r.rvol = 0.8 * (i % 4);
        if (i % 3 != 2) r.gap = (i % 3) - 1.0;
        r.vol = 1000 * (i + 1);
        r.hod = r.last + 1;
        r.vpm = 50 * i;
        r.sector = i % 2 ? "Technology" : "Energy";
        state::derive_row_keys(r);
        app->symbols[r.sym] = r;
    }
    for (int i = 0; i < 12; ++i) {
        state::AhRow r;
        r.sym = fmt::format("A{:02}", i);
        r.last = 10 + i;
        r.prev = 10;
        r.chg = i % 3 - 1.0;
        r.vol = 1000 * i;
        r.dvol = 5e5 * i;
        app->ah_rows.push_back(r);
    }
    app->connected = true;
}

struct Scene {
    const char* name;
    std::function<void(state::App&)> set;
};

const Scene kScenes[] = {
    {"tab 1", [](state::App& a) { a.active_tab = 0; }},
    {"tab 3", [](state::App& a) { a.active_tab = 2; }},
    {"tab 8", [](state::App& a) { a.active_tab = 7; }},
    {"tab 9", [](state::App& a) { a.active_tab = 8; }},
    {"search mode", [](state::App& a) {
         a.active_tab = 7;
         a.search_mode = true;
         a.search_query = "S1";
     }},
    {"filter kept", [](state::App& a) { a.search_query = "S2"; }},
    {"disconnected", [](state::App& a) { a.connected = false; }},
};

std::string frame_bytes(const Scene& scene, const term::RenderOptions& options) {
    state::SharedApp shared{50};
    fill(shared);
    scene.set(*shared.lock());
    term::Buffer buf(120, 36);
    draw_frame(buf, shared);
    std::string bytes;
    term::write_full(buf, bytes, options);
    return bytes;
}

// A profile as the client finds it: its colours, how many it can show, and whether it draws
// bold text bright.
struct Terminal {
    Profile profile;
    term::ColorDepth depth;
    bool bold_bright;
};

const char* depth_name(term::ColorDepth d) {
    switch (d) {
        case term::ColorDepth::Direct: return "24-bit";
        case term::ColorDepth::Palette256: return "256 colours";
        case term::ColorDepth::Palette16: return "16 colours";
    }
    return "";
}

std::string describe(const Terminal& s) {
    return fmt::format("{}, {}{}", s.profile.name, depth_name(s.depth), s.bold_bright ? ", bold as bright" : "");
}

// Whether the terminal has the colour: 24-bit only with Direct, entries 16-255 not with 16.
bool shown_as_written(const moverdeck::test::Color& c, term::ColorDepth depth) {
    using K = moverdeck::test::Color::Kind;
    if (c.kind == K::Rgb) return depth == term::ColorDepth::Direct;
    return c.kind != K::Indexed || c.index < 16 || depth != term::ColorDepth::Palette16;
}

constexpr int kFirstTableRow = 10;

class OnEveryBackground : public ::testing::TestWithParam<Terminal> {};

TEST_P(OnEveryBackground, EveryGlyphStandsOutFromWhatItIsDrawnOn) {
    const Terminal& setup = GetParam();
    const Profile& p = setup.profile;
    const auto options = p.options(setup.depth);
    for (const Scene& scene : kScenes) {
        moverdeck::test::ScreenModel screen(36, 120);
        screen.feed(frame_bytes(scene, options));
        int glyphs = 0, striped = 0;
        std::string faint;
        for (int r = 0; r < screen.rows(); ++r)
            for (int c = 0; c < screen.cols(); ++c) {
                const auto cell = screen.cell(r, c);
                ASSERT_TRUE(shown_as_written(cell.fg, setup.depth) && shown_as_written(cell.bg, setup.depth))
                    << describe(setup) << ", " << scene.name << ", cell " << r << "," << c << ": "
                    << ::testing::PrintToString(cell);
                const Rgb bg = p.resolve(cell.bg, p.bg);
                // Below the tab bar only the stripe has a background of its own.
                if (r >= kFirstTableRow && cell.bg.kind != moverdeck::test::Color::Kind::Default) {
                    ++striped;
                    EXPECT_GE(term::contrast_ratio(bg, p.bg), kStripeStep)
                        << describe(setup) << ", " << scene.name << ", cell " << r << "," << c;
                }
                if (cell.text.empty() || cell.text == " ") continue;
                ++glyphs;
                for (const bool bright : {false, setup.bold_bright && cell.bold}) {
                    const Rgb fg = p.resolve(cell.fg, p.fg, bright);
                    const double ratio = term::contrast_ratio(fg, bg);
                    if (ratio < kMinContrast && faint.size() < 600)
                        faint += fmt::format("  {},{} \"{}\"{} {:.2f}:1 ({},{},{} on {},{},{})\n", r, c,
                                             cell.text, bright ? " drawn bright" : "", ratio, fg.r,
                                             fg.g, fg.b, bg.r, bg.g, bg.b);
                }
            }
        EXPECT_GT(glyphs, 500) << scene.name;
        // The stripe stays wherever the palette has an entry for it: 16 colours on a dark
        // background have none between black and the darkest text colour.
        if (setup.depth != term::ColorDepth::Palette16 || p.light()) {
            EXPECT_GT(striped, 500) << describe(setup) << ", " << scene.name;
        }
        EXPECT_TRUE(faint.empty()) << describe(setup) << ", " << scene.name << ":\n" << faint << screen.dump();
    }
}

// Only colour values may change: the same text, the same modifiers, and a colour exactly
// where the screen's own colours put one.
TEST_P(OnEveryBackground, OnlyColourValuesChange) {
    const Terminal& setup = GetParam();
    const Profile& p = setup.profile;
    const bool stripe_kept = setup.depth != term::ColorDepth::Palette16 || p.light();
    for (const Scene& scene : kScenes) {
        moverdeck::test::ScreenModel own(36, 120), adapted(36, 120);
        own.feed(frame_bytes(scene, {}));
        adapted.feed(frame_bytes(scene, p.options(setup.depth)));
        for (int r = 0; r < own.rows(); ++r)
            for (int c = 0; c < own.cols(); ++c) {
                const auto a = own.cell(r, c), b = adapted.cell(r, c);
                using K = moverdeck::test::Color::Kind;
                const bool unstriped = !stripe_kept && a.bg.kind == K::Rgb;
                ASSERT_TRUE(a.text == b.text && a.bold == b.bold && a.underline == b.underline &&
                            (a.fg.kind == K::Default) == (b.fg.kind == K::Default) &&
                            (unstriped || (a.bg.kind == K::Default) == (b.bg.kind == K::Default)))
                    << describe(setup) << ", " << scene.name << ", cell " << r << "," << c << ": "
                    << ::testing::PrintToString(a) << " became " << ::testing::PrintToString(b);
            }
    }
}

std::vector<Terminal> every_setup() {
    std::vector<Terminal> out;
    for (const Profile& p : {kWhite, kSolarizedLight, kBlack, kSolarizedDark})
        for (const auto depth : {term::ColorDepth::Direct, term::ColorDepth::Palette256, term::ColorDepth::Palette16})
            for (const bool bright : {false, true}) out.push_back({p, depth, bright});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, OnEveryBackground, ::testing::ValuesIn(every_setup()),
                         [](const auto& info) {
                             std::string n;
                             for (const char c : describe(info.param))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// Where the screen's own colours already read well, or nobody can tell the background, the
// terminal gets the very bytes it always got.
TEST(ScreenColors, DarkOrUnknownBackgroundsGetTheSameBytes) {
    const Profile silent{"says nothing", {255, 255, 255}, {0, 0, 0}, xterm(), false, false};
    const Profile dark_palette_told{"xterm on black, palette told", {229, 229, 229}, {0, 0, 0},
                                    xterm(), true, true};
    for (const Profile& p : {silent, kBlack, dark_palette_told}) {
        EXPECT_TRUE(p.options().colors.empty()) << p.name;
        for (const Scene& scene : kScenes)
            EXPECT_EQ(frame_bytes(scene, p.options()), frame_bytes(scene, {})) << p.name << ", " << scene.name;
    }
}

// Hue in degrees, from the sRGB channels.
double hue(Rgb c) {
    const double r = c.r, g = c.g, b = c.b;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    if (hi == lo) return 0;
    double h = hi == r ? std::fmod((g - b) / (hi - lo), 6.0) : hi == g ? (b - r) / (hi - lo) + 2
                                                                       : (r - g) / (hi - lo) + 4;
    h *= 60;
    return h < 0 ? h + 360 : h;
}

// A colour that had to go is replaced by the same hue, readable at 4.5:1 on both the
// background and the stripe: greens stay green, reds stay red.
TEST(ScreenColors, ReplacementsKeepTheirHueAndReachTheReplacedContrast) {
    struct Case {
        const Profile& profile;
        std::vector<std::uint8_t> replaced;
    };
    for (const Case& c : {Case{kWhite, {2, 3, 6, 15}}, Case{kSolarizedLight, {2, 3, 6, 15}},
                          Case{kSolarizedDark, {8}}}) {
        const auto colors = c.profile.answers();
        const auto background = judge_background(colors, std::nullopt);
        ASSERT_TRUE(background);
        const auto map = adapted_colors(colors, background);
        const auto stripe_color = map.bg(kStripe);
        const Rgb stripe{stripe_color.r, stripe_color.g, stripe_color.b};
        for (const Ink& ink : kInks) {
            if (ink.on != term::Color::reset()) continue;
            const std::uint8_t i = ink.color.index;
            const term::Color drawn = map.fg(ink.color);
            const bool was_replaced = drawn != term::Color::indexed(i);
            const bool to_replace = std::find(c.replaced.begin(), c.replaced.end(), i) != c.replaced.end();
            EXPECT_EQ(was_replaced, to_replace) << c.profile.name << ", entry " << int(i);
            if (!was_replaced) continue;
            const Rgb value{drawn.r, drawn.g, drawn.b};
            EXPECT_GE(term::contrast_ratio(value, c.profile.bg), kReplacedContrast) << c.profile.name << " " << int(i);
            EXPECT_GE(term::contrast_ratio(value, stripe), kReplacedContrast) << c.profile.name << " " << int(i);
            const Rgb before = c.profile.palette[i];
            if (i == 15 || i == 8) continue;  // white has no hue; Solarized's base03 nearly none
            const double shift = std::abs(hue(value) - hue(before));
            EXPECT_LT(std::min(shift, 360 - shift), 8.0) << c.profile.name << " " << int(i);
        }
    }
}

TEST(ScreenColors, LightStripeIsTheBackgroundSlightlyDarkened) {
    for (const Profile* p : {&kWhite, &kSolarizedLight}) {
        const auto colors = p->answers();
        const auto stripe = adapted_colors(colors, judge_background(colors, std::nullopt)).bg(kStripe);
        ASSERT_EQ(stripe.kind, term::Color::Kind::Rgb) << p->name;
        const Rgb s{stripe.r, stripe.g, stripe.b};
        // As far from the background as the dark stripe is from black, no further.
        EXPECT_NEAR(term::contrast_ratio(s, p->bg), term::contrast_ratio({20, 20, 28}, {0, 0, 0}), 0.03)
            << p->name;
        EXPECT_LT(term::relative_luminance(s), term::relative_luminance(p->bg)) << p->name;
    }
}

// Light or dark: by the text against the background where both are told, else by whether
// black text would read better on it than white. COLORFGBG follows the same rule with
// xterm's values for its entries.
TEST(ScreenColors, LightWhereTheTextIsDarkerThanTheBackground) {
    const struct {
        const char* name;
        std::optional<Rgb> bg, fg;
        std::optional<term::Colorfgbg> fgbg;
        std::optional<bool> light;  // none: background unknown
    } cases[] = {
        {"nothing told", {}, {}, {}, {}},
        {"white", Rgb{255, 255, 255}, Rgb{0, 0, 0}, {}, true},
        {"black", Rgb{0, 0, 0}, Rgb{229, 229, 229}, {}, false},
        {"middling grey, black text", Rgb{110, 110, 110}, Rgb{0, 0, 0}, {}, true},
        {"middling grey, white text", Rgb{110, 110, 110}, Rgb{255, 255, 255}, {}, false},
        {"light grey, text unknown", Rgb{190, 190, 190}, {}, {}, true},
        {"dark grey, text unknown", Rgb{40, 40, 40}, {}, {}, false},
        {"a reply outweighs COLORFGBG", Rgb{40, 40, 40}, Rgb{200, 200, 200}, term::Colorfgbg{0, 15}, false},
        {"COLORFGBG 0;15", {}, {}, term::Colorfgbg{0, 15}, true},
        {"COLORFGBG 15;0", {}, {}, term::Colorfgbg{15, 0}, false},
        {"COLORFGBG 0;7", {}, {}, term::Colorfgbg{0, 7}, true},
        {"COLORFGBG 15;12: bright blue is dark", {}, {}, term::Colorfgbg{15, 12}, false},
        {"COLORFGBG 0;12: black text on it", {}, {}, term::Colorfgbg{0, 12}, true},
        {"COLORFGBG 7;4", {}, {}, term::Colorfgbg{7, 4}, false},
        {"COLORFGBG default;9", {}, {}, term::Colorfgbg{std::nullopt, 9}, true},
        {"COLORFGBG default;12", {}, {}, term::Colorfgbg{std::nullopt, 12}, false},
    };
    for (const auto& c : cases) {
        term::TerminalColors told;
        told.background = c.bg;
        told.foreground = c.fg;
        const auto b = judge_background(told, c.fgbg);
        ASSERT_EQ(b.has_value(), c.light.has_value()) << c.name;
        if (!b) continue;
        EXPECT_EQ(b->light, *c.light) << c.name;
        EXPECT_EQ(b->value, c.bg ? *c.bg : term::xterm_palette(c.fgbg->bg)) << c.name;
    }
}

// GNU screen before 5 on a dark terminal: the stripe becomes the 256-colour grey nearest to
// it and nothing else changes, so the rows keep the look they have with 24-bit colour.
TEST(ScreenColors, With256ColoursADarkScreenChangesOnlyTheStripe) {
    for (const Profile& p : {kBlack, Profile{"says nothing", {255, 255, 255}, {0, 0, 0}, xterm(), false, false}}) {
        const auto options = p.options(term::ColorDepth::Palette256);
        EXPECT_EQ(options.colors.bg(kStripe), term::Color::indexed(233)) << p.name;
        for (const Scene& scene : kScenes) {
            std::string direct = frame_bytes(scene, {});
            for (std::size_t at; (at = direct.find("48;2;20;20;28")) != std::string::npos;)
                direct.replace(at, 13, "48;5;233");
            EXPECT_EQ(frame_bytes(scene, options), direct) << p.name << ", " << scene.name;
        }
    }
}

// Sixteen colours on black have no entry for a stripe that every colour reads on (red on blue
// is 1.6:1): the rows go unstriped rather than red turning pink or white.
TEST(ScreenColors, With16ColoursOnBlackTheColoursKeepTheirEntries) {
    const auto map = kBlack.options(term::ColorDepth::Palette16).colors;
    EXPECT_EQ(map.bg(kStripe), term::Color::reset());
    for (const Ink& ink : kInks) {
        if (ink.color.index < 16) {
            EXPECT_EQ(map.fg(ink.color), ink.color) << int(ink.color.index);
        }
    }
    // Palette 16 is not among the sixteen: bold black becomes black, which a terminal that
    // draws bold bright shows grey, readable on white but not on cyan: that label's cyan
    // becomes bright cyan.
    EXPECT_EQ(map.fg(colors::black), term::Color::indexed(0));
    EXPECT_EQ(map.bg(colors::white), colors::white);
    EXPECT_EQ(map.bg(colors::cyan), term::Color::indexed(14));
}

}  // namespace
}  // namespace moverdeck::ui
