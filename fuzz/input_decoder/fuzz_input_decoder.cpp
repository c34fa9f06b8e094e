// Bytes from the terminal, decoded into key, mouse, focus, resize and paste events.
// A terminal delivers its bytes in reads of any size, so the events may not depend on where a
// read ends: every re-split of the input must decode to the same events, whether or not the
// terminal owes an answer meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "moverdeck/term/input_decoder.hpp"

namespace {

using moverdeck::term::Event;
using moverdeck::term::InputDecoder;
using moverdeck::term::KeyEvent;
using moverdeck::term::NamedKey;

void append(std::vector<Event>& to, std::vector<Event>&& from) {
    for (Event& e : from) to.push_back(std::move(e));
}

std::vector<Event> decode_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts,
                                    bool answer_owed) {
    InputDecoder decoder;
    decoder.expect_replies(answer_owed);
    std::vector<Event> events;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        append(events, decoder.feed(bytes.substr(from, cut - from)));
        from = cut;
    }
    append(events, decoder.feed(bytes.substr(from)));
    append(events, decoder.flush());
    FUZZ_CHECK(!decoder.pending(), "bytes left pending after flush");
    // A reply left open is given up in the end, and nothing is left to wake the reader for.
    decoder.expect_replies(false);
    append(events, decoder.drop_open_reply());
    FUZZ_CHECK(!decoder.pending() && decoder.open_reply() == 0, "bytes left after giving up");
    return events;
}

std::string describe_all(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) out += describe(e) + " ";
    return out;
}

void check_events(const std::vector<Event>& events) {
    for (const Event& e : events) {
        if (const auto* key = std::get_if<KeyEvent>(&e)) {
            if (key->code.named == NamedKey::None) {
                const char32_t c = key->code.ch;
                FUZZ_CHECK(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), describe(e));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool owed : {false, true}) {
        const std::string when = owed ? " (answer owed)" : "";
        const std::vector<Event> whole = decode_in_pieces(bytes, {}, owed);
        check_events(whole);

        // Two pieces, cut at every byte (at a sample of bytes for long inputs).
        const std::size_t step = size <= 64 ? 1 : size / 32;
        for (std::size_t cut = 1; cut < size; cut += step) {
            const auto split = decode_in_pieces(bytes, {cut}, owed);
            FUZZ_CHECK(split == whole, "cut at " + std::to_string(cut) + when + ": " + describe_all(split) +
                                           "instead of " + describe_all(whole));
        }
        // One byte per read, as a slow line delivers them.
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < size; ++cut) every.push_back(cut);
        const auto bytewise = decode_in_pieces(bytes, every, owed);
        FUZZ_CHECK(bytewise == whole, "byte by byte" + when + ": " + describe_all(bytewise) +
                                          "instead of " + describe_all(whole));
    }
    return 0;
}
