#include "prepared_message.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace moverdeck::state {

void PreparedMessage::start(MessageKind next_kind) {
    // Leftovers of a rejected message, or of one whose lock could not be taken.
    recycle(static_cast<std::size_t>(-1));
    kind = next_kind;
}

namespace {

// Asks for a row's memory a row's reading ahead of its use: a retired map's nodes are
// scattered and cold, and waiting for each in turn cost more than reading the row.
void prefetch_node(const SymbolMap::value_type& entry) {
    // The list link sits just before the entry and the cached hash just after it.
    constexpr std::uintptr_t line = 64;
    const auto address = reinterpret_cast<std::uintptr_t>(&entry);
    const std::uintptr_t end = address + sizeof entry + 16;
    for (std::uintptr_t at = (address - 8) & ~(line - 1); at < end; at += line)
        __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
}

void prefetch_strings(const SymbolRow& row) {
    if (row.name) __builtin_prefetch(row.name->data(), 1);
    if (row.sector) __builtin_prefetch(row.sector->data(), 1);
}

}  // namespace

SymbolNode PreparedMessage::take_node() {
    if (spare_.empty() && !retired_.empty()) {
        SymbolNode node = retired_.extract(retired_.begin());
        // Extracting a node reads the next one's hash, and its row is read into next: the
        // node after that must be on its way now.
        if (!retired_.empty()) {
            auto next = retired_.begin();
            prefetch_strings(next->second);
            if (++next != retired_.end()) prefetch_node(*next);
        }
        return node;
    }
    if (spare_.empty()) {
        // A node handle can only come out of a map; the maker is empty again afterwards.
        node_maker_.try_emplace(std::string());
        return node_maker_.extract(node_maker_.begin());
    }
    SymbolNode node = std::move(spare_.back());
    spare_.pop_back();
    return node;
}

void PreparedMessage::give_back(SymbolNode&& node) {
    if (!node.empty()) spare_.push_back(std::move(node));
}

void PreparedMessage::recycle(std::size_t live_rows) {
    if (!snapshot.empty()) {
        // What is left of the map retired before is at least as cold as this one.
        spare_.reserve(spare_.size() + retired_.size());
        while (!retired_.empty()) spare_.push_back(retired_.extract(retired_.begin()));
        // The emptied map keeps its bucket array for building the next snapshot.
        retired_.swap(snapshot);
    }
    for (SymbolNode& node : update) give_back(std::move(node));
    update.clear();
    const std::size_t kept = spare_.size() + retired_.size();
    if (kept > live_rows) {
        const std::size_t excess = std::min(kept - live_rows, spare_.size());
        spare_.resize(spare_.size() - excess);
        if (retired_.size() > live_rows) retired_.clear();
    }
}

}  // namespace moverdeck::state
