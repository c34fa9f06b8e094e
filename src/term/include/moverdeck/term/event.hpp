#pragma once
// Terminal input events, as the input decoder produces them. (Interface fixed by the lead: the
// key handling of the application is written against it.)
#include <cstdint>
#include <string>
#include <variant>

namespace moverdeck::term {

enum class NamedKey : std::uint8_t {
    Backspace, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown, Tab, BackTab,
    Delete, Insert, Esc, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

enum KeyModifier : std::uint8_t {
    kModNone = 0,
    kModShift = 1 << 0,
    kModCtrl = 1 << 1,
    kModAlt = 1 << 2,
};

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

// A key: either a character (one Unicode scalar value, as the terminal sent it: Shift+j is 'J')
// or a named key.
struct KeyEvent {
    std::variant<char32_t, NamedKey> code;
    std::uint8_t modifiers = kModNone;
    KeyKind kind = KeyKind::Press;

    static KeyEvent ch(char32_t c, std::uint8_t mods = kModNone) { return {c, mods, KeyKind::Press}; }
    static KeyEvent named(NamedKey k, std::uint8_t mods = kModNone) { return {k, mods, KeyKind::Press}; }
    const char32_t* character() const { return std::get_if<char32_t>(&code); }
    const NamedKey* named_key() const { return std::get_if<NamedKey>(&code); }
    bool operator==(const KeyEvent&) const = default;
};

enum class MouseAction : std::uint8_t { Press, Release, Drag, Move, ScrollUp, ScrollDown };
struct MouseEvent {
    MouseAction action = MouseAction::Move;
    std::uint8_t button = 0;     // 0 left, 1 middle, 2 right, 3 none
    std::uint16_t column = 0;    // 0-based
    std::uint16_t row = 0;       // 0-based
    std::uint8_t modifiers = kModNone;
    bool operator==(const MouseEvent&) const = default;
};

struct ResizeEvent {
    std::uint16_t columns = 0, rows = 0;
    bool operator==(const ResizeEvent&) const = default;
};
struct FocusEvent {
    bool gained = true;
    bool operator==(const FocusEvent&) const = default;
};
struct PasteEvent {
    std::string text;
    bool operator==(const PasteEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent, PasteEvent>;

}  // namespace moverdeck::term
