#pragma once
// What the user sees of a rendered frame, read back cell by cell, and checks on runs of cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/term/style.hpp"

namespace moverdeck::term {
void PrintTo(const Color& c, std::ostream* os);
}  // namespace moverdeck::term

namespace moverdeck::ui::test {

// How a cell looks: colours (default, palette index or 24-bit) and the two modifiers in use.
struct Look {
    term::Color fg, bg;
    bool bold = false;
    bool underline = false;
    bool operator==(const Look&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Look& look);

inline Look plain() { return {}; }
inline Look fg(term::Color c) { return {c, {}, false, false}; }
inline Look fg_bold(term::Color c) { return {c, {}, true, false}; }

struct SeenCell {
    std::string text;  // the character as UTF-8; empty for the right half of a wide one
    Look look;
};

class Screen {
public:
    Screen(int rows, int cols) : rows_(rows), cols_(cols), cells_(rows * cols) {}

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    SeenCell& at(int row, int col) { return cells_[row * cols_ + col]; }
    const SeenCell& at(int row, int col) const { return cells_[row * cols_ + col]; }

    // The text of cells [col, col + count) of a row, or of the whole row with trailing blanks
    // removed.
    std::string text(int row, int col, int count) const;
    std::string row_text(int row) const;
    // Cell column where `needle` starts on `row`, or -1.
    int find(int row, std::string_view needle) const;
    // Every row numbered, for failure messages.
    std::string dump() const;

    // The cells from (row, col) spell `expected` (one character per cell) and all look `look`.
    ::testing::AssertionResult has_run(int row, int col, std::string_view expected,
                                       const Look& look) const;
    // Every cell of [col, col + count) on `row` has background `bg`.
    ::testing::AssertionResult background_is(int row, int col, int count,
                                             const term::Color& bg) const;

private:
    int rows_, cols_;
    std::vector<SeenCell> cells_;
};

}  // namespace moverdeck::ui::test
