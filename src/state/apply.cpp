#include <utility>
#include <vector>

#include "moverdeck/state/messages.hpp"

namespace moverdeck::state {

namespace {

using SymbolMap = decltype(App::symbols);

// Map nodes freed by a snapshot, handed to the rows that replace them. A snapshot usually
// carries about as many rows as the one before, so it allocates (almost) nothing.
std::vector<SymbolMap::node_type>& spare_nodes() {
    thread_local std::vector<SymbolMap::node_type> spare;
    return spare;
}

// Rows are swapped in rather than moved: the message gets the replaced row's strings back,
// and the next message read on this thread reuses them instead of allocating.
void store_row(SymbolMap& symbols, SymbolRow& row, std::vector<SymbolMap::node_type>& spare) {
    using std::swap;
    if (spare.empty()) {
        auto [entry, inserted] = symbols.try_emplace(row.sym);
        static_cast<void>(inserted);
        swap(entry->second, row);
        return;
    }
    SymbolMap::node_type node = std::move(spare.back());
    spare.pop_back();
    node.key() = row.sym;
    swap(node.mapped(), row);
    auto result = symbols.insert(std::move(node));
    if (!result.inserted) {
        // A second row with one symbol in one snapshot: the later row wins.
        swap(result.position->second, result.node.mapped());
        spare.push_back(std::move(result.node));
    }
}

void store_rows(SymbolMap& symbols, std::vector<SymbolRow>& rows, std::vector<SymbolMap::node_type>& spare) {
    for (SymbolRow& row : rows) store_row(symbols, row, spare);
}

}  // namespace

void apply_message(App& app, WsMessage&& message) {
    std::vector<SymbolMap::node_type> no_spare;
    switch (message.kind) {
    case MessageKind::Snapshot: {
        std::vector<SymbolMap::node_type>& spare = spare_nodes();
        spare.reserve(spare.size() + app.symbols.size());
        // Extracting keeps both the nodes and the bucket array for the rows that follow.
        while (!app.symbols.empty()) spare.push_back(app.symbols.extract(app.symbols.begin()));
        store_rows(app.symbols, message.symbols, spare);
        break;
    }
    case MessageKind::Update:
        store_rows(app.symbols, message.symbols, no_spare);
        break;
    case MessageKind::AfterHoursGainers:
        // Swapping hands the old list back to the caller, whose next message reuses it.
        app.ah_rows.swap(message.ah_rows);
        break;
    case MessageKind::Ping:
        break;
    }
}

void apply_ws_message(SharedApp& shared, std::string_view text) {
    // Reused per feed thread: the rows keep their strings from one message to the next.
    thread_local WsMessage message;
    if (!parse_ws_message(text, message)) return;
    if (message.kind == MessageKind::Ping) return;
    {
        auto app = shared.lock();
        apply_message(*app, std::move(message));
    }
    // Nodes a shrinking snapshot left over are freed after the lock is released.
    spare_nodes().clear();
}

}  // namespace moverdeck::state
