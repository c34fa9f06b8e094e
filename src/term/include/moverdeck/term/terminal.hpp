#pragma once
// The full-screen drawing object: owns the output descriptor for the session, keeps the
// previous frame and writes only what changed, one write per frame.
#include <functional>
#include <string_view>
#include <utility>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/term/error.hpp"
#include "moverdeck/term/terminal_io.hpp"

namespace moverdeck::term {

class Terminal {
public:
    // Reads the terminal size of `out_fd` (failing when it cannot).
    static Result<Terminal> open(int out_fd, RenderOptions options = RenderOptions::from_environment());
    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&&) = delete;
    Terminal(const Terminal&) = delete;
    // Shows the cursor again if drawing hid it; a failure goes to standard error as
    // "Failed to show the cursor: <reason>".
    ~Terminal();

    // Reads the size, lets `fill` draw a blank frame of that size, and writes the difference
    // from the previous frame in one write (everything after a size change or a failed write).
    // The first frame hides the cursor: frames never place it.
    Result<void> draw(const std::function<void(Buffer&)>& fill);
    Result<void> show_cursor();
    // Writes bytes of the caller's own (closing control sequences) to the output.
    Result<void> write(std::string_view bytes);
    // The next frame redraws everything.
    void invalidate() { valid_ = false; }
    // Colours written in place of the drawn ones from the next frame on, which redraws all.
    void set_colors(ColorMap colors) {
        options_.colors = std::move(colors);
        valid_ = false;
    }

    int fd() const { return fd_; }
    Size size() const { return {previous_.width(), previous_.height()}; }
    bool cursor_hidden() const { return cursor_hidden_; }
    const Buffer& previous_frame() const { return previous_; }
    // Bytes the last draw wrote (0 when nothing changed).
    std::size_t last_frame_bytes() const { return last_frame_bytes_; }

private:
    Terminal(int fd, RenderOptions options, Size size);

    int fd_ = -1;
    RenderOptions options_;
    Buffer previous_;
    Buffer current_;
    bool valid_ = false;  // previous_ is what the screen shows
    bool cursor_hidden_ = false;
    std::string out_;
    std::size_t last_frame_bytes_ = 0;
};

}  // namespace moverdeck::term
