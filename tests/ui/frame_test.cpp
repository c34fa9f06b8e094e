/*
 * Draws whole frames from a shared application state into a cell buffer, then reads them back as a
 * screen to check text, position and colour. The fixture fills the state once per test; a test
 * that changes it does so under the lock and releases the lock before drawing. Most buffers start
 * out dirty, so that cells the frame fails to clear show up. The last test also checks that a diff
 * between two frames leads to the same screen as a full redraw.
 */
#include "moverdeck/ui/frame.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "moverdeck/build_info.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/term/diff_writer.hpp"
#include "moverdeck/test/screen_model.hpp"
#include "moverdeck/ui/palette.hpp"
#include "screen_view.hpp"
#include "ui_test_rows.hpp"

namespace moverdeck::ui {
namespace {

// The expected figures below follow from these 40 rows. The change i % 3 - 1 makes 14 fall, 13
// stay and 13 rise, and i % 4 leaves 30 rows with a break count above zero. Changing either
// formula or the row count means changing those texts.
class Frame : public ::testing::Test {
protected:
    state::SharedApp shared{100};

    Frame() {
        auto app = shared.lock();
        for (int i = 0; i < 40; ++i) {
            auto row = test::row(fmt::format("S{:02}", i), 10.0 + i, i % 3 - 1.0, "Energy",
                                 1000.0 * i, static_cast<std::uint32_t>(i % 4));
            app->symbols[row.sym] = row;
        }
        // Counted from zero, so this is the eighth tab; its table lists all 40 symbols, starting
        // with S00.
        app->active_tab = 7;
        app->connected = true;
    }

    // A buffer full of leftovers from some earlier frame.
    static term::Buffer dirty(std::uint16_t w, std::uint16_t h) {
        term::Buffer buf(w, h);
        // No frame draws "¤", so finding one later proves that a cell was never written.
        for (std::uint16_t y = 0; y < h; ++y)
            buf.set_string(0, y, test::repeat("¤", w), term::Style::fg_only(colors::red), w);
        return buf;
    }
};

TEST_F(Frame, SummaryOnTopAndTableBelowOnAClearedScreen) {
    term::Buffer buf = dirty(110, 40);
    draw_frame(buf, shared);
    const auto s = test::render_and_see(buf);
    EXPECT_EQ(s.find(0, "┌ quillmere Scanner ─"), 0) << s.dump();
    EXPECT_TRUE(s.has_run(1, 1, "●", test::fg(colors::green)));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(s.row_text(1).rfind("│● Connected  │  40 symbols  │  ▲ 13  ▼ 14  ─ 13", 0), 0u)
        << s.dump();
    // The label must end in the last column. Its byte length less 2 is its width, as long as the
    // version is plain ASCII: " v1.2.3 ┘" is 11 bytes and 9 columns, so it would start at 101.
    const std::string version = fmt::format(" v{} ┘", build_info::version_text);
    EXPECT_EQ(s.find(5, version), 110 - static_cast<int>(version.size()) + 2);  // "┘" is 3 bytes
    EXPECT_EQ(s.row_text(6), "┌" + test::repeat("─", 108) + "┐");
    EXPECT_EQ(s.find(7, "[1:Volume]"), 1);
    EXPECT_EQ(s.find(9, " Sym     Last"), 1);
    EXPECT_EQ(s.find(10, " S00"), 1);
    EXPECT_EQ(s.row_text(38), test::boxed("1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  "
                                          "Esc:clear  q:quit  1/40",
                                          110));
    EXPECT_EQ(s.row_text(39), "└" + test::repeat("─", 108) + "┘");
    for (int r = 0; r < s.rows(); ++r) EXPECT_EQ(s.find(r, "¤"), -1) << "leftover on row " << r;
}

// The summary needs six lines. At height 6 it is complete, with its bottom border on row 5, and
// the table gets nothing; at 5 and 1 its top line must still be there. Height 0 only has to draw
// without throwing.
TEST_F(Frame, LowTerminalsGiveTheSummaryTheLinesFirst) {
    for (std::uint16_t h : {6, 5, 1, 0}) {
        term::Buffer buf = dirty(60, h);
        draw_frame(buf, shared);
        if (h == 0) continue;  // nothing to show, and nothing to fail on
        const auto s = test::render_and_see(buf);
        EXPECT_EQ(s.find(0, "┌ quillmere Scanner "), 0) << "height " << h << "\n" << s.dump();
        if (h == 6) {
            EXPECT_EQ(s.find(5, "└"), 0) << s.dump();
            EXPECT_EQ(s.row_text(4).rfind("│HOD Breaks:  30 symbols", 0), 0u) << s.dump();
        }
        for (int r = 0; r < s.rows(); ++r) EXPECT_EQ(s.find(r, "¤"), -1) << "height " << h;
    }
}

// The guard is declared inside the try block, so the exception destroys it while unwinding, and
// that marks the lock as poisoned. Declared outside, it would still be held when draw_frame asks
// for the lock.
TEST_F(Frame, PoisonedLockIsFatalToTheFrame) {
    try {
        auto app = shared.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    term::Buffer buf(80, 24);
    EXPECT_THROW(draw_frame(buf, shared), state::PoisonedLock);
}

TEST_F(Frame, SuccessiveFramesDiffToExactlyTheNewScreen) {
    term::Buffer before(110, 40), after(110, 40);
    draw_frame(before, shared);

    // The same state draws the same frame: nothing to write.
    draw_frame(after, shared);
    std::string bytes;
    term::write_diff(before, after, bytes);
    EXPECT_EQ(bytes, "");

    // Scrolling by one moves every row and swaps the stripe; a price changes meanwhile.
    {
        // The braces release the lock before draw_frame needs it.
        auto app = shared.lock();
        app->scroll = 1;
        app->symbols["S05"].last = 123.45;
    }
    draw_frame(after, shared);
    // The screen model takes rows before columns, the buffer width before height.
    moverdeck::test::ScreenModel patched(40, 110), fresh(40, 110);
    std::string first, diff, full;
    term::write_full(before, first);
    term::write_diff(before, after, diff);
    term::write_full(after, full);
    // The order matters: the diff holds only what changed since the first frame, so it makes sense
    // only on a screen already showing that frame.
    patched.feed(first);
    patched.feed(diff);
    fresh.feed(full);
    const auto a = test::screen_of(patched), b = test::screen_of(fresh);
    // Stops at the first differing cell, as one misplaced cursor move could otherwise report
    // thousands.
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 110; ++c) {
            ASSERT_EQ(a.at(r, c).text, b.at(r, c).text) << r << "," << c << "\n" << a.dump();
            ASSERT_EQ(a.at(r, c).look, b.at(r, c).look) << r << "," << c;
        }
    }
    // With one row scrolled away, row 10 shows S01, so S05 is four lines lower.
    EXPECT_EQ(b.find(14, " S05      123.45"), 1) << b.dump();
    // Columns 1 to 108 leave out the borders at 0 and 109.
    EXPECT_TRUE(b.background_is(10, 1, 108, term::Color::reset()));
    EXPECT_TRUE(b.background_is(11, 1, 108, term::Color::rgb(20, 20, 28)));
}

}  // namespace
}  // namespace moverdeck::ui
