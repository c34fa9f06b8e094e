#pragma once
// Reading a Buffer back as text in tests.
#include <string>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/utf8.hpp"

namespace moverdeck::term::testing {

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
