/*
 * Looks up text, colours and modifiers on a captured screen and words the failures for the tests.
 * Positions are columns, not bytes: expected text is split into UTF-8 characters, and each is
 * compared with one cell. A cell with empty text is the right half of a wide character, so
 * searches step over it and joined text gains nothing from it.
 */
#include "screen_view.hpp"

#include <sstream>

namespace moverdeck::term {
// GoogleTest finds this through the namespace of Color, so it has to stay in moverdeck::term;
// elsewhere a failed comparison would not use it.
void PrintTo(const Color& c, std::ostream* os) {
    switch (c.kind) {
        case Color::Kind::Default: *os << "default"; break;
        // Without the conversion to int, a byte-sized value would be printed as a character
        // instead of a number.
        case Color::Kind::Indexed: *os << "indexed(" << int{c.index} << ")"; break;
        case Color::Kind::Rgb:
            *os << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
            break;
    }
}
}  // namespace moverdeck::term

namespace moverdeck::ui::test {
namespace {

// Splits UTF-8 text into its characters.
std::vector<std::string> characters(std::string_view s) {
    std::vector<std::string> out;
    for (char c : s) {
        // Bytes of the form 10xxxxxx continue the current character: "€x" is four bytes and gives
        // two entries. The check for an empty list lets text that starts with such a byte open an
        // entry, as back() on an empty vector is undefined.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !out.empty())
            out.back().push_back(c);
        else
            out.emplace_back(1, c);
    }
    return out;
}

// Goes through PrintTo so that colours read the same here as in GoogleTest's own messages.
std::string describe(const term::Color& c) {
    std::ostringstream os;
    term::PrintTo(c, &os);
    return os.str();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Look& look) {
    os << "fg " << describe(look.fg) << ", bg " << describe(look.bg);
    if (look.bold) os << ", bold";
    if (look.underline) os << ", underlined";
    return os;
}

// Stops at the right edge, so the result can cover fewer columns than asked for.
std::string Screen::text(int row, int col, int count) const {
    std::string out;
    for (int c = col; c < col + count && c < cols_; ++c) out += at(row, c).text;
    return out;
}

// Trailing spaces are dropped, so expected rows need no padding to the screen width; a row of
// spaces gives an empty string.
std::string Screen::row_text(int row) const {
    std::string out = text(row, 0, cols_);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// In "│● Connected" the word is found at column 3, although it starts at byte 7. An empty needle
// matches at column 0, and -1 means no match.
int Screen::find(int row, std::string_view needle) const {
    const auto want = characters(needle);
    for (int c = 0; c + static_cast<int>(want.size()) <= cols_; ++c) {
        bool same = true;
        // Runs separately from c because a wide character takes two columns for one entry of the
        // needle.
        int col = c;
        for (const auto& ch : want) {
            while (col < cols_ && at(row, col).text.empty()) ++col;
            if (col >= cols_ || at(row, col).text != ch) {
                same = false;
                break;
            }
            ++col;
        }
        if (same) return c;
    }
    return -1;
}

std::string Screen::dump() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) out += (r < 10 ? " " : "") + std::to_string(r) + "|" + row_text(r) + "\n";
    return out;
}

::testing::AssertionResult Screen::has_run(int row, int col, std::string_view expected,
                                           const Look& look) const {
    // Unlike find, this allows one position only, and the look must match on every character. The
    // edge is tested before the cell is read, and the text before the look, so a shifted row is
    // reported as wrong text rather than wrong colour.
    int c = col;
    for (const auto& ch : characters(expected)) {
        if (c >= cols_)
            return ::testing::AssertionFailure() << "\"" << expected << "\" runs past the right edge"
                                                 << " at row " << row << "\n" << dump();
        const SeenCell& cell = at(row, c);
        if (cell.text != ch)
            return ::testing::AssertionFailure()
                   << "row " << row << " col " << c << " shows \"" << cell.text << "\", expected \""
                   << ch << "\" of \"" << expected << "\"\n" << dump();
        if (!(cell.look == look))
            return ::testing::AssertionFailure()
                   << "row " << row << " col " << c << " (\"" << ch << "\" of \"" << expected
                   << "\") looks " << cell.look << ", expected " << look;
        ++c;
        while (c < cols_ && at(row, c).text.empty()) ++c;  // right half of a wide character
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Screen::background_is(int row, int col, int count,
                                                 const term::Color& bg) const {
    // Checks every column, including right halves of wide characters. Nothing stops it at the
    // right edge, so col + count must not exceed the screen width.
    for (int c = col; c < col + count; ++c) {
        if (!(at(row, c).look.bg == bg))
            return ::testing::AssertionFailure()
                   << "row " << row << " col " << c << " has background "
                   << describe(at(row, c).look.bg) << ", expected " << describe(bg);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace moverdeck::ui::test
