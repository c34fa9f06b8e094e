// The summary and the active tab are kept as rows change, not computed from every row at each
// frame. Random sessions (snapshots, updates and after-hours lists read from feed text, rows
// written by hand, tab and search changes) must show after every step exactly what the full
// computation shows, for every row limit. The fuzz target `views` runs the same sessions for
// as long as it is given.
#include <gtest/gtest.h>

#include <random>

#include "views_script.hpp"

namespace moverdeck::check {
namespace {

TEST(ViewsDifferential, KeptViewsEqualTheFullComputationAfterEveryStep) {
    constexpr int kSteps = 2000;
    for (const std::size_t max_rows : kMaxRowsChoices) {
        SCOPED_TRACE(::testing::Message() << "max_rows " << max_rows);
        std::mt19937 rng(20261218 + static_cast<unsigned>(max_rows % 1000));
        auto pick = [&](unsigned n) { return n <= 1 ? 0u : static_cast<unsigned>(rng() % n); };
        state::SharedApp shared(max_rows);
        for (int step = 0; step < kSteps; ++step) {
            const std::string did = random_step(shared, pick);
            const std::string diff = compare_views(*shared.lock());
            ASSERT_EQ(diff, "") << "step " << step << ": " << did;
        }
    }
}

}  // namespace
}  // namespace moverdeck::check
