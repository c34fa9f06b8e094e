// What a QUIC service sends the client, and the one line the client sends it.
// Input: one selector byte, then
//  - 0: the bytes of the control stream, from the reply line on;
//  - 1: a run of message streams, each a length byte and that many bytes (its frame);
//  - 2: an API key, for the authentication line.
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"
#include "quic_frame.hpp"
#include "utf8.hpp"

namespace {

using namespace moverdeck;
using feed::QuicReplyLine;

// RFC 3629, section 4, read literally: the reference for the feed's own check.
bool reference_utf8(std::string_view s) {
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto tail = [&](std::size_t k, unsigned lo, unsigned hi) {
        return k < s.size() && byte(k) >= lo && byte(k) <= hi;
    };
    while (i < s.size()) {
        const unsigned b = byte(i);
        if (b <= 0x7F) { i += 1; continue; }
        if (b >= 0xC2 && b <= 0xDF && tail(i + 1, 0x80, 0xBF)) { i += 2; continue; }
        if (b == 0xE0 && tail(i + 1, 0xA0, 0xBF) && tail(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && tail(i + 1, 0x80, 0xBF) &&
            tail(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        if (b == 0xED && tail(i + 1, 0x80, 0x9F) && tail(i + 2, 0x80, 0xBF)) { i += 3; continue; }
        if (b == 0xF0 && tail(i + 1, 0x90, 0xBF) && tail(i + 2, 0x80, 0xBF) && tail(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        if (b >= 0xF1 && b <= 0xF3 && tail(i + 1, 0x80, 0xBF) && tail(i + 2, 0x80, 0xBF) &&
            tail(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        if (b == 0xF4 && tail(i + 1, 0x80, 0x8F) && tail(i + 2, 0x80, 0xBF) && tail(i + 3, 0x80, 0xBF)) { i += 4; continue; }
        return false;
    }
    return true;
}

// The reply line: the bytes before the first line feed, judged whole.
void check_reply_line(std::string_view stream) {
    FUZZ_CHECK(feed::is_valid_utf8(stream) == reference_utf8(stream), "UTF-8 check");
    QuicReplyLine line;
    QuicReplyLine::Step step = QuicReplyLine::Step::more;
    std::size_t used = 0;
    while (used < stream.size() && step == QuicReplyLine::Step::more) step = line.push(stream[used++]);

    const auto feed_at = stream.find('\n');
    const std::string_view before = stream.substr(0, feed_at);
    if (before.size() > feed::kQuicMaxReplyBytes) {
        // One byte past the limit and no further: the client never reads on.
        FUZZ_CHECK(step == QuicReplyLine::Step::too_large, "too long a line");
        FUZZ_CHECK(used == feed::kQuicMaxReplyBytes + 1, "read past the limit");
        return;
    }
    if (feed_at == std::string_view::npos) {
        FUZZ_CHECK(step == QuicReplyLine::Step::more && used == stream.size(), "no line feed yet");
        return;
    }
    FUZZ_CHECK(used == feed_at + 1, "read past the line feed");
    if (!reference_utf8(before)) {
        FUZZ_CHECK(step == QuicReplyLine::Step::not_utf8, "a line that is not UTF-8");
        return;
    }
    FUZZ_CHECK(step == QuicReplyLine::Step::complete && line.text() == before, "the line");
    FUZZ_CHECK(feed::quic_reply_accepted(before) == (before.find("\"ok\"") != std::string_view::npos),
               "the success marker");
}

// Each message stream: a 4-byte big-endian length, then that many bytes of payload; a stream
// that ends early, a length over the limit or a payload that is not UTF-8 costs that message
// only. What is applied must equal the payloads applied straight.
void check_message_streams(std::string_view input) {
    auto read = state::make_shared_app(5);
    auto straight = state::make_shared_app(5);
    while (!input.empty()) {
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
        const std::string_view stream = input.substr(1, n);
        input.remove_prefix(1 + n);
        if (stream.size() < 4) continue;
        std::array<char, 4> header{};
        for (std::size_t k = 0; k < 4; ++k) header[k] = stream[k];
        const std::uint32_t length = feed::quic_frame_length(header);
        const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(stream[k])); };
        FUZZ_CHECK(length == (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)), "big-endian length");
        if (length > feed::kQuicMaxFrameBytes || stream.size() - 4 < length) continue;
        const std::string payload(stream.substr(4, length));
        if (feed::is_valid_utf8(payload)) state::apply_ws_message(*read, payload);
        if (reference_utf8(payload)) state::apply_ws_message(*straight, payload);
    }
    const state::App& a = *read->lock();
    const state::App& s = *straight->lock();
    FUZZ_CHECK(a.symbols == s.symbols && a.ah_rows == s.ah_rows, "messages read from frames");
}

// The authentication line: minified JSON with exactly `action` and `api_key`, in this order,
// and one line feed at its end.
void check_auth_line(std::string_view key) {
    const std::string line = feed::quic_auth_line(key);
    FUZZ_CHECK(line.ends_with('\n') && line.find('\n') == line.size() - 1, line);
    for (unsigned char c : std::string_view(line).substr(0, line.size() - 1)) FUZZ_CHECK(c >= 0x20, line);
    if (!reference_utf8(key)) return;  // JSON cannot carry it; the line still stays one line

    simdjson::dom::parser parser;
    simdjson::dom::object object;
    FUZZ_CHECK(parser.parse(line.data(), line.size() - 1).get(object) == simdjson::SUCCESS, line);
    std::vector<std::string_view> names;
    std::string_view action, sent;
    for (auto [name, value] : object) {
        names.push_back(name);
        if (name == "action") FUZZ_CHECK(value.get_string().get(action) == simdjson::SUCCESS, line);
        if (name == "api_key") FUZZ_CHECK(value.get_string().get(sent) == simdjson::SUCCESS, line);
    }
    FUZZ_CHECK((names == std::vector<std::string_view>{"action", "api_key"}), line);
    FUZZ_CHECK(action == "auth" && sent == key, line);
    // No whitespace outside the key's string: its prefix and suffix are fixed.
    FUZZ_CHECK(line.starts_with(R"({"action":"auth","api_key":")") && line.ends_with("\"}\n"), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: check_reply_line(input); break;
    case 1: check_message_streams(input); break;
    case 2: check_auth_line(input); break;
    }
    return 0;
}
