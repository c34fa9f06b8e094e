// The summary and the active tab are kept as rows change, not computed from every row at each
// frame. Random sessions (snapshots, updates and after-hours lists read from feed text, rows
// written by hand, tab and search changes) must show after every step exactly what the full
// computation shows, for every row limit. The fuzz target `views` runs the same sessions for
// as long as it is given.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "moverdeck/state/tab_views.hpp"
#include "moverdeck/term/buffer.hpp"
#include "moverdeck/ui/frame.hpp"

#include "views_script.hpp"

namespace moverdeck::check {
namespace {

// The views catch up when read, from the rows noted as changed since: so they are also read
// after several steps, not only after each one.
TEST(ViewsDifferential, KeptViewsEqualTheFullComputationAfterEveryStep) {
    constexpr int kSteps = 2000;
    for (const int unread_steps : {0, 3}) {
        for (const std::size_t max_rows : kMaxRowsChoices) {
            SCOPED_TRACE(::testing::Message() << "max_rows " << max_rows << ", up to " << unread_steps
                                              << " unread steps");
            std::mt19937 rng(20261218 + static_cast<unsigned>(max_rows % 1000 + unread_steps));
            auto pick = [&](unsigned n) { return n <= 1 ? 0u : static_cast<unsigned>(rng() % n); };
            state::SharedApp shared(max_rows);
            for (int step = 0; step < kSteps;) {
                std::string did;
                for (unsigned n = 1 + pick(static_cast<unsigned>(unread_steps) + 1); n > 0; --n, ++step)
                    did += random_step(shared, pick) + "; ";
                const std::string diff = compare_views(*shared.lock());
                ASSERT_EQ(diff, "") << "step " << step << ": " << did;
            }
        }
    }
}

// A frame copies the table rows and summary lines that did not change from the frames before
// it, kept per thread. Whatever came before, it must equal the frame a thread that never drew
// makes of the same state: over random sessions, with the window scrolled (the stripes move)
// and the screen resized now and then.
TEST(ViewsDifferential, AFrameDrawnAfterOthersEqualsOneDrawnAfresh) {
    constexpr int kSteps = 1500;
    std::mt19937 rng(20261218);
    auto pick = [&](unsigned n) { return n <= 1 ? 0u : static_cast<unsigned>(rng() % n); };
    state::SharedApp shared(50);
    struct Size {
        std::uint16_t cols, rows;
    };
    const Size sizes[] = {{140, 40}, {80, 24}, {141, 12}};
    Size size = sizes[0];
    for (int step = 0; step < kSteps; ++step) {
        std::string did = random_step(shared, pick);
        if (pick(10) == 0) {
            shared.lock()->scroll = pick(60);
            did += " and a scroll";
        }
        if (pick(5) == 0) {
            // A price alone moves on a row that is shown: the row keeps its place in the window.
            auto app = shared.lock();
            std::vector<const state::SymbolRow*> shown;
            if (app->active_tab < state::TABS.size()) state::get_row_pointers(*app, shown);
            if (!shown.empty()) {
                const std::string sym = shown[std::min(app->scroll, shown.size() - 1)]->sym;
                app->symbols.find(sym)->second.last += 0.01;
                did += " and a new price for " + sym;
            }
        }
        if (pick(50) == 0) size = sizes[pick(3)];
        term::Buffer after_others(size.cols, size.rows), afresh(size.cols, size.rows);
        ui::draw_frame(after_others, shared);
        std::thread([&] { ui::draw_frame(afresh, shared); }).join();
        ASSERT_EQ(after_others, afresh) << "step " << step << ": " << did;
    }
}

}  // namespace
}  // namespace moverdeck::check
