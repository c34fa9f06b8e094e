/*
 * Renders an input event as one line of readable text. describe hands the variant to Describe,
 * whose overload for the held type builds the string, with mods and named_key supplying the parts
 * shared by or specific to keys and mouse events.
 */
#include "moverdeck/term/event.hpp"

#include "utf8.hpp"

namespace moverdeck::term {
namespace {

// The final "?" answers for a value outside the listed enumerators.
const char* named_key(NamedKey k) {
    switch (k) {
        case NamedKey::None: return "None";
        case NamedKey::Backspace: return "Backspace";
        case NamedKey::Enter: return "Enter";
        case NamedKey::Tab: return "Tab";
        case NamedKey::BackTab: return "BackTab";
        case NamedKey::Esc: return "Esc";
        case NamedKey::Left: return "Left";
        case NamedKey::Right: return "Right";
        case NamedKey::Up: return "Up";
        case NamedKey::Down: return "Down";
        case NamedKey::Home: return "Home";
        case NamedKey::End: return "End";
        case NamedKey::PageUp: return "PageUp";
        case NamedKey::PageDown: return "PageDown";
        case NamedKey::Insert: return "Insert";
        case NamedKey::Delete: return "Delete";
        case NamedKey::F: return "F";
    }
    return "?";
}

// The order is fixed whatever the bits, and each name brings its own "+": Ctrl with Shift gives
// "Ctrl+Shift+", ready for the key name.
std::string mods(std::uint8_t m) {
    std::string s;
    if (m & kCtrl) s += "Ctrl+";
    if (m & kAlt) s += "Alt+";
    if (m & kShift) s += "Shift+";
    if (m & kSuper) s += "Super+";
    return s;
}

// std::visit needs an overload for every type Event can hold, so a new event type needs one here
// too.
struct Describe {
    std::string operator()(const KeyEvent& k) const {
        std::string s = "Key(" + mods(k.modifiers);
        if (k.code.named == NamedKey::None) {
            s += "'";
            append_utf8(s, k.code.ch);
            s += "'";
        } else {
            s += named_key(k.code.named);
            // For function keys `ch` carries the number, not a character: 5 gives "F5".
            if (k.code.named == NamedKey::F) s += std::to_string(static_cast<unsigned>(k.code.ch));
        }
        if (k.kind == KeyKind::Repeat) s += " repeat";
        if (k.kind == KeyKind::Release) s += " release";
        return s + ")";
    }
    std::string operator()(const MouseEvent& m) const {
        // Both tables are indexed by enum value, so their order and length must follow the
        // enumerators of the event's kind and button.
        static const char* const kinds[] = {"Down", "Up", "Drag", "Moved", "ScrollUp", "ScrollDown",
                                            "ScrollLeft", "ScrollRight"};
        static const char* const buttons[] = {"None", "Left", "Middle", "Right"};
        return "Mouse(" + mods(m.modifiers) + kinds[static_cast<int>(m.kind)] + " " +
               buttons[static_cast<int>(m.button)] + " " + std::to_string(m.column) + "," +
               std::to_string(m.row) + ")";
    }
    std::string operator()(const ResizeEvent& r) const {
        return "Resize(" + std::to_string(r.cols) + "x" + std::to_string(r.rows) + ")";
    }
    std::string operator()(const FocusGained&) const { return "FocusGained"; }
    std::string operator()(const FocusLost&) const { return "FocusLost"; }
    // The pasted text goes in unescaped, so its quotes and line breaks appear as they are.
    std::string operator()(const PasteEvent& p) const { return "Paste(\"" + p.text + "\")"; }
};

}  // namespace

std::string describe(const Event& e) { return std::visit(Describe{}, e); }

}  // namespace moverdeck::term
