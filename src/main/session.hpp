#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "moverdeck/term/terminal_io.hpp"

namespace moverdeck::app {

// Rows per page handed to handle_key: the table's data rows, i.e. the terminal's rows less the
// summary panel (6), the table panel's borders (2), its tab bar, empty line and footer (3) and
// the table header (1). 20 when the size cannot be read.
constexpr std::uint16_t page_rows_for(std::optional<term::Size> size) {
    if (!size) return 20;
    return size->rows < 12 ? 0 : static_cast<std::uint16_t>(size->rows - 12);
}

}  // namespace moverdeck::app
