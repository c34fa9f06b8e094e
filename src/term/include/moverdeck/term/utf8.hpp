#pragma once
#include <string>

namespace moverdeck::term {

// A Unicode scalar value: a code point that is not a surrogate, at most U+10FFFF. Only these
// have a UTF-8 encoding.
constexpr bool is_scalar_value(char32_t ch) {
    return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
}

// Appends the UTF-8 encoding (one to four bytes) of a Unicode scalar value; anything else
// goes out as U+FFFD, so the result is always valid UTF-8.
inline void append_utf8(std::string& out, char32_t ch) {
    if (!is_scalar_value(ch)) ch = U'\uFFFD';
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

}  // namespace moverdeck::term
