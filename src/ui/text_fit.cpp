#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces; 0 for a byte that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        std::size_t taken = 1;
        if (len > 1 && i + len <= text.size()) {
            while (taken < len && is_continuation(static_cast<unsigned char>(text[i + taken])))
                ++taken;
            if (taken != len) taken = 1;
        }
        i += taken;
    }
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
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return text.substr(0, cut);
}

}  // namespace moverdeck::ui
