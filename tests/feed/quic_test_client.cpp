/*
 * Spawns the QUIC feed task and records its ends, with message and time.
 */
#include "quic_test_client.hpp"

#include <utility>

namespace moverdeck::feed::testing {

QuicFeedClient::QuicFeedClient(std::string quic_url, std::string api_key, QuicFeedSettings settings)
    : FeedTaskHarness(5000) {
    // Replaces any on_end from the caller; must precede the move of settings.
    settings.on_end = [this](const QuicError& end) { record({end.message, Clock::now()}); };
    spawn_quic_feed(io(), std::move(quic_url), std::move(api_key), app_, std::move(settings));
    start_workers();
}

}  // namespace moverdeck::feed::testing
