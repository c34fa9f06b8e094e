#include "prepared_message.hpp"

#include <cstddef>
#include <utility>

namespace moverdeck::state {

void PreparedMessage::start(MessageKind next_kind) {
    // Leftovers of a rejected message, or of one whose lock could not be taken.
    recycle(static_cast<std::size_t>(-1));
    kind = next_kind;
}

void PreparedMessage::recycle(std::size_t live_rows) {
    if (!snapshot.empty()) {
        // The map a snapshot replaced, or one that was never applied: its rows' strings have
        // the capacity the next snapshot's rows need.
        SymbolMap::Entries old = snapshot.release();
        if (old.size() > spare_entries_.size()) spare_entries_.swap(old);
    }
    if (spare_entries_.size() > live_rows) {
        spare_entries_.resize(live_rows);
        spare_entries_.shrink_to_fit();
    }
    if (update.size() > live_rows) {
        update.resize(live_rows);
        update.shrink_to_fit();
    }
    update_texts.clear();
    if (update_texts.capacity() > live_rows) update_texts.shrink_to_fit();
}

}  // namespace moverdeck::state
