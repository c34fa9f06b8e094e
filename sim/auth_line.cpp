/*
 * Finds the quoted member name in a line, steps over the colon and decodes the string behind it,
 * without parsing the rest as JSON. The helpers take one string_view by reference and cut off the
 * front what they have consumed, so the view is the reading position they share. None stands both
 * for a missing string member and for a string that cannot be decoded.
 */
#include "auth_line.hpp"

#include <cstdint>

namespace moverdeck::sim {
namespace {

void skip_space(std::string_view& s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
}

// Drops the four digits from the view only on success, so a short or bad group leaves the reading
// position unchanged.
std::optional<std::uint32_t> hex4(std::string_view& s) {
    if (s.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = s[static_cast<std::size_t>(i)];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    s.remove_prefix(4);
    return v;
}

// Picks the shortest form that holds the code point: 0xE9 is below 0x800 and becomes the two bytes
// 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A JSON string at the start of `s` (after its opening quote), decoded.
std::optional<std::string> json_string(std::string_view& s) {
    std::string out;
    while (!s.empty()) {
        const char c = s[0];
        s.remove_prefix(1);
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (s.empty()) return std::nullopt;
        const char e = s[0];
        s.remove_prefix(1);
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto cp = hex4(s);
                if (!cp) return std::nullopt;
                if (*cp >= 0xD800 && *cp < 0xDC00 && s.starts_with("\\u")) {
                    // Reads the second half through a copy, so an escape that is not a low
                    // surrogate stays in `s` for the next round. D83D followed by DE00 gives
                    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    std::string_view rest = s.substr(2);
                    if (auto low = hex4(rest); low && *low >= 0xDC00 && *low < 0xE000) {
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        s = rest;
                    }
                }
                append_utf8(out, *cp);
                break;
            }
            default: return std::nullopt;
        }
    }
    // The input ended before a closing quote.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> api_key_from_auth_line(std::string_view line) {
    constexpr std::string_view kKey = "\"api_key\"";
    for (auto at = line.find(kKey); at != std::string_view::npos; at = line.find(kKey, at + 1)) {
        std::string_view s = line.substr(at + kKey.size());
        skip_space(s);
        // The same text without a colon after it, such as a value, is passed over and the search
        // goes on.
        if (s.empty() || s[0] != ':') continue;
        s.remove_prefix(1);
        skip_space(s);
        if (s.empty() || s[0] != '"') continue;
        s.remove_prefix(1);
        return json_string(s);
    }
    return std::nullopt;
}

}  // namespace moverdeck::sim
