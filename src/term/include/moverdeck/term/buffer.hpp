#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/term/geometry.hpp"
#include "moverdeck/term/style.hpp"

namespace moverdeck::term {

// Display width of one Unicode scalar value as terminals draw it: 0 (combining, zero-width),
// 1, or 2 (East Asian wide and emoji).
int char_width(char32_t ch);

// Number of cells `text` (UTF-8) takes when drawn by Buffer::set_string without a limit.
std::size_t text_width(std::string_view text);

// One screen cell. A wide character occupies its cell (width 2) and the next one, whose
// `ch` is 0 and width 0 (a continuation cell). A blank cell holds a space.
struct Cell {
    char32_t ch = U' ';
    std::uint8_t width = 1;
    CellStyle style;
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

    // Resets every cell to a blank with default style.
    void clear();
    // Changes the size; every cell becomes a blank with default style.
    void resize(std::uint16_t width, std::uint16_t height);

    // Writes UTF-8 `text` from (x, y) with `style` patched onto each cell, never past `max_x`
    // (exclusive) nor past the buffer's right edge. Control characters (C0, C1, DEL) and
    // invalid UTF-8 are drawn as U+FFFD, so text can never become a control sequence. A wide
    // character that does not fit entirely is not drawn. Returns the column after the last
    // cell written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint32_t max_x);

    // Patches `style` onto every cell of `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

    bool operator==(const Buffer&) const = default;

private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return std::size_t{y} * width_ + x;
    }
    std::uint16_t width_ = 0, height_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace moverdeck::term
