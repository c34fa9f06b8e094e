/*
 * Turns the parsed options into one spawned feed, working on the run time's context and the shared
 * App.
 */
#include "feed_start.hpp"

#include "moverdeck/feed/feed_url.hpp"
#include "moverdeck/feed/quic_feed.hpp"
#include "moverdeck/feed/ws_feed.hpp"

namespace moverdeck::app {

void start_feed(const Args& args, Runtime& runtime, std::shared_ptr<state::SharedApp> app) {
    if (args.protocol == "quic") {
        // An absent key becomes an empty string, so this feed cannot tell the two apart.
        feed::spawn_quic_feed(runtime.context(), args.quic_url, args.api_key.value_or(std::string()),
                              std::move(app));
        return;
    }
    feed::spawn_ws_feed(runtime.context(), feed::compose_feed_url(args.url, args.api_key),
                        std::move(app));
}

}  // namespace moverdeck::app
