// The service's messages read through the client's own strict reader: accepted whole, every
// value back as sent, absent and null optional members alike; garbage always rejected.
#include <gtest/gtest.h>

#include "market.hpp"
#include "messages.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"

namespace moverdeck::sim {
namespace {

using state::MessageKind;
using state::WsMessage;

// Compares with exact equality, doubles included, so the writer must give enough digits for each
// value to read back unchanged. Non-fatal checks let one run show every member that differs.
void expect_same(const ScannerRow& sent, const state::SymbolRow& read) {
    SCOPED_TRACE(sent.sym);
    EXPECT_EQ(read.sym, sent.sym);
    EXPECT_EQ(read.name, sent.name);
    EXPECT_EQ(read.last, sent.last);
    EXPECT_EQ(read.chg, sent.chg);
    EXPECT_EQ(read.vol, sent.vol);
    EXPECT_EQ(read.rvol, sent.rvol);
    EXPECT_EQ(read.float_, sent.float_shares);
    EXPECT_EQ(read.gap, sent.gap);
    EXPECT_EQ(read.hod, sent.hod);
    EXPECT_EQ(read.hodc, sent.hodc);
    EXPECT_EQ(read.dvol, sent.dvol);
    EXPECT_EQ(read.mcap, sent.mcap);
    EXPECT_EQ(read.sector, sent.sector);
    EXPECT_EQ(read.tc, sent.tc);
    EXPECT_EQ(read.vpm, sent.vpm);
}

TEST(Messages, MarketMessagesAreReadBackExactly) {
    Market m({3000, 11, "ZSTMP", 3600});
    const auto rows = m.rows();
    // One msg is reused for all the messages below, so rows left over from the one before would
    // show in the sizes.
    WsMessage msg;
    ASSERT_TRUE(state::parse_ws_message(encode_snapshot(rows), msg));
    EXPECT_EQ(msg.kind, MessageKind::Snapshot);
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(msg.symbols.size(), rows.size());
    std::size_t nulls = 0, absent = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expect_same(rows[i], msg.symbols[i]);
        const bool missing = !rows[i].name || !rows[i].chg || !rows[i].float_shares || !rows[i].mcap ||
                             !rows[i].sector;
        // explicit_nulls belongs to the row as a whole: its empty optionals are all written as
        // null or all left out, which puts the row in one of the two counts.
        if (missing) ++(rows[i].explicit_nulls ? nulls : absent);
    }
    EXPECT_GT(nulls, 0u) << "some optional members are written as null";
    EXPECT_GT(absent, 0u) << "some optional members are left out";

    const auto update = m.step(0.1, 200);
    ASSERT_TRUE(state::parse_ws_message(encode_update(update), msg));
    EXPECT_EQ(msg.kind, MessageKind::Update);
    ASSERT_EQ(msg.symbols.size(), update.size());
    for (std::size_t i = 0; i < update.size(); ++i) expect_same(update[i], msg.symbols[i]);

    const auto ah = m.after_hours(3);
    ASSERT_TRUE(state::parse_ws_message(encode_after_hours(ah), msg));
    EXPECT_EQ(msg.kind, MessageKind::AfterHoursGainers);
    ASSERT_EQ(msg.ah_rows.size(), ah.size());
    for (std::size_t i = 0; i < ah.size(); ++i) {
        EXPECT_EQ(msg.ah_rows[i].sym, ah[i].sym);
        EXPECT_EQ(msg.ah_rows[i].name, ah[i].name);
        EXPECT_EQ(msg.ah_rows[i].last, ah[i].last);
        EXPECT_EQ(msg.ah_rows[i].prev, ah[i].prev);
        EXPECT_EQ(msg.ah_rows[i].chg, ah[i].chg);
        EXPECT_EQ(msg.ah_rows[i].vol, ah[i].vol);
        EXPECT_EQ(msg.ah_rows[i].dvol, ah[i].dvol);
    }

    ASSERT_TRUE(state::parse_ws_message(encode_ping(7), msg));
    EXPECT_EQ(msg.kind, MessageKind::Ping);
}

// Edge values: counts written as integers even when huge or zero, prices that are whole
// numbers, text that needs escaping, every optional member missing.
TEST(Messages, EdgeRowsAreAccepted) {
    ScannerRow bare;
    bare.sym = "A";
    bare.last = 12;
    bare.hod = 12;
    bare.hodc = 4294967295u;
    // The largest signed 64-bit value: passed through a double it would come back as
    // 9223372036854775808, so it has to stay an integer the whole way.
    bare.vol = 9223372036854775807;
    ScannerRow full = bare;
    full.sym = "QUOTE";
    // Mixes a quote, a backslash, a tab, a newline and a bare control character, which JSON wants
    // escaped, with UTF-8 letters that must come back unchanged.
    full.name = "He said \"hi\" \\ tab\t new\nline \x01 Zürich Café";
    full.sector = "Communication Services";
    // Equality treats -0.0 and 0.0 as the same, so this checks that the number is accepted and not
    // that its sign survives.
    full.chg = -0.0;
    // Values like this and 1e21 below are usually written with an exponent, which the reader must
    // take.
    full.rvol = 1e-7;
    full.float_shares = 0;
    full.gap = 123456.789;
    full.mcap = 3e12;
    full.dvol = 1e21;
    for (bool nulls : {false, true}) {
        // Only bare gets the flag; full was copied before the loop and keeps the default.
        bare.explicit_nulls = nulls;
        const ScannerRow rows[] = {bare, full};
        const std::string text = encode_update(rows);
        WsMessage msg;
        ASSERT_TRUE(state::parse_ws_message(text, msg)) << text;
        ASSERT_EQ(msg.symbols.size(), 2u);
        expect_same(bare, msg.symbols[0]);
        expect_same(full, msg.symbols[1]);
        EXPECT_EQ(text.find("null") != std::string::npos, nulls) << text;
        // Counts as bare integers, whatever their size; prices may be whole numbers too.
        for (const char* member : {R"("vol":9223372036854775807,)", R"("hodc":4294967295,)", R"("float":0,)",
                                   R"("last":12,)", R"("tc":0,)", R"("vpm":0})"})
            EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
    }
}

// A transport with a message size limit gets the same rows in parts that each fit.
TEST(Messages, PartsCarryTheSameRowsWithinTheLimit) {
    Market m({3000, 11, "", 3600});
    const auto rows = m.rows();
    for (const bool snapshot : {true, false}) {
        SCOPED_TRACE(snapshot ? "snapshot" : "update");
        const auto parts = encode_in_parts(rows, snapshot, 100'000);
        ASSERT_GT(parts.size(), 5u);
        state::App app(50);
        // A row the market does not have. A snapshot must wipe it and updates must leave it, which
        // is why the count below is 3000 in one case and 3001 in the other.
        app.symbols["STALE"] = {};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_LE(parts[i].size(), 100'000u) << "part " << i;
            WsMessage msg;
            ASSERT_TRUE(state::parse_ws_message(parts[i], msg)) << "part " << i;
            // Only the first part may be a snapshot; a second one would throw away the rows
            // already applied.
            EXPECT_EQ(msg.kind, i == 0 && snapshot ? MessageKind::Snapshot : MessageKind::Update) << "part " << i;
            state::apply_message(app, std::move(msg));
        }
        EXPECT_EQ(app.symbols.size(), rows.size() + (snapshot ? 0 : 1)) << "a snapshot still replaces";
        for (const auto& r : rows) expect_same(r, app.symbols.at(r.sym));
    }
    // A row is not split: with 10 bytes allowed, the one row still goes out in a single message
    // over the limit.
    EXPECT_EQ(encode_in_parts(std::span(rows).first(1), true, 10).size(), 1u) << "a row too long still goes";
    // No rows still give one message, so an empty market has a snapshot to send.
    EXPECT_EQ(encode_in_parts({}, true, 10), std::vector<std::string>{R"({"type":"snapshot","symbols":[]})"});
}

TEST(Messages, GarbageIsNeverReadable) {
    for (std::uint64_t k = 0; k < 20; ++k) {
        const std::string text = garbage_message(k);
        WsMessage msg;
        EXPECT_FALSE(state::parse_ws_message(text, msg)) << "garbage " << k << ": " << text;
    }
}

}  // namespace
}  // namespace moverdeck::sim
