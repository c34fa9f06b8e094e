#pragma once
// Turns the bytes a terminal sends into events. Pure: no file descriptors, no clock; whoever
// reads the terminal decides when a lone Esc has waited long enough and calls flush().
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moverdeck/term/event.hpp"

namespace moverdeck::term {

// What a terminal sends in answer to a query: never typed, never a key.
struct TerminalReply {
    enum class Kind : std::uint8_t {
        Osc,  // ESC ] ... ST: colours, titles
        Dcs,  // ESC P ... ST: settings, capabilities
        Apc,  // ESC _ ... ST: graphics acknowledgements
        Csi,  // ESC [ with a private marker: device attributes, mode reports
    };
    Kind kind = Kind::Osc;
    // Between the introducer and the terminator; for a CSI its parameters and final byte.
    std::string body;
    bool operator==(const TerminalReply&) const = default;
};

class InputDecoder {
public:
    // Decodes `bytes` after whatever was left pending. A sequence cut by the end of `bytes`
    // stays pending until more bytes come ("need more bytes", not an error); unknown
    // sequences and invalid UTF-8 are dropped without losing the key after them.
    std::vector<Event> feed(std::string_view bytes);

    // True when bytes wait for the rest of a sequence (a lone ESC among them), or the rest
    // of a sequence too long to keep is still to be dropped.
    bool pending() const { return !buf_.empty() || in_garbage_; }

    // No more bytes came in time: resolves what is pending. An ESC that starts no complete
    // sequence is the Esc key and the bytes after it are keys of their own, an unfinished
    // paste delivers what it has, and the rest of an unfinished sequence is dropped.
    // A string reply still open (ESC ] without its terminator) stays open: a terminal a
    // round trip away may send the rest later. Only a byte no reply holds ends it early.
    std::vector<Event> flush();

    // The replies decoded so far, oldest first; the decoder keeps the latest few only.
    std::vector<TerminalReply> take_replies() { return std::exchange(replies_, {}); }

private:
    // Decodes one event (or skips one bad unit) from the front of `s`; returns the bytes
    // used, 0 when more are needed. `final`: no more bytes will come.
    std::size_t decode_at(std::string_view s, std::vector<Event>& out, bool final);
    // Takes the body of an open string reply from the front of `s`; returns the bytes used.
    std::size_t decode_string(std::string_view s, bool final);
    void add_reply(TerminalReply reply);

    std::string buf_;
    bool in_garbage_ = false;  // inside a CSI too long to keep: dropped up to its final byte
    bool in_paste_ = false;
    std::string paste_;
    bool in_string_ = false;  // inside an OSC, DCS or APC reply
    bool string_too_long_ = false;
    TerminalReply string_;
    std::vector<TerminalReply> replies_;
};

}  // namespace moverdeck::term
