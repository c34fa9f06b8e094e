/*
 * Checks the bytes that write_diff and write_full produce, both as exact escape sequences and by
 * their effect on a modelled terminal. Tests draw into Buffers, turn them into bytes through full
 * and diff, and feed those to a ScreenModel, whose cells are then inspected or compared by
 * first_difference. The model keeps its screen and pen between feeds, so the old frame has to be
 * fed before the diff that starts from it. Random pairs look for wrong screens, while the fixed
 * strings pin down how few bytes are spent. The last test changes NO_COLOR in the process
 * environment and unsets it when done.
 */
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace moverdeck::term {
namespace {

using test::ScreenModel;

// First cell where the two screens differ, described; empty when they agree everywhere.
std::string first_difference(const ScreenModel& want, const ScreenModel& got) {
    // Sizes are compared first because the loops index both screens with the bounds of want.
    if (want.rows() != got.rows() || want.cols() != got.cols()) return "sizes differ";
    for (int r = 0; r < want.rows(); ++r)
        for (int c = 0; c < want.cols(); ++c) {
            const auto a = want.cell(r, c), b = got.cell(r, c);
            // libvterm reports a stale pen for the right half of a wide character; the
            // terminal paints that half with the left half's style, which is compared.
            if (a.width == 0 && b.width == 0) continue;
            // A cell that is a right half on one screen only is not skipped above and fails here,
            // since the widths differ.
            if (a.text != b.text || a.width != b.width || a.fg != b.fg || a.bg != b.bg ||
                a.bold != b.bold || a.underline != b.underline)
                return "cell " + std::to_string(r) + "," + std::to_string(c) + ": want " +
                       ::testing::PrintToString(a) + ", got " + ::testing::PrintToString(b);
        }
    return {};
}

RenderOptions no_color() {
    RenderOptions o;
    o.no_color = true;
    return o;
}

// The bytes depend only on the buffer and the options: the output starts empty and the terminal's
// earlier state is not consulted.
std::string full(const Buffer& b, RenderOptions o = {}) {
    std::string out;
    write_full(b, out, o);
    return out;
}
// The order matters: a is what the terminal shows now, b is what it has to show afterwards.
std::string diff(const Buffer& a, const Buffer& b, RenderOptions o = {}) {
    std::string out;
    write_diff(a, b, out, o);
    return out;
}

// model(full redraw of B) must equal model(full redraw of A, then diff A->B).
void expect_diff_reaches(const Buffer& a, const Buffer& b, const std::string& name,
                         RenderOptions o = {}) {
    // ScreenModel takes rows first, Buffer takes width first, so the arguments swap places.
    ScreenModel want(b.height(), b.width());
    want.feed(full(b, o));
    ScreenModel got(a.height(), a.width());
    got.feed(full(a, o));
    // The resize comes after A is drawn and before the diff, so the old contents are still on the
    // model, as on a real terminal whose window changed size.
    if (a.width() != b.width() || a.height() != b.height()) got.resize(b.height(), b.width());
    const std::string bytes = diff(a, b, o);
    got.feed(bytes);
    const std::string d = first_difference(want, got);
    EXPECT_TRUE(d.empty()) << name << ": " << d << "\nwant:\n" << want.dump() << "got:\n"
                           << got.dump() << "diff bytes: " << ::testing::PrintToString(bytes);
}

// Palette indexes below and above 16 and 24-bit values are mixed, so that neighbouring cells
// switch between the forms. The short list also makes equal colours meet often.
const Color kPalette[] = {Color{},          Color::indexed(1),      Color::indexed(8),
                          Color::indexed(200), Color::rgb(20, 20, 28), Color::rgb(255, 0, 0),
                          Color::indexed(15)};
const char* const kTexts[] = {"abc", "中文", "●▲▼", "─│┌", "x", " ", "📈", "1.23", "é", "日a本",
                              "Socie\u0301te\u0301", "e\u0323\u0302", "\u0301x", "中\u0301",
                              "e\u0302", "CAFE\u0301"};

// The setters change s in place, so their results can be dropped. An attribute that is not drawn
// by chance stays unset in s.
Style random_style(std::mt19937& rng) {
    Style s;
    if (rng() % 2) s.with_fg(kPalette[rng() % std::size(kPalette)]);
    if (rng() % 2) s.with_bg(kPalette[rng() % std::size(kPalette)]);
    if (rng() % 3 == 0) s.bold();
    if (rng() % 4 == 0) s.underlined();
    return s;
}

void scribble(Buffer& b, std::mt19937& rng, int edits) {
    for (int i = 0; i < edits; ++i) {
        const auto x = static_cast<std::uint16_t>(rng() % b.width());
        const auto y = static_cast<std::uint16_t>(rng() % b.height());
        if (rng() % 4 == 0) {
            // The strip may run past the right edge: in a buffer 23 wide, x 22 with w 6 would end
            // at column 27. Strings below start at any column too, so wide characters meet the
            // edge and overwrite halves of older ones.
            const auto w = static_cast<std::uint16_t>(1 + rng() % 6);
            b.set_style(Rect{x, y, w, 1}, random_style(rng));
        } else {
            b.set_string(x, y, kTexts[rng() % std::size(kTexts)], random_style(rng), b.width());
        }
    }
}

TEST(DiffWriter, DiffReachesTheSameScreenAsAFullRedraw) {
    // With a fixed seed the same build repeats the same pairs, so the number in a failure message
    // leads back to its pair.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        Buffer a(23, 5);
        scribble(a, rng, 25);
        // Starting from a copy leaves most cells equal, which makes the writer skip cells and move
        // over gaps.
        Buffer b = a;
        // Few edits mostly; sometimes the whole frame changes, sometimes nothing does.
        const int edits = i % 10 == 0 ? 0 : (i % 10 == 1 ? 60 : 1 + static_cast<int>(rng() % 6));
        // The few edits that follow land on a blank frame, so the diff mainly has to erase what A
        // had drawn.
        if (i % 10 == 2) b.clear();
        scribble(b, rng, edits);
        expect_diff_reaches(a, b, "pair " + std::to_string(i));
        if (i % 7 == 0) expect_diff_reaches(a, b, "no colour pair " + std::to_string(i), no_color());
        if (HasFailure()) return;  // one dump is enough
    }
}

TEST(DiffWriter, HandMadePairs) {
    // The lambdas capture nothing and so convert to plain function pointers. Both sizes are given
    // because the last two cases change them.
    struct Case {
        const char* name;
        std::uint16_t aw, ah, bw, bh;
        void (*draw_a)(Buffer&);
        void (*draw_b)(Buffer&);
    };
    // In the seam case the old wide characters fill columns 0-1 and 2-3, and the new one fills
    // 1-2. It cuts both in half, so columns 0 and 3 must be written as blanks while the x in
    // column 4 stays.
    const Case cases[] = {
        {"wide char replaced by two narrow", 6, 1, 6, 1,
         [](Buffer& b) { b.set_string(1, 0, "中", Style{}, 6); },
         [](Buffer& b) { b.set_string(1, 0, "ab", Style{}, 6); }},
        {"narrow replaced by wide across the old seam", 6, 1, 6, 1,
         [](Buffer& b) { b.set_string(0, 0, "中国x", Style{}, 6); },
         [](Buffer& b) { b.set_string(0, 0, " 日 x", Style{}, 6); }},
        {"wide char in the last two columns", 4, 2, 4, 2,
         [](Buffer& b) { b.set_string(0, 0, "abcd", Style{}, 4); },
         [](Buffer& b) { b.set_string(0, 0, "ab中", Style{}, 4); b.set_string(0, 1, "zz", Style{}, 4); }},
        {"colour to default", 5, 1, 5, 1,
         [](Buffer& b) { b.set_string(0, 0, "abcde", Style{}.with_fg(Color::indexed(1)).with_bg(Color::rgb(20, 20, 28)), 5); },
         [](Buffer& b) { b.set_string(0, 0, "abcde", Style{}, 5); }},
        {"bold and underline switched off one by one", 4, 1, 4, 1,
         [](Buffer& b) { b.set_string(0, 0, "abcd", Style{}.bold().underlined(), 4); },
         [](Buffer& b) {
             // The first cell equals the old frame, so writing starts at b. From there bold alone
             // gives way to underline alone, then to neither: each attribute has to go off without
             // taking the other along.
             b.set_string(0, 0, "a", Style{}.bold().underlined(), 4);
             b.set_string(1, 0, "b", Style{}.bold(), 4);
             b.set_string(2, 0, "c", Style{}.underlined(), 4);
             b.set_string(3, 0, "d", Style{}, 4);
         }},
        {"mark added to a letter", 4, 1, 4, 1, [](Buffer& b) { b.set_string(0, 0, "exe", Style{}, 4); },
         [](Buffer& b) { b.set_string(0, 0, "e\u0301xe\u0302", Style{}, 4); }},
        {"mark taken off a letter", 4, 1, 4, 1, [](Buffer& b) { b.set_string(0, 0, "e\u0301xe\u0302\u0323", Style{}, 4); },
         [](Buffer& b) { b.set_string(0, 0, "exe\u0302", Style{}, 4); }},
        {"marked letter in the last column", 3, 2, 3, 2, [](Buffer&) {},
         [](Buffer& b) { b.set_string(1, 0, "aE\u0301", Style{}, 3); b.set_string(0, 1, "z", Style{}, 3); }},
        {"bottom-right cell", 3, 2, 3, 2, [](Buffer&) {},
         [](Buffer& b) { b.set_string(2, 1, "z", Style{}.with_bg(Color::indexed(6)), 3); }},
        {"smaller", 8, 4, 5, 2, [](Buffer& b) { b.set_string(0, 0, "abcdefgh", Style{}.with_bg(Color::indexed(1)), 8); },
         [](Buffer& b) { b.set_string(0, 1, "xy", Style{}, 5); }},
        {"larger", 4, 2, 9, 3, [](Buffer& b) { b.set_string(0, 0, "abcd", Style{}, 4); },
         [](Buffer& b) { b.set_string(7, 2, "中", Style{}.bold(), 9); }},
    };
    for (const auto& c : cases) {
        Buffer a(c.aw, c.ah), b(c.bw, c.bh);
        c.draw_a(a);
        c.draw_b(b);
        expect_diff_reaches(a, b, c.name);
    }
}

TEST(DiffWriter, ColourForms) {
    struct Case {
        const char* name;
        Style style;
        const char* sgr;
        test::Color fg, bg;
    };
    // Palette colours below 16 also go out in the 38;5;n form, not as the short codes 30 to 37.
    // The leading 0 clears whatever pen the terminal had before the first style is set.
    const Case cases[] = {
        {"24-bit background", Style{}.with_bg(Color::rgb(20, 20, 28)), "\x1b[0;48;2;20;20;28m",
         test::Color::reset(), test::Color::rgb(20, 20, 28)},
        {"palette text below 16", Style::fg_only(Color::indexed(1)), "\x1b[0;38;5;1m",
         test::Color::indexed(1), test::Color::reset()},
        {"palette text", Style::fg_only(Color::indexed(200)), "\x1b[0;38;5;200m",
         test::Color::indexed(200), test::Color::reset()},
        {"palette background", Style{}.with_bg(Color::indexed(8)), "\x1b[0;48;5;8m",
         test::Color::reset(), test::Color::indexed(8)},
        {"24-bit text, bold, underlined", Style::fg_only(Color::rgb(1, 2, 3)).bold().underlined(),
         "\x1b[0;1;4;38;2;1;2;3m", test::Color::rgb(1, 2, 3), test::Color::reset()},
    };
    for (const auto& c : cases) {
        Buffer a(3, 1), b(3, 1);
        b.set_string(1, 0, "X", c.style, 3);
        const std::string bytes = diff(a, b);
        // Cursor positions count from 1, so cell (1, 0) is row 1, column 2. The closing reset
        // leaves no colour behind for later output.
        EXPECT_EQ(bytes, std::string("\x1b[1;2H") + c.sgr + "X\x1b[0m") << c.name;
        ScreenModel m(1, 3);
        // The diff assumes that A is on the screen, so a full redraw of A goes in front of it.
        m.feed(full(a) + bytes);
        EXPECT_EQ(m.cell(0, 1).fg, c.fg) << c.name;
        EXPECT_EQ(m.cell(0, 1).bg, c.bg) << c.name;
    }
}

TEST(DiffWriter, StyleChangesWithinAFrameUseMinimalSgr) {
    Buffer a(6, 1), b(6, 1);
    b.set_string(0, 0, "ab", Style::fg_only(Color::indexed(2)).bold().with_bg(Color::rgb(20, 20, 28)), 6);
    b.set_string(2, 0, "c", Style::fg_only(Color::indexed(2)).with_bg(Color::rgb(20, 20, 28)), 6);
    b.set_string(3, 0, "d", Style{}.with_bg(Color::rgb(20, 20, 28)).underlined(), 6);
    b.set_string(4, 0, "e", Style{}, 6);
    // Only what changes is sent: 22 ends bold for c, 4 and 39 start the underline and drop the
    // text colour for d while its background stays, and 24 and 49 end both for e. As e has the
    // default style, no closing reset follows.
    EXPECT_EQ(diff(a, b), "\x1b[H\x1b[0;1;38;5;2;48;2;20;20;28mab\x1b[22mc\x1b[4;39md\x1b[24;49me");
}

TEST(DiffWriter, CursorMovesOnlyOverGaps) {
    Buffer a(10, 3);
    Buffer b = a;
    b.set_string(2, 1, "ab", Style{}, 10);   // adjacent cells: one move
    b.set_string(7, 1, "c", Style{}, 10);    // same row, gap: a forward move
    b.set_string(0, 2, "d", Style{}, 10);    // next row: an absolute move
    // After "ab" in columns 3 and 4 the cursor stands in column 5, and c belongs in column 8,
    // hence 3C. The cells share one style, so a single SGR is enough.
    EXPECT_EQ(diff(a, b), "\x1b[2;3H\x1b[0mab\x1b[3Cc\x1b[3;1Hd");
}

TEST(DiffWriter, UnchangedFrameWritesNothing) {
    Buffer a(200, 60);
    a.set_string(0, 0, "中 ● text", Style::fg_only(Color::indexed(1)).bold(), 200);
    a.set_style(Rect{0, 5, 200, 1}, Style{}.with_bg(Color::rgb(20, 20, 28)));
    // Empty means no cursor move and no reset either, although the frame holds styled cells.
    EXPECT_EQ(diff(a, a), "");
    EXPECT_EQ(diff(a, a, no_color()), "");
}

TEST(DiffWriter, OneChangedPriceInABigFrameWritesFewBytes) {
    Buffer a(200, 60);
    for (std::uint16_t y = 0; y < 60; ++y) {
        const Style row = y % 2 ? Style{}.with_bg(Color::rgb(20, 20, 28)) : Style{};
        a.set_style(Rect{0, y, 200, 1}, row);
        a.set_string(0, y, " AAPL    189.25   +1.25%   12.3M   2.1x", row, 200);
    }
    Buffer b = a;
    // A space, four letters and four spaces come before the price, so it starts at column 9. Only
    // its last digit differs from the old text.
    b.set_string(9, 31, "189.27", Style{}, 200);
    const std::string bytes = diff(a, b);
    // The bound has room for one move, one style and one reset around the changed text, but not
    // for a 200-column row.
    EXPECT_LE(bytes.size(), 40u) << ::testing::PrintToString(bytes);
    // Few bytes prove nothing by themselves; the resulting screen must be right as well.
    expect_diff_reaches(a, b, "one price");
}

TEST(DiffWriter, NoColorKeepsModifiersAndDropsColours) {
    Buffer a(4, 1), b(4, 1);
    b.set_string(0, 0, "ab", Style::fg_only(Color::indexed(1)).with_bg(Color::rgb(20, 20, 28)).bold(), 4);
    b.set_string(2, 0, "cd", Style::fg_only(Color::indexed(2)).underlined(), 4);
    const std::string bytes = diff(a, b, no_color());
    // The colours are dropped before styles are compared, leaving bold for "ab", then 22 and 4 for
    // "cd".
    EXPECT_EQ(bytes, "\x1b[H\x1b[0;1mab\x1b[22;4mcd\x1b[0m");
    // A change of colour alone is no change at all without colours.
    Buffer c = b;
    c.set_style(c.area(), Style{}.with_bg(Color::indexed(6)));
    EXPECT_EQ(diff(b, c, no_color()), "");
}

// Swaps change colour values only: text swaps never touch a background of the same colour
// and the other way round, and colours not named go out as drawn.
TEST(DiffWriter, ColourMapSwapsValuesWhereTheyAreWritten) {
    Buffer b(6, 1);
    b.set_string(0, 0, "ab", Style::fg_only(Color::indexed(15)).with_bg(Color::rgb(20, 20, 28)).bold(), 6);
    b.set_string(2, 0, "cd", Style::fg_only(Color::indexed(0)).with_bg(Color::indexed(15)), 6);
    b.set_string(4, 0, "ef", Style::fg_only(Color::indexed(1)).underlined(), 6);
    RenderOptions light;
    // Index 15 is the text colour of "ab" and the background of "cd". Only the first may turn into
    // 7;54;66; the second still goes out as 48;5;15.
    light.colors.swap_fg(Color::indexed(15), Color::rgb(7, 54, 66));
    light.colors.swap_bg(Color::rgb(20, 20, 28), Color::rgb(238, 238, 238));
    EXPECT_EQ(full(b, light),
              "\x1b[0m\x1b[2J\x1b[H\x1b[0;1;38;2;7;54;66;48;2;238;238;238mab"
              "\x1b[22;38;5;0;48;5;15mcd\x1b[4;38;5;1;49mef\x1b[0m")
        << ::testing::PrintToString(full(b, light));
    // Unchanged cells stay unwritten, whatever the swaps.
    EXPECT_EQ(diff(b, b, light), "");
    // NO_COLOR still wins.
    light.no_color = true;
    // With no_color set the swaps leave no trace: the bytes equal those written without a colour
    // map.
    EXPECT_EQ(full(b, light), full(b, no_color()));
}

// The terminal shows each grapheme in its cell; the writer moves explicitly after a marked
// cell, so a terminal that gives a newer mark a cell of its own cannot shift the row.
TEST(DiffWriter, CombiningMarksReachTheTerminalWithTheirLetter) {
    Buffer a(10, 1), b(10, 1);
    b.set_string(0, 0, "Socie\u0301te\u0301!", Style::fg_only(Color::indexed(1)), 10);
    const std::string bytes = diff(a, b);
    // The first marked letter is cell 4, so the writer then moves to column 6; the second is cell
    // 6, followed by a move to column 8. Unmarked letters need no move between them.
    EXPECT_EQ(bytes, "\x1b[H\x1b[0;38;5;1mSocie\u0301\x1b[1;6Hte\u0301\x1b[1;8H!\x1b[0m");
    ScreenModel m(1, 10);
    m.feed(full(a) + bytes);
    EXPECT_EQ(m.row_text(0), "Socie\u0301te\u0301!") << m.dump();
    EXPECT_EQ(m.cell(0, 4).text, "e\u0301");
    EXPECT_EQ(m.cell(0, 4).fg, test::Color::indexed(1));
    EXPECT_EQ(m.cell(0, 7).text, "!");

    // Marks that no terminal joins to a cell are not written: they would take a cell.
    Buffer c(3, 1);
    c.set_string(0, 0, "ab", Style{}, 3);
    // The letter x and the surrogate 0xD800 are not combining marks and must be left out, while
    // the accent added after them still has to arrive.
    c.at(0, 0).add_mark(U'x');
    c.at(0, 0).add_mark(0xD800);
    c.at(0, 0).add_mark(U'\u0301');
    const std::string marked = diff(Buffer(3, 1), c);
    ScreenModel mc(1, 3);
    mc.feed(marked);
    EXPECT_EQ(mc.row_text(0), "a\u0301b") << ::testing::PrintToString(marked);
}

// Modifier bits the writer does not draw are invisible: they must neither cost bytes nor turn
// into an empty SGR, which every terminal reads as a full reset.
TEST(DiffWriter, ModifierBitsItDoesNotDrawChangeNothingOnScreen) {
    // Bit 5 is set beside kBold in one style and alone in the other, so it is tried both with and
    // without a visible modifier.
    constexpr std::uint8_t kUndrawn = 1 << 5;
    Style bold_plus;
    bold_plus.add_modifiers = kBold | kUndrawn;
    Style undrawn_only;
    undrawn_only.add_modifiers = kUndrawn;

    Buffer blank(4, 1), a(4, 1);
    // Cells a and b look the same on screen and differ only in the undrawn bit. An empty SGR
    // between them would reset the pen, and b would lose its bold and its colour.
    a.set_string(0, 0, "a", Style::fg_only(Color::indexed(1)).bold(), 4);
    a.set_string(1, 0, "b", bold_plus.with_fg(Color::indexed(1)), 4);
    a.set_string(2, 0, "c", undrawn_only, 4);
    for (const auto& bytes : {diff(blank, a), full(a)}) {
        EXPECT_EQ(bytes.find("\x1b[m"), std::string::npos) << ::testing::PrintToString(bytes);
        ScreenModel m(1, 4);
        m.feed(full(blank) + bytes);
        EXPECT_TRUE(m.cell(0, 1).bold) << m.dump();
        EXPECT_EQ(m.cell(0, 1).fg, test::Color::indexed(1)) << m.dump();
        EXPECT_FALSE(m.cell(0, 2).bold) << m.dump();
    }
    expect_diff_reaches(blank, a, "undrawn bits beside bold");

    // Only an undrawn bit changes: the screen is already right.
    Buffer b = a;
    // The bit is added to the cells' existing styles, so their stored modifiers change while their
    // look does not.
    b.set_style(b.area(), undrawn_only);
    EXPECT_EQ(diff(a, b), "");
}

// The buffer's public cells can be given any value: one that is no Unicode scalar value must
// still reach the terminal as valid UTF-8 of the width the writer counted.
TEST(DiffWriter, CellsHoldingNoCharacterGoOutAsReplacement) {
    struct Case {
        const char* name;
        char32_t ch;
        std::uint8_t width;
        std::string drawn;  // bytes of "x", the cell and "y", as written
        int y_column;
    };
    // Each y_column is 1 plus the cell's width. The low 21 bits of 0x4020000 are 0x20000, a wide
    // ideograph, so a value cut to that size would take two columns where the cell counts one.
    const Case cases[] = {
        {"high surrogate", 0xD800, 1, "x\uFFFDy", 2},
        {"low surrogate", 0xDFFF, 1, "x\uFFFDy", 2},
        {"above U+10FFFF", 0x110000, 1, "x\uFFFDy", 2},
        {"wraps onto a wide character", 0x4020000, 1, "x\uFFFDy", 2},
        {"wide cell beyond Unicode", 0x4020000, 2, "x\uFFFD y", 3},
        {"wide cell holding a narrow letter", U'a', 2, "xa y", 3},
    };
    for (const auto& c : cases) {
        Buffer blank(6, 1), b(6, 1);
        b.set_string(0, 0, "x", Style{}, 6);
        // The fields are set directly because text passed to set_string could not produce these
        // combinations.
        b.at(1, 0).ch = c.ch;
        b.at(1, 0).width = c.width;
        // A wide cell needs a continuation cell to its right, with no character and width 0.
        if (c.width == 2) {
            b.at(2, 0).ch = 0;
            b.at(2, 0).width = 0;
        }
        b.set_string(static_cast<std::uint16_t>(c.y_column), 0, "y", Style{}, 6);
        for (const auto& bytes : {diff(blank, b), full(b)}) {
            // A narrow character in a cell of width 2 is followed by a space, which keeps y in
            // column 3.
            EXPECT_NE(bytes.find(c.drawn), std::string::npos) << c.name << ": " << ::testing::PrintToString(bytes);
            ScreenModel m(1, 6);
            m.feed(full(blank) + bytes);
            EXPECT_EQ(m.row_text(0), c.drawn) << c.name << "\n" << m.dump();
            EXPECT_EQ(m.cell(0, c.y_column).text, "y") << c.name << "\n" << m.dump();
        }
    }
}

TEST(DiffWriter, SizeChangeClearsFirst) {
    Buffer a(4, 2), b(5, 2);
    b.set_string(0, 0, "x", Style{}, 5);
    // rfind with position 0 can match only at the start, so the reset and the clear must come
    // before anything else. The reset goes first so that the clear does not use a leftover
    // background.
    EXPECT_EQ(diff(a, b).rfind("\x1b[0m\x1b[2J", 0), 0u);
}

TEST(RenderOptions, NoColorNeedsANonEmptyValue) {
    struct Case {
        const char* value;
        bool no_color;
    };
    // The value is not interpreted: "0" turns colours off just as "1" does, and an empty value
    // counts as unset.
    const Case cases[] = {{nullptr, false}, {"", false}, {"1", true}, {"0", true}};
    for (const auto& c : cases) {
        // The environment must be set before from_environment reads it, and the null row removes
        // the variable because setenv cannot express "unset".
        if (c.value) ::setenv("NO_COLOR", c.value, 1);
        else ::unsetenv("NO_COLOR");
        EXPECT_EQ(RenderOptions::from_environment().no_color, c.no_color)
            << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace moverdeck::term
