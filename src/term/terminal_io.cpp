/*
 * Reads a terminal's size and writes whole strings to it, turning system call failures into
 * errors.
 */
#include "moverdeck/term/terminal_io.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace moverdeck::term {

Result<Size> terminal_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return Error::from_errno("reading the terminal size", errno);
    return Size{ws.ws_col, ws.ws_row};
}

// Also works on a non-blocking descriptor: when it is full, poll waits without a time limit until
// it takes more. On an error, part of the bytes may already have gone out.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            // A short write is normal; the loop sends the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR)
                return Error::from_errno("waiting to write to the terminal", errno);
            continue;
        }
        return Error::from_errno("writing to the terminal", errno);
    }
    return {};
}

}  // namespace moverdeck::term
