/*
 * Draws UTF-8 text into a grid of styled cells, stored in contiguous rows. Text is decoded one
 * character at a time by next_drawn; set_string turns each into a cell of its own or a mark on the
 * cell before it, and draw_char does the writing. A two-column character takes a cell of width 2
 * followed by a continuation cell with character 0 and width 0, and draw_char keeps such pairs
 * whole. copy_out and copy_in move rectangles of cells as they stand, without that care.
 */
#include "moverdeck/term/buffer.hpp"

#include <algorithm>

#include "utf8.hpp"

namespace moverdeck::term {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

constexpr bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch < 0xA0); }

// What set_string draws for the character starting `text`, and how many bytes it takes.
struct Drawn {
    char32_t ch;
    std::size_t size;
};
// Malformed input and control characters both come back as U+FFFD, so neither reaches a cell.
// Callers drop `size` bytes per turn and rely on it being at least 1 to finish.
Drawn next_drawn(std::string_view text) {
    const auto step = detail::decode_utf8(text);
    char32_t ch = step.status == detail::Utf8Step::Status::Ok ? step.ch : kReplacement;
    if (is_control(ch)) ch = kReplacement;
    return {ch, step.size};
}

}  // namespace

// Counts the columns set_string uses when nothing is cut off, so both must treat marks alike: a
// letter plus a mark is 1 column, and a leading mark alone is also 1.
std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    bool has_base = false;  // a mark has a cell to join
    while (!text.empty()) {
        const auto d = next_drawn(text);
        text.remove_prefix(d.size);
        const int w = char_width(d.ch);
        if (w > 0 || (is_combining(d.ch) && !has_base)) {
            width += static_cast<std::size_t>(w > 0 ? w : 1);
            has_base = true;
        }
    }
    return width;
}

// Empty for character 0, as in the second half of a wide character; the marks end at the first
// zero.
std::string Cell::text() const {
    std::string out;
    if (ch == 0) return out;
    append_utf8(out, ch);
    for (const char32_t m : marks) {
        if (m == 0) break;
        append_utf8(out, m);
    }
    return out;
}

// The product is taken in std::size_t because two 16-bit values multiply as int, which 65535 *
// 65535 would overflow.
Buffer::Buffer(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(std::size_t{width} * height) {}

void Buffer::clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
    cells_.assign(std::size_t{width} * height, Cell{});
}

// Returns the column after the last cell drawn, or `x` when nothing was. A wide character that
// does not fit ends the text: at column 9 with limit 10, 9 + 2 > 10, so column 9 keeps its old
// content.
std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint32_t max_x) {
    if (y >= height_) return x;
    const std::uint32_t limit = std::min<std::uint32_t>(max_x, width_);
    std::uint32_t col = x;
    Cell* base = nullptr;  // the cell of the last character drawn: where marks go
    while (!text.empty()) {
        // Printable ASCII, most of what is drawn, is one cell per byte.
        if (const auto byte = static_cast<unsigned char>(text[0]); byte >= 0x20 && byte < 0x7F) {
            if (col + 1 > limit) break;
            base = &draw_char(static_cast<std::uint16_t>(col), y, byte, 1, style);
            col += 1;
            text.remove_prefix(1);
            continue;
        }
        const auto [ch, size] = next_drawn(text);
        const int w = char_width(ch);
        if (w == 0) {
            if (!is_combining(ch)) {  // format characters draw nothing
                text.remove_prefix(size);
                continue;
            }
            if (base) {
                base->add_mark(ch);  // beyond the cell's room: dropped
                text.remove_prefix(size);
                continue;
            }
            // A mark with nothing before it: drawn over a space, as terminals show it.
            if (col >= limit) break;
            draw_char(static_cast<std::uint16_t>(col), y, U' ', 1, style).add_mark(ch);
            // Later marks join this same space instead of taking cells of their own.
            base = &at(static_cast<std::uint16_t>(col), y);
            col += 1;
            text.remove_prefix(size);
            continue;
        }
        if (col + static_cast<std::uint32_t>(w) > limit) break;
        base = &draw_char(static_cast<std::uint16_t>(col), y, ch, w, style);
        col += static_cast<std::uint32_t>(w);
        text.remove_prefix(size);
    }
    return static_cast<std::uint16_t>(col);
}

// The area is not clipped, so it must lie inside the buffer.
void Buffer::copy_out(Rect area, std::vector<Cell>& out) const {
    out.clear();
    for (std::uint32_t y = area.y; y < area.bottom(); ++y) {
        const auto from = cells_.begin() + static_cast<std::ptrdiff_t>(index(area.x, static_cast<std::uint16_t>(y)));
        out.insert(out.end(), from, from + area.width);
    }
}

// `cells` must hold at least width * height cells in row order, as copy_out produces for an area
// of the same size.
void Buffer::copy_in(Rect area, std::span<const Cell> cells) {
    auto from = cells.begin();
    for (std::uint32_t y = area.y; y < area.bottom(); ++y, from += area.width)
        std::copy(from, from + area.width, cells_.begin() + static_cast<std::ptrdiff_t>(index(area.x, static_cast<std::uint16_t>(y))));
}

void Buffer::repeat_char(std::uint16_t from, std::uint32_t to, std::uint16_t y, std::string_view ch,
                         const Style& style) {
    if (y >= height_ || ch.empty()) return;
    const std::uint32_t end = std::min<std::uint32_t>(to, width_);
    const auto [c, size] = next_drawn(ch);
    // A wide character draws nothing on this path, since each call leaves it a single column.
    if (size != ch.size() || char_width(c) != 1) {
        // More than one character, or not one cell wide: what set_string makes of it.
        for (std::uint32_t x = from; x < end; ++x)
            set_string(static_cast<std::uint16_t>(x), y, ch, style, x + 1);
        return;
    }
    for (std::uint32_t x = from; x < end; ++x) draw_char(static_cast<std::uint16_t>(x), y, c, 1, style);
}

Cell& Buffer::draw_char(std::uint16_t first, std::uint16_t y, char32_t ch, int w,
                        const Style& style) {
    // Never leave half of a wide character behind: blank the half we do not overwrite.
    const auto last = static_cast<std::uint16_t>(first + w - 1);
    // With a wide character in columns 4 and 5, a narrow one drawn at 5 turns column 4 into a
    // space, and one drawn at 4 turns column 5 into a space.
    if (at(first, y).width == 0 && first > 0 && at(first - 1, y).width == 2)
        at(first - 1, y).set_char(U' ', 1);
    if (at(last, y).width == 2 && last + 1u < width_) at(last + 1, y).set_char(U' ', 1);

    Cell& cell = at(first, y);
    cell.set_char(ch, static_cast<std::uint8_t>(w));
    style.apply_to(cell.style);
    if (w == 2) {
        Cell& cont = at(last, y);
        cont.set_char(0, 0);
        // Copied after apply_to, so both halves show the same resulting style.
        cont.style = cell.style;
    }
    return cell;
}

void Buffer::set_style(Rect area, const Style& style) {
    const std::uint32_t right = std::min<std::uint32_t>(area.right(), width_);
    const std::uint32_t bottom = std::min<std::uint32_t>(area.bottom(), height_);
    for (std::uint32_t y = area.y; y < bottom; ++y)
        for (std::uint32_t x = area.x; x < right; ++x)
            style.apply_to(at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).style);
}

}  // namespace moverdeck::term
