#pragma once
#include <chrono>
#include <string>

#include "feed_task_harness.hpp"
#include "moverdeck/feed/quic_feed.hpp"

namespace moverdeck::feed::testing {

struct QuicEnded {
    std::string message;
    std::chrono::steady_clock::time_point at;
};

// The QUIC feed task on its own run time (see FeedTaskHarness).
class QuicFeedClient : public FeedTaskHarness<QuicEnded> {
public:
    using Ended = QuicEnded;
    QuicFeedClient(std::string quic_url, std::string api_key, QuicFeedSettings settings = {});

    bool has(const std::string& sym) const { return app_->lock()->symbols.count(sym) != 0; }
    bool connected() const { return app_->lock()->connected; }
};

}  // namespace moverdeck::feed::testing
