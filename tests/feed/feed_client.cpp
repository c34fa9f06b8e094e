/*
 * Spawns the feed task before starting the workers, since run() returns at once on a context
 * without work, and records each reported end with its time.
 */
#include "feed_client.hpp"

#include <utility>

namespace moverdeck::feed::testing {

FeedClient::FeedClient(std::string feed_url, Clock::duration pause, Clock::duration idle_timeout)
    : FeedTaskHarness(50) {
    WsFeedSettings settings;
    settings.reconnect_pause = pause;
    settings.idle_timeout = idle_timeout;
    settings.on_end = [this](const WsAttemptEnd& end) { record({end, Clock::now()}); };
    spawn_ws_feed(io(), std::move(feed_url), app_, std::move(settings));
    start_workers();
}

}  // namespace moverdeck::feed::testing
