#include <utility>

#include "moverdeck/state/messages.hpp"

namespace moverdeck::state {

namespace {

void store_rows(App& app, std::vector<SymbolRow>& rows) {
    for (SymbolRow& row : rows) {
        // The key is a copy of `sym` taken before the row is moved in; a later row with the
        // same symbol replaces the earlier one whole.
        auto [entry, inserted] = app.symbols.try_emplace(row.sym);
        static_cast<void>(inserted);
        entry->second = std::move(row);
    }
}

}  // namespace

void apply_message(App& app, WsMessage&& message) {
    switch (message.kind) {
    case MessageKind::Snapshot:
        app.symbols.clear();  // keeps the bucket array: the next snapshot is about as large
        store_rows(app, message.symbols);
        break;
    case MessageKind::Update:
        store_rows(app, message.symbols);
        break;
    case MessageKind::AfterHoursGainers:
        // Swapping hands the old list back to the caller, so it is freed outside the lock.
        app.ah_rows.swap(message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

void apply_ws_message(SharedApp& shared, std::string_view text) {
    // Reused per feed thread: row vectors keep their capacity between messages.
    thread_local WsMessage message;
    if (!parse_ws_message(text, message)) return;
    if (message.kind == MessageKind::Ping) return;
    auto app = shared.lock();
    apply_message(*app, std::move(message));
}

}  // namespace moverdeck::state
