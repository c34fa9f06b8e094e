/*
 * Describes a screen area in cells by its top-left corner and size.
 */
#pragma once
#include <cstdint>

namespace moverdeck::term {

struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    constexpr bool empty() const { return width == 0 || height == 0; }
    // 32-bit because x 65535 plus width 10 is 65545, which 16 bits would wrap to 9.
    constexpr std::uint32_t right() const { return std::uint32_t{x} + width; }    // one past
    constexpr std::uint32_t bottom() const { return std::uint32_t{y} + height; }  // one past
    constexpr bool operator==(const Rect&) const = default;
};

}  // namespace moverdeck::term
