#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/tab_views.hpp"
#include "full_views.hpp"
#include "sample_feed.hpp"

namespace moverdeck::state::bench {
namespace {

constexpr int SNAPSHOT_ROWS = 5000;

// The yardstick for applying a snapshot: the library's own validation of the same text.
void BM_PlainDomParseSnapshot(benchmark::State& state) {
    const std::string text = feed_message("snapshot", 0, SNAPSHOT_ROWS);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        auto error = parser.parse(text.data(), text.size()).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainDomParseSnapshot)->Unit(benchmark::kMicrosecond);

// Reading alone, into a reused message: the share of the work done outside the lock.
void BM_ReadSnapshot(benchmark::State& state) {
    const std::string text = feed_message("snapshot", 0, SNAPSHOT_ROWS);
    WsMessage message;
    for (auto _ : state) {
        if (!parse_ws_message(text, message)) state.SkipWithError("snapshot rejected");
        benchmark::DoNotOptimize(message.symbols.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSnapshot)->Unit(benchmark::kMicrosecond);

// Read, check and apply a whole snapshot, lock included.
void BM_ApplySnapshot(benchmark::State& state) {
    const std::string text = feed_message("snapshot", 0, SNAPSHOT_ROWS);
    SharedApp shared(50);
    for (auto _ : state) apply_ws_message(shared, text);
    if (shared.lock()->symbols.size() != SNAPSHOT_ROWS) state.SkipWithError("snapshot not applied");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ApplySnapshot)->Unit(benchmark::kMicrosecond);

// Both of the above interleaved in one loop, so that load from other processes hits both
// alike; reports the ratio apply / plain parse from the fastest and from the mean rounds.
void BM_ApplySnapshotVersusDomParse(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string text = feed_message("snapshot", 0, SNAPSHOT_ROWS);
    simdjson::dom::parser parser;
    SharedApp shared(50);
    double parse_sum = 0, apply_sum = 0;
    double parse_min = 1e300, apply_min = 1e300;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        simdjson::dom::element root;
        auto error = parser.parse(text.data(), text.size()).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
        const auto t1 = Clock::now();
        apply_ws_message(shared, text);
        const auto t2 = Clock::now();
        const double parse_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        const double apply_us = std::chrono::duration<double, std::micro>(t2 - t1).count();
        parse_sum += parse_us;
        apply_sum += apply_us;
        parse_min = std::min(parse_min, parse_us);
        apply_min = std::min(apply_min, apply_us);
    }
    state.counters["parse_min_us"] = parse_min;
    state.counters["apply_min_us"] = apply_min;
    state.counters["ratio_min"] = apply_min / parse_min;
    state.counters["ratio_mean"] = apply_sum / parse_sum;
}
BENCHMARK(BM_ApplySnapshotVersusDomParse)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One-row updates against a full map, cycling through different symbols.
void BM_ApplyOneRowUpdate(benchmark::State& state) {
    SharedApp shared(50);
    apply_ws_message(shared, feed_message("snapshot", 0, SNAPSHOT_ROWS));
    std::vector<std::string> updates;
    for (int i = 0; i < 1024; ++i) updates.push_back(feed_message("update", (i * 7) % SNAPSHOT_ROWS, 1, 100 + i));
    std::size_t next = 0;
    for (auto _ : state) {
        apply_ws_message(shared, updates[next]);
        next = (next + 1) % updates.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyOneRowUpdate);

// A busy market's message: 200 rows picked at random over 12,000, as a service batching
// 2,000 changes a second sends ten times a second.
void BM_ApplyBusyUpdate(benchmark::State& state) {
    constexpr int kSymbols = 12'000;
    constexpr int kRowsPerMessage = 200;
    SharedApp shared(50);
    apply_ws_message(shared, feed_message("snapshot", 0, kSymbols));
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> pick(0, kSymbols - 1);
    std::vector<std::string> updates;
    for (int i = 0; i < 64; ++i) {
        std::vector<int> rows(kRowsPerMessage);
        for (int& row : rows) row = pick(rng);
        updates.push_back(feed_message_of_rows("update", rows, 100 + i));
        updates.back().reserve(updates.back().size() + kTextPadding);  // as the feed's buffers have
    }
    // With `cold`, 8 MiB are written before each message, as in the client, where a tenth of a
    // second of other work goes by between two messages.
    std::vector<char> other_work(state.range(0) != 0 ? 8u << 20 : 0);
    std::size_t next = 0;
    for (auto _ : state) {
        if (!other_work.empty()) {
            state.PauseTiming();
            for (std::size_t at = 0; at < other_work.size(); at += 64) other_work[at] = static_cast<char>(next);
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        apply_ws_message(shared, PaddedText{updates[next]});
        next = (next + 1) % updates.size();
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerMessage);
}
BENCHMARK(BM_ApplyBusyUpdate)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void get_rows_for(benchmark::State& state, const char* query, std::size_t tab = 0,
                  bool drop_gaps = false) {
    SharedApp shared(50);
    apply_ws_message(shared, feed_message("snapshot", 0, static_cast<int>(state.range(0))));
    auto app = shared.lock();
    app->active_tab = tab;
    app->search_query = query;
    if (drop_gaps) {
        for (auto& entry : app->symbols) entry.second.gap.reset();
    }
    std::size_t shown = 0;
    for (auto _ : state) {
        auto rows = get_rows(*app);
        shown = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(shown);
}

void BM_GetRowsVolumeTab(benchmark::State& state) { get_rows_for(state, ""); }
BENCHMARK(BM_GetRowsVolumeTab)->Arg(12000)->Unit(benchmark::kMicrosecond);

// A query that matches no symbol, so every name is upper-cased and searched.
void BM_GetRowsVolumeTabSearch(benchmark::State& state) { get_rows_for(state, "corp"); }
BENCHMARK(BM_GetRowsVolumeTabSearch)->Arg(12000)->Unit(benchmark::kMicrosecond);

// "6:HOD": break counts 0 to 40, so about 300 rows share each count and ties decide the cut.
void BM_GetRowsHodTabTies(benchmark::State& state) { get_rows_for(state, "", 5); }
BENCHMARK(BM_GetRowsHodTabTies)->Arg(12000)->Unit(benchmark::kMicrosecond);

// "4:Gaps" with no gap on any row: every row ties, so only the visiting order decides.
void BM_GetRowsGapsTabAllTied(benchmark::State& state) { get_rows_for(state, "", 3, true); }
BENCHMARK(BM_GetRowsGapsTabAllTied)->Arg(12000)->Unit(benchmark::kMicrosecond);

// With a search active, the rows of a frame after each one-row update: read from the kept
// views, whose head holds only the rows that pass the search, or from a pass over every row
// (filter, stable sort, cut), which is what a search would fall back to. `plain_head_matches`
// says why the third way, walking the head kept without a search and filtering it in order,
// cannot serve: of the rows such a head keeps (1.5 x max_rows + 32), only this many pass.
void search_after_one_row_update(benchmark::State& state, bool pass) {
    constexpr int kSymbols = 12'000;
    constexpr std::size_t kMaxRows = 50, kPlainHeadRows = kMaxRows * 3 / 2 + 32;
    static const char* const kQueries[] = {"AB", "CORP"};
    const std::string query = kQueries[state.range(0)];
    SharedApp shared(kMaxRows);
    apply_ws_message(shared, feed_message("snapshot", 0, kSymbols));
    std::vector<std::string> updates;
    for (int i = 0; i < 1024; ++i) updates.push_back(feed_message("update", (i * 37) % kSymbols, 1, 100 + i));
    {
        auto app = shared.lock();
        app->max_rows = kPlainHeadRows;
        std::size_t matches = 0;
        for (const SymbolRow& row : get_rows(*app)) matches += matches_search(row, query) ? 1 : 0;
        state.counters["plain_head_matches"] = static_cast<double>(matches);
        app->max_rows = kMaxRows;
        app->search_query = query;
    }
    std::size_t next = 0, shown = 0;
    for (auto _ : state) {
        apply_ws_message(shared, updates[next]);
        next = (next + 1) % updates.size();
        auto app = shared.lock();
        const std::vector<SymbolRow> rows = pass ? check::full_rows(*app) : get_rows(*app);
        shown = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(shown);
}
void BM_SearchAfterUpdateKeptHead(benchmark::State& state) { search_after_one_row_update(state, false); }
void BM_SearchAfterUpdateFullPass(benchmark::State& state) { search_after_one_row_update(state, true); }
BENCHMARK(BM_SearchAfterUpdateKeptHead)->ArgName("query")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAfterUpdateFullPass)->ArgName("query")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace moverdeck::state::bench
