#include <cstdint>
#include <utility>
#include <vector>

#include "moverdeck/state/messages.hpp"
#include "prepared_message.hpp"

namespace moverdeck::state {

namespace {

// Rows are swapped in rather than moved: the message gets the replaced row's strings back,
// and the next message read into it reuses them instead of allocating. The views beside the
// map learn which rows changed, so that the next frame looks at those rows only.
void store_rows(App& app, std::vector<SymbolRow>& rows) {
    using std::swap;
    thread_local std::vector<RowPosition> positions;
    positions.clear();
    const std::uint64_t before = app.symbols.version();
    for (SymbolRow& row : rows) {
        auto [entry, inserted] = app.symbols.try_emplace(row.sym);
        static_cast<void>(inserted);
        swap(entry->second, row);
        positions.push_back(static_cast<RowPosition>(entry - app.symbols.begin()));
    }
    app.views.note_changes(before, positions, app.symbols.version());
}

}  // namespace

void apply_message(App& app, WsMessage&& message) {
    if (message.kind != MessageKind::Ping) ++app.feed_changes;
    switch (message.kind) {
    case MessageKind::Snapshot:
        app.symbols.clear();
        store_rows(app, message.symbols);
        break;
    case MessageKind::Update:
        store_rows(app, message.symbols);
        break;
    case MessageKind::AfterHoursGainers:
        app.ah_rows.swap(message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

void apply_prepared(App& app, PreparedMessage& message) {
    if (message.kind != MessageKind::Ping) ++app.feed_changes;
    switch (message.kind) {
    case MessageKind::Snapshot:
        // The old map comes back in the message and is taken apart after the lock is released.
        app.symbols.swap(message.snapshot);
        break;
    case MessageKind::Update:
        store_rows(app, message.update);
        break;
    case MessageKind::AfterHoursGainers:
        app.ah_rows.swap(message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

void apply_ws_message(SharedApp& shared, std::string_view text) {
    // Reused per feed thread: its spare nodes keep their strings from one message to the next.
    thread_local PreparedMessage message;
    const bool accepted = prepare_ws_message(text, message);
    release_large_reader_buffers(text.size());
    if (!accepted) return;
    if (message.kind == MessageKind::Ping) return;
    std::size_t live_rows = 0;
    {
        auto app = shared.lock();
        apply_prepared(*app, message);
        live_rows = app->symbols.size();
    }
    message.recycle(live_rows);
}

}  // namespace moverdeck::state
