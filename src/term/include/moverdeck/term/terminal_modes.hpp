#pragma once
// Switching the session's terminal modes on and off. Each switch-on registers its undo on the
// undo stack before it changes anything; each switch-off runs that undo (or, when none is
// registered, writes the switch-off sequence anyway).
#include "moverdeck/term/error.hpp"

namespace moverdeck::term {

// Raw mode on `fd` as cfmakeraw: no echo, no line editing, no signals from keys (ISIG), no
// flow control (IXON), no CR to NL (ICRNL), no IEXTEN, no output processing (OPOST).
// Already on: nothing happens.
Result<void> enable_raw_mode(int fd);
Result<void> disable_raw_mode();
bool raw_mode_enabled();

Result<void> enter_alternate_screen(int fd);
Result<void> leave_alternate_screen(int fd);
Result<void> enable_mouse_capture(int fd);
Result<void> disable_mouse_capture(int fd);

}  // namespace moverdeck::term
