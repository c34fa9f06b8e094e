// Whole screens on the backgrounds people use, read back through a terminal emulator: every
// glyph must stand out from what it is drawn on, and dark or unknown backgrounds must get
// exactly the bytes they always got.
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
            for (const std::uint8_t i : kPaletteEntries) c.palette[i] = palette[i];
        return c;
    }
    term::RenderOptions options() const {
        const auto colors = answers();
        term::RenderOptions o;
        o.colors = adapted_colors(colors, judge_background(colors, std::nullopt));
        return o;
    }
    Rgb resolve(const moverdeck::test::Color& c, Rgb default_value) const {
        switch (c.kind) {
            case moverdeck::test::Color::Kind::Default: return default_value;
            case moverdeck::test::Color::Kind::Indexed:
                return c.index < 16 ? palette[c.index] : term::xterm_palette(c.index);
            case moverdeck::test::Color::Kind::Rgb: return {c.r, c.g, c.b};
        }
        return default_value;
    }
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

class OnEveryBackground : public ::testing::TestWithParam<Profile> {};

TEST_P(OnEveryBackground, EveryGlyphStandsOutFromWhatItIsDrawnOn) {
    const Profile& p = GetParam();
    const auto options = p.options();
    for (const Scene& scene : kScenes) {
        moverdeck::test::ScreenModel screen(36, 120);
        screen.feed(frame_bytes(scene, options));
        int glyphs = 0;
        std::string faint;
        for (int r = 0; r < screen.rows(); ++r)
            for (int c = 0; c < screen.cols(); ++c) {
                const auto cell = screen.cell(r, c);
                if (cell.text.empty() || cell.text == " ") continue;
                ++glyphs;
                const Rgb fg = p.resolve(cell.fg, p.fg), bg = p.resolve(cell.bg, p.bg);
                const double ratio = term::contrast_ratio(fg, bg);
                if (ratio < kMinContrast && faint.size() < 600)
                    faint += fmt::format("  {},{} \"{}\" {:.2f}:1 ({},{},{} on {},{},{})\n", r, c,
                                         cell.text, ratio, fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
            }
        EXPECT_GT(glyphs, 500) << scene.name;
        EXPECT_TRUE(faint.empty()) << p.name << ", " << scene.name << ":\n" << faint << screen.dump();
    }
}

// Only colour values may change: the same text, the same modifiers, and a colour exactly
// where the screen's own colours put one.
TEST_P(OnEveryBackground, OnlyColourValuesChange) {
    const Profile& p = GetParam();
    for (const Scene& scene : kScenes) {
        moverdeck::test::ScreenModel own(36, 120), adapted(36, 120);
        own.feed(frame_bytes(scene, {}));
        adapted.feed(frame_bytes(scene, p.options()));
        for (int r = 0; r < own.rows(); ++r)
            for (int c = 0; c < own.cols(); ++c) {
                const auto a = own.cell(r, c), b = adapted.cell(r, c);
                using K = moverdeck::test::Color::Kind;
                ASSERT_TRUE(a.text == b.text && a.bold == b.bold && a.underline == b.underline &&
                            (a.fg.kind == K::Default) == (b.fg.kind == K::Default) &&
                            (a.bg.kind == K::Default) == (b.bg.kind == K::Default))
                    << p.name << ", " << scene.name << ", cell " << r << "," << c << ": "
                    << ::testing::PrintToString(a) << " became " << ::testing::PrintToString(b);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, OnEveryBackground,
                         ::testing::Values(kWhite, kSolarizedLight, kBlack, kSolarizedDark),
                         [](const auto& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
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
        for (const std::uint8_t i : kPaletteEntries) {
            const term::Color drawn = map.fg(term::Color::indexed(i));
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

TEST(ScreenColors, BackgroundFromTheReplyElseFromColorfgbg) {
    term::TerminalColors none;
    EXPECT_FALSE(judge_background(none, std::nullopt));
    const struct {
        std::uint8_t entry;
        bool light;
    } fgbg[] = {{0, false}, {7, true}, {8, false}, {9, true}, {14, true}, {15, true}, {4, false}};
    for (const auto& c : fgbg) {
        const auto b = judge_background(none, c.entry);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->light, c.light) << int(c.entry);
        EXPECT_EQ(b->value, term::xterm_palette(c.entry));
    }
    // A reply outweighs COLORFGBG, and its luminance decides.
    term::TerminalColors told;
    told.background = Rgb{40, 40, 40};
    EXPECT_FALSE(judge_background(told, 15)->light);
    told.background = Rgb{190, 190, 190};
    EXPECT_TRUE(judge_background(told, 0)->light);
}

}  // namespace
}  // namespace moverdeck::ui
