#include "feed_client.hpp"

#include <utility>

namespace moverdeck::feed::testing {

using Clock = std::chrono::steady_clock;

FeedClient::FeedClient(std::string feed_url, Clock::duration pause)
    : app_(state::make_shared_app(50)) {
    io_.emplace();
    WsFeedSettings settings;
    settings.reconnect_pause = pause;
    settings.on_end = [this](const WsAttemptEnd& end) {
        std::lock_guard lock(mutex_);
        ends_.push_back({end, Clock::now()});
    };
    spawn_ws_feed(*io_, std::move(feed_url), app_, std::move(settings));
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_->run(); });
}

FeedClient::~FeedClient() { shut_down(); }

std::vector<FeedClient::Ended> FeedClient::ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
}

bool FeedClient::wait_until(const std::function<bool(const state::App&)>& check,
                            std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (check(*app_->lock())) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool FeedClient::wait_for_ends(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (ends().size() < count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Clock::duration FeedClient::shut_down() {
    const auto start = Clock::now();
    if (!io_) return {};
    io_->stop();
    for (auto& t : workers_) t.join();
    workers_.clear();
    io_.reset();
    return Clock::now() - start;
}

}  // namespace moverdeck::feed::testing
