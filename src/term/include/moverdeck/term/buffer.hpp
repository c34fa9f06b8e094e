#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/term/geometry.hpp"
#include "moverdeck/term/style.hpp"

namespace moverdeck::term {

// Display width of one Unicode scalar value as terminals draw it: 0 (combining, zero-width),
// 1, or 2 (East Asian wide and emoji).
int char_width(char32_t ch);

// Whether `ch` is drawn over the character before it, in that character's cell: a combining
// mark, or a Hangul vowel or final consonant. Other zero-width characters (format characters
// such as bidirectional overrides and joiners, and variation selectors, which some terminals
// answer by widening the character) are not drawn at all.
bool is_combining(char32_t ch);

// Number of cells `text` (UTF-8) takes when drawn by Buffer::set_string without a limit.
std::size_t text_width(std::string_view text);

// One screen cell: a grapheme (a base character and the combining marks drawn over it) and
// its style. A wide character occupies its cell (width 2) and the next one, whose `ch` is 0
// and width 0 (a continuation cell). A blank cell holds a space. The width is the base's.
struct Cell {
    // Marks kept per cell; further marks on the same base are dropped, as terminals drop
    // them (libvterm keeps five, xterm two by default). Enough for Vietnamese, Hangul
    // syllables and pointed Hebrew, while a cell stays small.
    static constexpr std::size_t kMaxMarks = 3;

    char32_t ch = U' ';                        // the base character; 0 in a continuation cell
    std::array<char32_t, kMaxMarks> marks{};   // combining marks in order, then zeros
    std::uint8_t width = 1;                    // cells taken: 1, 2, or 0 for a continuation
    CellStyle style;

    // Makes the cell hold `base` alone, `w` cells wide; the style is kept.
    void set_char(char32_t base, std::uint8_t w) {
        ch = base;
        marks = {};
        width = w;
    }
    // Adds a mark after the others; false (and nothing changed) when the cell is full.
    bool add_mark(char32_t mark) {
        for (auto& m : marks)
            if (m == 0) {
                m = mark;
                return true;
            }
        return false;
    }
    bool has_marks() const { return marks[0] != 0; }
    // The grapheme as UTF-8; empty for a continuation cell.
    std::string text() const;

    bool operator==(const Cell&) const = default;
};

// One frame: width x height cells, row-major.
class Buffer {
public:
    Buffer() = default;
    Buffer(std::uint16_t width, std::uint16_t height);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    Rect area() const { return {0, 0, width_, height_}; }

    const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }
    Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }

    // The cells of `area`, which the caller keeps inside the buffer, line after line: a drawn
    // piece of one frame, kept to be put back (copy_in, same size) in a later one.
    void copy_out(Rect area, std::vector<Cell>& out) const;
    void copy_in(Rect area, std::span<const Cell> cells);

    // Resets every cell to a blank with default style.
    void clear();
    // Changes the size; every cell becomes a blank with default style.
    void resize(std::uint16_t width, std::uint16_t height);

    // Writes UTF-8 `text` from (x, y) with `style` patched onto each cell, never past `max_x`
    // (exclusive) nor past the buffer's right edge. Control characters (C0, C1, DEL) and
    // invalid UTF-8 are drawn as U+FFFD, so text can never become a control sequence. A wide
    // character that does not fit entirely is not drawn. Combining marks join the cell of
    // the character before them (up to Cell::kMaxMarks); a mark with no character before it
    // in `text` is drawn over a space in a cell of its own. Other zero-width characters are
    // not drawn. Returns the column after the last cell written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint32_t max_x);

    // Draws `ch`, one character in UTF-8, in each cell of line `y` from `from` up to `to`
    // (exclusive), exactly as set_string would one cell at a time: a border line, decoded once.
    void repeat_char(std::uint16_t from, std::uint32_t to, std::uint16_t y, std::string_view ch, const Style& style);

    // Patches `style` onto every cell of `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

    bool operator==(const Buffer&) const = default;

private:
    // Draws `ch`, `w` cells wide, at (first, y), which the caller made sure fits; returns its
    // cell.
    Cell& draw_char(std::uint16_t first, std::uint16_t y, char32_t ch, int w, const Style& style);

    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{y} * width_ + x;
    }
    std::uint16_t width_ = 0, height_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace moverdeck::term
