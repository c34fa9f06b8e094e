#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>
#include <stdexcept>
#include <string>
#include <thread>

#include "feed_text.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/state/sector_ids.hpp"
#include "moverdeck/state/tab_views.hpp"

namespace moverdeck::state {
namespace {

using namespace testing;

class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fields no message may touch, away from their initial values.
        auto app = shared.lock();
        app->search_query = "q";
        app->search_mode = true;
        app->active_tab = 3;
        app->scroll = 7;
        app->connected = true;
    }

    void apply(const std::string& text) { apply_ws_message(shared, text); }

    App copy() { return *shared.lock(); }

    void expect_untouched_fields() {
        const App app = copy();
        EXPECT_EQ(app.search_query, "q");
        EXPECT_TRUE(app.search_mode);
        EXPECT_EQ(app.active_tab, 3u);
        EXPECT_EQ(app.scroll, 7u);
        EXPECT_TRUE(app.connected);
        EXPECT_EQ(app.max_rows, 50u);
    }

    static void poison(SharedApp& target) {
        try {
            auto app = target.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }

    SharedApp shared{50};
};

TEST_F(ApplyTest, SnapshotReplacesTheSymbolMapOnly) {
    apply(message("update", {sym_row("OLD1"), sym_row("OLD2")}));
    apply(message("afterhours", {ah_row("AH")}));
    apply(message("snapshot", {sym_row("NEW", {{"vol", "1"}}), sym_row("DUP", {{"vol", "1"}}),
                               sym_row("DUP", {{"vol", "2"}})}));
    const App app = copy();
    ASSERT_EQ(app.symbols.size(), 2u);
    EXPECT_EQ(app.symbols.at("NEW").vol, 1);
    EXPECT_EQ(app.symbols.at("DUP").vol, 2) << "the later of two rows with one symbol stays";
    ASSERT_EQ(app.ah_rows.size(), 1u);
    expect_untouched_fields();

    apply(message("snapshot", {}));
    EXPECT_TRUE(copy().symbols.empty());
    EXPECT_EQ(copy().ah_rows.size(), 1u);
}

TEST_F(ApplyTest, UpdateStoresWholeRowsAndNeverRemoves) {
    apply(message("snapshot", {sym_row("KEEP"), sym_row("CHG", {{"chg", "4.5"}, {"name", R"("Old")"}, {"vol", "1"}})}));
    apply(message("update", {sym_row("CHG", {{"vol", "2"}}), sym_row("NEW")}));
    App app = copy();
    ASSERT_EQ(app.symbols.size(), 3u);
    EXPECT_TRUE(app.symbols.count("KEEP"));
    EXPECT_TRUE(app.symbols.count("NEW"));
    const SymbolRow& changed = app.symbols.at("CHG");
    EXPECT_EQ(changed.vol, 2);
    EXPECT_FALSE(changed.chg.has_value()) << "a member missing from the update removes the old value";
    EXPECT_FALSE(changed.name.has_value());
    for (const auto& [key, row] : app.symbols) EXPECT_EQ(key, row.sym);

    apply(message("update", {}));
    EXPECT_EQ(copy().symbols, app.symbols);
    expect_untouched_fields();
}

TEST_F(ApplyTest, AfterHoursReplacesTheListInOrderAndLeavesSymbols) {
    apply(message("snapshot", {sym_row("S")}));
    apply(message("afterhours", {ah_row("X")}));
    apply(message("afterhours", {ah_row("C"), ah_row("A"), ah_row("B")}));
    App app = copy();
    ASSERT_EQ(app.ah_rows.size(), 3u);
    EXPECT_EQ(app.ah_rows[0].sym, "C");
    EXPECT_EQ(app.ah_rows[1].sym, "A");
    EXPECT_EQ(app.ah_rows[2].sym, "B");
    EXPECT_EQ(app.symbols.size(), 1u);

    apply(message("afterhours", {}));
    app = copy();
    EXPECT_TRUE(app.ah_rows.empty());
    EXPECT_EQ(app.symbols.size(), 1u);
    expect_untouched_fields();
}

// Rows are looked up in groups; a symbol repeated in another group of the same update, and
// new symbols among known ones, must still end as the last row sent for each symbol.
TEST_F(ApplyTest, AnUpdateOfManyRowsKeepsTheLastRowOfEachSymbol) {
    std::vector<std::string> snapshot, update;
    for (int i = 0; i < 100; ++i) snapshot.push_back(sym_row("S" + std::to_string(i), {{"vol", "1"}}));
    apply(message("snapshot", snapshot));
    for (int i = 0; i < 70; ++i) {
        update.push_back(sym_row("S" + std::to_string(i), {{"vol", "2"}}));
        if (i % 9 == 0) update.push_back(sym_row("N" + std::to_string(i), {{"vol", "4"}}));
    }
    update.push_back(sym_row("S5", {{"vol", "3"}}));
    update.push_back(sym_row("N9", {{"vol", "5"}}));
    apply(message("update", update));

    const App app = copy();
    ASSERT_EQ(app.symbols.size(), 108u);
    for (int i = 0; i < 100; ++i) {
        const std::int64_t want = i == 5 ? 3 : i < 70 ? 2 : 1;
        EXPECT_EQ(app.symbols.at("S" + std::to_string(i)).vol, want) << i;
    }
    for (int i = 0; i < 70; i += 9) EXPECT_EQ(app.symbols.at("N" + std::to_string(i)).vol, i == 9 ? 5 : 4) << i;
    for (const auto& [key, row] : app.symbols) EXPECT_EQ(key, row.sym);
}

// The screen sleeps until the feed says it changed what is shown: every such change must
// say so (once its hold of the lock is over), and nothing else should wake it.
TEST_F(ApplyTest, EveryChangeToWhatIsShownCallsTheListenerAfterTheLockIsFree) {
    SharedApp fresh(50);
    int calls = 0;
    fresh.on_feed_change([&] {
        auto app = fresh.lock();  // would never return while the changing hold still held it
        ++calls;
    });
    const auto zero = ah_row("A", {{"chg", "0"}});
    struct Step {
        const char* what;
        std::function<void()> act;
        int calls;  // expected from the step
    };
    const std::vector<Step> steps{
        {"snapshot", [&] { apply_ws_message(fresh, message("snapshot", {sym_row("A")})); }, 1},
        {"update", [&] { apply_ws_message(fresh, message("update", {sym_row("A", {{"vol", "3"}})})); }, 1},
        {"ping", [&] { apply_ws_message(fresh, R"({"type":"ping"})"); }, 0},
        {"rejected text", [&] { apply_ws_message(fresh, "{"); }, 0},
        {"after-hours list", [&] { apply_ws_message(fresh, message("afterhours", {zero})); }, 1},
        {"the same list again", [&] { apply_ws_message(fresh, message("afterhours", {zero})); }, 0},
        {"-0 for 0", [&] { apply_ws_message(fresh, message("afterhours", {ah_row("A", {{"chg", "-0.0"}})})); }, 1},
        {"connection comes", [&] { set_connected(fresh, true); }, 1},
        {"connection still there", [&] { set_connected(fresh, true); }, 0},
        {"a key's change", [&] { fresh.lock()->scroll = 4; }, 0},
        {"connection goes", [&] { set_connected(fresh, false); }, 1},
    };
    for (const Step& step : steps) {
        const int before = calls;
        step.act();
        EXPECT_EQ(calls - before, step.calls) << step.what;
    }
    EXPECT_TRUE(std::signbit(fresh.lock()->ah_rows.at(0).chg)) << "a list equal but for -0 is stored";
}

TEST_F(ApplyTest, RejectedMessagesChangeNothing) {
    apply(message("snapshot", {sym_row("A")}));
    apply(message("afterhours", {ah_row("H")}));
    const App before = copy();
    const std::string rejected[] = {
        message("snapshot", {sym_row("B"), sym_row("C", {{"vol", "1500.0"}})}),
        message("update", {sym_row("B"), sym_row("C", {{"hodc", "-1"}})}),
        message("afterhours", {ah_row("B"), ah_row("C", {{"prev", std::string(ABSENT)}})}),
        R"({"type":"snapshot","symbols":null})",
        R"({"type":"SNAPSHOT","symbols":[]})",
        R"({"symbols":[]})",
        "[]",
        R"("snapshot")",
        message("snapshot", {}) + message("snapshot", {}),
    };
    for (const std::string& text : rejected) {
        apply(text);
        const App after = copy();
        EXPECT_EQ(after.symbols, before.symbols) << text;
        EXPECT_EQ(after.ah_rows, before.ah_rows) << text;
    }
    expect_untouched_fields();
}

TEST_F(ApplyTest, PingAndRejectedTextsTakeNoLock) {
    poison(shared);
    // Taking the poisoned lock would throw, so not throwing shows the lock was left alone.
    EXPECT_NO_THROW(apply(R"({"type":"ping"})"));
    EXPECT_NO_THROW(apply(R"({"type":"ping","symbols":[1]})"));
    EXPECT_NO_THROW(apply(R"(["ping"])"));
    EXPECT_NO_THROW(apply("not json"));
    EXPECT_NO_THROW(apply(message("update", {sym_row("A", {{"vol", "1e3"}})})));
    EXPECT_THROW(apply(message("update", {})), PoisonedLock) << "an applied message takes the lock";
}

// A text handed over with room after it is read in place. What lies in that room is never
// part of the text: a text cut short stays rejected whatever follows it, and a whole text is
// read the same whatever follows it.
TEST_F(ApplyTest, APaddedTextIsReadAsTheTextAloneWhateverFollowsIt) {
    const std::string snapshot = message("snapshot", {sym_row("A"), sym_row("B")});
    struct Case {
        std::string text;
        std::string after;  // the bytes in the room after the text
        std::size_t symbols;
    };
    const std::vector<Case> cases = {
        {snapshot, std::string(kTextPadding, ' '), 2},
        {snapshot, "," + message("snapshot", {}) + std::string(kTextPadding, '}'), 2},
        {snapshot, std::string(kTextPadding, '\0'), 2},
        // Cut before its last byte: the byte that would complete it lies after the text.
        {snapshot.substr(0, snapshot.size() - 1), "}" + std::string(kTextPadding, ' '), 0},
        {snapshot.substr(0, snapshot.size() - 2), "]}" + std::string(kTextPadding, ' '), 0},
        {R"({"type":"snapshot","symbols":[)" + sym_row("C") + "]", "}" + std::string(kTextPadding, ' '), 0},
        {"", message("snapshot", {sym_row("D")}) + std::string(kTextPadding, ' '), 0},
    };
    for (const Case& c : cases) {
        SharedApp fresh(50);
        std::string buffer = c.text + c.after;
        apply_ws_message(fresh, PaddedText{std::string_view(buffer).substr(0, c.text.size())});
        EXPECT_EQ(fresh.lock()->symbols.size(), c.symbols) << c.text << " | " << c.after.substr(0, 20);
    }
}

// apply_ws_message reads rows into storage that earlier messages left behind (replaced rows,
// whole retired maps, rows of rejected texts). A run of messages that grow, shrink, repeat
// symbols, drop optional members and fail half-way must leave exactly what reading each
// message afresh and storing its rows leaves.
TEST(ApplyReuse, AppliedStateEqualsFreshlyReadMessages) {
    auto rows = [](const std::string& prefix, int count, const Members& members) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i > 0) out += ',';
            out += sym_row(prefix + std::to_string(i), members);
        }
        return out;
    };
    auto text = [](const char* type, const std::string& rows_json) {
        return std::string(R"({"type":")") + type + R"(","symbols":[)" + rows_json + "]}";
    };
    const Members full{{"name", R"("A long company name, Incorporated")"}, {"chg", "4.5"}, {"rvol", "2"},
                       {"float", "77"}, {"gap", "-3"}, {"mcap", "9e9"},
                       {"sector", R"("Communication Services")"}, {"vol", "1"}};
    const Members bare{{"vol", "2"}};
    const Members renamed{{"name", R"("Stra\u00dfe Holdings")"}, {"sector", R"("Energy")"}, {"vol", "3"}};
    const Members unnamed{{"name", "null"}, {"vol", "4"}};
    const struct Step {
        const char* name;
        std::string text;
    } steps[] = {
        {"full snapshot", text("snapshot", rows("S", 40, full))},
        {"update drops optionals, adds and repeats symbols",
         text("update", rows("S", 10, bare) + "," + sym_row("NEW", full) + "," + sym_row("S3", full))},
        {"smaller snapshot of bare rows", text("snapshot", rows("S", 15, bare) + "," + sym_row("S2", full))},
        {"snapshot rejected at its last row",
         text("snapshot", rows("T", 30, full) + "," + sym_row("BAD", {{"hodc", "-1"}}))},
        {"update rejected at its last row", text("update", rows("S", 5, full) + R"(,{"sym":"X"})")},
        {"positional snapshot", R"(["snapshot",[["P",null,1.5,null,10,2,null,null,2,3,15,null,"S",4,5],)" +
                                    sym_row("S1", full) + "]]"},
        {"larger snapshot than any before", text("snapshot", rows("U", 60, bare) + "," + rows("S", 20, full))},
        {"after-hours list", R"({"type":"afterhours","symbols":[)" + ah_row("H", {{"name", R"("Name")"}}) + "]}"},
        {"update after after-hours", text("update", rows("U", 30, full))},
        // Updates whose texts the symbols' rows hold already, or not, or whose symbol comes twice.
        {"update repeats the rows' texts", text("update", rows("U", 30, full))},
        {"update renames, moves sectors and drops names",
         text("update", rows("U", 10, renamed) + "," + sym_row("U12", unnamed) + "," + sym_row("U13", bare) + "," +
                            sym_row("U14", {{"name", R"("A long company name, Incorporated")"}, {"vol", "5"}}))},
        {"update names one symbol twice", text("update", sym_row("U1", full) + "," + sym_row("U1", renamed) + "," +
                                                   sym_row("U2", renamed) + "," + sym_row("U2", full))},
        {"update restores the texts", text("update", rows("U", 30, full))},
        {"empty snapshot", text("snapshot", "")},
        {"snapshot after empty", text("snapshot", rows("V", 25, full))},
        // The same symbols in the same order: rows are read into storage that held them.
        {"same snapshot again", text("snapshot", rows("V", 25, full))},
        // The last row fails after its name was read: the next text must not trust its keys.
        {"same order, names changed, rejected in its last row",
         text("snapshot", rows("V", 24, renamed) + "," +
                              sym_row("V24", {{"name", R"("Stra\u00dfe Holdings")"}, {"sector", "5"}}))},
        {"same order, the changed names", text("snapshot", rows("V", 25, renamed))},
        {"same order, names changed back", text("snapshot", rows("V", 25, full))},
        {"same order, names gone", text("snapshot", rows("V", 25, unnamed))},
    };

    SharedApp shared(50);
    App expected(50);
    WsMessage fresh;
    for (const Step& step : steps) {
        apply_ws_message(shared, step.text);
        if (parse_ws_message(step.text, fresh)) apply_message(expected, std::move(fresh));
        const App applied = *shared.lock();
        EXPECT_EQ(applied.symbols, expected.symbols) << step.name;
        EXPECT_EQ(applied.ah_rows, expected.ah_rows) << step.name;
        for (const auto& [key, row] : applied.symbols) {
            ASSERT_EQ(key, row.sym) << step.name;
            // Row equality leaves the keys out: they must be those of the row's own texts.
            SymbolRow fresh_keys = row;
            fresh_keys.keys = {};
            derive_row_keys(fresh_keys);
            ASSERT_TRUE(row.keys.ready) << step.name << ": " << key;
            ASSERT_EQ(row.keys.name_upper, fresh_keys.keys.name_upper) << step.name << ": " << key;
            ASSERT_EQ(row.keys.sector_id, fresh_keys.keys.sector_id) << step.name << ": " << key;
        }
    }
    EXPECT_EQ(shared.lock()->symbols.size(), 25u);
}

// Rows change hands between symbols as they are reused. Were a string to keep whatever buffer
// it last had, every buffer would drift up to the longest text ever seen (memory climbing for
// an hour). After updates that hand long and short names around, every stored text must have
// the buffer one snapshot of the same texts gives a fresh client.
TEST(ApplyReuse, StoredTextsAreSizedByTheirTextNotTheirHistory) {
    const std::string long_name(70, 'L'), short_name(17, 's');
    const std::string long_sym = "SYMBOL-OF-MORE-THAN-FIFTEEN-BYTES-";
    auto rows_of = [&](int round) {
        std::string out;
        for (int k = 0; k < 40; ++k) {
            const int i = (k + round * 7) % 40;  // each round in another order
            const bool long_one = (i + round) % 3 == 0;
            if (k > 0) out += ',';
            out += sym_row((i % 2 ? "S" : long_sym) + std::to_string(i), {{"name", '"' + (long_one ? long_name : short_name) + '"'},
                                                      {"sector", long_one ? R"("Communication Services")" : "null"},
                                                      {"vol", "1"}});
        }
        return out;
    };
    auto text = [](const char* type, const std::string& rows_json) {
        return std::string(R"({"type":")") + type + R"(","symbols":[)" + rows_json + "]}";
    };
    SharedApp reused(50);
    apply_ws_message(reused, text("snapshot", rows_of(0)));
    for (int round = 1; round <= 30; ++round) {
        apply_ws_message(reused, text("update", rows_of(round)));
        if (round % 10 == 0) apply_ws_message(reused, text("snapshot", rows_of(round)));
    }
    SharedApp fresh(50);
    apply_ws_message(fresh, text("snapshot", rows_of(30)));

    auto seen = reused.lock();
    auto want = fresh.lock();
    ASSERT_EQ(seen->symbols, want->symbols);
    for (const auto& [key, row] : seen->symbols) {
        const SymbolRow& other = want->symbols.at(key);
        ASSERT_TRUE(row.name && other.name) << key;
        EXPECT_EQ(row.name->capacity(), other.name->capacity()) << key << " name";
        EXPECT_EQ(row.keys.name_upper.capacity(), other.keys.name_upper.capacity()) << key << " upper-cased name";
        EXPECT_EQ(row.sym.capacity(), other.sym.capacity()) << key << " symbol";
        EXPECT_EQ(key.capacity(), want->symbols.find(key)->first.capacity()) << key << " key";
        if (row.sector) {
            EXPECT_EQ(row.sector->capacity(), other.sector->capacity()) << key << " sector";
        }
    }
}

// Rows come with their upper-cased name and sector id, made afresh for every row read, also
// when the storage of an earlier row is reused.
TEST(ApplyKeys, EveryReadRowCarriesKeysOfItsOwnTexts) {
    SharedApp shared(50);
    apply_ws_message(shared, message("snapshot", {sym_row("A", {{"name", R"("Stra\u00dfe AG")"}, {"sector", R"("Energy")"}}),
                                                  sym_row("B", {{"name", R"("Beta")"}})}));
    {
        auto app = shared.lock();
        const RowKeys& a = app->symbols.at("A").keys;
        EXPECT_TRUE(a.ready);
        EXPECT_EQ(a.name_upper, "STRASSE AG");
        ASSERT_NE(a.sector_id, kNoSectorId);
        EXPECT_EQ(sector_name(a.sector_id), "Energy");
        EXPECT_EQ(app->symbols.at("B").keys.sector_id, kNoSectorId);
    }
    // The same symbols again, their names and sectors gone or changed.
    apply_ws_message(shared, message("update", {sym_row("A"), sym_row("B", {{"sector", R"("Energy")"}})}));
    {
        auto app = shared.lock();
        EXPECT_EQ(app->symbols.at("A").keys.name_upper, "");
        EXPECT_EQ(app->symbols.at("A").keys.sector_id, kNoSectorId);
        EXPECT_EQ(app->symbols.at("B").keys.sector_id, find_sector("Energy"));
        app->search_query = "beta";
        EXPECT_EQ(total_rows(*app), 0u);
    }
    // A snapshot read into the storage of rows it replaced.
    apply_ws_message(shared, message("snapshot", {sym_row("C", {{"name", R"("Gamma")"}}), sym_row("D")}));
    apply_ws_message(shared, message("snapshot", {sym_row("E"), sym_row("F", {{"name", R"("Phi")"}})}));
    auto app = shared.lock();
    EXPECT_EQ(app->symbols.at("E").keys.name_upper, "");
    EXPECT_EQ(app->symbols.at("F").keys.name_upper, "PHI");
    app->search_query = "gam";
    EXPECT_EQ(total_rows(*app), 0u);
    app->search_query = "phi";
    EXPECT_EQ(total_rows(*app), 1u);
}

TEST(SectorIds, TextsAreNumberedOnceAndTheTableStopsGrowingWhenFull) {
    const std::uint32_t energy = intern_sector("Energy");
    EXPECT_EQ(intern_sector("Energy"), energy);
    EXPECT_EQ(find_sector("Energy"), energy);
    EXPECT_EQ(sector_name(energy), "Energy");
    for (std::size_t i = 0; sector_count() < kMaxSectorIds; ++i) intern_sector("sector " + std::to_string(i));
    EXPECT_EQ(intern_sector("one too many"), kNoSectorId);
    EXPECT_EQ(find_sector("one too many"), kNoSectorId);
    EXPECT_EQ(intern_sector("Energy"), energy) << "known texts keep their ids";

    // A row whose sector found no id keeps its text, which the summary sums by.
    SymbolRow row;
    row.sector = "one too many";
    derive_row_keys(row);
    EXPECT_EQ(row.keys.sector_id, kNoSectorId);
}

TEST(SharedAppLock, FailureWhileHoldingPoisonsForEveryLaterHolder) {
    SharedApp shared(5);
    { auto app = shared.lock(); app->scroll = 1; }
    EXPECT_NO_THROW(static_cast<void>(shared.lock())) << "a normal release does not poison";
    EXPECT_THROW(
        {
            auto app = shared.lock();
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_THROW(static_cast<void>(shared.lock()), PoisonedLock);
    EXPECT_THROW(static_cast<void>(shared.lock()), PoisonedLock) << "poisoning is permanent";
    // The mutex itself was released: another thread meets the poison, not a deadlock.
    std::thread other([&] { EXPECT_THROW(static_cast<void>(shared.lock()), PoisonedLock); });
    other.join();
}

TEST(SharedAppLock, AnExceptionCaughtInsideTheHoldDoesNotPoison) {
    SharedApp shared(5);
    {
        auto app = shared.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_NO_THROW(static_cast<void>(shared.lock()));
}

// A reader must see every message whole: each snapshot here holds ROWS rows that all carry
// the snapshot's number in `vol`, and each update rewrites every row with a new number.
TEST(ApplyConcurrency, ReadersNeverSeeHalfAMessage) {
    constexpr int ROWS = 300;
    constexpr int MESSAGES = 200;
    auto build = [&](const char* type, int generation) {
        std::string text = std::string(R"({"type":")") + type + R"(","symbols":[)";
        for (int i = 0; i < ROWS; ++i) {
            if (i > 0) text += ',';
            text += sym_row("S" + std::to_string(i), {{"vol", std::to_string(generation)}});
        }
        return text + "]}";
    };
    std::vector<std::string> texts;
    for (int g = 1; g <= MESSAGES; ++g) texts.push_back(build(g % 2 ? "snapshot" : "update", g));

    SharedApp shared(50);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto app = shared.lock();
            if (app->symbols.empty()) continue;
            const std::int64_t generation = app->symbols.begin()->second.vol;
            bool whole = app->symbols.size() == static_cast<std::size_t>(ROWS);
            for (const auto& entry : app->symbols) whole = whole && entry.second.vol == generation;
            if (!whole) ++torn;
            ++reads;
        }
    });
    for (const std::string& text : texts) apply_ws_message(shared, text);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "out of " << reads.load() << " reads";
    EXPECT_EQ(shared.lock()->symbols.at("S0").vol, MESSAGES);
}

}  // namespace
}  // namespace moverdeck::state
