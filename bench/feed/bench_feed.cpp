// Throughput of the WebSocket feed over loopback (messages received and applied per second)
// and the client's CPU time at a steady 2,000 row updates per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "beast_peer.hpp"
#include "feed_client.hpp"
#include "test_certs.hpp"

namespace {

using namespace moverdeck::feed::testing;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// One complete row, all fifteen members, like the service sends.
std::string row(int i, double last) {
    // With a two-digit price the text is 229 characters, well inside the buffer. snprintf would
    // cut a longer row short and leave the message invalid as JSON.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"sym\":\"S%04d\",\"name\":\"Company %04d Holdings Inc\",\"last\":%.2f,"
                  "\"chg\":3.25,\"vol\":1234567,\"rvol\":2.5,\"float\":45000000,\"gap\":1.75,"
                  "\"hod\":%.2f,\"hodc\":3,\"dvol\":15432100.5,\"mcap\":987654321.0,"
                  "\"sector\":\"Technology\",\"tc\":4321,\"vpm\":12345}",
                  i, i, last, last + 0.5);
    return buf;
}

// The padding is spaces after the closing brace, which JSON allows, so the size changes but the
// content does not. With `last` at 10 the message is 259 characters and gets 41 spaces to reach
// 300. A message already longer than `size` goes out uncut, and 0 means no padding.
std::string update_of(int i, double last, std::size_t size = 0) {
    std::string m = "{\"type\":\"update\",\"symbols\":[" + row(i, last) + "]}";
    if (m.size() < size) m.append(size - m.size(), ' ');
    return m;
}

// At 229 characters a row plus its comma, 5,000 rows come to about 1.15 MB.
std::string snapshot_of(int rows, double last) {
    std::string m = "{\"type\":\"snapshot\",\"symbols\":[";
    for (int i = 0; i < rows; ++i) m += (i ? "," : "") + row(i, last);
    return m + "]}";
}

// Marker rows carry the iteration in `last`, outside the S0000..S4999 range of the load.
std::string marker(const char* sym, double k) {
    // to_string writes six decimals, so 3 goes out as 3.000000 and reads back as exactly 3. The ==
    // in wait_row depends on that, so `k` should stay a whole number.
    return "{\"type\":\"update\",\"symbols\":[{\"sym\":\"" + std::string(sym) + "\",\"last\":" +
           std::to_string(k) + ",\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}";
}

bool wait_row(const FeedClient& client, const char* sym, double last) {
    return client.wait_until(
        [&](const moverdeck::state::App& app) {
            auto it = app.symbols.find(sym);
            return it != app.symbols.end() && it->second.last == last;
        },
        std::chrono::seconds(120));
}

// Sends START, `count` copies of the load (one prepared text per message index), END.
void run_throughput(benchmark::State& state, bool tls, int count,
                    std::function<std::string(int)> make) {
    test_certs();
    std::vector<std::string> messages;
    // The texts are built before the loop, so formatting them costs nothing while the clock runs.
    for (int i = 0; i < 64; ++i) messages.push_back(make(i));
    std::size_t bytes = 0;
    double k = 0;
    for (auto _ : state) {
        k += 1;
        // `k` is copied, the rest is captured by reference. The peer is declared after all of it
        // and so is destroyed first.
        PeerScript script = [&, k](PeerConnection& c) -> net::awaitable<void> {
            co_await c.send_text(marker("START", k));
            for (int i = 0; i < count; ++i) co_await c.send_text(messages[i % messages.size()]);
            co_await c.send_text(marker("END", k));
        };
        BeastPeer peer(tls ? PeerMode::tls : PeerMode::plain, script);
        FeedClient client((tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                              std::to_string(peer.port()) + "/",
                          std::chrono::seconds(5));
        if (!wait_row(client, "START", k)) state.SkipWithError("no START");
        // The clock starts when START's row is visible in the app, which keeps connecting and the
        // TLS handshake out of the figure.
        const auto t0 = Clock::now();
        if (!wait_row(client, "END", k)) state.SkipWithError("no END");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        // Summed after the time is set; the two markers are left out here and in the item count.
        for (int i = 0; i < count; ++i) bytes += messages[i % messages.size()].size();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Updates300Bytes(benchmark::State& state) {
    // The step of 73 spreads the 64 texts over the table: S0000, S0073 and so on up to S4599, with
    // no symbol twice.
    run_throughput(state, state.range(0) != 0, 50000,
                   [](int i) { return update_of(i * 73 % 5000, 10 + i, 300); });
}
BENCHMARK(BM_Updates300Bytes)->ArgName("tls")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Snapshot5000Rows(benchmark::State& state) {
    // An item here is a whole snapshot, so 200 items stand for a million rows applied.
    run_throughput(state, state.range(0) != 0, 200, [](int i) { return snapshot_of(5000, 10 + i); });
}
BENCHMARK(BM_Snapshot5000Rows)->ArgName("tls")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// User plus system time, summed over all threads of the process.
std::chrono::nanoseconds process_cpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return std::chrono::seconds(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           std::chrono::microseconds(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// 2,000 one-row updates a second for a fixed 5 s; the client's CPU is the process's
// (getrusage) less the peer thread's own clock.
void BM_ClientCpuAt2000RowsPerSecond(benchmark::State& state) {
    test_certs();
    const bool tls = state.range(0) != 0;
    constexpr int kPerTick = 20;  // every 10 ms
    constexpr int kTicks = 500;   // 5 s
    for (auto _ : state) {
        PeerScript script = [](PeerConnection& c) -> net::awaitable<void> {
            net::steady_timer timer(co_await net::this_coro::executor);
            auto next = Clock::now();
            co_await c.send_text(marker("START", 1));
            for (int t = 0; t < kTicks; ++t) {
                // The 10,000 updates go through the 5,000 symbols twice: tick 250 starts again at
                // S0000.
                for (int i = 0; i < kPerTick; ++i)
                    co_await c.send_text(update_of((t * kPerTick + i) % 5000, 10 + t, 300));
                // The deadline moves on from the previous deadline, not from now, so a late tick
                // does not shift the ones after it and the average rate holds.
                next += std::chrono::milliseconds(10);
                timer.expires_at(next);
                // as_tuple hands an error back as a value instead of throwing it; the result is
                // dropped.
                co_await timer.async_wait(net::as_tuple(net::use_awaitable));
            }
            co_await c.send_text(marker("END", 1));
        };
        BeastPeer peer(tls ? PeerMode::tls : PeerMode::plain, script);
        FeedClient client((tls ? "wss://localhost:" : "ws://127.0.0.1:") +
                              std::to_string(peer.port()) + "/",
                          std::chrono::seconds(5));
        if (!wait_row(client, "START", 1)) state.SkipWithError("no START");
        // The baseline removes what connecting and the handshake cost. The difference still
        // includes this waiting thread, since only the peer's thread is subtracted.
        const auto cpu0 = process_cpu() - peer.thread_cpu_time();
        const auto t0 = Clock::now();
        if (!wait_row(client, "END", 1)) state.SkipWithError("no END");
        const auto cpu = process_cpu() - peer.thread_cpu_time() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        // Milliseconds of CPU per second of wall time: 250 ms used over 5 s gives 50, or 5% of one
        // core.
        state.counters["client_cpu_ms_per_s"] =
            std::chrono::duration<double, std::milli>(cpu).count() / wall;
    }
}
BENCHMARK(BM_ClientCpuAt2000RowsPerSecond)->ArgName("tls")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
