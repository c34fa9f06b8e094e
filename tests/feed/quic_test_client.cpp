#include "quic_test_client.hpp"

#include <utility>

namespace moverdeck::feed::testing {

using Clock = std::chrono::steady_clock;

QuicFeedClient::QuicFeedClient(std::string quic_url, std::string api_key, QuicFeedSettings settings)
    : app_(state::make_shared_app(5000)) {
    io_.emplace();
    settings.on_end = [this](const QuicError& end) {
        std::lock_guard lock(mutex_);
        ends_.push_back({end.message, Clock::now()});
    };
    spawn_quic_feed(*io_, std::move(quic_url), std::move(api_key), app_, std::move(settings));
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_->run(); });
}

QuicFeedClient::~QuicFeedClient() { shut_down(); }

std::vector<QuicFeedClient::Ended> QuicFeedClient::ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
}

bool QuicFeedClient::wait_until(const std::function<bool(const state::App&)>& check,
                                std::chrono::milliseconds timeout) const {
    return eventually([&] { return check(*app_->lock()); }, timeout);
}

bool QuicFeedClient::wait_for_ends(std::size_t count, std::chrono::milliseconds timeout) const {
    return eventually([&] { return ends().size() >= count; }, timeout);
}

Clock::duration QuicFeedClient::shut_down() {
    const auto start = Clock::now();
    if (!io_) return {};
    io_->stop();
    for (auto& t : workers_) t.join();
    workers_.clear();
    io_.reset();
    return Clock::now() - start;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace moverdeck::feed::testing
