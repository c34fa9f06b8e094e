// Time from each way a WebSocket connection can end to `connected` false, over ws and wss,
// against the raw-frame peer that then holds TCP open (and never answers close_notify).
// The peer notes (CLOCK_MONOTONIC, the clock of steady_clock here) the time just before it
// sends the last part of the end, so the figures err long, never short; `connected` false is seen by polling every 50 us, so the figures carry up to
// about 0.1 ms of polling. For the 64 MiB message the end is its last frame header, sent once
// the 64 MiB are in the kernel. `teardown_ms` runs from the same point to the end of the
// teardown, which the client bounds itself when the peer never closes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <optional>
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
std::optional<Clock::time_point> poll(const FeedClient& client, Check check,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (check(*client.app()->lock())) return Clock::now();
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The peer may note the time only after the client has already reacted.
std::optional<Clock::time_point> logged_time(const std::string& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && in.good()) return Clock::time_point(std::chrono::nanoseconds(std::stoll(line)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void BM_EndToDisconnected(benchmark::State& state) {
    test_certs();
    const char* scenario = kEnds[state.range(0)];
    const bool tls = state.range(1) != 0;
    state.SetLabel(std::string(scenario) + (tls ? " wss" : " ws"));
    const std::string log = "/tmp/moverdeck_bench_ws_end." + std::to_string(getpid());
    double teardown_ms = 0;
    for (auto _ : state) {
        std::remove(log.c_str());
        PythonPeer peer(scenario, tls, PythonScript::raw_frames, {"--event-log", log});
        FeedClient client((tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                              std::to_string(peer.port()) + "/",
                          std::chrono::seconds(5));
        const auto disconnected = poll(client, [](const auto& app) {
            return app.symbols.contains("KEEP") && !app.connected;
        });
        const auto sent = logged_time(log);
        if (!disconnected || !sent || !client.wait_for_ends(1, std::chrono::seconds(30))) {
            state.SkipWithError("the connection did not end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*disconnected - *sent).count());
        teardown_ms += std::chrono::duration<double, std::milli>(client.ends()[0].at - *sent).count();
    }
    std::remove(log.c_str());
    state.counters["teardown_ms"] = benchmark::Counter(teardown_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EndToDisconnected)
    ->ArgNames({"end", "tls"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
