#pragma once
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "moverdeck/feed/ws_feed.hpp"
#include "moverdeck/state/app.hpp"

namespace moverdeck::feed {

// One connection attempt, then the connection's whole life: parses the URL, resolves,
// connects, runs TLS for wss, opens the WebSocket, calls `on_open`, and hands every message
// to state::apply_ws_message until the connection ends. Every per-connection object is
// released before it returns.
boost::asio::awaitable<WsAttemptEnd> run_ws_connection(const std::string& feed_url,
                                                       state::SharedApp& app,
                                                       const std::function<void()>& on_open);

}  // namespace moverdeck::feed
