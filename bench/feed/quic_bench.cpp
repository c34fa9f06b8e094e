// The QUIC feed over loopback: 300-byte update messages received and applied per second, and
// the process's resident memory before and after 100,000 and 200,000 frames (the second
// hundred thousand shows whether it stays flat). Server and client share the process, so
// the figures include the server's memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "moverdeck/sim/quic_server.hpp"
#include "quic_test_client.hpp"
#include "test_certs.hpp"

namespace {

using namespace moverdeck::feed::testing;
using moverdeck::sim::QuicServer;

constexpr std::size_t kMessageBytes = 300;
constexpr int kChunk = 5000;  // frames in flight before we wait for the client to catch up

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string update_of(int i) {
    char buf[kMessageBytes + 1];
    std::snprintf(buf, sizeof buf,
                  "{\"type\":\"update\",\"symbols\":[{\"sym\":\"S%04d\",\"name\":\"Company %04d Inc\","
                  "\"last\":%d.25,\"chg\":3.25,\"vol\":1234567,\"rvol\":2.5,\"float\":45000000,"
                  "\"hod\":12.5,\"hodc\":3,\"dvol\":15432100.5,\"sector\":\"Technology\",\"tc\":4321,"
                  "\"vpm\":12345}]}",
                  i % 1000, i % 1000, 10 + i % 50);
    std::string m = buf;
    m.append(kMessageBytes - m.size(), ' ');
    return m;
}

std::string marker(double k) {
    return "{\"type\":\"update\",\"symbols\":[{\"sym\":\"MARK\",\"last\":" + std::to_string(k) +
           ",\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}";
}

struct Loopback {
    std::unique_ptr<QuicServer> server;
    std::unique_ptr<QuicFeedClient> client;
    std::vector<std::string> messages;
    double mark = 0;

    Loopback() {
        const TestCerts& certs = test_certs();
        moverdeck::sim::QuicServerConfig config;
        config.cert_file = certs.server_cert;
        config.key_file = certs.server_key;
        auto started = QuicServer::start(config);
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
        client = std::make_unique<QuicFeedClient>("quic://127.0.0.1:" + std::to_string(server->port()), "");
        eventually([&] { return server->connection_count() == 1; });
        for (int i = 0; i < 1000; ++i) messages.push_back(update_of(i));
    }

    // Sends `frames` updates and returns once the client has applied the last of them.
    bool pump(int frames) {
        for (int sent = 0; sent < frames; sent += kChunk) {
            for (int i = 0; i < kChunk && sent + i < frames; ++i) server->broadcast(messages[(sent + i) % messages.size()]);
            const double k = ++mark;
            server->broadcast(marker(k));
            const bool arrived = client->wait_until(
                [k](const moverdeck::state::App& app) {
                    auto it = app.symbols.find("MARK");
                    return it != app.symbols.end() && it->second.last == k;
                },
                std::chrono::seconds(60));
            if (!arrived) return false;
        }
        return true;
    }
};

void BM_QuicUpdates300B(benchmark::State& state) {
    Loopback loop;
    const int frames = static_cast<int>(state.range(0));
    const double rss_before = resident_mib();
    for (auto _ : state) {
        if (!loop.pump(frames)) {
            state.SkipWithError("the client stopped receiving");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * frames * static_cast<long>(kMessageBytes));
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_MiB"] = resident_mib();
}
BENCHMARK(BM_QuicUpdates300B)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory over 100,000 frames and then 100,000 more on the same connection.
void BM_QuicMemoryOver100kFrames(benchmark::State& state) {
    Loopback loop;
    for (auto _ : state) {
        loop.pump(1000);  // connection and first buffers settled
        const double before = resident_mib();
        if (!loop.pump(100'000)) {
            state.SkipWithError("the client stopped receiving");
            return;
        }
        const double after_100k = resident_mib();
        loop.pump(100'000);
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_after_100k_MiB"] = after_100k;
        state.counters["rss_after_200k_MiB"] = resident_mib();
    }
}
BENCHMARK(BM_QuicMemoryOver100kFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
