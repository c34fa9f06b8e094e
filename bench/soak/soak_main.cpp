// The soak: the real client against the stand-in service at full size (12,000 symbols, 5,000
// row updates a second) while the service drops every connection 3 s after it opens, over
// WebSocket and then over QUIC, for an hour each unless told otherwise. It prints, each minute,
// the client's memory, descriptors, threads and CPU share, and at the end whether memory,
// descriptors and threads stayed put after the warm-up and whether the screen was in step with
// the service after every reconnect. Exit status 0 when every check passed.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "soak_run.hpp"

namespace {

using namespace moverdeck::soak;

constexpr Nanos kMs = 1'000'000;
// How far the last memory floor may lie above the first in summarize; growth of exactly this much
// still passes.
constexpr double kMemoryGrowthMiB = 1.0;
// The most minutes each memory floor is taken over; a run with fewer minutes after the warm-up
// uses what it has.
constexpr std::size_t kFloorMinutes = 5;

double ms(Nanos n) { return static_cast<double>(n) / static_cast<double>(kMs); }

Nanos percentile(std::vector<Nanos> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

const char* verdict(bool pass) { return pass ? "pass" : "FAIL"; }

// The path's part of the summary: what the relay did, and the screen through each outage.
bool summarize_path(const RunOptions& o, const RunReport& r) {
    const auto& f = o.faults;
    const auto& c = r.path;
    // Each relay makes only the faults of its kind.
    const bool udp = o.transport == "quic";
    // Loss, duplication and rebindings are printed for the UDP relay only, pieces for the TCP
    // relay only, and a fault that is off leaves no text. Loss and duplication are held as
    // fractions, hence the 100: 0.02 prints as 2.0%.
    std::cout << fmt::format("  path ({}): {}{} ms delay + 0-{} ms jitter{}{}{}\n", udp ? "UDP relay" : "TCP relay",
                             udp ? fmt::format("{:.1f}% loss, {:.1f}% duplication, ", 100 * f.loss, 100 * f.duplicate)
                                 : "",
                             f.delay / kMs, f.jitter / kMs,
                             !udp && f.piece_max > 0 ? fmt::format(", pieces of {}-{} bytes", f.piece_min, f.piece_max)
                                                     : "",
                             f.outage_every_s > 0 ? fmt::format(", a {} s outage every {} s", f.outage_s, f.outage_every_s)
                                                  : "",
                             udp && f.rebind_every_s > 0 ? fmt::format(", a rebinding every {} s", f.rebind_every_s) : "")
              << fmt::format("    relay: {} passed ({:.1f} MiB), {} lost, {} duplicated, {} dropped in outages, "
                             "{} rebindings, {} TCP connections\n",
                             c.passed, static_cast<double>(c.bytes) / (1 << 20), c.lost, c.duplicated,
                             c.outage_dropped, c.rebinds, c.connections);
    // Judge::finish_all reports only outages that have ended. With none there is nothing to judge,
    // so the path passes on its relay counts alone.
    if (r.outages.empty()) return true;
    std::vector<Nanos> gaps, catch_ups;
    for (std::size_t i = 0; i < r.outages.size(); ++i) {
        const auto& out = r.outages[i];
        gaps.push_back(out.gap_max);
        // Only outages that were caught up give a time here, so the maximum and median below leave
        // the others out; those are counted apart. Every outage gives its gap.
        if (out.catch_up) catch_ups.push_back(*out.catch_up);
        // Whole seconds from the start of the run, printed as minutes and seconds: an outage 125 s
        // in shows as 2:05.
        const auto at = (out.start - r.started) / 1'000'000'000;
        std::cout << fmt::format("    outage {:>2} (at {}:{:02}, {:.1f} s long): largest gap {:>5.0f} ms, {}\n", i + 1,
                                 at / 60, at % 60,
                                 static_cast<double>(out.end - out.start) / 1e9, ms(out.gap_max),
                                 out.catch_up   ? fmt::format("caught up {:.0f} ms after it ended", ms(*out.catch_up))
                                 : out.unjudged ? std::string("not judged: the run ended before it caught up")
                                                : std::string("never caught up"));
    }
    // An outage without a catch-up fails the run only when the run went on for at least
    // kOutageJudgedAfter after it; the shorter ones are listed as not judged and leave the result
    // alone.
    const bool ok = r.outages_never_caught_up == 0;
    std::cout << fmt::format("    after {} outages: largest gap max {:.0f} ms; catch-up max {:.0f} ms, median {:.0f} "
                             "ms; never caught up: {}{}: {}\n",
                             r.outages.size(), ms(percentile(gaps, 1)), ms(percentile(catch_ups, 1)),
                             ms(percentile(catch_ups, 0.5)), r.outages_never_caught_up,
                             r.outages_unjudged > 0 ? fmt::format(" (not judged, ended under {} s before the run: {})",
                                                                  kOutageJudgedAfter / 1'000'000'000, r.outages_unjudged)
                                                    : std::string(),
                             verdict(ok));
    return ok;
}

// Prints the summary of one run; true when every check passed.
bool summarize(const RunOptions& o, const RunReport& r) {
    std::cout << fmt::format("\n{} summary\n", o.transport);
    // A run that broke off is not judged on the figures it did collect: the reason is printed and
    // the run fails.
    if (r.failure) {
        std::cout << "  run failed: " << *r.failure << "\n";
        return false;
    }
    bool ok = true;
    // The mean over the whole run, not one measured cycle: 450 reconnects in 3600 s give 8.0 s,
    // which is a 3 s connection plus the client's 5 s wait. The test keeps a run without
    // reconnects from dividing by zero.
    const double cycle = r.reconnects > 0 ? r.seconds / static_cast<double>(r.reconnects) : 0;
    if (o.drop_after_seconds > 0) {
        std::cout << fmt::format("  reconnects: {} (one every {:.1f} s: the service drops each connection after {} s, "
                                 "the client waits 5 s before the next attempt)\n",
                                 r.reconnects, cycle, o.drop_after_seconds);
    } else {
        // The service drops nothing: every reconnect was the path's doing.
        const bool none = r.reconnects == 0;
        // Results are gathered with &= throughout, so one failed check stays failed while the
        // later checks still run and print their lines.
        ok &= none;
        std::cout << fmt::format("  reconnects the path caused: {} (target 0): {}\n", r.reconnects, verdict(none));
    }
    // &= does not short-circuit as && would: the path's part is printed even when an earlier check
    // has failed.
    if (o.faults.any()) ok &= summarize_path(o, r);
    if (o.min_reconnects > 0) {
        const bool enough = r.reconnects >= static_cast<std::size_t>(o.min_reconnects);
        ok &= enough;
        std::cout << fmt::format("  at least {} reconnects: {}\n", o.min_reconnects, verdict(enough));
    }
    std::cout << fmt::format("  client CPU: {:.1f}% of one core over the run, {:.1f}% after the warm-up\n",
                             r.cpu_percent, r.cpu_percent_after_warmup);

    const int base = o.warmup_minutes;  // the figures of this minute are the baseline
    // At least one minute must follow the baseline minute. Without one, growth is unknown, and
    // that counts as a failure rather than a pass.
    if (static_cast<int>(r.minutes.size()) <= base) {
        std::cout << fmt::format("  growth: not judged, the run ended before minute {} (the warm-up)\n", base + 1);
        ok = false;
    } else {
        // Minutes are numbered from 1 but stored from 0, so minute `base` sits at base - 1 and
        // `base` must be at least 1. With a warm-up of 10 the baseline is index 9, and index 10 is
        // the first minute held against it.
        const MinuteFigures& b = r.minutes[static_cast<std::size_t>(base - 1)];
        // Starts as the baseline and only rises, so no figure in `top` is ever below its
        // counterpart in `b`. The <= tests on descriptors and threads therefore hold only when no
        // later minute went above the baseline.
        MinuteFigures top = b;
        for (std::size_t i = static_cast<std::size_t>(base); i < r.minutes.size(); ++i) {
            top.rss_low_mib = std::max(top.rss_low_mib, r.minutes[i].rss_low_mib);
            top.rss_peak_mib = std::max(top.rss_peak_mib, r.minutes[i].rss_peak_mib);
            top.open_fds = std::max(top.open_fds, r.minutes[i].open_fds);
            top.open_fds_low = std::max(top.open_fds_low, r.minutes[i].open_fds_low);
            top.threads = std::max(top.threads, r.minutes[i].threads);
        }
        // Memory at rest moves within a band from minute to minute (where the last reconnect's
        // snapshot left the heap), so growth is judged on the band's floor: the lowest figure of
        // the last kFloorMinutes minutes against the lowest of the first kFloorMinutes after the
        // warm-up. A leak lifts the floor; a minute that happens to sit high does not.
        const std::size_t after = r.minutes.size() - static_cast<std::size_t>(base);
        const std::size_t window = std::min<std::size_t>(kFloorMinutes, after);
        // `first` is an index, and first + window must not pass the end of the minutes. Example:
        // 60 minutes with a warm-up of 10 give a window of 5; the first floor covers indices 10 to
        // 14 (minutes 11-15), the last one 55 to 59 (minutes 56-60).
        auto floor_of = [&](std::size_t first) {
            double low = r.minutes[first].rss_low_mib;
            for (std::size_t i = first; i < first + window; ++i) low = std::min(low, r.minutes[i].rss_low_mib);
            return low;
        };
        const double first_floor = floor_of(static_cast<std::size_t>(base));
        const double last_floor = floor_of(r.minutes.size() - window);
        // Only a rise counts: a floor that sank gives a negative difference and passes.
        const bool memory = last_floor - first_floor <= kMemoryGrowthMiB;
        // Judged at rest, as memory is: the fewest open in each minute.
        const bool fds = top.open_fds_low <= b.open_fds_low;
        // Threads are judged on the most of each minute, unlike descriptors, and with no
        // allowance: a single thread above the baseline minute's most fails the run.
        const bool threads = top.threads <= b.threads;
        ok &= memory && fds && threads;
        std::cout << fmt::format("  after minute {} (each later minute against minute {}):\n", base, base)
                  << fmt::format("    resident memory at rest, floor (lowest of {} minutes): minutes {}-{} {:.2f}, "
                                 "minutes {}-{} {:.2f} MiB ({:+.2f}, limit +{:.0f}): {}\n",
                                 window, base + 1, base + window, first_floor, r.minutes.size() - window + 1,
                                 r.minutes.size(), last_floor, last_floor - first_floor, kMemoryGrowthMiB,
                                 verdict(memory))
                  << fmt::format("    resident memory at rest, each minute's lowest: {:.2f} -> at most {:.2f} MiB "
                                 "(+{:.2f}; the band, not judged)\n",
                                 b.rss_low_mib, top.rss_low_mib, top.rss_low_mib - b.rss_low_mib)
                  << fmt::format("    peak resident memory {:.2f} -> at most {:.2f} MiB (+{:.2f}; not judged: it "
                                 "catches snapshots being read)\n",
                                 b.rss_peak_mib, top.rss_peak_mib, top.rss_peak_mib - b.rss_peak_mib)
                  << fmt::format("    open descriptors at rest (fewest of the minute) {} -> at most {}: {}\n",
                                 b.open_fds_low, top.open_fds_low, verdict(fds))
                  << fmt::format("    open descriptors, most of the minute: {} -> at most {} (not judged: it "
                                 "catches a reconnect opening its socket or reading the trusted roots)\n",
                                 b.open_fds, top.open_fds)
                  << fmt::format("    threads (most of the minute) {} -> at most {}: {}\n", b.threads, top.threads,
                                 verdict(threads));
    }

    // Evidence that screens were judged in step at all: a reconnect caught up, or (when the
    // service drops nothing) a connected screen caught up with the first snapshot.
    const bool judged = !r.catch_ups.empty() || (o.drop_after_seconds <= 0 && r.fewest_rows.has_value());
    // The three counts are also zero when nothing was ever judged, so `judged` is needed to keep
    // such a run from passing. The largest gap is printed below but has no limit and does not
    // enter this result.
    const bool in_step = r.never_caught_up == 0 && r.unknown_rows == 0 && r.stale_as_live == 0 && judged;
    ok &= in_step;
    // The lower row count is measured, the fewest on any screen judged while caught up and outside
    // an outage; the upper one is worked out from the terminal's height.
    std::cout << fmt::format("  screen against the service ({} screens judged, {} to {} table rows each):\n",
                             r.screens_judged, r.fewest_rows.value_or(0), o.rows - 12)
              << fmt::format("    catch-up after a reconnect: max {:.0f} ms, median {:.0f} ms, p95 {:.0f} ms over {} "
                             "reconnects; never caught up before the next drop: {}\n",
                             ms(percentile(r.catch_ups, 1)), ms(percentile(r.catch_ups, 0.5)),
                             ms(percentile(r.catch_ups, 0.95)), r.catch_ups.size(), r.never_caught_up)
              << fmt::format("    largest gap once caught up{}: {:.0f} ms\n",
                             r.outages.empty() ? "" : ", outside outages", ms(r.gap_max))
              << fmt::format("    rows the service never sent: {}; \"Connected\" shown 1 s after a drop: {}\n",
                             r.unknown_rows, r.stale_as_live)
              << fmt::format("    every visible row in step with the service after every reconnect: {}\n",
                             verdict(in_step));
    // Judge keeps the first 10 notes of a run. They can appear in a run that passed too, since an
    // outage that was not judged leaves one.
    for (const auto& e : r.examples) std::cout << "      " << e << "\n";
    if (!r.client_exited_cleanly) std::cout << "  the client did not quit cleanly on \"q\"\n";
    // True only when the client, sent "q" at the end, exited with status 0 within 5 s.
    ok &= r.client_exited_cleanly;
    return ok;
}

// Printed as it stands before the table, not through fmt::format. It repeats values that
// soak_run.cpp holds as code, such as the 1 s of kInStepGap, the 100 ms between idle screens and
// the one sample a second, so a change there needs the same change here.
constexpr const char* kDefinitions = R"(Definitions:
  catch-up  time from the service sending a reconnected client its snapshot to the first screen
            on which every table row shows a value the service has held since that snapshot; after
            an outage of the path, from its end to the first screen whose gap is 1 s or less
  gap       on one screen, for each table row: 0 while the service has sent nothing newer for that
            symbol, else the time since it sent the value that replaced the one shown; the gap is
            the largest over the rows (rows compared as drawn: all ten cells). "largest gap once
            caught up" is the largest over every screen from each catch-up to the next drop.
  rss_low   the client's resident memory (MiB) at rest: the lowest of the minute's samples (one a
            second); rss_peak the highest. fds and threads: the most of the minute. catch-up_ms and
            gap_ms: the largest of the connections that ended in the minute.
  screens   read from the pseudo-terminal whenever the client's output pauses, and every 100 ms;
            the service's state comes from moverdeck-sim --echo-feed (every snapshot and update
            it sends, with its send time on the same monotonic clock)
)";

}  // namespace

// Fills RunOptions from the command line, then runs and summarizes the chosen transports one after
// the other. Returns 0 when every check of every run passed, 1 when one failed and 2 for a
// malformed --pieces; other command-line errors leave through CLI11_PARSE with that library's own
// status.
int main(int argc, char** argv) {
    RunOptions o;
    std::string transports = "ws,quic";
    CLI::App app{"Soak: the real client against the stand-in service, dropped every few seconds, for an hour "
                 "per transport"};
    app.add_option("--minutes", o.minutes, "Minutes per transport")->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--reconnects", o.min_reconnects, "Go on past --minutes until this many reconnects")
        ->capture_default_str();
    app.add_option("--warmup", o.warmup_minutes, "Minutes before memory, descriptors and threads must stay put")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--transports", transports, "Comma-separated: ws, quic")->capture_default_str();
    app.add_option("--client", o.client, "The client program (another build's, to compare)")->capture_default_str();
    app.add_option("--drop-after", o.drop_after_seconds, "Seconds each connection lives (0: the service drops none)")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--symbols", o.symbols, "Symbols of the market")->capture_default_str()->check(CLI::Range(1, 12000));
    app.add_option("--updates-per-sec", o.updates_per_sec, "Row updates a second")->capture_default_str();
    // The path between client and service (a relay in this process), off unless asked for.
    auto& f = o.faults;
    // Values that need converting or checking are parsed into locals first and moved into the
    // options after CLI11_PARSE.
    double jitter_ms = 0, delay_ms = 0;
    std::string pieces;
    // A fraction, not a percentage: 0.02 loses about 2 datagrams in 100.
    app.add_option("--loss", f.loss, "QUIC: chance that a datagram is lost, each way")->check(CLI::Range(0.0, 1.0));
    app.add_option("--dup", f.duplicate, "QUIC: chance that a datagram arrives twice")->check(CLI::Range(0.0, 1.0));
    app.add_option("--delay-ms", delay_ms, "Delay of every datagram or byte")->check(CLI::NonNegativeNumber);
    app.add_option("--jitter-ms", jitter_ms, "Plus a random 0..N ms (datagrams overtake each other)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--outage-every", f.outage_every_s, "Seconds between outages (QUIC: all dropped; WebSocket: "
                                                       "bytes held, then delivered)")->check(CLI::NonNegativeNumber);
    app.add_option("--outage-secs", f.outage_s, "Seconds each outage lasts")->check(CLI::NonNegativeNumber);
    app.add_option("--rebind-every", f.rebind_every_s, "QUIC: seconds between changes of the client's port as the "
                                                       "service sees it (a NAT rebinding)")->check(CLI::NonNegativeNumber);
    app.add_option("--pieces", pieces, "WebSocket: cut the bytes into pieces of MIN-MAX bytes, e.g. 1-1400");
    app.add_option("--seed", f.seed, "Seed of the path's dice")->capture_default_str();
    // Returns from main on --help or a bad option. It has to follow every add_option and come
    // before the locals are read, as they are filled here.
    CLI11_PARSE(app, argc, argv);
    // Milliseconds to nanoseconds, fractions kept: 2.5 becomes 2,500,000.
    f.delay = static_cast<Nanos>(delay_ms * 1e6);
    f.jitter = static_cast<Nanos>(jitter_ms * 1e6);
    if (!pieces.empty()) {
        unsigned lo = 0, hi = 0;
        // Both numbers must be read: "1-1400" gives lo 1 and hi 1400, while "1400" yields only one
        // and is refused, as are "0-10" and "10-5".
        if (std::sscanf(pieces.c_str(), "%u-%u", &lo, &hi) != 2 || lo == 0 || hi < lo) {
            std::cerr << "--pieces: MIN-MAX with 1 <= MIN <= MAX, e.g. 1-1400\n";
            return 2;
        }
        f.piece_min = lo;
        f.piece_max = hi;
    }
    // Keeps a minute after the baseline for summarize to compare: a 3-minute run with a warm-up of
    // 10 gets 2, so minute 3 is held against minute 2. The shortest warm-up is 1 minute.
    if (o.warmup_minutes >= o.minutes) {
        o.warmup_minutes = std::max(1, o.minutes - 1);
        std::cout << fmt::format("(warm-up shortened to {} min for a {}-min run)\n", o.warmup_minutes, o.minutes);
    }

    const std::string drops = o.drop_after_seconds > 0
                                  ? fmt::format("every connection dropped {} s after it opens", o.drop_after_seconds)
                                  : std::string("the service drops no connection");
    // The column widths of the heading must stay equal to those of the minute lines that run_soak
    // prints, or the table no longer lines up.
    std::cout << fmt::format("soak: {} symbols, {} row updates/s, {}{}, {} min per transport{}\n", o.symbols,
                             o.updates_per_sec, drops, f.any() ? ", through a bad path" : "", o.minutes,
                             o.min_reconnects > 0 ? fmt::format(" and at least {} reconnects", o.min_reconnects) : "")
              << kDefinitions << "\n"
              << fmt::format("{:>4} {:>6} {:>9} {:>9} {:>5} {:>8} {:>7} {:>11} {:>12} {:>9}\n", "", "minute",
                             "rss_low", "rss_peak", "fds", "threads", "cpu_%", "reconnects", "catch-up_ms", "gap_ms");
    bool ok = true;
    // The order is fixed, WebSocket before QUIC, whatever order --transports names them in.
    for (const auto& t : {std::string("ws"), std::string("quic")}) {
        // Commas around both the list and the name make only whole names match: ",ws,quic," holds
        // ",ws,", but ",wss," does not. The list must have no spaces.
        if (("," + transports + ",").find("," + t + ",") == std::string::npos) continue;
        o.transport = t;
        // Blocks for the whole run and prints a line for each minute as it ends. A failed first
        // transport does not stop the second; `ok` remembers it.
        const RunReport report = run_soak(o, std::cout);
        ok &= summarize(o, report);
    }
    std::cout << "\nsoak: " << (ok ? "pass" : "FAIL") << "\n";
    return ok ? 0 : 1;
}
