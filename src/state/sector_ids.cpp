#include "moverdeck/state/sector_ids.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace moverdeck::state {
namespace {

// Lets the per-thread map be searched with a string_view, without making a string first.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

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
    // Each thread keeps the ids it has seen, so reading a row takes no lock once the feed's
    // sectors are known.
    thread_local std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> known;
    if (auto it = known.find(name); it != known.end()) return it->second;
    const std::uint32_t id = table().intern(name);
    if (id != kNoSectorId) known.emplace(name, id);
    return id;
}

std::uint32_t find_sector(std::string_view name) { return table().find(name); }
std::size_t sector_count() { return table().count(); }
std::string_view sector_name(std::uint32_t id) { return table().name(id); }

}  // namespace moverdeck::state
