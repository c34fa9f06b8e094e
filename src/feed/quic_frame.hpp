#pragma once
// The application protocol on top of QUIC: the authentication exchange on the control stream
// and the length prefix of each message stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace moverdeck::feed {

inline constexpr std::uint32_t kQuicMaxFrameBytes = 2'000'000;  // largest accepted payload
inline constexpr std::size_t kQuicMaxReplyBytes = 4096;        // reply line, before its line feed

// {"action":"auth","api_key":"<key, JSON-escaped>"} and a line feed.
[[nodiscard]] std::string quic_auth_line(std::string_view api_key);

// The reply line holds "ok" with its double quotes somewhere.
[[nodiscard]] inline bool quic_reply_accepted(std::string_view line) {
    return line.find("\"ok\"") != std::string_view::npos;
}

// The server's reply line on the control stream, gathered one byte at a time as it arrives.
class QuicReplyLine {
public:
    enum class Step {
        more,       // no line feed yet
        complete,   // the line feed came: text() is the line, valid UTF-8
        too_large,  // more than kQuicMaxReplyBytes before any line feed
        not_utf8,   // the line feed came, but the line is not valid UTF-8
    };
    QuicReplyLine() { line_.reserve(256); }
    // Takes the next byte; call again only after `more`.
    [[nodiscard]] Step push(char byte);
    // The line without its line feed (a carriage return before it stays).
    [[nodiscard]] std::string& text() { return line_; }

private:
    std::string line_;
};

[[nodiscard]] inline std::uint32_t quic_frame_length(const std::array<char, 4>& header) {
    std::uint32_t n = 0;
    for (char c : header) n = (n << 8) | static_cast<unsigned char>(c);
    return n;
}

}  // namespace moverdeck::feed
