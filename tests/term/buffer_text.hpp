#pragma once
// Reading a Buffer back as text in tests.
#include <string>

#include "moverdeck/term/buffer.hpp"

namespace moverdeck::term::testing {

inline void append_utf8(std::string& out, char32_t ch) {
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

// One row as drawn: continuation cells of wide characters skipped, nothing trimmed.
inline std::string row_string(const Buffer& buf, std::uint16_t y) {
    std::string out;
    for (std::uint16_t x = 0; x < buf.width(); ++x) {
        const Cell& c = buf.at(x, y);
        if (c.width == 0) continue;
        append_utf8(out, c.ch);
    }
    return out;
}

}  // namespace moverdeck::term::testing
