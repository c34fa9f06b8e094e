#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moverdeck::state {

// Rows are reused from message to message, and an update's rows change hands between symbols
// (the map gets the new row, the reader the replaced one, whose strings the next message
// fills for other symbols). A string that kept whatever buffer it last had would drift towards
// the longest text any row ever held: resident memory that climbs for most of an hour before
// it settles. A stored text's buffer is therefore sized by the text alone (a size class, so
// texts of similar length still reuse it), and memory depends on the texts held, not on their
// history.

// The capacity of a stored text of `length` bytes: the short-string buffer up to 15 bytes,
// then blocks of 16 (a malloc chunk holds capacity + 1).
constexpr std::size_t stored_text_capacity(std::size_t length) {
    return length <= 15 ? 15 : (length | 15);
}

// Makes `out` an empty string with the capacity of a stored text of `length` bytes, reusing
// its buffer when that already has it.
inline void prepare_text_storage(std::string& out, std::size_t length) {
    const std::size_t wanted = stored_text_capacity(length);
    if (out.capacity() != wanted) {
        std::string fresh;
        fresh.reserve(wanted);
        out.swap(fresh);
    }
    out.clear();
}

inline void store_text(std::string& out, std::string_view text) {
    prepare_text_storage(out, text.size());
    out.assign(text);
}

// A text that may have no value (a member absent or null).
inline void store_text(std::optional<std::string>& out, std::optional<std::string_view> text) {
    if (!text) {
        out.reset();
        return;
    }
    if (!out) out.emplace();
    store_text(*out, *text);
}

}  // namespace moverdeck::state
