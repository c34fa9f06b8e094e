#pragma once
// A real terminal emulator (libvterm) as the oracle for screen tests: feed it the bytes a
// program wrote, then ask what a person would see, cell by cell.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moverdeck::test {

// A colour as the terminal holds it, so index, 24-bit and default cannot be mistaken for one
// another (a palette index below 16 written as 3x/9x and as 38;5;N look the same here).
struct Color {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color reset() { return {}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, 0, r, g, b};
    }
    bool operator==(const Color&) const = default;
};
void PrintTo(const Color& c, std::ostream* os);
std::string to_string(const Color& c);

// One cell. A never-written or erased cell reads as a space, like a written space; the right
// half of a wide character has empty text and width 0.
struct CellInfo {
    std::string text;
    int width = 1;
    Color fg, bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool reverse = false;
    bool operator==(const CellInfo&) const = default;
};
void PrintTo(const CellInfo& c, std::ostream* os);

struct CursorPos {
    int row = 0, col = 0;
    bool operator==(const CursorPos&) const = default;
};

enum class MouseTracking : std::uint8_t { None, Click, Drag, Move };
// The last mouse report encoding set; resetting any of them falls back to X10.
enum class MouseEncoding : std::uint8_t { X10, Utf8, Sgr, Urxvt };

class ScreenModel {
public:
    ScreenModel(int rows, int cols);
    ~ScreenModel();
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    void feed(std::string_view bytes);
    // Resizes the emulator; a program must redraw before the content can be trusted again.
    void resize(int rows, int cols);
    int rows() const;
    int cols() const;

    // Row text with trailing blanks removed and wide-character right halves skipped.
    std::string row_text(int row) const;
    // Every row's text, joined by '\n'.
    std::string text() const;
    // Row and cell column of the first occurrence of `needle`.
    std::optional<std::pair<int, int>> find(std::string_view needle) const;
    bool contains(std::string_view needle) const { return find(needle).has_value(); }
    CellInfo cell(int row, int col) const;

    CursorPos cursor() const;
    // Cursor visibility from the last ?25 seen (true when none was): libvterm's own property
    // wrongly comes back on with ?1049l.
    bool cursor_visible() const;
    bool alt_screen() const;
    MouseTracking mouse_tracking() const;
    MouseEncoding mouse_encoding() const;
    // The last DECSET (true) / DECRST (false) seen for private mode `n`, from a parser-only
    // record that sees every parameter of a multi-parameter sequence.
    std::optional<bool> private_mode(int n) const;
    // Every private mode set or reset, in the order written.
    const std::vector<std::pair<int, bool>>& private_mode_log() const;
    // Bytes the terminal answered (cursor reports, device attributes), emptied by the call.
    std::string take_replies();
    // Numbered rows plus a cursor and mode line, for assertion messages.
    std::string dump() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::test
