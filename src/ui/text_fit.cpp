/*
 * Measures, pads and cuts UTF-8 text without splitting a character; widths count code points,
 * while cut_bytes limits bytes.
 */
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

// Bytes of the form 10xxxxxx continue a character begun earlier.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t n = char_count(text);
    std::string out;
    if (n < width) out.assign(width - n, ' ');
    out.append(text);
    return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
    const std::size_t n = char_count(text);
    std::string out(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Steps back to the start of a character: "a€" cut to 2 bytes lands inside the three-byte
    // sign, so only "a" is left.
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return text.substr(0, cut);
}

}  // namespace moverdeck::ui
