// What a terminal says about its colours: the replies as terminals write them, the questions
// at start-up over a real pseudo-terminal, and the contrast arithmetic that judges them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "moverdeck/term/color_query.hpp"
#include "moverdeck/term/event_reader.hpp"
#include "moverdeck/term/terminal_colors.hpp"
#include "raw_pty_events.hpp"

namespace moverdeck::term {

// Stays in the namespace of Rgb, outside the unnamed one below, because GoogleTest finds PrintTo
// by argument-dependent lookup. The int() casts make byte-sized channels print as numbers rather
// than characters.
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each channel is scaled by its own digit count, value * 255 / (16^digits - 1), and rounded: "8"
// gives 8 * 255 / 15 = 136, and "800" gives 2048 * 255 / 4095 = 127.5, so 128. Five digits, a
// missing or empty channel, a non-hex digit or another prefix yields no colour at all rather than
// a partial one.
TEST(RgbSpec, OneToFourHexDigitsPerChannel) {
    const struct {
        const char* text;
        std::optional<Rgb> want;
    } cases[] = {
        {"rgb:ffff/ffff/ffff", Rgb{255, 255, 255}},
        {"rgb:fdfd/f6f6/e3e3", Rgb{253, 246, 227}},
        {"rgb:fd/f6/e3", Rgb{253, 246, 227}},
        {"rgb:f/0/8", Rgb{255, 0, 136}},
        {"rgb:800/000/fff", Rgb{128, 0, 255}},
        {"rgb:0000/2B2B/3636", Rgb{0, 43, 54}},
        {"rgb:1/22/333", Rgb{17, 34, 51}},  // channels may differ in length
        {"rgb:fffff/0/0", std::nullopt},
        {"rgb:ff/ff", std::nullopt},
        {"rgb:ff//ff", std::nullopt},
        {"rgb:gg/00/00", std::nullopt},
        {"rgba:ff/ff/ff/ff", std::nullopt},
        {"#ffffff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rgb_color(c.text), c.want) << c.text;
}

// read_reply takes the body of an OSC reply, without its introducer and terminator, the form in
// which the decoder hands replies out. Its result tells whether the body was a colour it keeps:
// entry 300 is past the 256-colour palette, and "11;?" is the form of the question, not of an
// answer.
TEST(TerminalColors, ReadsBackgroundForegroundAndPaletteReplies) {
    TerminalColors colors;
    EXPECT_TRUE(colors.read_reply("11;rgb:fdfd/f6f6/e3e3"));
    EXPECT_TRUE(colors.read_reply("10;rgb:65/7b/83"));
    EXPECT_TRUE(colors.read_reply("4;15;rgb:fdfd/f6f6/e3e3"));
    EXPECT_FALSE(colors.read_reply("4;300;rgb:0/0/0"));
    EXPECT_FALSE(colors.read_reply("12;rgb:0/0/0"));
    EXPECT_FALSE(colors.read_reply("11;?"));
    EXPECT_FALSE(colors.read_reply("l my title"));
    // Checked after the rejected replies, so this also shows that "11;?" left the earlier
    // background in place.
    EXPECT_EQ(colors.background, (Rgb{253, 246, 227}));
    EXPECT_EQ(colors.foreground, (Rgb{101, 123, 131}));
    EXPECT_EQ(colors.palette_value(15), (Rgb{253, 246, 227}));
    // Entries it did not report keep xterm's defaults.
    EXPECT_EQ(colors.palette_value(2), (Rgb{0, 205, 0}));
    EXPECT_EQ(colors.palette_value(8), (Rgb{127, 127, 127}));
    // Entry 196 lies in the 6x6x6 cube: 196 - 16 = 180 = 5 * 36, full red with no green or blue.
    EXPECT_EQ(colors.palette_value(196), (Rgb{255, 0, 0}));
    // Entry 244 lies on the grey ramp, which starts at 232: 8 + 10 * (244 - 232) = 128.
    EXPECT_EQ(colors.palette_value(244), (Rgb{128, 128, 128}));
}

TEST(Colorfgbg, NamesTheEntriesInEitherForm) {
    const struct {
        const char* value;
        // An empty bg means that the whole value must be refused; an empty fg beside a set bg
        // means that only the foreground is unnamed, as in "default;12".
        std::optional<std::uint8_t> fg, bg;
    } cases[] = {{"0;15", 0, 15},
                 {"15;0", 15, 0},
                 {"0;default;15", 0, 15},
                 {"7;default;0", 7, 0},
                 {"default;12", std::nullopt, 12},
                 {"default;default", std::nullopt, std::nullopt},
                 {"15", std::nullopt, std::nullopt},
                 {"0;", std::nullopt, std::nullopt},
                 {"0;256", std::nullopt, std::nullopt},
                 {"", std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const auto got = parse_colorfgbg(c.value);
        // Must be an ASSERT: it guarantees that c.bg holds a value wherever got does, which the
        // dereference below relies on.
        ASSERT_EQ(got.has_value(), c.bg.has_value()) << c.value;
        if (!got) continue;
        EXPECT_EQ(got->bg, *c.bg) << c.value;
        EXPECT_EQ(got->fg, c.fg) << c.value;
    }
}

TEST(Contrast, MatchesTheWcagFigures) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black and white
    // give 1.05 / 0.05 = 21, in either argument order.
    EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({90, 90, 90}, {90, 90, 90}), 1.0);
    // Published pairs: #777 on white is 4.48, Solarized's text on its light background 4.13.
    EXPECT_NEAR(contrast_ratio({0x77, 0x77, 0x77}, {255, 255, 255}), 4.48, 0.01);
    EXPECT_NEAR(contrast_ratio({0x65, 0x7b, 0x83}, {0xfd, 0xf6, 0xe3}), 4.13, 0.01);
    EXPECT_NEAR(relative_luminance({0xfd, 0xf6, 0xe3}), 0.924, 0.001);
}

TEST(ColorQueries, AskBackgroundForegroundEachEntryThenAttributes) {
    const std::array<std::uint8_t, 2> entries{1, 15};
    // The order matters: a terminal answers in sequence, so the reply to the attributes question,
    // asked last, marks the end of the colour replies.
    EXPECT_EQ(color_queries(entries),
              "\x1b]11;?\x1b\\\x1b]10;?\x1b\\\x1b]4;1;?\x1b\\\x1b]4;15;?\x1b\\\x1b[c");
    // Through screen: each question in a pass-through of its own, ended by BEL inside it,
    // the attributes question too, so the outer terminal's answer to it comes last.
    EXPECT_EQ(color_queries(std::span(entries).first(1), true),
              "\x1bP\x1b]11;?\a\x1b\\\x1bP\x1b]10;?\a\x1b\\\x1bP\x1b]4;1;?\a\x1b\\\x1bP\x1b[c\x1b\\");
}

// A terminal at the master side that answers the questions as it is told to.
class ColorQuery : public RawPtyEvents {
protected:
    // The tests answer for entry 2 at most, so entries 1 and 8 stand for questions that get no
    // reply.
    static constexpr std::array<std::uint8_t, 3> kEntries{1, 2, 8};

    // The thread uses master_, so it has to be joined before the base class closes that
    // descriptor. Destroying a thread that is still joinable would also terminate the program.
    void TearDown() override {
        if (terminal_.joinable()) terminal_.join();
        RawPtyEvents::TearDown();
    }

    // Once the attributes question is in, writes `answer` (nothing when empty).
    void terminal_answers(std::string answer) {
        // The answer is moved into the closure because the thread outlives this call.
        terminal_ = std::thread([this, answer = std::move(answer)] {
            std::string asked;
            char buf[256];
            // Bounds the loop so that the join in TearDown returns even if the question never
            // comes; the answer is then written all the same.
            const auto give_up = Clock::now() + 5s;
            // Searches everything gathered so far, since the question may be split between two
            // reads.
            while (asked.find("\x1b[c") == std::string::npos && Clock::now() < give_up) {
                pollfd pfd{master_, POLLIN, 0};
                // The short time-out lets the loop check its deadline again while nothing arrives.
                if (::poll(&pfd, 1, 50) <= 0) continue;
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) asked.append(buf, static_cast<std::size_t>(n));
            }
            if (!answer.empty()) [[maybe_unused]] auto w = ::write(master_, answer.data(), answer.size());
        });
    }

    Result<TerminalColors> query(std::chrono::milliseconds wait) {
        return query_terminal_colors(*events_, slave_, kEntries, wait);
    }

    std::thread terminal_;
};

TEST_F(ColorQuery, ColoursBeforeTheAttributesReplyAreTaken) {
    terminal_answers("\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b]10;rgb:0/0/0\x07\x1b]4;2;rgb:85/99/00\x1b\\"
                     "\x1b[?64;1;2c");
    const auto start = Clock::now();
    auto colors = query(5s);
    ASSERT_TRUE(colors) << colors.error().message;
    // Well under the 5 s allowed, so passing means that the query returned on the reply and not on
    // its time-out.
    EXPECT_LT(Clock::now() - start, 4s) << "the attributes reply ends the wait";
    EXPECT_EQ(colors->background, (Rgb{255, 255, 255}));
    EXPECT_EQ(colors->foreground, (Rgb{0, 0, 0}));
    EXPECT_EQ(colors->palette[2], (Rgb{133, 153, 0}));
    // Asked for but not answered: the raw palette slot stays empty, and only palette_value() fills
    // in a default.
    EXPECT_FALSE(colors->palette[1]);
}

TEST_F(ColorQuery, AttributesAloneMeanTheTerminalWillNotSay) {
    terminal_answers("\x1b[?1;2c\x1b]11;rgb:ffff/ffff/ffff\x1b\\");
    auto colors = query(5s);
    ASSERT_TRUE(colors) << colors.error().message;
    EXPECT_FALSE(colors->background) << "a colour after the attributes reply is not an answer";
    // ... and the late colour reply never becomes a key.
    auto ready = events_->poll(100ms);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready);
}

TEST_F(ColorQuery, ASilentTerminalIsWaitedForOnlyUntilTheBound) {
    terminal_answers("");
    const auto start = Clock::now();
    auto colors = query(300ms);
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(colors) << colors.error().message;
    EXPECT_FALSE(colors->background);
    // The lower bound shows that the full wait was given; the upper one is loose to tolerate a
    // slow machine.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s) << "start-up must go on without an answer";
}

TEST_F(ColorQuery, KeysTypedWhileWaitingAreKeptInOrder) {
    // One key comes before the colour reply, one between the replies and one after the attributes
    // reply that ends the query, so both keys read during the query and those left for later must
    // come out.
    terminal_answers("q\x1b]11;rgb:0/0/0\x1b\\" "1\x1b[?1;2c" "j");
    auto colors = query(5s);
    ASSERT_TRUE(colors) << colors.error().message;
    EXPECT_EQ(colors->background, (Rgb{0, 0, 0}));
    std::string keys;
    for (;;) {
        auto ready = events_->poll(100ms);
        ASSERT_TRUE(ready);
        // A quiet 100 ms is taken as the end of the input.
        if (!*ready) break;
        auto event = events_->read();
        ASSERT_TRUE(event);
        // Points into event, so it is valid only within this pass of the loop. It is null for a
        // mouse, paste or focus event, which fails the test.
        const auto* key = std::get_if<KeyEvent>(&*event);
        ASSERT_NE(key, nullptr) << describe(*event);
        keys += static_cast<char>(key->code.ch);
    }
    EXPECT_EQ(keys, "q1j");
}

}  // namespace
}  // namespace moverdeck::term
