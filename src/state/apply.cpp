#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/same_bits.hpp"
#include "moverdeck/state/sector_ids.hpp"
#include "prepared_message.hpp"
#include "text_storage.hpp"

namespace moverdeck::state {

namespace {

bool same_name(const SymbolRow& old, std::optional<std::string_view> name) {
    if (!name) return !old.name;
    return old.name && *old.name == *name;
}

bool same_sector(const SymbolRow& old, std::optional<std::string_view> sector) {
    if (!sector) return !old.sector;
    if (!old.sector) return false;
    // The numbered text is at hand, where the row's own would be one more cache miss.
    if (old.keys.sector_id != kNoSectorId) return sector_name(old.keys.sector_id) == *sector;
    return *old.sector == *sector;
}

// `kept` holds an update's figures with the texts of whatever row it was read into; `old` is
// the symbol's row it replaced. A text the old row holds already moves back with its keys.
void settle_texts(SymbolRow& kept, SymbolRow& old, const PendingTexts& texts) {
    using std::swap;
    const bool name_kept = old.keys.ready && same_name(old, texts.name);
    const bool sector_kept = old.keys.ready && same_sector(old, texts.sector);
    if (name_kept) {
        swap(kept.name, old.name);
        swap(kept.keys.name_upper, old.keys.name_upper);
    } else {
        store_text(kept.name, texts.name);
    }
    if (sector_kept) {
        swap(kept.sector, old.sector);
        kept.keys.sector_id = old.keys.sector_id;
    } else {
        store_text(kept.sector, texts.sector);
    }
    derive_row_keys(kept, name_kept, sector_kept);
}

// Rows are swapped in rather than moved: the message gets the replaced row's strings back,
// and the next message read into it reuses them instead of allocating. The views beside the
// map learn which rows changed, so that the next frame looks at those rows only. With `texts`
// (one per row), the rows come without their names and sectors, which are settled here.
//
// Rows go in by groups: the group's index slots are asked for first, then its entries, then
// the texts of the rows found, then the rows are stored. In a map of thousands of rows each
// step misses the cache; this way a group waits on memory about once per step instead of
// once per row and step.
void store_rows(App& app, std::vector<SymbolRow>& rows, std::span<const PendingTexts> texts = {}) {
    using std::swap;
    constexpr std::size_t kGroup = 32;
    thread_local std::vector<RowPosition> positions;
    positions.clear();
    SymbolMap& map = app.symbols;
    const std::uint64_t before = map.version();
    std::array<std::uint64_t, kGroup> hashes;
    std::array<RowPosition, kGroup> found;
    for (std::size_t start = 0; start < rows.size(); start += kGroup) {
        const std::size_t n = std::min(kGroup, rows.size() - start);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = SymbolMap::hash_of(rows[start + i].sym);
            map.prefetch_slot(hashes[i]);
        }
        for (std::size_t i = 0; i < n; ++i) map.prefetch_entry(hashes[i]);
        // Positions, not iterators: a new symbol may move the entries.
        for (std::size_t i = 0; i < n; ++i) {
            auto [entry, inserted] = map.try_emplace_hashed(rows[start + i].sym, hashes[i]);
            static_cast<void>(inserted);
            found[i] = static_cast<RowPosition>(entry - map.begin());
            if (!texts.empty() && entry->second.name) __builtin_prefetch(entry->second.name->data());
        }
        for (std::size_t i = 0; i < n; ++i) {
            SymbolRow& row = rows[start + i];
            SymbolRow& kept = (map.begin() + found[i])->second;
            swap(kept, row);
            if (!texts.empty()) settle_texts(kept, row, texts[start + i]);
            positions.push_back(found[i]);
        }
    }
    app.views.note_changes(before, positions, map.version());
}

// A service may send its after-hours list again unchanged: the one shown then stays.
bool same_list(const std::vector<AhRow>& a, const std::vector<AhRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AhRow& x, const AhRow& y) {
        return x.sym == y.sym && x.name == y.name && same_bits(x.last, y.last) && same_bits(x.prev, y.prev) &&
               same_bits(x.chg, y.chg) && x.vol == y.vol && same_bits(x.dvol, y.dvol);
    });
}

// A new after-hours list; one equal to the shown list changes nothing on screen.
void store_ah_rows(App& app, std::vector<AhRow>& rows) {
    if (same_list(app.ah_rows, rows)) return;
    app.ah_rows.swap(rows);
    ++app.feed_changes;
}

}  // namespace

void apply_message(App& app, WsMessage&& message) {
    if (message.kind != MessageKind::Ping && message.kind != MessageKind::AfterHoursGainers) ++app.feed_changes;
    switch (message.kind) {
    case MessageKind::Snapshot:
        app.symbols.clear();
        store_rows(app, message.symbols);
        break;
    case MessageKind::Update:
        store_rows(app, message.symbols);
        break;
    case MessageKind::AfterHoursGainers:
        store_ah_rows(app, message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

void apply_prepared(App& app, PreparedMessage& message) {
    if (message.kind != MessageKind::Ping && message.kind != MessageKind::AfterHoursGainers) ++app.feed_changes;
    switch (message.kind) {
    case MessageKind::Snapshot:
        // The old map comes back in the message and is taken apart after the lock is released.
        app.symbols.swap(message.snapshot);
        break;
    case MessageKind::Update:
        store_rows(app, message.update, message.update_texts);
        break;
    case MessageKind::AfterHoursGainers:
        store_ah_rows(app, message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

namespace {

void read_and_apply(SharedApp& shared, std::string_view text, bool padded) {
    // Reused per feed thread: its spare nodes keep their strings from one message to the next.
    thread_local PreparedMessage message;
    const bool accepted =
        padded ? prepare_ws_message(PaddedText{text}, message) : prepare_ws_message(text, message);
    if (accepted && message.kind != MessageKind::Ping) {
        std::size_t live_rows = 0;
        {
            auto app = shared.lock();
            apply_prepared(*app, message);
            live_rows = app->symbols.size();
        }
        message.recycle(live_rows);
    }
    // Only now: an update's texts are read from the reader's buffers while it is applied.
    release_large_reader_buffers(text.size());
}

}  // namespace

void apply_ws_message(SharedApp& shared, std::string_view text) { read_and_apply(shared, text, false); }

void apply_ws_message(SharedApp& shared, PaddedText text) { read_and_apply(shared, text.text, true); }

}  // namespace moverdeck::state
