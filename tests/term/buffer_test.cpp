#include <gnu/libc-version.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <utility>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "buffer_text.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/utf8.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace moverdeck::term {
namespace {

using testing::row_string;

// The characters whose width Unicode 16 changed (trigrams and Tai Xuan Jing symbols became
// wide, the Hangul fillers zero, some format characters visible).
bool width_changed_in_unicode_16(char32_t ch) {
    static constexpr std::pair<char32_t, char32_t> kChanged[] = {
        {0x2630, 0x2637}, {0x268A, 0x268F}, {0x3164, 0x3164},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},
        {0x1171E, 0x1171E}, {0x13430, 0x13438}, {0x1D300, 0x1D356}, {0x1D360, 0x1D376},
    };
    return std::any_of(std::begin(kChanged), std::end(kChanged),
                       [ch](const auto& r) { return ch >= r.first && ch <= r.second; });
}

bool glibc_older_than(int major, int minor) {
    int have_major = 0, have_minor = 0;
    std::sscanf(gnu_get_libc_version(), "%d.%d", &have_major, &have_minor);
    return have_major < major || (have_major == major && have_minor < minor);
}

TEST(CharWidth, AgreesWithGlibcWcwidthUnderCUtf8) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // The tables follow Unicode 16, as glibc does from 2.41 (Debian 13); an older glibc (Debian
    // 12's 2.36) still has the Unicode 14 widths of the characters that release changed.
    const bool older_unicode = glibc_older_than(2, 41);
    int mismatches = 0;
    for (char32_t ch = 0x20; ch <= 0x10FFFF; ++ch) {
        if (ch >= 0x7F && ch < 0xA0) continue;
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        if (older_unicode && width_changed_in_unicode_16(ch)) continue;
        const int expected = ::wcwidth(static_cast<wchar_t>(ch));
        if (expected < 0) continue;  // unassigned: glibc has no opinion
        if (char_width(ch) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(ch) << ": char_width "
                          << char_width(ch) << ", wcwidth " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

// A character the terminal draws wider than we count moves every later cell of its line.
// libvterm stands for the terminals that draw unassigned code points of the CJK blocks wide.
// It also draws two assigned symbols wide that Unicode and glibc make narrow; those follow
// Unicode, as most terminals do.
TEST(CharWidth, NeverNarrowerThanTheTerminalEmulator) {
    const std::u32string disputed = {U'\U0001F93B', U'\U0001F946'};
    moverdeck::test::ScreenModel screen(1, 8);
    int mismatches = 0;
    for (char32_t ch = 0xA0; ch <= 0x3FFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        if (char_width(ch) == 0 || disputed.find(ch) != std::u32string::npos) continue;
        std::string bytes = "\x1b[1;3H";
        append_utf8(bytes, ch);
        screen.feed(bytes);
        const int emulator = screen.cursor().col - 2;
        if (emulator > char_width(ch) && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(ch) << ": char_width "
                          << char_width(ch) << ", libvterm " << emulator;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CharWidth, CharactersTheScreenUses) {
    struct Case {
        char32_t ch;
        int width;
    };
    const Case cases[] = {
        {U'a', 1},      {U'é', 1},      {U'●', 1},      {U'▲', 1},      {U'▼', 1},
        {U'─', 1},      {U'│', 1},      {U'┌', 1},      {U'…', 1},      {U'✓', 1},
        {U'中', 2},     {U'📈', 2},     {U'🚀', 2},     {U'\uFF21', 2},  // fullwidth A
        {U'\u0301', 0}, {U'\u200B', 0}, {U'\uFE0F', 0}, {U'\u200D', 0},
        // Unicode 15 and 16, whatever the system's own tables say: new emoji, a new mark,
        // a symbol that became wide, a filler that became zero width.
        {U'\U0001FAE8', 2}, {U'\U0001FAE9', 2}, {U'\u0897', 0}, {U'\u2630', 2}, {U'\u3164', 0},
        // Not yet assigned in planes 2 and 3 and in the CJK blocks: wide, as terminals draw them.
        {U'\U0002FBAE', 2}, {U'\U0002A6E0', 2}, {U'\U0003FFFD', 2}, {U'\U0002FFFE', 1},
        {U'\u3104', 2}, {U'\uFAFF', 2}, {U'\uFF00', 2}, {U'\u303F', 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(char_width(c.ch), c.width) << "U+" << std::hex << static_cast<unsigned>(c.ch);
}

// The characters set_string joins to the one before them: every zero-width character of the
// combining categories (marks, Hangul medial vowels and final consonants), and none of the
// format characters, variation selectors or Hangul fillers, which it drops.
TEST(IsCombining, MarksButNoFormatCharactersNorVariationSelectors) {
    int mismatches = 0;
    for (char32_t ch = 0; ch <= 0x10FFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        const auto c = static_cast<UChar32>(ch);
        const auto type = u_charType(c);
        // Debian 12's ICU 72 knows Unicode 15 only: the marks Unicode 16 added are not judged.
        if (type == U_UNASSIGNED && char_width(ch) == 0 && ch >= 0x300) continue;
        const auto block = ublock_getCode(c);
        const bool jamo = block == UBLOCK_HANGUL_JAMO || block == UBLOCK_HANGUL_JAMO_EXTENDED_B;
        const bool mark_like = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
                               (type == U_OTHER_LETTER && char_width(ch) == 0 && jamo);
        const bool expected = char_width(ch) == 0 && ch >= 0x20 && mark_like &&
                              !u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
        if (is_combining(ch) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(ch) << ": is_combining "
                          << is_combining(ch);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_FALSE(is_combining(0x110000));
}

// Feed text is hostile: nothing in it may reach the terminal as a control byte.
TEST(SetString, ControlsAndInvalidUtf8BecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string drawn;
    };
    const Case cases[] = {
        {"ESC sequence", "\x1b[31mX", "\uFFFD[31mX"},
        {"C1 CSI encoded", "a\xc2\x9b" "2J", "a\uFFFD2J"},
        {"raw 0x9B byte", "a\x9b" "2J", "a\uFFFD2J"},
        {"BEL and DEL", "\x07z\x7f", "\uFFFDz\uFFFD"},
        {"newline and tab", "a\nb\tc", "a\uFFFDb\uFFFDc"},
        {"invalid lead byte", "\xff" "ok", "\uFFFDok"},
        {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
        {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", "ab\xe4\xb8", "ab\uFFFD"},
        {"bad continuation keeps next", "\xe4" "A", "\uFFFDA"},
    };
    for (const auto& c : cases) {
        Buffer buf(12, 1);
        buf.set_string(0, 0, c.text, Style{}, 12);
        std::string row = row_string(buf, 0);
        row.erase(row.find_last_not_of(' ') + 1);
        EXPECT_EQ(row, c.drawn) << c.name;
        for (std::uint16_t x = 0; x < buf.width(); ++x) {
            const char32_t ch = buf.at(x, 0).ch;
            EXPECT_FALSE(ch != 0 && (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)))
                << c.name << ": control U+" << std::hex << static_cast<unsigned>(ch) << " at " << x;
        }
    }
}

TEST(SetString, WidthsLimitsAndReturnedColumn) {
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::uint32_t max_x;
        std::string row;  // width 6, blanks as spaces
        std::uint16_t end;
    };
    const Case cases[] = {
        {"plain", 1, "abc", 6, " abc  ", 4},
        {"cut at max_x", 0, "abcdef", 3, "abc   ", 3},
        {"cut at the right edge", 3, "abcdef", 100, "   abc", 6},
        {"wide characters", 0, "a中b", 6, "a中b  ", 4},
        {"wide char that does not fit is not drawn", 0, "abc中", 4, "abc   ", 3},
        {"wide char at the last column", 5, "中", 6, "      ", 5},
        {"combining mark joins its letter", 0, "e\u0301x", 6, "e\u0301x    ", 2},
        {"zero-width joiner dropped", 0, "a\u200Db", 6, "ab    ", 2},
        {"start beyond the edge", 9, "abc", 100, "      ", 9},
        {"max_x left of start", 4, "abc", 2, "      ", 4},
    };
    for (const auto& c : cases) {
        Buffer buf(6, 1);
        const auto end = buf.set_string(c.x, 0, c.text, Style{}, c.max_x);
        EXPECT_EQ(row_string(buf, 0), c.row) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
}

// A cell holds a grapheme: its base character and the marks after it, as a terminal does.
TEST(SetString, CombiningMarksStayWithTheirCharacter) {
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::uint32_t max_x;
        std::vector<std::string> cells;  // the first cells of a row of 8, as graphemes
        std::uint16_t end;
    };
    const Case cases[] = {
        {"decomposed word", 0, "Socie\u0301te\u0301", 8,
         {"S", "o", "c", "i", "e\u0301", "t", "e\u0301", " "}, 7},
        {"mark after the last cell that fits", 0, "CAFE\u0301S", 4, {"C", "A", "F", "E\u0301", " "}, 4},
        {"mark at the right edge", 5, "abE\u0301", 100, {" ", " ", " ", " ", " ", "a", "b", "E\u0301"}, 8},
        {"two marks", 1, "e\u0323\u0302x", 8, {" ", "e\u0323\u0302", "x", " "}, 3},
        {"marks beyond the cell's room dropped", 0, "a\u0300\u0301\u0302\u0303\u0304b", 8,
         {"a\u0300\u0301\u0302", "b", " "}, 2},
        {"mark on a wide character", 0, "中\u0301x", 8, {"中\u0301", "", "x", " "}, 3},
        {"hangul jamo make one syllable", 0, "\u1100\u1161\u11A8x", 8, {"\u1100\u1161\u11A8", "", "x"}, 3},
        {"mark with no character before it", 2, "\u0301ab", 8, {" ", " ", " \u0301", "a", "b", " "}, 5},
        {"mark with no character before it, no room", 2, "\u0301ab", 2, {" ", " ", " "}, 2},
        {"mark over a replaced control", 0, "\x01\u0301", 8, {"\uFFFD\u0301", " "}, 1},
        {"format characters between do not part them", 0, "e\u200B\u0301", 8, {"e\u0301", " "}, 1},
        {"bidi overrides and isolates dropped", 0, "a\u202Eb\u2066c\u2069", 8, {"a", "b", "c", " "}, 3},
        {"byte order mark and tag dropped", 0, "\uFEFFa\U000E0041", 8, {"a", " "}, 1},
        {"variation selector dropped: the width stays one", 0, "\u2764\uFE0Fx", 8, {"\u2764", "x"}, 2},
        {"wide character that does not fit takes no marks", 0, "ab中\u0301", 3, {"a", "b", " "}, 2},
    };
    for (const auto& c : cases) {
        Buffer buf(8, 1);
        const auto end = buf.set_string(c.x, 0, c.text, Style{}, c.max_x);
        EXPECT_EQ(end, c.end) << c.name;
        for (std::size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(buf.at(static_cast<std::uint16_t>(i), 0).text(), c.cells[i]) << c.name << ", cell " << i;
        // What the text takes drawn without a limit is what a column must make room for.
        if (c.max_x >= 8 && c.x + text_width(c.text) <= 8) {
            EXPECT_EQ(text_width(c.text), end - c.x) << c.name;
        }
    }
}

TEST(SetString, OverwritingACellDropsItsMarks) {
    Buffer buf(4, 1);
    buf.set_string(0, 0, "e\u0301\u0302中\u0301", Style{}, 4);
    buf.set_string(0, 0, "x", Style{}, 4);
    EXPECT_EQ(row_string(buf, 0), "x中\u0301 ");
    buf.set_string(2, 0, "y", Style{}, 4);  // the left half of the wide character
    EXPECT_EQ(row_string(buf, 0), "x y ");
    EXPECT_FALSE(buf.at(3, 0).has_marks());
}

TEST(SetString, RowOutsideTheBufferChangesNothing) {
    Buffer buf(4, 2);
    const Buffer before = buf;
    EXPECT_EQ(buf.set_string(0, 2, "abc", Style{}, 4), 0);
    EXPECT_EQ(buf, before);
}

TEST(SetString, OverwritingHalfOfAWideCharacterBlanksTheOtherHalf) {
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::string row;
    };
    // The line starts as "中国" over four cells.
    const Case cases[] = {
        {"left half", 0, "x", "x 国"},
        {"right half", 1, "x", " x国"},
        {"wide over the seam", 1, "日", " 日 "},
        {"same place", 2, "日", "中日"},
    };
    for (const auto& c : cases) {
        Buffer buf(4, 1);
        buf.set_string(0, 0, "中国", Style{}, 4);
        buf.set_string(c.x, 0, c.text, Style{}, 4);
        EXPECT_EQ(row_string(buf, 0), c.row) << c.name;
        // Every wide cell must be followed by its continuation, and only then.
        for (std::uint16_t x = 0; x < 4; ++x) {
            const bool wide = buf.at(x, 0).width == 2;
            const bool cont = buf.at(x, 0).width == 0;
            if (wide) {
                EXPECT_TRUE(x + 1 < 4 && buf.at(x + 1, 0).width == 0) << c.name << " at " << x;
            }
            if (cont) {
                EXPECT_TRUE(x > 0 && buf.at(x - 1, 0).width == 2) << c.name << " at " << x;
            }
        }
    }
}

// A border line is drawn by repeat_char, which decodes its character once: the cells must be
// those set_string gives drawing it one cell at a time, over a line holding wide characters,
// marks and styles, whatever the character and however the run is cut by the edge.
TEST(RepeatChar, DrawsWhatSetStringDrawsCellByCell) {
    struct Case {
        const char* name;
        std::string ch;
        std::uint16_t from, to, y;
    };
    const Case cases[] = {
        {"box line over wide characters", "─", 0, 7, 0},
        {"ascii from a continuation cell", "-", 2, 5, 0},
        {"past the right edge", "│", 4, 60, 0},
        {"wide character", "中", 0, 7, 0},
        {"two characters", "e\u0301", 1, 6, 0},
        {"control character", "\x01", 0, 3, 0},
        {"invalid UTF-8", "\xff", 0, 3, 0},
        {"lone mark", "\u0301", 0, 3, 0},
        {"nothing", "", 0, 7, 0},
        {"line outside the buffer", "─", 0, 7, 1},
    };
    const Style style = Style::fg_only(Color::indexed(3)).bold();
    for (const auto& c : cases) {
        Buffer want(7, 1);
        want.set_style(Rect{0, 0, 3, 1}, Style{}.with_bg(Color::rgb(20, 20, 28)));
        want.set_string(0, 0, "a中e\u0301国x", Style{}, 7);
        Buffer got = want;
        for (std::uint32_t x = c.from; x < c.to && x < want.width(); ++x)
            want.set_string(static_cast<std::uint16_t>(x), c.y, c.ch, style, x + 1);
        got.repeat_char(c.from, c.to, c.y, c.ch, style);
        EXPECT_EQ(got, want) << c.name << ": " << row_string(got, 0) << " want " << row_string(want, 0);
    }
}

TEST(SetString, StyleIsAPatch) {
    Buffer buf(3, 1);
    buf.set_style(buf.area(), Style{}.with_bg(Color::rgb(20, 20, 28)));
    buf.set_string(0, 0, "ab", Style::fg_only(Color::indexed(1)).bold(), 3);
    const CellStyle expected{Color::indexed(1), Color::rgb(20, 20, 28), kBold};
    EXPECT_EQ(buf.at(0, 0).style, expected);
    EXPECT_EQ(buf.at(1, 0).style, expected);
    EXPECT_EQ(buf.at(2, 0).style, (CellStyle{Color{}, Color::rgb(20, 20, 28), kNone}));
}

TEST(Buffer, SetStyleClipsAndClearResets) {
    Buffer buf(3, 2);
    buf.set_style(Rect{2, 1, 50, 50}, Style{}.underlined());
    EXPECT_EQ(buf.at(2, 1).style.modifiers, kUnderlined);
    EXPECT_EQ(buf.at(1, 1).style.modifiers, kNone);
    EXPECT_EQ(buf.at(2, 0).style.modifiers, kNone);
    buf.set_string(0, 0, "x", Style{}, 3);
    buf.clear();
    EXPECT_EQ(buf, Buffer(3, 2));
}

TEST(TextWidth, CountsCellsAsSetStringDraws) {
    EXPECT_EQ(text_width(""), 0u);
    EXPECT_EQ(text_width("abc"), 3u);
    EXPECT_EQ(text_width("中x"), 3u);
    EXPECT_EQ(text_width("e\u0301"), 1u);
    EXPECT_EQ(text_width("\u0301"), 1u);  // drawn over a space
    EXPECT_EQ(text_width("a\u200D\uFE0F"), 1u);
    EXPECT_EQ(text_width("\x1b[1m"), 4u);  // ESC drawn as one replacement character
}

}  // namespace
}  // namespace moverdeck::term
