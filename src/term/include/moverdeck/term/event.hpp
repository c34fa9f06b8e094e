#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace moverdeck::term {

enum class NamedKey : std::uint8_t {
    None,  // the key is a character
    Backspace, Enter, Tab, BackTab, Esc,
    Left, Right, Up, Down,
    Home, End, PageUp, PageDown, Insert, Delete,
    F,  // function key; its number is in KeyCode::ch
};

// A character (one Unicode scalar value) or a named key.
struct KeyCode {
    NamedKey named = NamedKey::None;
    char32_t ch = 0;  // the character, or the function key's number (1-12) for F

    static constexpr KeyCode character(char32_t c) { return {NamedKey::None, c}; }
    static constexpr KeyCode key(NamedKey k) { return {k, 0}; }
    static constexpr KeyCode function(int n) { return {NamedKey::F, static_cast<char32_t>(n)}; }
    constexpr bool is_char(char32_t c) const { return named == NamedKey::None && ch == c; }
    constexpr bool is(NamedKey k) const { return named == k; }
    constexpr bool operator==(const KeyCode&) const = default;
};

enum KeyModifier : std::uint8_t {
    kModNone = 0,
    kShift = 1 << 0,
    kCtrl = 1 << 1,
    kAlt = 1 << 2,
    kSuper = 1 << 3,
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code;
    std::uint8_t modifiers = kModNone;  // KeyModifier bits
    KeyKind kind = KeyKind::Press;
    constexpr bool operator==(const KeyEvent&) const = default;
};

enum class MouseKind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton : std::uint8_t { None, Left, Middle, Right };

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    MouseButton button = MouseButton::None;
    std::uint16_t column = 0, row = 0;  // cells, 0-based from the top left
    std::uint8_t modifiers = kModNone;  // KeyModifier bits
    constexpr bool operator==(const MouseEvent&) const = default;
};

struct ResizeEvent {
    std::uint16_t cols = 0, rows = 0;
    constexpr bool operator==(const ResizeEvent&) const = default;
};
struct FocusGained {
    constexpr bool operator==(const FocusGained&) const = default;
};
struct FocusLost {
    constexpr bool operator==(const FocusLost&) const = default;
};
struct PasteEvent {
    std::string text;
    bool operator==(const PasteEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusGained, FocusLost, PasteEvent>;

// For test messages and debugging: "Key(Ctrl+'c')", "Mouse(Down Left 4,2)", ...
std::string describe(const Event& e);

}  // namespace moverdeck::term
