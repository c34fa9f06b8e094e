#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/rows.hpp"

namespace moverdeck::state {

// An update row's name and sector as the reader found them (no value: absent or null). The
// symbol's row nearly always holds the same texts already, so applying compares them there
// instead of the reader storing, upper-casing and numbering them again in a row that last held
// another symbol. The views point into the reader's buffers: they hold until the next text is
// read on the thread.
struct PendingTexts {
    std::optional<std::string_view> name;
    std::optional<std::string_view> sector;
};

// A feed message read straight into the storage the App keeps its rows in. Applying it under
// the lock then only links storage in (a snapshot is one O(1) swap of whole maps), and no row
// is copied twice. The storage it replaces comes back to it and is reused, strings included,
// by the next message read into it, so a steady feed allocates (almost) nothing.
class PreparedMessage {
public:
    MessageKind kind = MessageKind::Ping;
    SymbolMap snapshot;              // Snapshot: the whole new map; after applying, the old one
    std::vector<SymbolRow> update;   // Update: the rows in array order, without their texts
                                     // and keys; after applying, the rows they replaced
                                     // (default rows for new symbols)
    std::vector<PendingTexts> update_texts;  // Update: each row's texts, until applied
    std::vector<AhRow> ah_rows;      // AfterHoursGainers; otherwise rows kept for reuse

    // Empties the message for the next text, keeping its storage for reuse.
    void start(MessageKind next_kind);
    // Entries holding stale values of earlier maps, to read a snapshot's rows into: the
    // reader overwrites every field and makes the array exactly as long as the rows it read.
    [[nodiscard]] SymbolMap::Entries& snapshot_storage() { return spare_entries_; }
    // The hashes of the keys read into snapshot_storage(), in order.
    [[nodiscard]] std::vector<std::uint64_t>& snapshot_hashes() { return snapshot_hashes_; }
    // Called outside the lock once the message is applied: takes the replaced storage back,
    // keeping at most `live_rows` spare rows (enough for a snapshot as large as the map now
    // shown) and freeing the rest.
    void recycle(std::size_t live_rows);

private:
    SymbolMap::Entries spare_entries_;
    std::vector<std::uint64_t> snapshot_hashes_;
};

// Reads one message text under the feed's acceptance rules (those of parse_ws_message) into
// `out`. Returns false when the text is not a valid feed message; `out` then holds nothing
// that apply_prepared may use.
[[nodiscard]] bool prepare_ws_message(std::string_view text, PreparedMessage& out);
[[nodiscard]] bool prepare_ws_message(PaddedText text, PreparedMessage& out);

// Frees what the calling thread's reader grew to read a large text, given the size of the
// text just read: at once after a very large one (over a few MiB), after the first ordinary
// text for one of snapshot size. One such text then does not stay resident all session.
void release_large_reader_buffers(std::size_t text_bytes);

// Applies an accepted message to the App (the caller holds the lock). Ping does nothing. An
// update must be applied before the thread reads another text (see PendingTexts).
void apply_prepared(App& app, PreparedMessage& message);

}  // namespace moverdeck::state
