// The client under a full-size feed: 12,000 symbols and 2,000 row updates a second from the
// stand-in service over loopback, drawn in a pseudo-terminal. Reports the client's CPU share
// and memory, the service's CPU share, and how long a price takes from the service's send to
// the client's screen (the service stamps one symbol's price on every batch).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "moverdeck/test/pty_harness.hpp"
#include "sim_process.hpp"

namespace {

using moverdeck::sim::test::SimProcess;
using moverdeck::test::PtyHarness;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kStamp = "ZSTMP";

// User plus system CPU time of a process so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in MiB (VmRSS, VmHWM).
double status_mib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The stamp row's price as the table shows it, if the row is on screen.
std::optional<std::string> shown_stamp(const moverdeck::test::ScreenModel& s) {
    static const std::regex row(std::string(R"(^│ )") + kStamp + R"(\s+(\d+\.\d\d) )");
    for (int r = 9; r < s.rows() - 2; ++r) {
        std::smatch m;
        const std::string text = s.row_text(r);
        if (std::regex_search(text, m, row)) return m[1].str();
    }
    return std::nullopt;
}

// `quic`: the feed over QUIC, else over plain WebSocket.
void BM_ClientUnderFullFeed(benchmark::State& state, bool quic) {
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        SimProcess sim(MOVERDECK_SIM_BINARY, {"--symbols", "12000", "--updates-per-sec", "2000", "--stamp", kStamp,
                                              "--ws-port", "0", "--no-wss", "--quic-port", "0"});
        std::vector<std::string> argv{MOVERDECK_BINARY, "--url", sim.ws_url()};
        if (quic) argv = {MOVERDECK_BINARY, "--protocol", "quic", "--quic-url", sim.quic_url()};
        PtyHarness pty(argv, {.rows = 40, .cols = 140, .env = {{"SSL_CERT_FILE", sim.ca_file()}}});
        auto& s = pty.screen();
        if (!pty.wait_for_text("12001 symbols", 20s)) {
            state.SkipWithError("the client did not fill");
            return;
        }
        // The stamp makes a new high on every batch, so it soon leads the "6:HOD" tab: a full
        // table that always shows the stamped price.
        pty.send("6");
        std::map<std::string, Clock::time_point> sent;  // price text -> when the service sent it
        auto read_stamps = [&] {
            while (auto line = sim.read_line(0ms)) {
                std::istringstream in(*line);
                std::string word, sym, price;
                long long ns = 0;
                if (in >> word >> sym >> price >> ns && word == "stamp")
                    sent[price] = Clock::time_point(std::chrono::nanoseconds(ns));
            }
        };
        const auto warm_until = Clock::now() + 8s;
        while (Clock::now() < warm_until) {
            pty.pump(20ms);
            read_stamps();
        }
        sent.clear();

        const double client0 = cpu_seconds(pty.pid()), sim0 = cpu_seconds(sim.pid());
        const auto start = Clock::now();
        std::vector<double> latencies_ms;
        std::string last_seen;
        while (Clock::now() - start < seconds) {
            pty.pump(2ms);
            const auto now = Clock::now();
            read_stamps();
            const auto shown = shown_stamp(s);
            if (!shown || *shown == last_seen) continue;
            last_seen = *shown;
            if (auto it = sent.find(*shown); it != sent.end())
                latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double client_cpu = cpu_seconds(pty.pid()) - client0, sim_cpu = cpu_seconds(sim.pid()) - sim0;
        state.SetIterationTime(wall);
        state.counters["client_cpu_pct"] = 100 * client_cpu / wall;
        state.counters["client_rss_MiB"] = status_mib(pty.pid(), "VmRSS");
        state.counters["client_peak_MiB"] = status_mib(pty.pid(), "VmHWM");
        state.counters["sim_cpu_pct"] = 100 * sim_cpu / wall;
        state.counters["latency_p50_ms"] = percentile(latencies_ms, 0.5);
        state.counters["latency_p95_ms"] = percentile(latencies_ms, 0.95);
        state.counters["latency_max_ms"] = percentile(latencies_ms, 1.0);
        state.counters["latency_samples"] = static_cast<double>(latencies_ms.size());
        pty.send("q");
        pty.wait_exit();
    }
}
BENCHMARK_CAPTURE(BM_ClientUnderFullFeed, ws, false)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ClientUnderFullFeed, quic, true)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
