#pragma once
// Rows and expected-text helpers shared by the panel tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "moverdeck/state/rows.hpp"
#include "moverdeck/term/buffer.hpp"
#include "screen_view.hpp"

namespace moverdeck::test {
class ScreenModel;
}

namespace moverdeck::ui::test {

inline state::SymbolRow row(std::string sym, double last, std::optional<double> chg,
                            std::optional<std::string> sector = std::nullopt, double dvol = 0,
                            std::uint32_t hodc = 0) {
    state::SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.chg = chg;
    r.sector = std::move(sector);
    r.dvol = dvol;
    r.hodc = hodc;
    return r;
}

inline std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// "│" + content + blanks up to the inner width + "│", the inner width counted in characters.
std::string boxed(std::string_view content, int width);

// Writes the frame as a full redraw with the terminal layer's writer, feeds the bytes to a
// terminal emulator and reads back what it shows.
// What an emulator shows, as a Screen.
Screen screen_of(const moverdeck::test::ScreenModel& model);

Screen render_and_see(const term::Buffer& buf);

}  // namespace moverdeck::ui::test
