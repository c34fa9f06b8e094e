// Cost of the cell buffer and the diff writer alone, at a large terminal (200x60): drawing a
// frame of table-like text into a cleared buffer, and turning it into the bytes of a frame
// where a few cells changed. Run: build/bench/term/bench_term
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "moverdeck/term/buffer.hpp"
#include "moverdeck/term/diff_writer.hpp"

namespace {

namespace term = moverdeck::term;

constexpr std::uint16_t kWidth = 200, kHeight = 60;

// One table-like frame; `tick` changes one price so consecutive frames differ a little.
void draw(term::Buffer& buf, int tick) {
    buf.clear();
    const term::Style odd = term::Style{}.with_bg(term::Color::rgb(20, 20, 28));
    for (std::uint16_t y = 0; y < kHeight; ++y) {
        const term::Style row = y % 2 ? odd : term::Style{};
        buf.set_style(term::Rect{0, y, kWidth, 1}, row);
        std::uint16_t x = buf.set_string(0, y, " AAPL    Apple Inc.          ", row, kWidth);
        x = buf.set_string(x, y, y == 30 && tick % 2 ? "189.27" : "189.25",
                           term::Style::fg_only(term::Color::indexed(15)), kWidth);
        x = buf.set_string(x, y, "   +1.25%   ", term::Style::fg_only(term::Color::indexed(2)).bold(), kWidth);
        x = buf.set_string(x, y, "12.3M   2.1x   Technology   ● ▲ ▼ │ Société Générale   ", row, kWidth);
        buf.set_string(x, y, "  $1,234.5M   45.6M   0.8x   Consumer Cyclical   HOD 3   ", row, kWidth);
    }
}

void BM_DrawFrame(benchmark::State& state) {
    term::Buffer buf(kWidth, kHeight);
    int tick = 0;
    for (auto _ : state) {
        draw(buf, ++tick);
        benchmark::DoNotOptimize(&buf.at(0, 0));
    }
}

void BM_DrawAndDiffFrame(benchmark::State& state) {
    term::Buffer prev(kWidth, kHeight), next(kWidth, kHeight);
    draw(prev, 0);
    std::string bytes;
    int tick = 0;
    for (auto _ : state) {
        draw(next, ++tick);
        bytes.clear();
        term::write_diff(prev, next, bytes);
        benchmark::DoNotOptimize(bytes.data());
        std::swap(prev, next);
    }
}

void BM_FullRedraw(benchmark::State& state) {
    term::Buffer buf(kWidth, kHeight);
    draw(buf, 0);
    std::string bytes;
    for (auto _ : state) {
        bytes.clear();
        term::write_full(buf, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DrawAndDiffFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
