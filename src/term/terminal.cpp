/*
 * Shows frames by keeping two buffers: draw() lets the caller fill one, sends its difference from
 * the frame on screen, then swaps them. While valid_ is false, as after a failed write, the frame
 * goes out whole instead. Drawing hides the cursor, and show_cursor() or the destructor brings it
 * back through the undo stack, which a signal handler can also run.
 */
#include "moverdeck/term/terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "moverdeck/term/control.hpp"
#include "moverdeck/term/undo_stack.hpp"

namespace moverdeck::term {

Result<Terminal> Terminal::open(int out_fd, RenderOptions options) {
    auto size = terminal_size(out_fd);
    if (!size) return size.error();
    return Terminal(out_fd, options, *size);
}

Terminal::Terminal(int fd, RenderOptions options, Size size)
    : fd_(fd), options_(options), previous_(size.cols, size.rows) {}

// The source is left with fd_ at -1, so its destructor returns early and only the new owner brings
// the cursor back.
Terminal::Terminal(Terminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      options_(other.options_),
      previous_(std::move(other.previous_)),
      current_(std::move(other.current_)),
      valid_(other.valid_),
      cursor_hidden_(std::exchange(other.cursor_hidden_, false)),
      out_(std::move(other.out_)),
      last_frame_bytes_(other.last_frame_bytes_) {}

Terminal::~Terminal() {
    if (fd_ < 0 || !cursor_hidden_) return;
    if (auto r = show_cursor(); !r) std::fprintf(stderr, "Failed to show the cursor: %s\n", r.error().message.c_str());
}

Result<void> Terminal::draw(const std::function<void(Buffer&)>& fill) {
    auto size = terminal_size(fd_);
    if (!size) return size.error();
    if (current_.width() != size->cols || current_.height() != size->rows)
        current_.resize(size->cols, size->rows);
    else
        current_.clear();
    fill(current_);

    out_.clear();
    if (!cursor_hidden_) {
        // Registered first, so a signal arriving mid-write still brings the cursor back.
        if (auto r = push_undo_bytes(UndoKind::Cursor, fd_, control::kShowCursor); !r) return r;
        out_ += control::kHideCursor;
        cursor_hidden_ = true;
    }
    if (valid_) write_diff(previous_, current_, out_, options_);
    else write_full(current_, out_, options_);
    last_frame_bytes_ = out_.size();
    if (auto r = write_all(fd_, out_); !r) {
        valid_ = false;  // the screen is in some unknown state now
        return r;
    }
    valid_ = true;
    // previous_ now matches the screen; the older buffer is cleared or resized by the next draw()
    // before fill sees it.
    std::swap(previous_, current_);
    return {};
}

Result<void> Terminal::show_cursor() {
    auto ran = run_undo(UndoKind::Cursor);
    cursor_hidden_ = false;
    if (!ran) return ran.error();
    // False means no cursor entry was live, for instance because restore_terminal() already took
    // it, so the sequence is written directly.
    if (*ran) return {};
    return write_all(fd_, control::kShowCursor);
}

Result<void> Terminal::write(std::string_view bytes) { return write_all(fd_, bytes); }

}  // namespace moverdeck::term
