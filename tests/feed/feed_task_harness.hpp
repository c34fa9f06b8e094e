#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "moverdeck/state/app.hpp"
#include "moverdeck/test/time_scale.hpp"

namespace moverdeck::feed::testing {

// How long a wait gives up after when the test names no bound of its own.
inline constexpr std::chrono::milliseconds kGiveUp = test::scaled(std::chrono::milliseconds(20'000));

// Waits for `check` to hold, polling; false after `timeout`.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = kGiveUp) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A feed task as the program runs it: spawned on an io_context with two worker threads, shut
// down by stopping the context, joining the workers and destroying the context. `Ended` is what
// the transport reports when an attempt ends, with the time it was reported.
template <class Ended>
class FeedTaskHarness {
public:
    using Clock = std::chrono::steady_clock;

    ~FeedTaskHarness() { shut_down(); }
    FeedTaskHarness(const FeedTaskHarness&) = delete;
    FeedTaskHarness& operator=(const FeedTaskHarness&) = delete;

    std::shared_ptr<state::SharedApp> app() const { return app_; }
    std::vector<Ended> ends() const {
        std::lock_guard lock(mutex_);
        return ends_;
    }
    // Polls `check` (run under the App lock) until it holds or `timeout` passes.
    bool wait_until(const std::function<bool(const state::App&)>& check,
                    std::chrono::milliseconds timeout = kGiveUp) const {
        return eventually([&] { return check(*app_->lock()); }, timeout);
    }
    bool wait_for_ends(std::size_t count, std::chrono::milliseconds timeout = kGiveUp) const {
        return eventually([&] { return ends().size() >= count; }, timeout);
    }
    // Stops the run time; returns how long that took.
    Clock::duration shut_down() {
        const auto start = Clock::now();
        if (!io_) return {};
        io_->stop();
        for (auto& t : workers_) t.join();
        workers_.clear();
        io_.reset();
        return Clock::now() - start;
    }

protected:
    explicit FeedTaskHarness(std::size_t max_rows) : app_(state::make_shared_app(max_rows)) { io_.emplace(); }

    boost::asio::io_context& io() { return *io_; }
    void start_workers() {
        for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_->run(); });
    }
    void record(Ended end) {
        std::lock_guard lock(mutex_);
        ends_.push_back(std::move(end));
    }

    std::shared_ptr<state::SharedApp> app_;

private:
    std::optional<boost::asio::io_context> io_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<Ended> ends_;
};

}  // namespace moverdeck::feed::testing
