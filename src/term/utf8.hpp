#pragma once
// Private to the terminal library: one UTF-8 decoding step shared by the cell buffer and the
// input decoder, so both agree on what is invalid.
#include <cstddef>
#include <string_view>

#include "moverdeck/term/utf8.hpp"

namespace moverdeck::term::detail {

struct Utf8Step {
    enum class Status : unsigned char { Ok, Invalid, Incomplete };
    Status status;
    char32_t ch;       // the scalar value when Ok
    std::size_t size;  // bytes consumed: the character, or 1 for an invalid byte
};

// Decodes the character at the start of `s` (non-empty). Overlong forms, surrogates and values
// above U+10FFFF are Invalid; a valid prefix cut by the end of `s` is Incomplete.
inline Utf8Step decode_utf8(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {Utf8Step::Status::Ok, b0, 1};
    std::size_t len;
    char32_t ch;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; ch = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; ch = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; ch = b0 & 0x07; min = 0x10000; }
    else return {Utf8Step::Status::Invalid, 0, 1};
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return {Utf8Step::Status::Incomplete, 0, s.size()};
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {Utf8Step::Status::Invalid, 0, 1};
        ch = (ch << 6) | (b & 0x3F);
        // Reject overlong and out-of-range forms as early as the second byte decides them,
        // so a bad lead never swallows the byte after it.
        if (i == 1) {
            if (len == 3 && b0 == 0xE0 && b < 0xA0) return {Utf8Step::Status::Invalid, 0, 1};
            if (len == 3 && b0 == 0xED && b > 0x9F) return {Utf8Step::Status::Invalid, 0, 1};
            if (len == 4 && b0 == 0xF0 && b < 0x90) return {Utf8Step::Status::Invalid, 0, 1};
            if (len == 4 && b0 == 0xF4 && b > 0x8F) return {Utf8Step::Status::Invalid, 0, 1};
        }
    }
    if (ch < min) return {Utf8Step::Status::Invalid, 0, 1};
    return {Utf8Step::Status::Ok, ch, len};
}

}  // namespace moverdeck::term::detail
