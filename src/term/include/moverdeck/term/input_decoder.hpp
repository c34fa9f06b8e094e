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

    // True when bytes wait for the rest of a sequence (a lone ESC among them) that a pause
    // would resolve, or the rest of a sequence too long to keep is still to be dropped.
    bool pending() const;

    // No more bytes came in time: resolves what is pending. An ESC that starts no complete
    // sequence is the Esc key and the bytes after it are keys of their own (ESC with "P",
    // "]" or "_" too, when nothing came after them), an unfinished paste delivers what it
    // has, and the rest of an unfinished sequence is dropped.
    // A reply that has begun (ESC ] and a byte, ESC [ ?) stays open, even when cut just
    // before its terminator's backslash: a terminal a round trip away may send the rest
    // later. Only a byte no reply holds ends it early; drop_open_reply() gives up on it.
    std::vector<Event> flush();

    // While the terminal owes an answer, whatever could begin it (a lone ESC, ESC [, ESC ],
    // ESC P, ESC _) waits for the rest over any pause. Off again once the answer came, or
    // was waited for long enough: a pending lone ESC is then resolved by the next flush().
    void expect_replies(bool on) { awaiting_ = on; }

    // The reply begun and not yet ended, if any: a number of its own for each reply, so that
    // whoever keeps the clock can time each one from its start; 0 when none is open.
    std::uint64_t open_reply() const;
    // The open reply took too long to end: it is dropped, and what was held back with it
    // is resolved as flush() resolves it (an ESC that might have begun its terminator is
    // the Esc key).
    std::vector<Event> drop_open_reply();

    // The replies decoded so far, oldest first; the decoder keeps the latest few only.
    std::vector<TerminalReply> take_replies() { return std::exchange(replies_, {}); }

private:
    // Decodes what is buffered, from the front, as far as it can be decided now (`final`: at a
    // pause); keeps the undecided rest.
    void decode_buffered(std::vector<Event>& out, bool final);
    // Decodes one event (or skips one bad unit) from the front of `s`; returns the bytes
    // used, 0 when more are needed. `final`: no more bytes will come.
    std::size_t decode_at(std::string_view s, std::vector<Event>& out, bool final);
    // Takes the body of an open string reply from the front of `s`; returns the bytes used.
    std::size_t decode_string(std::string_view s);
    void add_reply(TerminalReply reply);
    // Notes whether a CSI reply is held over from one read to the next; `front_used`: the
    // bytes at the front of the buffer were decoded.
    void track_open_reply(bool front_used);

    std::string buf_;
    bool in_garbage_ = false;  // inside a CSI too long to keep: dropped up to its final byte
    bool in_paste_ = false;
    std::string paste_;
    bool in_string_ = false;  // inside an OSC, DCS or APC reply
    bool string_too_long_ = false;
    TerminalReply string_;
    std::vector<TerminalReply> replies_;
    bool awaiting_ = false;  // the terminal owes an answer
    bool csi_reply_open_ = false;  // the buffer holds the front of a CSI reply
    std::uint64_t reply_number_ = 0;  // of the latest reply begun
};

}  // namespace moverdeck::term
