/*
 * Escapes the key into a single authentication line and collects the reply bytewise, with a raw
 * line feed marking the end in both directions.
 */
#include "quic_frame.hpp"

#include "utf8.hpp"

namespace moverdeck::feed {

std::string quic_auth_line(std::string_view api_key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line = R"({"action":"auth","api_key":")";
    for (char c : api_key) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would wrongly count as a
        // control character below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': line += "\\\""; break;
            case '\\': line += "\\\\"; break;
            case '\b': line += "\\b"; break;
            case '\f': line += "\\f"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\t': line += "\\t"; break;
            default:
                if (byte < 0x20) {
                    line += "\\u00";
                    line += kHex[byte >> 4];
                    line += kHex[byte & 0xf];
                } else {
                    line += c;
                }
        }
    }
    line += "\"}\n";
    return line;
}

QuicReplyLine::Step QuicReplyLine::push(char byte) {
    // Checked only here, since a multibyte character arrives split across pushes.
    if (byte == '\n') return is_valid_utf8(line_) ? Step::complete : Step::not_utf8;
    line_.push_back(byte);
    // 4096 bytes still return `more`; the 4097th gives `too_large`.
    return line_.size() > kQuicMaxReplyBytes ? Step::too_large : Step::more;
}

}  // namespace moverdeck::feed
