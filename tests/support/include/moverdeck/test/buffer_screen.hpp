#pragma once
// Screen tests of widgets and panels: draw into a term::Buffer, then look at it through the
// emulator exactly as the terminal will show it.
#include <string>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/test/screen_model.hpp"

namespace moverdeck::test {

// Clears `screen` and draws all of `buf` on it (`screen` should have the buffer's size).
inline void show(ScreenModel& screen, const term::Buffer& buf, term::RenderOptions options = {}) {
    std::string bytes;
    term::write_full(buf, bytes, options);
    screen.feed(bytes);
}

}  // namespace moverdeck::test
