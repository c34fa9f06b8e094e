#pragma once
#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "moverdeck/feed/ws_feed.hpp"
#include "moverdeck/state/app.hpp"

namespace moverdeck::feed {

// One connection attempt, then the connection's whole life: parses the URL, resolves,
// connects, runs TLS for wss, opens the WebSocket, calls `on_open`, and hands every message
// to state::apply_ws_message until the connection ends. `on_end` is called once as soon as an
// opened connection has ended, before the teardown, which takes at most about a second more.
// Every per-connection object is released before it returns. Run it on a strand: the teardown
// time limit runs beside the connection's own operations. An opened connection on which nothing
// arrives for `idle_timeout`, and an opening (the TLS and WebSocket handshakes) not done
// `idle_timeout` after the TCP connection was made, end with beast::error::timeout.
boost::asio::awaitable<WsAttemptEnd> run_ws_connection(const std::string& feed_url,
                                                       std::chrono::steady_clock::duration idle_timeout,
                                                       state::SharedApp& app,
                                                       const std::function<void()>& on_open,
                                                       const std::function<void()>& on_end);

}  // namespace moverdeck::feed
