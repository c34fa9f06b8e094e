#pragma once
#include <memory>

#include "moverdeck/state/app.hpp"
#include "options.hpp"
#include "runtime.hpp"

namespace moverdeck::app {

// Starts the one feed task on the run time, detached: QUIC when `protocol` is exactly "quic",
// else WebSocket with the URL composed from `url` and `api_key`.
void start_feed(const Args& args, Runtime& runtime, std::shared_ptr<state::SharedApp> app);

}  // namespace moverdeck::app
