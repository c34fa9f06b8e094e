#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace moverdeck::feed {

// Beast checks the UTF-8 of text messages itself, as the protocol requires, but from the first
// non-ASCII byte of a read on it goes one byte at a time: on a feed whose company names carry
// accents that was a quarter of the feed thread. The connection therefore shows Beast every
// data message as binary, and checks the UTF-8 of those that came as text itself (SIMD, one
// pass), failing the connection as Beast would.
//
// This watches the bytes a WebSocket client receives, as they are read and before Beast sees
// them: it skips the server's handshake response (up to the blank line that ends it), then
// follows the frames by their headers alone, never looking into a payload. A data frame that
// starts a text message gets the binary opcode instead, and the kind each message started with
// is queued until the message has been read. A stream Beast refuses (a masked frame, a bad
// length) ends the connection, so what is followed after it does not matter.
class TextFrameRelabeler {
public:
    // The bytes just read, in stream order; relabels text frames in place.
    void received(unsigned char* data, std::size_t size);

    // Whether the oldest message not yet taken started with a text frame; false when none is
    // queued.
    bool take_message_was_text();

private:
    enum class Phase : std::uint8_t { response, header, payload };
    void header_byte(unsigned char& byte);

    Phase phase_ = Phase::response;
    std::uint8_t response_end_matched_ = 0;  // bytes of "\r\n\r\n" matched so far
    std::uint8_t header_have_ = 0;
    std::uint8_t header_need_ = 2;
    std::uint8_t length_code_ = 0;           // the 7-bit length of the header being read
    std::uint64_t extended_length_ = 0;
    std::uint64_t payload_left_ = 0;
    std::vector<bool> kinds_;                // per message started: whether it was text
    std::size_t kinds_taken_ = 0;
};

}  // namespace moverdeck::feed
