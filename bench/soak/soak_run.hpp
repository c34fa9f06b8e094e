#pragma once
// One soak run: the real client in a pseudo-terminal against moverdeck-sim, which drops every
// connection a few seconds after it opens, watched for minutes or hours.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "feed_history.hpp"
#include "path_faults.hpp"

namespace moverdeck::soak {

struct RunOptions {
    std::string transport = "ws";  // "ws" or "quic"
    std::string client = MOVERDECK_BINARY;  // the client program under test
    int minutes = 60;
    int min_reconnects = 0;        // go on past `minutes` until this many
    int warmup_minutes = 5;        // growth is measured from the end of this minute
    double drop_after_seconds = 3;  // 0: the service drops nothing itself
    // Between the client and the service: a relay (UDP for QUIC, TCP for WebSocket) that makes
    // these faults, when any is set.
    netpath::PathFaults faults;
    int symbols = 12000;
    int updates_per_sec = 5000;
    int rows = 50;                 // terminal size: 38 table rows
    int cols = 140;
};

struct MinuteFigures {
    int minute = 0;          // 1 for the first
    // Resident memory: the lowest of the minute's samples (one a second), which is what the
    // client keeps between messages, and the highest, which includes a snapshot being read.
    double rss_low_mib = 0;
    double rss_peak_mib = 0;
    int open_fds = 0;        // the largest of the minute's samples
    // The fewest: a leaked descriptor stays open through every later sample, while a file read
    // or a socket opened while reconnecting shows in a sample only by chance.
    int open_fds_low = 0;
    int threads = 0;         // likewise
    double cpu_percent = 0;  // of one core, over the minute
    std::size_t reconnects = 0;  // so far
    Nanos catch_up_max = 0;  // of the connections that ended this minute
    Nanos gap_max = 0;       // likewise
};

// One outage of the path, as the screen lived through it.
struct OutageFigures {
    Nanos start = 0;
    Nanos end = 0;
    Nanos gap_max = 0;                // the largest gap from the outage's start to the catch-up
    std::optional<Nanos> catch_up;    // from the outage's end to the first screen in step again
    bool unjudged = false;            // the run ended too soon after it to tell
};

// An outage is judged only if the run went on this long after it ended.
constexpr Nanos kOutageJudgedAfter = 180'000'000'000;

struct RunReport {
    std::vector<MinuteFigures> minutes;
    std::size_t reconnects = 0;
    double seconds = 0;               // from the first full screen to the end
    Nanos started = 0;                // the first full screen
    double cpu_percent = 0;           // of one core, the whole run
    double cpu_percent_after_warmup = 0;
    // Over the reconnects (not the first connection): from the service sending the snapshot to
    // the first screen on which every row shows a value the service held since.
    std::vector<Nanos> catch_ups;
    std::size_t never_caught_up = 0;  // reconnects whose screen never got there before the drop
    Nanos gap_max = 0;                // staleness while connected, after the catch-up, outside outages
    std::optional<std::size_t> fewest_rows;  // table rows on a connected screen, after the catch-up
    std::size_t screens_judged = 0;
    std::size_t unknown_rows = 0;     // rows the service never sent, held for 150 ms or more
    std::size_t stale_as_live = 0;    // screens saying "Connected" 1 s or more after a drop
    std::vector<OutageFigures> outages;  // those that ended
    std::size_t outages_never_caught_up = 0;
    std::size_t outages_unjudged = 0;
    std::size_t rebinds = 0;
    netpath::RelayCounts path;
    std::vector<std::string> examples;  // of the faults above, for the reader
    std::optional<std::string> failure;  // the run itself could not go on
    bool client_exited_cleanly = false;
};

// Progress lines (one a minute) go to `progress`.
RunReport run_soak(const RunOptions& options, std::ostream& progress);

}  // namespace moverdeck::soak
