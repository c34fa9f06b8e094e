#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "moverdeck/state/row_views.hpp"
#include "moverdeck/state/rows.hpp"
#include "moverdeck/state/symbol_map.hpp"

namespace moverdeck::state {

// The whole live state of the client. Every field is read and written only under the
// SharedApp lock.
struct App {
    explicit App(std::size_t max_rows) : max_rows(max_rows) {}

    SymbolMap symbols;                                   // key == row.sym; iteration order undefined
    std::vector<AhRow> ah_rows;                          // in the order the service sent them
    std::string search_query;                            // UTF-8, as typed (not case-folded)
    std::size_t active_tab = 0;                          // 0..7 index TABS, 8 is the after-hours tab
    std::size_t scroll = 0;                              // index of the first shown row
    std::size_t max_rows;                                // row limit of tabs 0..7; fixed at creation
    bool connected = false;                              // the feed holds a working connection
    bool search_mode = false;                            // typed characters go into search_query

    // Counts the feed's changes to what the screen shows (messages applied, the connection
    // coming or going): a frame drawn since the last change would be drawn again the same.
    std::uint64_t feed_changes = 0;
    // The summary and the active tab's first rows, brought up to date from `symbols` when
    // read. Read through the functions that show them; kept under the lock like the rest.
    mutable RowViews views;
};

// Thrown when a party takes the lock after another party failed while holding it. The state
// may be half changed, so nobody may touch it again: this is fatal to whoever meets it.
class PoisonedLock : public std::logic_error {
public:
    PoisonedLock() : std::logic_error("the shared scanner state lock is poisoned") {}
};

// The one App behind one plain mutex. Shared by reference count between the main routine and
// the feed task (std::shared_ptr<SharedApp>).
class SharedApp {
public:
    explicit SharedApp(std::size_t max_rows) : app_(max_rows) {}
    SharedApp(const SharedApp&) = delete;
    SharedApp& operator=(const SharedApp&) = delete;

    // Scoped hold of the lock. A guard destroyed while an exception unwinds through its holder
    // poisons the lock.
    class Guard {
    public:
        App& operator*() const { return owner_->app_; }
        App* operator->() const { return &owner_->app_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
            const bool feed_changed = owner_->app_.feed_changes != feed_changes_at_entry_;
            owner_->mutex_.unlock();
            if (feed_changed && owner_->on_feed_change_) owner_->on_feed_change_();
        }

    private:
        friend class SharedApp;
        explicit Guard(SharedApp& owner)
            : owner_(&owner),
              exceptions_at_entry_(std::uncaught_exceptions()),
              feed_changes_at_entry_(owner.app_.feed_changes) {}
        SharedApp* owner_;
        int exceptions_at_entry_;
        std::uint64_t feed_changes_at_entry_;
    };

    // Called after every hold of the lock that moved App::feed_changes, once the lock is
    // released: the screen can then sleep until there is something new to show. Set it before
    // anyone else holds the lock; it must not throw.
    void on_feed_change(std::function<void()> listener) { on_feed_change_ = std::move(listener); }

    // Takes the lock; throws PoisonedLock (after releasing it) when it is poisoned.
    [[nodiscard]] Guard lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            throw PoisonedLock();
        }
        return Guard(*this);
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    std::function<void()> on_feed_change_;
    App app_;
};

using SharedAppPtr = std::shared_ptr<SharedApp>;

// The feed's connection came or went. One short hold of the lock; a poisoned lock throws and
// ends the feed task.
inline void set_connected(SharedApp& shared, bool value) {
    auto app = shared.lock();
    if (app->connected == value) return;
    app->connected = value;
    ++app->feed_changes;
}

inline SharedAppPtr make_shared_app(std::size_t max_rows) {
    return std::make_shared<SharedApp>(max_rows);
}

}  // namespace moverdeck::state
