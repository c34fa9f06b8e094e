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

#include "moverdeck/feed/ws_feed.hpp"
#include "moverdeck/state/app.hpp"

namespace moverdeck::feed::testing {

// The feed task as the program runs it: spawned on an io_context with two worker threads,
// shut down by stopping the context, joining the workers and destroying the context.
class FeedClient {
public:
    FeedClient(std::string feed_url, std::chrono::steady_clock::duration pause);
    ~FeedClient();

    struct Ended {
        WsAttemptEnd end;
        std::chrono::steady_clock::time_point at;
    };

    std::shared_ptr<state::SharedApp> app() const { return app_; }
    std::vector<Ended> ends() const;
    // Polls `check` (run under the App lock) until it holds or `timeout` passes.
    bool wait_until(const std::function<bool(const state::App&)>& check,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool wait_for_ends(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Stops the run time; returns how long that took.
    std::chrono::steady_clock::duration shut_down();

private:
    std::shared_ptr<state::SharedApp> app_;
    std::optional<boost::asio::io_context> io_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::vector<Ended> ends_;
};

}  // namespace moverdeck::feed::testing
