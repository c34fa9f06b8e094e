#pragma once
// Turns the bytes a terminal sends into events. Pure: no file descriptors, no clock; whoever
// reads the terminal decides when a lone Esc has waited long enough and calls flush().
#include <string>
#include <string_view>
#include <vector>

#include "moverdeck/term/event.hpp"

namespace moverdeck::term {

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
    std::vector<Event> flush();

private:
    // Decodes one event (or skips one bad unit) from the front of `s`; returns the bytes
    // used, 0 when more are needed. `final`: no more bytes will come.
    std::size_t decode_at(std::string_view s, std::vector<Event>& out, bool final);

    std::string buf_;
    bool in_garbage_ = false;  // inside a CSI too long to keep: dropped up to its final byte
    bool in_paste_ = false;
    std::string paste_;
};

}  // namespace moverdeck::term
