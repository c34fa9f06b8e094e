// Time from each way a WebSocket connection can end to `connected` false, over ws and wss,
// against the raw-frame peer that then holds TCP open (and never answers close_notify).
// Each end follows the row KEEP in the peer's next write; the time runs from KEEP applied to
// `connected` false, both seen by polling every 50 us. `teardown_ms` runs from KEEP to the end
// of the teardown, which the client bounds itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "feed_client.hpp"
#include "python_peer.hpp"
#include "test_certs.hpp"

namespace {

using namespace moverdeck::feed::testing;
using Clock = std::chrono::steady_clock;

const char* const kEnds[] = {"close",        "bad_utf8_text", "frame_over_16_mib",
                             "message_over_64_mib", "masked_frame", "rsv_bit",
                             "orphan_continuation", "long_control", "bad_close_reason"};

// Polls `check` under the App lock; the time it first held, or nothing after `limit`.
template <class Check>
bool poll(const FeedClient& client, Check check, Clock::time_point& at,
          std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (check(*client.app()->lock())) {
            at = Clock::now();
            return true;
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void BM_EndToDisconnected(benchmark::State& state) {
    test_certs();
    const char* scenario = kEnds[state.range(0)];
    const bool tls = state.range(1) != 0;
    state.SetLabel(std::string(scenario) + (tls ? " wss" : " ws"));
    double teardown_ms = 0;
    for (auto _ : state) {
        PythonPeer peer(scenario, tls, PythonScript::raw_frames, {"--fault-delay", "0"});
        FeedClient client((tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                              std::to_string(peer.port()) + "/",
                          std::chrono::seconds(5));
        Clock::time_point kept, disconnected;
        if (!poll(client, [](const auto& app) { return app.symbols.contains("KEEP"); }, kept) ||
            !poll(client, [](const auto& app) { return !app.connected; }, disconnected)) {
            state.SkipWithError("the connection did not end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(disconnected - kept).count());
        if (!client.wait_for_ends(1, std::chrono::seconds(30))) {
            state.SkipWithError("the teardown did not end");
            break;
        }
        teardown_ms += std::chrono::duration<double, std::milli>(client.ends()[0].at - kept).count();
    }
    state.counters["teardown_ms"] = benchmark::Counter(teardown_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EndToDisconnected)
    ->ArgNames({"end", "tls"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
