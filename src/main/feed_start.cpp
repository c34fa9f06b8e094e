#include "feed_start.hpp"

#include "moverdeck/feed/feed_url.hpp"
#include "moverdeck/feed/ws_feed.hpp"

namespace moverdeck::app {

void start_feed(const Args& args, Runtime& runtime, std::shared_ptr<state::SharedApp> app) {
    if (args.protocol == "quic") {
        // The QUIC transport is not built yet; until it is, the QUIC choice runs no feed and the
        // screen stays "Disconnected".
        return;
    }
    feed::spawn_ws_feed(runtime.context(), feed::compose_feed_url(args.url, args.api_key),
                        std::move(app));
}

}  // namespace moverdeck::app
