// What the screen shows of the rows, computed from every row at every call: filter, stable
// sort, cut. The client keeps these views as rows change instead; this is what they must
// always equal, in the tests and under the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "moverdeck/state/app.hpp"

namespace moverdeck::check {

struct FullSummary {
    std::size_t priced = 0, up = 0, down = 0, flat = 0, breakers = 0;
    std::vector<std::pair<std::string, double>> sectors;  // largest absolute average first, ties by text
    std::vector<std::pair<std::string, double>> leaders;  // the first three by dvol
    std::vector<std::pair<std::string, std::uint32_t>> top_breakers;  // the first three by hodc

    bool operator==(const FullSummary&) const = default;
};

FullSummary full_summary(const state::App& app);
// The active scanner tab's rows (tabs 0 to 7).
std::vector<state::SymbolRow> full_rows(const state::App& app);

}  // namespace moverdeck::check
