#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace moverdeck::ui {

// Number of characters (Unicode scalar values) in UTF-8 `text`. Feed text reaches the screen
// only after the message reader has validated its UTF-8.
std::size_t char_count(std::string_view text);

// `text` with spaces added on the left (pad_left) or right (pad_right) up to `width`
// characters; a longer text comes back whole.
std::string pad_left(std::string_view text, std::size_t width);
std::string pad_right(std::string_view text, std::size_t width);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// multi-byte character.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace moverdeck::ui
