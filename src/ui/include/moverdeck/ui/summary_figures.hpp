#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "moverdeck/state/app.hpp"

namespace moverdeck::ui {

struct SectorAverage {
    std::string_view sector;  // views into the App: valid while its lock is held
    double average;           // mean chg (percent) of the rows with a sector and a chg
};

struct Leader {
    std::string_view sym;
    double dvol;  // dollars
};

struct Breaker {
    std::string_view sym;
    std::uint32_t hodc;
};

// What the summary panel shows of every row of `App::symbols`.
struct SummaryFigures {
    std::size_t priced = 0;    // rows with last > 0
    std::size_t up = 0;        // rows with a chg > 0, priced or not
    std::size_t down = 0;      // rows with a chg < 0, priced or not
    std::size_t flat = 0;      // priced - (up + down), clamped at 0
    std::size_t breakers = 0;  // rows with hodc != 0
    // Every sector, largest absolute average first; equal averages by sector text.
    std::vector<SectorAverage> sectors;
    // At most three each: what a stable sort (largest first) would put at the top.
    std::vector<Leader> leaders;      // among rows with last > 0, by dvol
    std::vector<Breaker> top_breakers;  // among rows with hodc != 0, by hodc
};

inline constexpr std::size_t kSummaryTop = 3;

SummaryFigures compute_summary(const state::App& app);

}  // namespace moverdeck::ui
