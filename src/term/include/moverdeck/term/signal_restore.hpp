#pragma once
#include "moverdeck/term/error.hpp"

namespace moverdeck::term {

// Installs handlers that restore the terminal (restore_terminal) and then let the signal
// take its default action: every signal whose default action ends the process
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGXFSZ, SIGSYS, SIGTRAP, SIGSTKFLT, SIGPWR, SIGIO and the real-time signals) and the
// crash signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT. The process then ends as it would
// have without them. A signal found ignored stays ignored. SIGPIPE is left to the program,
// which should ignore it so that a write to a closed connection fails instead of ending it.
Result<void> install_restore_on_signals();
// Block and unblock, in the calling thread, the handled signals other processes send (all
// but the crash signals, which a fault raises in the thread that faulted). Threads started
// in between inherit the block, so those signals reach only the thread that owns the
// terminal: its restore then cannot race a frame being written by that same thread.
void block_ending_signals();
void unblock_ending_signals();

// Puts back the handlers that were there before.
void remove_restore_on_signals();

}  // namespace moverdeck::term
