#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text_frame_relabeler.hpp"

namespace moverdeck::feed {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kText = 0x1, kBinary = 0x2, kContinuation = 0x0, kClose = 0x8, kPing = 0x9;

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// One server frame: FIN bit, opcode, the shortest length form, an optional mask key. The
// payload repeats `fill`, so a payload can be made of bytes that look like frame headers.
void append_frame(Bytes& out, unsigned char opcode, std::size_t length, bool fin = true,
                  unsigned char fill = 0x81, bool masked = false) {
    out.push_back(static_cast<unsigned char>((fin ? 0x80 : 0) | opcode));
    const unsigned char mask_bit = masked ? 0x80 : 0;
    if (length < 126) {
        out.push_back(static_cast<unsigned char>(mask_bit | length));
    } else if (length <= 0xffff) {
        out.push_back(mask_bit | 126);
        for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
    } else {
        out.push_back(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
    }
    if (masked) out.insert(out.end(), {0x01, 0x81, 0x02, 0x81});
    out.insert(out.end(), length, fill);
}

struct Stream {
    Bytes bytes;                        // as the server sends them
    Bytes relabeled;                    // as the WebSocket layer must see them
    std::vector<bool> message_was_text;
};

// A handshake response whose headers hold near-misses of the blank line, then frames of every
// kind and length form, with payloads full of text-frame headers (0x81) and blank lines.
Stream mixed_stream() {
    Stream s;
    append(s.bytes,
           "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\r\nX: \n\r\n\r\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    const std::size_t response = s.bytes.size();
    auto frame = [&](unsigned char opcode, std::size_t length, bool fin = true, unsigned char fill = 0x81,
                     bool masked = false) {
        Bytes one;
        append_frame(one, opcode, length, fin, fill, masked);
        s.bytes.insert(s.bytes.end(), one.begin(), one.end());
        if (opcode == kText) one[0] = static_cast<unsigned char>((one[0] & 0xf0) | kBinary);
        s.relabeled.insert(s.relabeled.end(), one.begin(), one.end());
        if (opcode == kText || opcode == kBinary) s.message_was_text.push_back(opcode == kText);
    };
    s.relabeled.assign(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(response));

    frame(kText, 5);
    frame(kBinary, 0);
    frame(kText, 0);
    frame(kText, 125, true, '\r');
    frame(kText, 126);                   // the 16-bit length form
    frame(kBinary, 70000, true, 0x01);   // the 64-bit length form
    frame(kText, 65535);
    frame(kText, 10, false);             // a fragmented text message with a ping inside
    frame(kPing, 4, true, 0x81);
    frame(kContinuation, 300, false);
    frame(kContinuation, 0, true);
    frame(kBinary, 3, false);            // a fragmented binary message
    frame(kContinuation, 3, true, 0x01);
    frame(kText, 20, true, 0x81, true);  // masked: refused by Beast, but followed all the same
    frame(kText, 1);
    frame(kClose, 2, true, 0x03);
    return s;
}

std::vector<bool> taken_kinds(TextFrameRelabeler& relabeler, std::size_t messages) {
    std::vector<bool> kinds;
    for (std::size_t i = 0; i < messages; ++i) kinds.push_back(relabeler.take_message_was_text());
    return kinds;
}

TEST(TextFrameRelabeler, RelabelsTextFrameHeadersAloneHoweverTheReadsSplitTheStream) {
    const Stream s = mixed_stream();
    ASSERT_EQ(s.relabeled.size(), s.bytes.size());

    auto check = [&](const std::vector<std::size_t>& cuts, const std::string& how) {
        SCOPED_TRACE(how);
        Bytes got = s.bytes;
        TextFrameRelabeler relabeler;
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            relabeler.received(got.data() + at, cut - at);
            at = cut;
        }
        relabeler.received(got.data() + at, got.size() - at);
        EXPECT_TRUE(got == s.relabeled);
        EXPECT_EQ(taken_kinds(relabeler, s.message_was_text.size()), s.message_was_text);
        EXPECT_FALSE(relabeler.take_message_was_text()) << "nothing more was queued";
    };

    check({}, "one read");
    // Every place one read can end and the next begin: inside the response's blank line, inside
    // each header and its extended length, inside payloads.
    for (std::size_t cut = 1; cut < s.bytes.size(); cut += cut < 400 ? 1 : 97) check({cut}, "cut at " + std::to_string(cut));
    check([&] {
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < s.bytes.size(); ++i) every_byte.push_back(i);
        return every_byte;
    }(), "one byte per read");
    std::mt19937 random(20261218);
    for (int run = 0; run < 50; ++run) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0;;) {
            at += std::uniform_int_distribution<std::size_t>(1, 3000)(random);
            if (at >= s.bytes.size()) break;
            cuts.push_back(at);
        }
        check(cuts, "random reads, run " + std::to_string(run));
    }
}

// The WebSocket layer can hold the start of the next message whenever one is taken, so the
// queue never empties; kinds must still come out in order as its front is dropped.
TEST(TextFrameRelabeler, KindsComeOutInOrderWhileTheQueueNeverEmpties) {
    TextFrameRelabeler relabeler;
    Bytes response;
    append(response, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    relabeler.received(response.data(), response.size());

    std::mt19937 random(7);
    std::vector<bool> sent;
    std::size_t taken = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool text = std::bernoulli_distribution(0.5)(random);
        Bytes frame;
        append_frame(frame, text ? kText : kBinary, 3);
        relabeler.received(frame.data(), frame.size());
        sent.push_back(text);
        if (i == 0) continue;  // one message always stays queued
        ASSERT_EQ(relabeler.take_message_was_text(), sent[taken]) << "message " << taken;
        ++taken;
    }
    EXPECT_EQ(relabeler.take_message_was_text(), sent[taken]);
}

}  // namespace
}  // namespace moverdeck::feed
