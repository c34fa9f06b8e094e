#include "moverdeck/state/sector_ids.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace moverdeck::state {
namespace {

class SectorTable {
public:
    std::uint32_t intern(std::string_view name) {
        const std::lock_guard lock(mutex_);
        if (auto it = ids_.find(name); it != ids_.end()) return it->second;
        const std::size_t next = count_.load(std::memory_order_relaxed);
        if (next == kMaxSectorIds) return kNoSectorId;
        const std::string_view stored = texts_.emplace_back(name);
        views_[next] = stored;
        ids_.emplace(stored, static_cast<std::uint32_t>(next));
        // Readers index views_ without the lock: the view is written before the count says so.
        count_.store(next + 1, std::memory_order_release);
        return static_cast<std::uint32_t>(next);
    }

    std::uint32_t find(std::string_view name) {
        const std::lock_guard lock(mutex_);
        auto it = ids_.find(name);
        return it == ids_.end() ? kNoSectorId : it->second;
    }

    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    std::string_view name(std::uint32_t id) const { return views_[id]; }

private:
    std::mutex mutex_;
    std::deque<std::string> texts_;  // guarded by mutex_; a deque never moves its elements
    std::unordered_map<std::string_view, std::uint32_t> ids_;  // guarded by mutex_
    std::array<std::string_view, kMaxSectorIds> views_{};      // [0, count_) are set
    std::atomic<std::size_t> count_{0};
};

SectorTable& table() {
    static SectorTable instance;
    return instance;
}

}  // namespace

std::uint32_t intern_sector(std::string_view name) {
    // Each thread keeps the ids it met last in a small direct-mapped cache, so reading a row
    // neither takes the lock nor hashes the whole text once the feed's sectors are known.
    struct Slot {
        std::string text;
        std::uint32_t id = kNoSectorId;
    };
    thread_local std::array<Slot, 64> cache;
    std::size_t index = name.size();
    if (!name.empty()) {
        index ^= static_cast<unsigned char>(name.front()) << 1;
        index ^= static_cast<unsigned char>(name[name.size() / 2]) << 2;
        index ^= static_cast<unsigned char>(name.back()) << 3;
    }
    Slot& slot = cache[index % cache.size()];
    if (slot.id != kNoSectorId && slot.text == name) return slot.id;
    const std::uint32_t id = table().intern(name);
    if (id != kNoSectorId) {
        slot.text.assign(name);
        slot.id = id;
    }
    return id;
}

std::uint32_t find_sector(std::string_view name) { return table().find(name); }
std::size_t sector_count() { return table().count(); }
std::string_view sector_name(std::uint32_t id) { return table().name(id); }

}  // namespace moverdeck::state
