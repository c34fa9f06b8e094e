#include "moverdeck/feed/ws_feed.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "moverdeck/feed/freed_memory.hpp"
#include "ws_connection.hpp"

namespace moverdeck::feed {

namespace {

namespace net = boost::asio;

using state::set_connected;

}  // namespace

net::awaitable<void> ws_consumer_loop(std::string feed_url, std::shared_ptr<state::SharedApp> app,
                                      WsFeedSettings settings) {
    bound_retained_memory();
    const auto executor = co_await net::this_coro::executor;
    net::steady_timer pause(executor);
    const auto connection_strand = net::make_strand(executor);
    for (;;) {
        set_connected(*app, false);
        // The pause counts from the moment the connection ended, not from the end of its
        // teardown, so the next attempt comes as long after the end as after any other.
        std::optional<std::chrono::steady_clock::time_point> ended_at;
        const std::function<void()> on_open = [&app] { set_connected(*app, true); };
        const std::function<void()> on_end = [&app, &ended_at] {
            set_connected(*app, false);
            ended_at = std::chrono::steady_clock::now();
        };
        WsAttemptEnd end = co_await net::co_spawn(
            connection_strand, run_ws_connection(feed_url, settings.idle_timeout, *app, on_open, on_end),
            net::use_awaitable);
        if (end.opened && !ended_at) set_connected(*app, false);
        if (settings.on_end) settings.on_end(end);
        // The connection's buffers are gone: give their pages back before the next snapshot.
        return_freed_memory();

        pause.expires_at(ended_at.value_or(std::chrono::steady_clock::now()) +
                         settings.reconnect_pause);
        auto [ec] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
        if (ec) co_return;  // cancelled: the run time is going away
    }
}

void spawn_ws_feed(net::io_context& io, std::string feed_url,
                   std::shared_ptr<state::SharedApp> app, WsFeedSettings settings) {
    net::co_spawn(io, ws_consumer_loop(std::move(feed_url), std::move(app), std::move(settings)),
                  [](std::exception_ptr error) {
                      // Only a poisoned lock (or memory exhaustion) gets here: both are fatal,
                      // so let them leave io_context::run() instead of vanishing.
                      if (error) std::rethrow_exception(error);
                  });
}

}  // namespace moverdeck::feed
