#pragma once
// Reading a Buffer back as text in tests.
#include <string>

#include "moverdeck/term/buffer.hpp"

namespace moverdeck::term::testing {

// One row as drawn: each cell's grapheme, continuation cells of wide characters skipped,
// nothing trimmed.
inline std::string row_string(const Buffer& buf, std::uint16_t y) {
    std::string out;
    for (std::uint16_t x = 0; x < buf.width(); ++x) out += buf.at(x, y).text();
    return out;
}

}  // namespace moverdeck::term::testing
