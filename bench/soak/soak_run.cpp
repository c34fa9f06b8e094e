#include "soak_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "moverdeck/test/pty_harness.hpp"
#include "process_use.hpp"
#include "sim_process.hpp"
#include "tcp_relay.hpp"
#include "udp_relay.hpp"

namespace moverdeck::soak {

namespace {

using moverdeck::sim::test::SimProcess;
using moverdeck::test::PtyHarness;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSecond = 1000 * kMs;
// A screen is judged once the service's echo has reached this far past it: values sent just
// after the screen was read count as current (FeedHistory::judge), and a snapshot that follows
// soon after tells that the client was already connecting.
constexpr Nanos kJudgeDelay = kSecond;
// A frame caught half-written shows rows that mix two values for a moment; a row the service
// never sent counts only when it stays that long.
constexpr Nanos kUnknownHold = 150 * kMs;
// The client learns of a drop and redraws within this.
constexpr Nanos kDropNoticed = kSecond;
// A screen is in step with the service after an outage once no row shows a value the service
// replaced more than this long ago (on a clean path the gap stays well under it).
constexpr Nanos kInStepGap = kSecond;
// Values older than this are forgotten: a screen showing one is reported as unknown.
constexpr Nanos kHistory = 30 * kSecond;

Nanos now_ns() { return std::chrono::nanoseconds(Clock::now().time_since_epoch()).count(); }

// Reads the service's echo on a thread of its own, so that the service never waits for the
// pipe while the screen is being judged.
class EchoReader {
public:
    explicit EchoReader(SimProcess& sim) : thread_([this, &sim] { loop(sim); }) {}
    ~EchoReader() {
        stop_ = true;
        thread_.join();
    }
    void take(std::deque<EchoEvent>& into) {
        std::lock_guard lock(mutex_);
        for (auto& e : events_) into.push_back(std::move(e));
        events_.clear();
    }

private:
    void loop(SimProcess& sim) {
        while (!stop_) {
            const auto asked = Clock::now();
            auto line = sim.read_line(200ms);
            if (!line) {
                if (Clock::now() - asked < 100ms) std::this_thread::sleep_for(100ms);  // the pipe ended
                continue;
            }
            if (auto event = read_echo_line(*line)) {
                std::lock_guard lock(mutex_);
                events_.push_back(std::move(*event));
            }
        }
    }
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::deque<EchoEvent> events_;
    std::thread thread_;
};

struct Screen {
    Nanos at = 0;
    std::vector<std::string> rows;  // squeezed table rows
    bool says_connected = false;
};

// The table rows of the screen: the lines under the column header that hold ten cells.
Screen read_screen(const moverdeck::test::ScreenModel& s, Nanos at) {
    Screen screen{at, {}, s.contains("\u25cf Connected")};
    bool below_header = false;
    for (int r = 0; r < s.rows(); ++r) {
        std::string line = squeeze_cells(s.row_text(r));
        if (!below_header) {
            below_header = line.starts_with("Sym Last Chg% Vol RVol");
            continue;
        }
        if (std::count(line.begin(), line.end(), ' ') != 9) break;
        screen.rows.push_back(std::move(line));
    }
    return screen;
}

struct Connection {
    std::size_t index = 0;  // 0: the first, not a reconnect
    Nanos attach = 0;
    std::optional<Nanos> drop;
    std::optional<Nanos> caught_up;
};

// Puts screens and echo events in time order and judges each screen against the service's
// state of that moment.
class Judge {
public:
    explicit Judge(RunReport& report) : report_(report) {}

    void add_events(std::deque<EchoEvent>& events) {
        for (auto& e : events) events_.push_back(std::move(e));
        events.clear();
        settle();
    }
    void add_screen(Screen screen) {
        screens_.push_back(std::move(screen));
        settle();
    }
    void forget_before(Nanos t) { history_.forget_before(t); }
    // The path's outages so far, the last perhaps still lasting.
    void set_outages(const std::vector<netpath::OutageWindow>& windows) {
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (i == outages_.size()) outages_.push_back({windows[i].start, 0, 0, {}});
            if (windows[i].end) outages_[i].end = *windows[i].end;
        }
    }
    // At the end of the run: judges the screens left with what the echo has told so far; the
    // connection still open counts if its screen caught up.
    // An outage that ended shortly before the run did is reported but not judged: it had no
    // time to be caught up.
    void finish_all(Nanos run_end) {
        settle(true);
        for (const auto& c : connections_)
            if (c.drop || c.caught_up) finish(c);
        connections_.clear();
        for (const auto& o : outages_) {
            if (o.end == 0) continue;
            report_.outages.push_back(o);
            if (!o.catch_up && run_end - o.end < kOutageJudgedAfter) {
                ++report_.outages_unjudged;
                report_.outages.back().unjudged = true;
                note(fmt::format("outage {}: the run ended {:.0f} s after it, before a screen caught up",
                                 report_.outages.size(), static_cast<double>(run_end - o.end) / 1e9));
            } else if (!o.catch_up) {
                ++report_.outages_never_caught_up;
                note(fmt::format("outage {}: no screen in step with the service after it",
                                 report_.outages.size()));
            }
        }
    }
    std::size_t attaches() const { return attaches_; }
    // Per-minute figures: taken and reset.
    Nanos take_minute_catch_up() { return std::exchange(minute_catch_up_, 0); }
    Nanos take_minute_gap() { return std::exchange(minute_gap_, 0); }

private:
    // A screen is judged once every value sent before it (and kJudgeDelay after) is applied;
    // at the end, with what there is.
    void settle(bool final = false) {
        while (!events_.empty() || (final && !screens_.empty())) {
            if (!screens_.empty() && (events_.empty() || events_.front().at > screens_.front().at + kJudgeDelay)) {
                judge(screens_.front());
                screens_.pop_front();
                continue;
            }
            apply(events_.front());
            events_.pop_front();
        }
    }

    void apply(const EchoEvent& e) {
        history_.apply(e);
        if (e.kind == EchoEvent::Kind::Snapshot) {
            // A reconnect the service did not cause: the path ended the last connection.
            if (!connections_.empty() && !connections_.back().drop) connections_.back().drop = e.at;
            connections_.push_back({attaches_++, e.at, {}, {}});
        } else if (e.kind == EchoEvent::Kind::Drop && !connections_.empty() && !connections_.back().drop) {
            connections_.back().drop = e.at;
            last_drop_ = e.at;
        }
    }

    void finish(const Connection& c) {
        if (c.index == 0) return;
        if (!c.caught_up) {
            ++report_.never_caught_up;
            note(fmt::format("reconnect {}: no screen in step with the service before the drop", c.index));
            return;
        }
        const Nanos catch_up = *c.caught_up - c.attach;
        report_.catch_ups.push_back(catch_up);
        minute_catch_up_ = std::max(minute_catch_up_, catch_up);
    }

    void judge(const Screen& screen) {
        const Nanos t = screen.at;
        // Connections that ended before this screen are complete now.
        while (!connections_.empty() && connections_.front().drop && *connections_.front().drop <= t) {
            finish(connections_.front());
            connections_.pop_front();
        }
        const ScreenVerdict v = history_.judge(screen.rows, t);
        ++report_.screens_judged;
        check_unknown(v, t);

        Connection* c = connections_.empty() || connections_.front().attach > t ? nullptr : &connections_.front();
        if (!c) {
            // Between a drop and the next connection the screen must not claim to be live. The
            // client is connected a moment before the service sends the snapshot.
            const bool connecting = !connections_.empty() && connections_.front().attach - t <= kJudgeDelay;
            if (screen.says_connected && !connecting && last_drop_ && t - *last_drop_ >= kDropNoticed) {
                ++report_.stale_as_live;
                note(fmt::format("\"Connected\" shown {} ms after a drop", (t - *last_drop_) / kMs));
            }
            return;
        }
        if (!c->caught_up) {
            if (v.rows > 0 && v.unknown.empty() && v.oldest_value >= c->attach) c->caught_up = t;
            return;
        }
        if (OutageFigures* o = outage_unresolved_at(t)) {
            // Caught up once the screen is in step again, not merely past the outage: a path
            // that lost its data has the backlog of everything sent since to work through.
            o->gap_max = std::max(o->gap_max, v.gap);
            if (o->end != 0 && t > o->end && v.gap <= kInStepGap) {
                o->catch_up = t - o->end;
                minute_catch_up_ = std::max(minute_catch_up_, *o->catch_up);
            }
            return;
        }
        report_.gap_max = std::max(report_.gap_max, v.gap);
        minute_gap_ = std::max(minute_gap_, v.gap);
        report_.fewest_rows = std::min(report_.fewest_rows.value_or(v.rows), v.rows);
    }

    // The latest outage begun by `t`, while the screen has not caught up after it.
    OutageFigures* outage_unresolved_at(Nanos t) {
        for (auto it = outages_.rbegin(); it != outages_.rend(); ++it) {
            if (it->start > t) continue;
            return it->catch_up ? nullptr : &*it;
        }
        return nullptr;
    }

    void check_unknown(const ScreenVerdict& v, Nanos t) {
        std::map<std::string, Nanos> still;
        for (const auto& row : v.unknown) {
            const auto seen = unknown_since_.find(row);
            const Nanos since = seen == unknown_since_.end() ? t : seen->second;
            if (t - since >= kUnknownHold && !reported_.contains(row)) {
                ++report_.unknown_rows;
                reported_[row] = t;
                const auto sym = row.substr(0, row.find(' '));
                note(fmt::format("row never sent, on screen {} ms: \"{}\"; the service's: \"{}\"", (t - since) / kMs,
                                 row, history_.value_at(sym, t).value_or("none")));
            }
            still.emplace(row, since);
        }
        unknown_since_ = std::move(still);
        std::erase_if(reported_, [t](const auto& r) { return t - r.second > 10 * kSecond; });
    }

    void note(std::string text) {
        if (report_.examples.size() < 10) report_.examples.push_back(std::move(text));
    }

    RunReport& report_;
    FeedHistory history_;
    std::deque<EchoEvent> events_;
    std::deque<Screen> screens_;
    std::deque<Connection> connections_;  // the current one, and any not yet finished
    std::vector<OutageFigures> outages_;
    std::size_t attaches_ = 0;
    std::optional<Nanos> last_drop_;
    std::map<std::string, Nanos> unknown_since_;
    std::map<std::string, Nanos> reported_;
    Nanos minute_catch_up_ = 0;
    Nanos minute_gap_ = 0;
};

std::vector<std::string> sim_arguments(const RunOptions& o) {
    std::vector<std::string> args{"--symbols", std::to_string(o.symbols), "--updates-per-sec",
                                  std::to_string(o.updates_per_sec), "--echo-feed", "--no-wss"};
    if (o.drop_after_seconds > 0) args.insert(args.end(), {"--drop-after", fmt::format("{}", o.drop_after_seconds)});
    if (o.transport == "quic") args.insert(args.end(), {"--no-ws", "--quic-port", "0"});
    else args.insert(args.end(), {"--no-quic", "--ws-port", "0"});
    return args;
}

// The URL with its port replaced: "ws://127.0.0.1:4000/feed" -> "ws://127.0.0.1:PORT/feed".
std::string with_port(const std::string& url, std::uint16_t port) {
    const auto host = url.find("://") + 3;
    const auto colon = url[host] == '[' ? url.find("]:", host) + 1 : url.find(':', host);
    const auto end = url.find_first_not_of("0123456789", colon + 1);
    return url.substr(0, colon + 1) + std::to_string(port) + (end == std::string::npos ? "" : url.substr(end));
}

std::string host_of(const std::string& url) {
    const auto host = url.find("://") + 3;
    if (url[host] == '[') return url.substr(host + 1, url.find(']', host) - host - 1);
    return url.substr(host, url.find(':', host) - host);
}

std::uint16_t port_of(const std::string& url) {
    const auto host = url.find("://") + 3;
    const auto colon = url[host] == '[' ? url.find("]:", host) + 1 : url.find(':', host);
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// The relay, when the path has faults: the client's URL then points at it.
struct Path {
    std::unique_ptr<netpath::UdpRelay> udp;
    std::unique_ptr<netpath::TcpRelay> tcp;
    const netpath::PathLog* log() const { return udp ? &udp->log() : tcp ? &tcp->log() : nullptr; }
    netpath::RelayCounts counts() const { return udp ? udp->counts() : tcp ? tcp->counts() : netpath::RelayCounts{}; }
};

}  // namespace

RunReport run_soak(const RunOptions& o, std::ostream& progress) {
    RunReport report;
    SimProcess sim(MOVERDECK_SIM_BINARY, sim_arguments(o));
    EchoReader reader(sim);
    Judge judge(report);

    std::string url = o.transport == "quic" ? sim.quic_url() : sim.ws_url();
    Path path;
    if (o.faults.any()) {
        std::string error;
        if (o.transport == "quic") path.udp = netpath::UdpRelay::start(host_of(url), port_of(url), o.faults, error);
        else path.tcp = netpath::TcpRelay::start(host_of(url), port_of(url), o.faults, error);
        if (!path.udp && !path.tcp) {
            report.failure = "the relay did not start: " + error;
            return report;
        }
        url = with_port(url, path.udp ? path.udp->port() : path.tcp->port());
    }
    std::vector<std::string> argv{o.client, "--url", url};
    if (o.transport == "quic") argv = {o.client, "--protocol", "quic", "--quic-url", url};
    // A client that is not dumpable keeps its /proc/PID/fd from every user but root: the soak,
    // run as an ordinary user, could not count its descriptors. Dumpable or not, it does the
    // same work.
    moverdeck::test::PtyOptions pty_options{
        .rows = o.rows, .cols = o.cols, .env = {{"MOVERDECK_DUMPABLE", "1"}}, .keep_output = false};
    if (!sim.ca_file().empty()) pty_options.env.emplace_back("SSL_CERT_FILE", sim.ca_file());
    PtyHarness pty(argv, pty_options);
    auto& screen = pty.screen();

    std::deque<EchoEvent> incoming;
    const std::string filled = fmt::format("{} symbols", o.symbols);
    if (!pty.wait_until([&] {
            reader.take(incoming);
            judge.add_events(incoming);
            return screen.contains(filled);
        }, 30s)) {
        report.failure = "the client never showed the service's symbols:\n" + screen.dump();
        return report;
    }

    const pid_t pid = pty.pid();
    const auto first = read_process_use(pid);
    if (!first) {
        report.failure = "the client ended at start";
        return report;
    }
    const auto start = Clock::now();
    report.started = now_ns();
    double minute_cpu_start = first->cpu_seconds;
    double warmup_cpu = first->cpu_seconds;
    std::optional<Clock::time_point> warmup_end_at;
    MinuteFigures minute;
    auto next_probe = start;
    auto next_forget = start + 5s;
    auto last_screen = start;
    bool drawing = false;  // output arrived and has not paused yet

    auto reconnects = [&] { return judge.attaches() > 0 ? judge.attaches() - 1 : 0; };
    while (true) {
        const auto now = Clock::now();
        const bool done_minutes = static_cast<int>(report.minutes.size()) >= o.minutes;
        if (done_minutes && reconnects() >= static_cast<std::size_t>(o.min_reconnects)) break;
        if (pty.output_ended()) {
            report.failure = "the client ended during the run";
            break;
        }

        // A frame goes out in one write: once the output pauses, the screen is whole.
        if (pty.pump(drawing ? 3ms : 20ms) > 0) {
            drawing = true;
        } else if (drawing || now - last_screen >= 100ms) {
            // An idle screen is judged too: time passes while it stands still.
            judge.add_screen(read_screen(screen, now_ns()));
            drawing = false;
            last_screen = now;
        }
        if (const auto* log = path.log()) judge.set_outages(log->outages());
        reader.take(incoming);
        judge.add_events(incoming);

        if (now >= next_forget) {
            judge.forget_before(now_ns() - kHistory);
            next_forget = now + 5s;
        }
        if (now < next_probe) continue;
        next_probe += 1s;
        const auto use = read_process_use(pid);
        if (!use) continue;
        minute.rss_low_mib = minute.rss_low_mib == 0 ? use->rss_mib : std::min(minute.rss_low_mib, use->rss_mib);
        minute.rss_peak_mib = std::max(minute.rss_peak_mib, use->rss_mib);
        minute.open_fds = std::max(minute.open_fds, use->open_fds);
        minute.open_fds_low = minute.open_fds_low == 0 ? use->open_fds : std::min(minute.open_fds_low, use->open_fds);
        minute.threads = std::max(minute.threads, use->threads);
        const auto elapsed = now - start;
        if (elapsed < std::chrono::minutes(minute.minute + 1)) continue;
        minute.minute += 1;
        minute.cpu_percent = 100 * (use->cpu_seconds - minute_cpu_start) / 60.0;
        minute.reconnects = reconnects();
        minute.catch_up_max = judge.take_minute_catch_up();
        minute.gap_max = judge.take_minute_gap();
        report.minutes.push_back(minute);
        progress << fmt::format("{:>4} {:>6} {:>9.2f} {:>9.2f} {:>5} {:>8} {:>7.1f} {:>11} {:>12} {:>9}\n",
                                o.transport, minute.minute, minute.rss_low_mib, minute.rss_peak_mib, minute.open_fds, minute.threads, minute.cpu_percent,
                                minute.reconnects, minute.catch_up_max / kMs, minute.gap_max / kMs)
                 << std::flush;
        minute_cpu_start = use->cpu_seconds;
        if (minute.minute == o.warmup_minutes) {
            warmup_cpu = use->cpu_seconds;
            warmup_end_at = now;
        }
        minute = MinuteFigures{.minute = minute.minute};
    }

    const auto end = Clock::now();
    if (const auto last = read_process_use(pid)) {
        const double wall = std::chrono::duration<double>(end - start).count();
        report.seconds = wall;
        report.cpu_percent = 100 * (last->cpu_seconds - first->cpu_seconds) / wall;
        if (warmup_end_at)
            report.cpu_percent_after_warmup = 100 * (last->cpu_seconds - warmup_cpu) /
                                              std::chrono::duration<double>(end - *warmup_end_at).count();
    }
    report.reconnects = reconnects();
    if (const auto* log = path.log()) {
        judge.set_outages(log->outages());
        report.rebinds = log->rebinds().size();
    }
    report.path = path.counts();
    reader.take(incoming);
    judge.add_events(incoming);
    judge.finish_all(now_ns());
    if (!pty.output_ended()) {
        pty.send("q");
        const auto status = pty.wait_exit(5s);
        report.client_exited_cleanly = status && status->exited && status->code == 0;
    }
    return report;
}

}  // namespace moverdeck::soak
