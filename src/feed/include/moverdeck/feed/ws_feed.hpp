#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "moverdeck/feed/feed_url.hpp"
#include "moverdeck/state/app.hpp"

namespace boost::asio {
class io_context;
}

namespace moverdeck::feed {

// How one connection attempt, or one connection, ended.
struct WsAttemptEnd {
    bool opened = false;              // the opening handshake had succeeded: a connection ended
    boost::system::error_code error;  // what ended it (websocket::error::closed after a clean close)
    std::string message;              // readable reason, with the certificate verdict where there is one
};

struct WsFeedSettings {
    // Pause after every failed attempt and every ended connection, counted from the end (a
    // connection's bounded teardown runs within it); fixed, no back-off.
    std::chrono::steady_clock::duration reconnect_pause = std::chrono::seconds(5);
    // A connection on which nothing arrives for this long, not even a ping, has ended: a server
    // that has gone silent behind an open TCP connection must not leave stale rows shown as
    // live. The service sends pings well within it; QUIC has the same idle time-out. An opening
    // handshake not done this long after the TCP connection was made fails the attempt too,
    // so that a service that accepts connections and answers nothing is tried again. Only tests shorten it.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
    // Told of every end once the attempt or connection is released, on a worker thread, without
    // the App lock. The program leaves it empty: feed trouble shows only through `connected`.
    std::function<void(const WsAttemptEnd&)> on_end;
};

// Holds a WebSocket connection to the feed for ever: connects, keeps `connected` up to date,
// hands every received message text to state::apply_ws_message and reconnects after every
// failure. Ends only when it is cancelled or its io_context is destroyed.
boost::asio::awaitable<void> ws_consumer_loop(std::string feed_url,
                                              std::shared_ptr<state::SharedApp> app,
                                              WsFeedSettings settings = {});

// Starts ws_consumer_loop on `io` without keeping a handle. Stopping and destroying `io`
// cancels it. A poisoned App lock escapes from io_context::run() as state::PoisonedLock.
void spawn_ws_feed(boost::asio::io_context& io, std::string feed_url,
                   std::shared_ptr<state::SharedApp> app, WsFeedSettings settings = {});

}  // namespace moverdeck::feed
