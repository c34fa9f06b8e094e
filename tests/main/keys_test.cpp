// handle_key as a table: starting App, key, page_rows -> App after, quit or not.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "keys.hpp"
#include "moverdeck/term/input_decoder.hpp"

namespace moverdeck::app {
namespace {

using term::KeyEvent;
using term::NamedKey;

// n priced rows on every scanner tab (volume tab sorts them; all pass the "All" tab).
state::App app_with_rows(std::size_t n, std::size_t max_rows = 1000) {
    // max_rows is the row limit handed to the App. Its default of 1000 lies above every row count
    // in kCases, so there the limit plays no part.
    state::App app(max_rows);
    for (std::size_t i = 0; i < n; ++i) {
        state::SymbolRow row;
        // The symbols must differ, as they are the keys of the map: a repeated one would not be
        // inserted, and the App would hold fewer than n rows.
        row.sym = "S" + std::to_string(i);
        row.last = 10;
        row.vol = static_cast<std::int64_t>(i);
        app.symbols.emplace(row.sym, row);
    }
    return app;
}

// The part of the App that a key may change, compared as a whole. The constructor's defaults keep
// the table short: {} is tab 0, scroll 0, no query and normal mode, and {0, 3} differs from it
// only in scroll.
struct View {
    View(std::size_t tab = 0, std::size_t scroll = 0, std::string query = "", bool mode = false)
        : active_tab(tab), scroll(scroll), search_query(std::move(query)), search_mode(mode) {}
    std::size_t active_tab;
    std::size_t scroll;
    std::string search_query;
    bool search_mode;
    bool operator==(const View&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages, so
// it has to stay in the namespace of View.
void PrintTo(const View& v, std::ostream* os) {
    *os << "{tab " << v.active_tab << ", scroll " << v.scroll << ", query \"" << v.search_query
        << "\", search_mode " << v.search_mode << "}";
}

struct Case {
    const char* name;
    // The after-hours tab, index 8, counts as empty in the table whatever this number is: with 10
    // rows and 5 per page, Down is still expected to leave scroll at 0 there.
    std::size_t rows;  // rows in the App (all on every scanner tab)
    View before;
    KeyEvent key;
    std::size_t page_rows;
    View after;
    // Defaults to false, so a row has to say true only where the key must end the program.
    bool quit = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

KeyEvent ch(char32_t c, std::uint8_t mods = term::kModNone) {
    return {term::KeyCode::character(c), mods, term::KeyKind::Press};
}
KeyEvent named(NamedKey k) { return {term::KeyCode::key(k), term::kModNone, term::KeyKind::Press}; }

// The scrolling rows expect a bottom limit of rows minus page_rows, but not below 0: 30 rows with
// 27 per page give 3, and 5 rows with 19 per page give 0. With page_rows 0 the limit is the total.
// A scroll beyond the limit is first brought back to it and then moved, so Up from 10 with limit 3
// gives 2, and PageUp from 500 with 100 rows and 20 per page gives 80 - 20 = 60. Digits count tabs
// from 1 while active_tab counts from 0, so 5 selects tab 4.
const Case kCases[] = {
    // normal mode: quitting
    {"q_quits", 0, {}, ch(U'q'), 20, {}, true},
    {"ctrl_q_quits", 0, {}, ch(U'q', term::kCtrl), 20, {}, true},
    {"ctrl_c_quits", 0, {}, ch(U'c', term::kCtrl), 20, {}, true},
    {"plain_c_stays", 0, {0, 3}, ch(U'c'), 20, {0, 3}},
    {"capital_Q_does_nothing", 0, {0, 3}, ch(U'Q'), 20, {0, 3}},
    {"capital_C_with_ctrl_does_nothing", 0, {0, 3}, ch(U'C', term::kCtrl), 20, {0, 3}},
    {"capital_J_does_nothing", 30, {0, 3}, ch(U'J'), 5, {0, 3}},
    {"capital_K_does_nothing", 30, {0, 3}, ch(U'K'), 5, {0, 3}},
    // tabs
    {"digit_9_selects_after_hours", 0, {2, 5}, ch(U'9'), 20, {8, 0}},
    {"digit_1_on_tab_0_resets_scroll", 0, {0, 5}, ch(U'1'), 20, {0, 0}},
    {"digit_5_selects_tab_4", 0, {0, 0}, ch(U'5'), 20, {4, 0}},
    {"digit_0_does_nothing", 0, {3, 2}, ch(U'0'), 20, {3, 2}},
    // search entry and clearing
    {"slash_starts_search", 0, {1, 4, "old", false}, ch(U'/'), 20, {1, 0, "", true}},
    {"esc_clears_filter", 0, {1, 4, "ap", false}, named(NamedKey::Esc), 20, {1, 0, "", false}},
    // scrolling
    {"up_at_zero_stays", 10, {0, 0}, named(NamedKey::Up), 5, {0, 0}},
    {"k_moves_up", 10, {0, 3}, ch(U'k'), 5, {0, 2}},
    {"down_moves_down", 10, {0, 0}, named(NamedKey::Down), 5, {0, 1}},
    {"j_stops_at_bottom_limit", 10, {0, 5}, ch(U'j'), 5, {0, 5}},
    {"down_pulls_back_to_bottom_limit", 30, {0, 10}, named(NamedKey::Down), 27, {0, 3}},
    {"few_rows_down_stays_at_zero", 5, {0, 0}, named(NamedKey::Down), 19, {0, 0}},
    {"few_rows_pagedown_stays_at_zero", 5, {0, 0}, named(NamedKey::PageDown), 19, {0, 0}},
    {"pagedown_by_a_page", 100, {0, 10}, named(NamedKey::PageDown), 20, {0, 30}},
    {"pagedown_stops_at_bottom_limit", 100, {0, 70}, named(NamedKey::PageDown), 20, {0, 80}},
    // Up and PageUp start from the bottom limit when scroll lies beyond it.
    {"up_beyond_bottom_limit_moves_from_it", 30, {0, 10}, named(NamedKey::Up), 27, {0, 2}},
    {"k_beyond_bottom_limit_moves_from_it", 30, {0, 25}, ch(U'k'), 20, {0, 9}},
    {"up_beyond_bottom_limit_of_short_list_gives_zero", 5, {0, 40}, named(NamedKey::Up), 19, {0, 0}},
    {"pageup_beyond_bottom_limit_moves_from_it", 100, {0, 500}, named(NamedKey::PageUp), 20, {0, 60}},
    {"pageup_beyond_bottom_limit_of_empty_tab_gives_zero", 0, {0, 9}, named(NamedKey::PageUp), 20, {0, 0}},
    {"page_rows_0_up_beyond_total_moves_from_total", 10, {0, 25}, named(NamedKey::Up), 0, {0, 9}},
    {"pageup_by_a_page", 100, {0, 30}, named(NamedKey::PageUp), 20, {0, 10}},
    {"pageup_below_a_page_gives_zero", 100, {0, 7}, named(NamedKey::PageUp), 20, {0, 0}},
    {"page_rows_0_pageup_changes_nothing", 10, {0, 4}, named(NamedKey::PageUp), 0, {0, 4}},
    {"page_rows_0_pagedown_keeps_scroll", 10, {0, 4}, named(NamedKey::PageDown), 0, {0, 4}},
    {"page_rows_0_pagedown_clamps_to_total", 10, {0, 25}, named(NamedKey::PageDown), 0, {0, 10}},
    {"page_rows_0_down_reaches_total", 10, {0, 9}, named(NamedKey::Down), 0, {0, 10}},
    {"page_rows_0_down_stops_at_total", 10, {0, 10}, named(NamedKey::Down), 0, {0, 10}},
    {"down_on_empty_after_hours_tab", 10, {8, 0}, named(NamedKey::Down), 5, {8, 0}},
    {"other_keys_do_nothing", 10, {2, 3}, named(NamedKey::Enter), 5, {2, 3}},
    {"left_does_nothing", 10, {2, 3}, named(NamedKey::Left), 5, {2, 3}},
    {"function_key_does_nothing", 10, {2, 3}, {term::KeyCode::function(1), 0, term::KeyKind::Press}, 5, {2, 3}},
    // search mode: everything is text
    {"search_appends_and_resets_scroll", 0, {0, 5, "a", true}, ch(U'p'), 20, {0, 0, "ap", true}},
    {"search_q_is_typed", 0, {0, 0, "", true}, ch(U'q'), 20, {0, 0, "q", true}},
    {"search_ctrl_c_is_typed", 0, {0, 0, "", true}, ch(U'c', term::kCtrl), 20, {0, 0, "c", true}},
    {"search_digit_is_typed", 0, {3, 0, "", true}, ch(U'9'), 20, {3, 0, "9", true}},
    {"search_slash_is_typed", 0, {0, 0, "a", true}, ch(U'/'), 20, {0, 0, "a/", true}},
    {"search_typed_multibyte", 0, {0, 0, "", true}, ch(U'ß'), 20, {0, 0, "\xC3\x9F", true}},
    {"search_typed_four_bytes", 0, {0, 0, "", true}, ch(U'\U0001F4C8'), 20, {0, 0, "\xF0\x9F\x93\x88", true}},
    {"backspace_removes_two_byte_char", 0, {0, 2, "caf\xC3\xA9", true}, named(NamedKey::Backspace), 20, {0, 0, "caf", true}},
    {"backspace_removes_three_byte_char", 0, {0, 2, "x\xE2\x97\x8F", true}, named(NamedKey::Backspace), 20, {0, 0, "x", true}},
    {"backspace_on_empty_resets_scroll", 0, {0, 6, "", true}, named(NamedKey::Backspace), 20, {0, 0, "", true}},
    {"enter_keeps_query_and_scroll", 0, {0, 7, "ap", true}, named(NamedKey::Enter), 20, {0, 7, "ap", false}},
    {"search_esc_clears", 0, {0, 7, "ap", true}, named(NamedKey::Esc), 20, {0, 0, "", false}},
    {"search_down_does_nothing", 30, {0, 2, "", true}, named(NamedKey::Down), 5, {0, 2, "", true}},
    {"search_tab_does_nothing", 0, {0, 2, "a", true}, named(NamedKey::Tab), 5, {0, 2, "a", true}},
};

class HandleKey : public testing::TestWithParam<Case> {};

// Each table row runs as a separate test on a fresh App, so rows cannot affect one another and may
// be reordered freely.
TEST_P(HandleKey, ChangesViewAsSpecified) {
    const Case& c = GetParam();
    state::App app = app_with_rows(c.rows);
    app.active_tab = c.before.active_tab;
    app.scroll = c.before.scroll;
    app.search_query = c.before.search_query;
    app.search_mode = c.before.search_mode;

    const bool quit = handle_key(c.key, app, c.page_rows);

    EXPECT_EQ(quit, c.quit);
    // Comparing all four fields also catches a key that changes something it should leave alone.
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((View{app.active_tab, app.scroll, app.search_query, app.search_mode}), c.after);
    EXPECT_EQ(app.symbols.size(), c.rows) << "keys never touch the rows";
}

// The generator names each test after its case instead of its index. GoogleTest requires such
// names to be unique and made of letters, digits and underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, HandleKey, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandleKeyRepeat, AutoRepeatActsOncePerEvent) {
    state::App app = app_with_rows(10);
    KeyEvent down = named(NamedKey::Down);
    // Only the kind differs from an ordinary press. With 10 rows and 5 per page the bottom limit
    // is 5, so three steps from 0 reach 3 without being clamped, and a lost or doubled event would
    // show.
    down.kind = term::KeyKind::Repeat;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(handle_key(down, app, 5));
    EXPECT_EQ(app.scroll, 3u);
}

TEST(HandleKeyLimit, BottomLimitFollowsTheRowLimitOfTheTab) {
    // 120 rows but max_rows 50: the tab holds 50, so with 20 per page the bottom is 30.
    state::App app = app_with_rows(120, 50);
    // A page down from 29 would reach 49 and is cut to 50 - 20 = 30. Had the limit been taken from
    // all 120 rows, it would be 100 and scroll would end at 49.
    app.scroll = 29;
    handle_key(named(NamedKey::PageDown), app, 20);
    EXPECT_EQ(app.scroll, 30u);
}

// The terminal's answers to the start-up colour questions come in through the same input as
// the keys, sometimes late and in the middle of typing. Decoded and handled like keys, they
// must leave the view as the keys alone would: no Esc, no tab switch, no typed text.
TEST(HandleKeyReplies, TerminalRepliesNeverActAsKeys) {
    // Read as plain keys, these bytes would do visible harm: the escape byte is Esc, which clears
    // the filter or leaves search mode, the digits switch tabs, and in search mode the rest would
    // be typed into the query.
    const std::string reply = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\";
    const std::string attributes = "\x1b[?1;2c";
    struct {
        const char* name;
        View before;
        // What the terminal sends, replies and typed text mixed. In the search case "ap", "p" and
        // "l" stand around two replies, so the query must end up as "appl".
        std::string bytes;
        View after;
    } cases[] = {
        {"normal mode", View(2, 3), reply + "\x1b]4;1;rgb:cd/00/00\x07" + attributes, View(2, 3)},
        {"search mode", View(2, 0, "", true), "ap" + reply + "p" + attributes + "l",
         View(2, 0, "appl", true)},
        {"reply cut across reads", View(2, 0, "x", true), reply, View(2, 0, "x", true)},
    };
    for (const auto& c : cases) {
        state::App app = app_with_rows(10);
        app.active_tab = c.before.active_tab;
        app.scroll = c.before.scroll;
        app.search_query = c.before.search_query;
        app.search_mode = c.before.search_mode;
        // One decoder serves all reads of a case, since a sequence cut by a read can only be
        // recognised if its beginning is remembered until the next feed.
        term::InputDecoder decoder;
        std::vector<term::Event> events;
        // Three reads: wherever the cuts fall, nothing of the reply may come out as a key.
        const std::size_t third = c.bytes.size() / 3;
        // The last part takes what the division leaves over. The reply alone has 25 bytes, so it
        // arrives as 8, 8 and 9, with both cuts inside the sequence.
        for (const auto& part : {c.bytes.substr(0, third), c.bytes.substr(third, third),
                                 c.bytes.substr(2 * third)})
            for (auto& e : decoder.feed(part)) events.push_back(std::move(e));
        // Asks for what the decoder may still hold after the last read, so that a leftover piece
        // of a reply would also reach handle_key and be noticed.
        for (auto& e : decoder.flush()) events.push_back(std::move(e));
        for (const auto& e : events)
            if (const auto* key = std::get_if<KeyEvent>(&e)) {
                // Events of other types are skipped, and those that are keys go through handle_key
                // in the order they were decoded. None of them may ask to quit.
                EXPECT_FALSE(handle_key(*key, app, 5));
            }
        EXPECT_EQ((View{app.active_tab, app.scroll, app.search_query, app.search_mode}), c.after)
            << c.name;
    }
}

}  // namespace
}  // namespace moverdeck::app
