#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "moverdeck/state/app.hpp"
#include "moverdeck/state/rows.hpp"

namespace moverdeck::state {

enum class MessageKind { Snapshot, Update, AfterHoursGainers, Ping };

// One feed message, read whole. `symbols` holds the rows of Snapshot and Update,
// `ah_rows` those of AfterHoursGainers; the other vector is empty.
struct WsMessage {
    MessageKind kind = MessageKind::Ping;
    std::vector<SymbolRow> symbols;
    std::vector<AhRow> ah_rows;
};

// Reads one message text under the feed's acceptance rules. Returns false (and leaves `out`
// in an unspecified state) when the text is not a valid feed message. `out`'s vectors are
// reused, so a caller that keeps one WsMessage avoids reallocating for every message.
[[nodiscard]] bool parse_ws_message(std::string_view text, WsMessage& out);

// Applies a message already read to the App (the caller holds the lock). Ping does nothing.
// `message` is consumed: it is left holding the rows it replaced (their buffers are reused by
// the next parse_ws_message into it), not its own rows.
void apply_message(App& app, WsMessage&& message);

// Reads `text` without the lock, then applies it under one hold of the lock. A text that is
// not a valid feed message changes nothing; a ping takes no lock.
void apply_ws_message(SharedApp& shared, std::string_view text);

// How far past its end a PaddedText's buffer may be read.
inline constexpr std::size_t kTextPadding = 64;

// A message text whose buffer holds at least kTextPadding more bytes after the text (of any
// value: they are read, never taken as part of the text). The reader then works on the text
// where it lies instead of copying it into a padded buffer of its own first.
struct PaddedText {
    std::string_view text;
};

// As above, for a text with room after it.
void apply_ws_message(SharedApp& shared, PaddedText text);

}  // namespace moverdeck::state
