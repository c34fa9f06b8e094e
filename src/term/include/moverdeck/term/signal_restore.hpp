#pragma once
#include "moverdeck/term/error.hpp"

namespace moverdeck::term {

// Installs handlers that restore the terminal (restore_terminal) and then let the signal
// take its default action: SIGTERM, SIGHUP, SIGINT, SIGQUIT, and the crash signals SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT. The process then ends as it would have without them.
Result<void> install_restore_on_signals();
// Puts back the handlers that were there before.
void remove_restore_on_signals();

}  // namespace moverdeck::term
