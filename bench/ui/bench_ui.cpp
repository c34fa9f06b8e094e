// Whole-frame cost at the size of a busy session: 12,000 symbols, a 110x40 terminal; and a
// frame of the main loop (draw, then the difference for the terminal) at 140x40 when nothing
// changed and when one row changed, with the state filled and changed the way the feed does it.
// Run: build-release/bench/ui/bench_ui (medians come from the repetitions' aggregates).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/ui/frame.hpp"
#include "sample_feed.hpp"

namespace {

using moverdeck::state::SharedApp;
using moverdeck::state::SymbolRow;
namespace term = moverdeck::term;
namespace ui = moverdeck::ui;

constexpr int kSymbols = 12'000;
constexpr std::uint16_t kWidth = 110, kHeight = 40;
constexpr std::size_t kDefaultMaxRows = 50;  // the --max-rows default

std::string symbol_for(int i) {
    std::string sym;
    for (int n = i + 1; n > 0; n = (n - 1) / 26) sym += static_cast<char>('A' + (n - 1) % 26);
    return sym;
}

// Deterministic rows shaped like the feed's: most optional members present, a few missing.
void fill(SharedApp& shared) {
    static const char* const kSectors[] = {"Technology", "Healthcare", "Consumer Cyclical",
                                           "Financial Services", "Energy", "Industrials",
                                           "Basic Materials", "Communication Services",
                                           "Utilities", "Real Estate", "Consumer Defensive"};
    static const char* const kNames[] = {"Holdings Inc", "Corporation", "Therapeutics Inc",
                                         "Group Ltd", "Resources Corp", "Société Générale",
                                         "Technologies", "Bancorp"};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> price(0.5, 400.0), pct(-40.0, 60.0);
    std::uniform_int_distribution<std::int64_t> volume(1'000, 90'000'000);
    std::uniform_int_distribution<int> small(0, 40);
    auto app = shared.lock();
    for (int i = 0; i < kSymbols; ++i) {
        SymbolRow r;
        r.sym = symbol_for(i);
        r.name = symbol_for(i * 31 + 7) + " " + kNames[i % 8];
        r.last = price(rng);
        if (i % 7 != 0) r.chg = pct(rng);
        // Distinct volumes keep the "1:Volume" order fixed from frame to frame.
        r.vol = volume(rng) * kSymbols + i;
        r.rvol = price(rng) / 50;
        if (i % 7 != 0) r.float_ = volume(rng) * 3;
        r.gap = pct(rng) / 4;
        r.hod = price(rng);
        r.hodc = static_cast<std::uint32_t>(small(rng));
        r.dvol = price(rng) * 1e6;
        r.mcap = price(rng) * 1e8;
        r.sector = kSectors[i % 11];
        r.tc = volume(rng) / 100;
        r.vpm = volume(rng) / 390;
        moverdeck::state::derive_row_keys(r);  // as the message reader does for every row
        app->symbols.emplace(r.sym, std::move(r));
    }
    app->connected = true;
}

// The top row of "1:Volume": the one a price change on screen is made to.
std::string top_symbol(SharedApp& shared) {
    auto app = shared.lock();
    const SymbolRow* top = nullptr;
    for (const auto& [sym, row] : app->symbols)
        if (row.last > 0 && (!top || row.vol > top->vol)) top = &row;
    return top->sym;
}

// One main-loop pass: draw into a cleared buffer, diff against the previous frame.
void whole_frame(benchmark::State& state, const char* query, std::size_t max_rows) {
    SharedApp shared(max_rows);
    fill(shared);
    shared.lock()->search_query = query;
    term::Buffer prev(kWidth, kHeight), next(kWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    for (auto _ : state) {
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        benchmark::DoNotOptimize(bytes.data());
        std::swap(prev, next);
    }
}

// A pass after each press of a scroll key, alternately down and up by one: every table row
// has moved, so none is copied from the frame before; the summary stays.
void BM_FrameAfterScroll(benchmark::State& state) {
    SharedApp shared(kDefaultMaxRows);
    fill(shared);
    term::Buffer prev(kWidth, kHeight), next(kWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    for (auto _ : state) {
        {
            auto app = shared.lock();
            app->scroll = app->scroll == 0 ? 1 : 0;
        }
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        benchmark::DoNotOptimize(bytes.data());
        std::swap(prev, next);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The yardstick: one pass over the rows that reads one field, as cheap as any walk of the map
// can be. Interleaved with whole frames in one loop so that load from other processes hits
// both alike; reports both medians and the frame's cost in plain passes.
void frame_versus_plain_pass(benchmark::State& state, const char* query) {
    using Clock = std::chrono::steady_clock;
    SharedApp shared(kDefaultMaxRows);
    fill(shared);
    shared.lock()->search_query = query;
    term::Buffer prev(kWidth, kHeight), next(kWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    std::vector<double> pass_us, frame_us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        double sum = 0;
        {
            auto app = shared.lock();
            for (const auto& entry : app->symbols) sum += entry.second.last;
        }
        benchmark::DoNotOptimize(sum);
        const auto t1 = Clock::now();
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        benchmark::DoNotOptimize(bytes.data());
        std::swap(prev, next);
        const auto t2 = Clock::now();
        pass_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        frame_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const double pass = median(pass_us), frame = median(frame_us);
    state.counters["pass_median_us"] = pass;
    state.counters["frame_median_us"] = frame;
    state.counters["frame_in_passes"] = frame / pass;
}

void BM_WholeFrameVersusPlainPass(benchmark::State& state) { frame_versus_plain_pass(state, ""); }
void BM_WholeFrameWithSearchVersusPlainPass(benchmark::State& state) {
    frame_versus_plain_pass(state, "ab");
}
BENCHMARK(BM_WholeFrameVersusPlainPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeFrameWithSearchVersusPlainPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WholeFrame(benchmark::State& state) { whole_frame(state, "", kDefaultMaxRows); }
void BM_WholeFrameWithSearch(benchmark::State& state) { whole_frame(state, "ab", kDefaultMaxRows); }
// No row limit to speak of: the tab view hands every one of the 12,000 rows over as a copy.
void BM_WholeFrameAllRows(benchmark::State& state) { whole_frame(state, "", kSymbols); }

// Bytes the terminal gets for an unchanged frame and for a frame where one visible price
// moved (10.00 <-> 10.01 on the top row).
void frame_bytes(benchmark::State& state, bool change_price) {
    SharedApp shared(kDefaultMaxRows);
    fill(shared);
    const std::string sym = top_symbol(shared);
    shared.lock()->symbols[sym].last = 10.00;
    term::Buffer prev(kWidth, kHeight), next(kWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    std::size_t last_size = 0;
    bool up = true;
    for (auto _ : state) {
        if (change_price) {
            shared.lock()->symbols[sym].last = up ? 10.01 : 10.00;
            up = !up;
        }
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        last_size = bytes.size();
        std::swap(prev, next);
    }
    state.counters["bytes"] = static_cast<double>(last_size);
}

void BM_UnchangedFrameBytes(benchmark::State& state) { frame_bytes(state, false); }
void BM_OnePriceChangedBytes(benchmark::State& state) { frame_bytes(state, true); }

// The state as the client holds it after the service's snapshot of 12,000 rows, read by the
// client's own message path, with tab `tab` (1..8, as the keys say) shown.
void load_snapshot(SharedApp& shared, int tab) {
    shared.lock()->active_tab = static_cast<std::size_t>(tab - 1);
    moverdeck::state::apply_ws_message(shared, moverdeck::state::bench::feed_message("snapshot", 0, kSymbols));
    shared.lock()->connected = true;
}

// An update of one row that tops the "1:Volume" and "6:HOD" tabs, at price `last`.
std::string one_row_update(const char* last) {
    return std::string(R"({"type":"update","symbols":[{"sym":"A","name":"Alpha Probe Inc","last":)") + last +
           R"(,"chg":12.5,"vol":900000000000,"rvol":3.1,"float":5000000,"gap":2.5,"hod":10.01,)"
           R"("hodc":999,"dvol":4000000,"mcap":90000000,"sector":"Technology","tc":70000,"vpm":30000}]})";
}

constexpr std::uint16_t kLoadWidth = 140;  // the client load benchmark's terminal

// One main-loop frame at 140x40: draw, then the difference for the terminal. With
// `one_row_changed`, an update of one visible row (its price 10.00 <-> 10.01) is applied
// through the feed's path before each frame.
void main_loop_frame(benchmark::State& state, bool one_row_changed) {
    SharedApp shared(kDefaultMaxRows);
    load_snapshot(shared, static_cast<int>(state.range(0)));
    const std::string updates[2] = {one_row_update("10.00"), one_row_update("10.01")};
    moverdeck::state::apply_ws_message(shared, updates[0]);
    term::Buffer prev(kLoadWidth, kHeight), next(kLoadWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    std::size_t frames = 0, total_bytes = 0;
    for (auto _ : state) {
        if (one_row_changed) moverdeck::state::apply_ws_message(shared, updates[++frames % 2]);
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        total_bytes += bytes.size();
        std::swap(prev, next);
    }
    if (one_row_changed && total_bytes == 0) state.SkipWithError("the changed row never reached the screen");
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(total_bytes), benchmark::Counter::kAvgIterations);
}

// The frame of a busy market: before each one, an update of `changes` rows read through the
// feed's path (200 or 1,000 a frame: 2,000 or 10,000 a second at ten frames a second), not
// timed. The frame catches the kept views up with those rows and draws what they moved.
// With `cold`, 64 MiB are written before each frame, more than this machine's caches hold, so
// that what the frame reads comes from memory, as in the client after a tenth of a second of
// other processes' work (writing 4 MiB left it all in the last-level cache).
void BM_BusyMarketFrame(benchmark::State& state) {
    SharedApp shared(kDefaultMaxRows);
    load_snapshot(shared, 6);
    const auto changes = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    std::vector<char> other_work(cold ? 64u << 20 : 0);
    std::vector<std::string> updates;
    // Rows picked at random over the market, as a service's changes come: neighbours in the
    // symbol list would share cache lines that the client's do not.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> pick(0, kSymbols - 1);
    for (int k = 0; k < 8; ++k) {
        std::vector<int> rows(static_cast<std::size_t>(changes));
        for (int& row : rows) row = pick(rng);
        updates.push_back(
            moverdeck::state::bench::feed_message_of_rows("update", rows, static_cast<std::uint64_t>(k + 2)));
    }
    term::Buffer prev(kLoadWidth, kHeight), next(kLoadWidth, kHeight);
    ui::draw_frame(prev, shared);
    std::string bytes;
    std::size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        moverdeck::state::apply_ws_message(shared, updates[frames++ % updates.size()]);
        for (std::size_t at = 0; at < other_work.size(); at += 64) other_work[at] = static_cast<char>(frames);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        ui::draw_frame(next, shared);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        benchmark::DoNotOptimize(bytes.data());
        std::swap(prev, next);
    }
}
BENCHMARK(BM_BusyMarketFrame)
    ->ArgNames({"changes", "cold"})
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
// Writing 64 MiB takes far longer than the frame: a fixed count keeps the run short.
BENCHMARK(BM_BusyMarketFrame)
    ->ArgNames({"changes", "cold"})
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_StillMarketFrame(benchmark::State& state) { main_loop_frame(state, false); }
void BM_OneRowChangedFrame(benchmark::State& state) { main_loop_frame(state, true); }

BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeFrameWithSearch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeFrameAllRows)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameAfterScroll)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnchangedFrameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePriceChangedBytes)->Unit(benchmark::kMillisecond);
// The main-loop frames: on tab 1 and tab 6, medians of ten repetitions.
void on_two_tabs(benchmark::internal::Benchmark* b) {
    b->ArgName("tab")->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_StillMarketFrame)->Apply(on_two_tabs);
BENCHMARK(BM_OneRowChangedFrame)->Apply(on_two_tabs);

}  // namespace
