#pragma once
// The control sequences of a full-screen session, one private mode per sequence: some
// emulators apply only the first mode of a combined sequence.
#include <string_view>

namespace moverdeck::term::control {

inline constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
// Click, drag and motion tracking, then the urxvt and SGR encodings (the last one set wins).
inline constexpr std::string_view kEnableMouse =
    "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view kDisableMouse =
    "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";

}  // namespace moverdeck::term::control
