/*
 * Switches raw mode, the alternate screen and mouse capture on and off. Each switch registers its
 * undo on the undo stack before touching the terminal, so a signal arriving in between still finds
 * the way back. The live undo entry is also the record that a mode is on, which makes switching on
 * twice harmless.
 */
#include "moverdeck/term/terminal_modes.hpp"

#include <termios.h>

#include <cerrno>

#include "moverdeck/term/control.hpp"
#include "moverdeck/term/terminal_io.hpp"
#include "moverdeck/term/undo_stack.hpp"

namespace moverdeck::term {
namespace {

Result<void> switch_on(UndoKind kind, int fd, std::string_view on, std::string_view off) {
    if (has_undo(kind)) return {};
    if (auto r = push_undo_bytes(kind, fd, off); !r) return r;
    return write_all(fd, on);
}

Result<void> switch_off(UndoKind kind, int fd, std::string_view off) {
    auto ran = run_undo(kind);
    if (!ran) return ran.error();
    // With no live entry the off sequence is still sent, so the mode ends even if it was not
    // switched on here.
    if (*ran) return {};
    return write_all(fd, off);
}

}  // namespace

Result<void> enable_raw_mode(int fd) {
    if (has_undo(UndoKind::RawMode)) return {};
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return Error::from_errno("reading the terminal settings", errno);
    termios raw = saved;
    ::cfmakeraw(&raw);
    // A read waits for at least one byte and has no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (auto r = push_undo_termios(UndoKind::RawMode, fd, saved); !r) return r;
    // TCSANOW: a key typed while the session starts is kept, not flushed away.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        // run_undo makes system calls of its own that may overwrite errno. It also retires the
        // entry, so raw_mode_enabled() is false again after the failure.
        const int err = errno;
        (void)run_undo(UndoKind::RawMode);
        return Error::from_errno("switching the terminal to raw mode", err);
    }
    return {};
}

Result<void> disable_raw_mode() {
    auto ran = run_undo(UndoKind::RawMode);
    if (!ran) return ran.error();
    return {};
}

bool raw_mode_enabled() { return has_undo(UndoKind::RawMode); }

Result<void> enter_alternate_screen(int fd) {
    return switch_on(UndoKind::AltScreen, fd, control::kEnterAltScreen, control::kLeaveAltScreen);
}

Result<void> leave_alternate_screen(int fd) {
    return switch_off(UndoKind::AltScreen, fd, control::kLeaveAltScreen);
}

Result<void> enable_mouse_capture(int fd) {
    return switch_on(UndoKind::Mouse, fd, control::kEnableMouse, control::kDisableMouse);
}

Result<void> disable_mouse_capture(int fd) {
    return switch_off(UndoKind::Mouse, fd, control::kDisableMouse);
}

}  // namespace moverdeck::term
