// The real client under a full-size feed: 12,000 symbols from the stand-in service over
// loopback, still or at 2,000 or 10,000 row updates a second, drawn in a 140x40
// pseudo-terminal on the "6:HOD" tab. Several client builds run side by side against the one
// service (MOVERDECK_LOAD_CLIENTS, see load_setup.hpp), so that they see the same market at
// the same moments and share the machine alike. Reports each client's CPU share and memory,
// the service's and this program's CPU share (this program is the terminal for every client:
// when the machine is saturated the shares say so), and, while prices move, how long a price
// takes from the service's send to the first client's screen (the service stamps one symbol's
// price on every batch).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "load_setup.hpp"
#include "moverdeck/test/pty_harness.hpp"
#include "sim_process.hpp"

namespace {

using moverdeck::bench::LoadClient;
using moverdeck::bench::LoadSetup;
using moverdeck::sim::test::SimProcess;
using moverdeck::test::PtyHarness;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kStamp = "ZSTMP";
constexpr int kSymbols = 12'000;

// CPU time of a process so far, summed over its live threads from the scheduler's own
// accounting (nanoseconds). The user and system times of /proc/<pid>/stat count clock ticks of
// 10 ms: a share of 0.1% over a 20 s window is two of them.
double cpu_seconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    unsigned long long ns = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0;
        if (in >> run) ns += run;
    }
    return static_cast<double>(ns) / 1e9;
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

using Clients = std::vector<std::unique_ptr<PtyHarness>>;

// Waits up to `timeout` for output from any client, then reads what every client has written,
// so that none of them blocks on a full terminal. True when the first client wrote something.
bool pump_all(Clients& clients, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (const auto& c : clients) fds.push_back({c->output_ended() ? -1 : c->master_fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return false;
    bool first_wrote = false;
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (fds[i].revents != 0 && clients[i]->pump(0ms) > 0 && i == 0) first_wrote = true;
    return first_wrote;
}

// Pumps every client until each shows `text`; false if one does not within `deadline`.
bool wait_all_show(Clients& clients, const std::string& text, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    for (;;) {
        if (std::all_of(clients.begin(), clients.end(), [&](const auto& c) { return c->screen().contains(text); }))
            return true;
        if (Clock::now() >= until) return false;
        pump_all(clients, 20ms);
    }
}

struct Case {
    const char* name;
    int updates_per_sec;  // 0: a still market, no stamp either
    bool quic;
};

// One run of `c`: its figures go into `state`'s counters. The error, if the run failed.
std::string measure(benchmark::State& state, const LoadSetup& setup, Case c) {
    const bool stamped = c.updates_per_sec > 0;
    const auto window = std::chrono::duration<double>(setup.window_seconds);
    const auto warmup = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(setup.warmup_seconds));
    std::vector<std::string> sim_args{"--symbols", std::to_string(kSymbols), "--updates-per-sec",
                                      std::to_string(c.updates_per_sec), "--ws-port", "0", "--no-wss",
                                      "--quic-port", "0"};
    if (stamped) sim_args.insert(sim_args.end(), {"--stamp", kStamp});
    SimProcess sim(MOVERDECK_SIM_BINARY, sim_args);

    Clients clients;
    for (const LoadClient& client : setup.clients) {
        std::vector<std::string> argv{client.binary, "--url", sim.ws_url()};
        if (c.quic) argv = {client.binary, "--protocol", "quic", "--quic-url", sim.quic_url()};
        clients.push_back(std::make_unique<PtyHarness>(
            argv, moverdeck::test::PtyOptions{
                      .rows = 40, .cols = 140, .env = {{"SSL_CERT_FILE", sim.ca_file()}}, .keep_output = false}));
    }
    const std::string filled = std::to_string(kSymbols + (stamped ? 1 : 0)) + " symbols";
    if (!wait_all_show(clients, filled, 30s)) return "a client did not show \"" + filled + "\"";
    // The stamp makes a new high on every batch, so it soon leads the "6:HOD" tab: a full
    // table that always shows the stamped price.
    for (auto& client : clients) client->send("6");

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
    const auto warm_until = Clock::now() + warmup;
    while (Clock::now() < warm_until) {
        pump_all(clients, 20ms);
        read_stamps();
    }
    sent.clear();

    std::vector<double> client0;
    for (const auto& client : clients) client0.push_back(cpu_seconds(client->pid()));
    const double sim0 = cpu_seconds(sim.pid()), self0 = cpu_seconds(::getpid());
    const auto start = Clock::now();
    std::vector<double> latencies_ms;
    std::string last_seen;
    while (Clock::now() - start < window) {
        // Output ends the wait at once, so the latency is read as closely as before; a short
        // time-out only woke this process hundreds of times a second, on the two cores the
        // clients are measured on.
        const bool first_wrote = pump_all(clients, 100ms);
        const auto now = Clock::now();
        read_stamps();
        if (!stamped || !first_wrote) continue;
        const auto shown = shown_stamp(clients.front()->screen());
        if (!shown || *shown == last_seen) continue;
        last_seen = *shown;
        if (auto it = sent.find(*shown); it != sent.end())
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    }
    const auto end = Clock::now();
    const double wall = std::chrono::duration<double>(end - start).count();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (clients[i]->output_ended()) return "client " + setup.clients[i].name + " ended during the run";
        // A client that stopped drawing would look cheap: each one must show a recent price.
        if (stamped) {
            const auto shown = shown_stamp(clients[i]->screen());
            const auto it = shown ? sent.find(*shown) : sent.end();
            if (it == sent.end() || end - it->second > 1s)
                return "client " + setup.clients[i].name + " does not show the stamped prices of the last second";
        }
        const std::string& name = setup.clients[i].name;
        const pid_t pid = clients[i]->pid();
        state.counters[name + "_cpu_pct"] = 100 * (cpu_seconds(pid) - client0[i]) / wall;
        state.counters[name + "_rss_MiB"] = status_mib(pid, "VmRSS");
        state.counters[name + "_peak_MiB"] = status_mib(pid, "VmHWM");
    }
    state.counters["sim_cpu_pct"] = 100 * (cpu_seconds(sim.pid()) - sim0) / wall;
    state.counters["harness_cpu_pct"] = 100 * (cpu_seconds(::getpid()) - self0) / wall;
    if (stamped) {
        state.counters["latency_p50_ms"] = percentile(latencies_ms, 0.5);
        state.counters["latency_p95_ms"] = percentile(latencies_ms, 0.95);
        state.counters["latency_max_ms"] = percentile(latencies_ms, 1.0);
        state.counters["latency_samples"] = static_cast<double>(latencies_ms.size());
    }
    state.SetIterationTime(wall);
    for (auto& client : clients) client->send("q");
    for (auto& client : clients) client->wait_exit();
    return {};
}

void run_case(benchmark::State& state, const LoadSetup& setup, Case c) {
    for (auto _ : state) {
        std::string error;
        try {
            error = measure(state, setup, c);
        } catch (const std::exception& e) {  // the service or a pseudo-terminal could not be had
            error = e.what();
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = moverdeck::bench::load_setup_from_environment(MOVERDECK_BINARY);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "client_load: %s\n", parsed.error.c_str());
        return 2;
    }
    static const LoadSetup setup = parsed.setup;
    std::string clients;
    for (const auto& c : setup.clients) clients += (clients.empty() ? "" : ",") + c.name + "=" + c.binary;
    benchmark::AddCustomContext("clients", clients);
    benchmark::AddCustomContext("window_s", std::to_string(setup.window_seconds));
    benchmark::AddCustomContext("warmup_s", std::to_string(setup.warmup_seconds));

    for (const Case c : {Case{"ws/still", 0, false}, Case{"ws/2000_per_s", 2000, false},
                         Case{"ws/10000_per_s", 10000, false}, Case{"quic/still", 0, true},
                         Case{"quic/2000_per_s", 2000, true}, Case{"quic/10000_per_s", 10000, true}})
        benchmark::RegisterBenchmark((std::string("client_load/") + c.name).c_str(),
                                     [c](benchmark::State& state) { run_case(state, setup, c); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
