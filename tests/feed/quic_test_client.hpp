#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "moverdeck/feed/quic_feed.hpp"
#include "moverdeck/state/app.hpp"

namespace moverdeck::feed::testing {

// The QUIC feed task as the program runs it: spawned on an io_context with two worker threads,
// shut down by stopping the context, joining the workers and destroying the context.
class QuicFeedClient {
public:
    struct Ended {
        std::string message;
        std::chrono::steady_clock::time_point at;
    };

    QuicFeedClient(std::string quic_url, std::string api_key, QuicFeedSettings settings = {});
    ~QuicFeedClient();

    std::shared_ptr<state::SharedApp> app() const { return app_; }
    std::vector<Ended> ends() const;
    // Polls `check` (run under the App lock) until it holds or `timeout` passes.
    bool wait_until(const std::function<bool(const state::App&)>& check,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool wait_for_ends(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool has(const std::string& sym) const { return app_->lock()->symbols.count(sym) != 0; }
    bool connected() const { return app_->lock()->connected; }
    // Stops the run time; returns how long that took.
    std::chrono::steady_clock::duration shut_down();

private:
    std::shared_ptr<state::SharedApp> app_;
    std::optional<boost::asio::io_context> io_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<Ended> ends_;
};

// Waits for `check` to hold, polling; false after `timeout`.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace moverdeck::feed::testing
