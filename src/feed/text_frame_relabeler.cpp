#include "text_frame_relabeler.hpp"

#include <algorithm>
#include <cstddef>

namespace moverdeck::feed {

namespace {

constexpr unsigned char kResponseEnd[4] = {'\r', '\n', '\r', '\n'};
constexpr unsigned kOpcodeMask = 0x0f;
constexpr unsigned kTextOpcode = 0x1;
constexpr unsigned kBinaryOpcode = 0x2;
constexpr unsigned kMaskBit = 0x80;
constexpr unsigned kLengthMask = 0x7f;
constexpr unsigned kLength16 = 126;
constexpr unsigned kLength64 = 127;

}  // namespace

void TextFrameRelabeler::received(unsigned char* data, std::size_t size) {
    unsigned char* const end = data + size;
    while (data != end) {
        switch (phase_) {
        case Phase::response: {
            // The response of a successful handshake has no body: its frames follow the blank line.
            const unsigned char byte = *data++;
            if (byte == kResponseEnd[response_end_matched_]) {
                if (++response_end_matched_ == sizeof kResponseEnd) phase_ = Phase::header;
            } else {
                response_end_matched_ = byte == '\r' ? 1 : 0;
            }
            break;
        }
        case Phase::header:
            header_byte(*data++);
            break;
        case Phase::payload: {
            const auto skipped = static_cast<std::size_t>(
                std::min<std::uint64_t>(payload_left_, static_cast<std::uint64_t>(end - data)));
            data += skipped;
            payload_left_ -= skipped;
            if (payload_left_ == 0) phase_ = Phase::header;
            break;
        }
        }
    }
}

void TextFrameRelabeler::header_byte(unsigned char& byte) {
    const std::uint8_t at = header_have_++;
    if (at == 0) {
        // Only a message's first frame carries its kind; continuations and control frames pass.
        const unsigned opcode = byte & kOpcodeMask;
        if (opcode == kTextOpcode) {
            byte = static_cast<unsigned char>((byte & ~kOpcodeMask) | kBinaryOpcode);
            kinds_.push_back(true);
        } else if (opcode == kBinaryOpcode) {
            kinds_.push_back(false);
        }
        return;
    }
    if (at == 1) {
        length_code_ = static_cast<std::uint8_t>(byte & kLengthMask);
        const std::uint8_t extended = length_code_ == kLength16 ? 2 : length_code_ == kLength64 ? 8 : 0;
        header_need_ = static_cast<std::uint8_t>(2 + extended + ((byte & kMaskBit) != 0 ? 4 : 0));
        extended_length_ = 0;
    } else if (length_code_ >= kLength16 && at < (length_code_ == kLength16 ? 4 : 10)) {
        extended_length_ = extended_length_ << 8 | byte;
    }
    if (header_have_ < header_need_) return;

    payload_left_ = length_code_ >= kLength16 ? extended_length_ : length_code_;
    header_have_ = 0;
    header_need_ = 2;
    if (payload_left_ > 0) phase_ = Phase::payload;
}

bool TextFrameRelabeler::take_message_was_text() {
    if (kinds_taken_ == kinds_.size()) return false;
    const bool text = kinds_[kinds_taken_++];
    // Beast may always hold the start of the next message, so the queue need not ever empty:
    // the taken front is dropped once it is half of the queue.
    if (kinds_taken_ * 2 >= kinds_.size()) {
        kinds_.erase(kinds_.begin(), kinds_.begin() + static_cast<std::ptrdiff_t>(kinds_taken_));
        kinds_taken_ = 0;
    }
    return text;
}

}  // namespace moverdeck::feed
