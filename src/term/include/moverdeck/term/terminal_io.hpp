#pragma once
#include <cstdint>
#include <string_view>

#include "moverdeck/term/error.hpp"

namespace moverdeck::term {

struct Size {
    std::uint16_t cols = 0, rows = 0;
    bool operator==(const Size&) const = default;
};

// The terminal's size in cells (TIOCGWINSZ on `fd`).
Result<Size> terminal_size(int fd);

// Writes all of `bytes`, retrying after EINTR and waiting for room after EAGAIN.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace moverdeck::term
