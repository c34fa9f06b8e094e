// Resident memory of the client process before, during and after one 60 MiB WebSocket
// message (a valid update padded with spaces), or two in a row, from a peer in another process
// so that only the client's memory counts. Resident memory is the whole process's, so each
// case starts where the one before left it: a later case shows what an earlier huge message
// left behind (glibc, for one, adapts its thresholds to the blocks it has seen freed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "feed_client.hpp"
#include "python_peer.hpp"
#include "test_certs.hpp"

namespace {

using namespace moverdeck::feed::testing;
using namespace std::chrono_literals;

double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

bool has_row(const FeedClient& client, const char* sym) {
    return client.wait_until([&](const auto& app) { return app.symbols.contains(sym); }, 60s);
}

void BM_ResidentAround60MiBMessage(benchmark::State& state) {
    test_certs();
    const bool tls = state.range(0) != 0;
    const bool two = state.range(1) == 2;
    for (auto _ : state) {
        // KEEP, a second's quiet for the "before" figure, the 60 MiB message, then AFTER.
        PythonPeer peer(two ? "two_huge_60_mib" : "huge_60_mib", tls, PythonScript::raw_frames,
                        {"--fault-delay", "1"});
        FeedClient client((tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                              std::to_string(peer.port()) + "/",
                          5s);
        if (!has_row(client, "KEEP")) {
            state.SkipWithError("no KEEP");
            break;
        }
        const double before = resident_mb();
        std::atomic<bool> sampling = true;
        double peak = before;
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak, resident_mb());
                std::this_thread::sleep_for(1ms);
            }
        });
        const bool applied = client.wait_until(
            [&](const auto& app) {
                auto huge = app.symbols.find("HUGE");
                return huge != app.symbols.end() && huge->second.last == (two ? 2 : 1) &&
                       app.symbols.contains("AFTER");
            },
            120s);
        std::this_thread::sleep_for(500ms);
        sampling = false;
        sampler.join();
        if (!applied) {
            state.SkipWithError("the 60 MiB message was not applied");
            break;
        }
        state.counters["rss_before_MB"] = before;
        state.counters["rss_peak_MB"] = peak;
        state.counters["rss_after_MB"] = resident_mb();
    }
}
BENCHMARK(BM_ResidentAround60MiBMessage)
    ->ArgNames({"tls", "messages"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
