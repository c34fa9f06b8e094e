#pragma once
// Every terminal mode switched on registers how to switch it off, here, so the quit path,
// error paths, fatal errors and signal handlers all restore the terminal the same way.
// The stack is process-wide because signal handlers must reach it; entries are pushed and
// undone from one thread (the one that owns the terminal), and restore_terminal() may run
// from a signal handler at any time.
#include <termios.h>

#include <cstdint>
#include <string_view>

#include "moverdeck/term/error.hpp"

namespace moverdeck::term {

enum class UndoKind : std::uint8_t { RawMode, AltScreen, Mouse, Cursor };

// Registers bytes to write to `fd` (at most 64) as the undo of `kind`.
Result<void> push_undo_bytes(UndoKind kind, int fd, std::string_view bytes);
// Registers restoring `saved` on `fd` as the undo of `kind`.
Result<void> push_undo_termios(UndoKind kind, int fd, const termios& saved);

// Whether an undo of `kind` is registered.
bool has_undo(UndoKind kind);
// Runs the newest undo of `kind` and removes it; false when none was registered.
Result<bool> run_undo(UndoKind kind);

// Runs every registered undo, newest first, and empties the stack; returns once undos that
// another thread runs at the same time are done too (waiting at most 0.2 s for them).
// Async-signal-safe: only precomputed bytes through write(2), saved termios through
// tcsetattr and nanosleep. Errors are ignored: there is nobody left to tell.
void restore_terminal() noexcept;

}  // namespace moverdeck::term
