#pragma once
#include <chrono>
#include <string>

#include "feed_task_harness.hpp"
#include "moverdeck/feed/ws_feed.hpp"

namespace moverdeck::feed::testing {

struct WsEnded {
    WsAttemptEnd end;
    std::chrono::steady_clock::time_point at;
};

// The WebSocket feed task on its own run time (see FeedTaskHarness).
class FeedClient : public FeedTaskHarness<WsEnded> {
public:
    using Ended = WsEnded;
    FeedClient(std::string feed_url, std::chrono::steady_clock::duration pause,
               std::chrono::steady_clock::duration idle_timeout = WsFeedSettings{}.idle_timeout);
};

}  // namespace moverdeck::feed::testing
