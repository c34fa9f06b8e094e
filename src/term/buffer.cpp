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
Drawn next_drawn(std::string_view text) {
    const auto step = detail::decode_utf8(text);
    char32_t ch = step.status == detail::Utf8Step::Status::Ok ? step.ch : kReplacement;
    if (is_control(ch)) ch = kReplacement;
    return {ch, step.size};
}

}  // namespace

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const auto d = next_drawn(text);
        text.remove_prefix(d.size);
        width += static_cast<std::size_t>(char_width(d.ch));
    }
    return width;
}

Buffer::Buffer(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(std::size_t{width} * height) {}

void Buffer::clear() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

void Buffer::resize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
    cells_.assign(std::size_t{width} * height, Cell{});
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint32_t max_x) {
    if (y >= height_) return x;
    const std::uint32_t limit = std::min<std::uint32_t>(max_x, width_);
    std::uint32_t col = x;
    while (!text.empty() && col < limit) {
        const auto [ch, size] = next_drawn(text);
        text.remove_prefix(size);
        const int w = char_width(ch);
        if (w == 0) continue;  // combining and zero-width characters have no cell of their own
        if (col + static_cast<std::uint32_t>(w) > limit) break;

        // Never leave half of a wide character behind: blank the half we do not overwrite.
        const auto first = static_cast<std::uint16_t>(col);
        const auto last = static_cast<std::uint16_t>(col + w - 1);
        if (at(first, y).width == 0 && first > 0 && at(first - 1, y).width == 2) {
            Cell& left = at(first - 1, y);
            left.ch = U' ';
            left.width = 1;
        }
        if (at(last, y).width == 2 && last + 1u < width_) {
            Cell& right = at(last + 1, y);
            right.ch = U' ';
            right.width = 1;
        }

        Cell& cell = at(first, y);
        cell.ch = ch;
        cell.width = static_cast<std::uint8_t>(w);
        style.apply_to(cell.style);
        if (w == 2) {
            Cell& cont = at(last, y);
            cont.ch = 0;
            cont.width = 0;
            cont.style = cell.style;
        }
        col += static_cast<std::uint32_t>(w);
    }
    return static_cast<std::uint16_t>(col);
}

void Buffer::set_style(Rect area, const Style& style) {
    const std::uint32_t right = std::min<std::uint32_t>(area.right(), width_);
    const std::uint32_t bottom = std::min<std::uint32_t>(area.bottom(), height_);
    for (std::uint32_t y = area.y; y < bottom; ++y)
        for (std::uint32_t x = area.x; x < right; ++x)
            style.apply_to(at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)).style);
}

}  // namespace moverdeck::term
