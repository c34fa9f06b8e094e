// The feed each client gets, driven by the real timers for a fraction of a second.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <limits>

#include "messages.hpp"
#include "moverdeck/state/app.hpp"
#include "moverdeck/state/messages.hpp"
#include "service.hpp"

namespace moverdeck::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays the transport for one client: it keeps each text with its arrival time and lets a test
// refuse sends or set a message limit. After drop() it refuses too, as a closed connection would.
struct FakeOutlet : Outlet {
    struct Received {
        std::string text;
        Clock::time_point at;
    };
    bool send(Message message) override {
        if (dropped || refuse) return false;
        received.push_back({*message, Clock::now()});
        return true;
    }
    void drop() override { dropped = true; }
    std::size_t max_message_bytes() const override { return max_bytes; }

    std::vector<Received> received;
    bool refuse = false;  // a client too far behind
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
    bool dropped = false;

    // The message kinds in order, "garbage" for what the client cannot read.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& r : received) {
            // A fresh message for each text, so the row count in the label is that text's own.
            state::WsMessage m;
            if (!state::parse_ws_message(r.text, m)) out.push_back("garbage");
            else if (m.kind == state::MessageKind::Snapshot) out.push_back("snapshot:" + std::to_string(m.symbols.size()));
            else if (m.kind == state::MessageKind::Update) out.push_back("update:" + std::to_string(m.symbols.size()));
            else if (m.kind == state::MessageKind::AfterHoursGainers) out.push_back("afterhours");
            else out.push_back("ping");
        }
        return out;
    }
};

ServiceOptions small_market() {
    ServiceOptions o;
    o.market = {200, 1, "", 3600};
    o.updates_per_sec = 500;  // 50 rows per 100 ms batch
    o.batch_interval = 100ms;
    o.after_hours_interval = 250ms;
    o.ping_interval = 300ms;
    return o;
}

TEST(Service, SnapshotThenUpdatesAfterHoursAndPings) {
    boost::asio::io_context io;
    Service service(io, small_market());
    service.start();
    auto early = std::make_shared<FakeOutlet>();
    service.attach(early);
    // In 350 ms the batches fall due at 100, 200 and 300 ms, the after-hours list at 250 and the
    // ping at 300.
    io.run_for(350ms);
    auto late = std::make_shared<FakeOutlet>();
    service.attach(late);
    io.run_for(100ms);

    const auto kinds = early->kinds();
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(kinds[0], "snapshot:200");
    EXPECT_EQ(kinds[1], "afterhours");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "update:50"), std::count_if(kinds.begin(), kinds.end(), [](auto& k) {
                  return k.starts_with("update");
              })) << "every batch carries 50 rows";
    // A fourth batch falls due at 400 ms; asking for only three leaves room for a timer that runs
    // late.
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), "update:50"), 3);
    // One came with the snapshot, one from the 250 ms timer; the next is due at 500 ms, after the
    // 450 ms run.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "afterhours"), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ping"), 1);
    EXPECT_EQ(late->kinds().front(), "snapshot:200") << "a later client starts from a snapshot too";
    EXPECT_EQ(late->kinds()[1], "afterhours");
    EXPECT_EQ(service.client_count(), 2u);
}

TEST(Service, TransportLimitSplitsSnapshotsAndUpdates) {
    boost::asio::io_context io;
    auto o = small_market();
    o.updates_per_sec = 2000;  // every symbol in every batch
    Service service(io, o);
    service.start();
    auto limited = std::make_shared<FakeOutlet>();
    limited->max_bytes = 8000;
    auto whole = std::make_shared<FakeOutlet>();
    service.attach(limited);
    service.attach(whole);
    io.run_for(250ms);
    const auto kinds = limited->kinds();
    ASSERT_GT(kinds.size(), 10u);
    EXPECT_TRUE(kinds[0].starts_with("snapshot:"));
    // Had the first part carried all 200 rows, the limit would have split nothing.
    EXPECT_NE(kinds[0], "snapshot:200");
    state::App app(50);
    // Applying the parts in order rebuilds the market; the count of 200 at the end shows that no
    // row fell between two parts.
    for (const auto& r : limited->received) {
        EXPECT_LE(r.text.size(), 8000u);
        state::WsMessage m;
        ASSERT_TRUE(state::parse_ws_message(r.text, m));
        state::apply_message(app, std::move(m));
    }
    EXPECT_EQ(app.symbols.size(), 200u);
    EXPECT_EQ(whole->kinds()[0], "snapshot:200") << "other clients get whole messages";
    // Index 1 is the after-hours list sent on attaching, so the first batch is at 2.
    EXPECT_EQ(whole->kinds()[2], "update:200");
}

TEST(Service, ClientThatFallsBehindIsDroppedAndOthersGoOn) {
    boost::asio::io_context io;
    Service service(io, small_market());
    service.start();
    auto slow = std::make_shared<FakeOutlet>();
    auto fast = std::make_shared<FakeOutlet>();
    service.attach(slow);
    service.attach(fast);
    io.run_for(150ms);
    // The next message due, at 200 ms, is refused, and that alone must cost the client its place.
    slow->refuse = true;
    const auto slow_count = slow->received.size();
    io.run_for(300ms);
    // Accepting again must not help: the service may not go back to a client it has given up.
    slow->refuse = false;
    io.run_for(200ms);
    EXPECT_EQ(slow->received.size(), slow_count) << "nothing more once it was refused";
    // By 650 ms the other client is due five batches, two lists and two pings since the count was
    // taken, so four leave plenty of room.
    EXPECT_GE(fast->received.size(), slow_count + 4);
    EXPECT_EQ(service.client_count(), 1u);
}

TEST(Service, ApiKey) {
    boost::asio::io_context io;
    auto o = small_market();
    EXPECT_TRUE(Service(io, o).key_accepted(std::nullopt)) << "no key configured: everyone";
    o.api_key = "s3cret & more";
    Service service(io, o);
    EXPECT_TRUE(service.key_accepted("s3cret & more"));
    // A prefix, an empty key and no key at all are three separate cases, and each must be refused.
    EXPECT_FALSE(service.key_accepted("s3cret"));
    EXPECT_FALSE(service.key_accepted(""));
    EXPECT_FALSE(service.key_accepted(std::nullopt));
}

TEST(Service, GarbageEveryThirdMessage) {
    boost::asio::io_context io;
    auto o = small_market();
    o.faults.garbage_every = 3;
    Service service(io, o);
    service.start();
    auto client = std::make_shared<FakeOutlet>();
    service.attach(client);
    io.run_for(450ms);
    const auto kinds = client->kinds();
    ASSERT_GE(kinds.size(), 6u);
    // Garbage is added to the feed ahead of each third real message and does not take its place:
    // real messages 1 and 2 are at 0 and 1, garbage at 2, real 3 to 5 at 3 to 5, garbage again at
    // 6.
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i] == "garbage", i % 4 == 2) << "message " << i << " is " << kinds[i];
}

TEST(Service, StallSendsNothingAndDropAfterDrops) {
    boost::asio::io_context io;
    auto o = small_market();
    o.faults.stall_after_handshake = true;
    Service stalled(io, o);
    stalled.start();
    auto silent = std::make_shared<FakeOutlet>();
    stalled.attach(silent);

    auto d = small_market();
    d.faults.drop_after = 200ms;
    Service dropping(io, d);
    dropping.start();
    auto client = std::make_shared<FakeOutlet>();
    dropping.attach(client);
    // Both services share one io_context, so this one run drives both. 150 ms lies before the 200
    // ms drop; the second run goes on to 300 ms, past it.
    io.run_for(150ms);
    EXPECT_FALSE(client->dropped);
    EXPECT_GE(client->received.size(), 2u);
    io.run_for(150ms);
    EXPECT_TRUE(client->dropped);
    EXPECT_TRUE(silent->received.empty());
    EXPECT_FALSE(silent->dropped);
}

// A program checking a client's screen builds the service's state from the echo alone: what a
// client applies (in parts or whole) must be what the echo said it was given, in that order.
// (Snapshots start the state afresh: rvol follows the clock, so it moves between updates.)
TEST(Service, EchoTellsTheStateEveryClientWasGiven) {
    boost::asio::io_context io;
    auto o = small_market();
    o.faults.drop_after = 250ms;
    struct Echo {
        EchoKind kind;
        std::string text;
    };
    std::vector<Echo> echoes;
    // The text is a view that may not outlast the call, so it is copied. echoes is captured by
    // reference and declared before the service, so it outlives it.
    o.on_echo = [&](EchoKind kind, std::string_view text) { echoes.push_back({kind, std::string(text)}); };
    Service service(io, o);
    service.start();
    auto first = std::make_shared<FakeOutlet>();
    first->max_bytes = 8000;  // snapshot and updates in parts
    service.attach(first);
    // 400 ms carry the first client past its drop at 250 ms, with batches due at 100 and 200 ms
    // before it.
    io.run_for(400ms);
    ASSERT_TRUE(first->dropped);
    auto second = std::make_shared<FakeOutlet>();
    service.attach(second);
    io.run_for(200ms);  // before its own drop

    std::vector<EchoKind> kinds;
    for (const auto& e : echoes) kinds.push_back(e.kind);
    ASSERT_EQ(std::count(kinds.begin(), kinds.end(), EchoKind::Snapshot), 2);
    ASSERT_EQ(std::count(kinds.begin(), kinds.end(), EchoKind::Drop), 1);
    const auto drop_at = std::find(kinds.begin(), kinds.end(), EchoKind::Drop) - kinds.begin();
    // Starts at index 1, because the first echo is itself a snapshot. Positions in kinds are
    // positions in echoes too.
    const auto second_snapshot = std::find(kinds.begin() + 1, kinds.end(), EchoKind::Snapshot) - kinds.begin();
    EXPECT_EQ(kinds.front(), EchoKind::Snapshot);
    EXPECT_LT(drop_at, second_snapshot);
    EXPECT_GE(std::count(kinds.begin(), kinds.begin() + drop_at, EchoKind::Update), 1);

    // Uses EXPECT and not ASSERT: a fatal check returns without a value, which does not compile in
    // a lambda that returns the symbols.
    auto apply_all = [](auto begin, auto end) {
        state::App app(50);
        for (auto it = begin; it != end; ++it) {
            state::WsMessage m;
            EXPECT_TRUE(state::parse_ws_message(*it, m)) << *it;
            state::apply_message(app, std::move(m));
        }
        return app.symbols;
    };
    std::vector<std::string> echoed;  // the snapshot and update texts up to the second snapshot
    for (std::ptrdiff_t i = 0; i < second_snapshot; ++i)
        if (echoes[i].kind != EchoKind::Drop) echoed.push_back(echoes[i].text);
    std::vector<std::string> given;
    for (const auto& r : first->received) {
        state::WsMessage m;
        // After-hours lists fill ah_rows and pings carry no rows, so a non-empty symbols keeps
        // just snapshots and updates.
        if (state::parse_ws_message(r.text, m) && !m.symbols.empty()) given.push_back(r.text);
    }
    const auto updates_before_drop = std::count(kinds.begin(), kinds.begin() + drop_at, EchoKind::Update);
    // The echo counts whole messages, one snapshot and the updates; more texts than that on the
    // client's side mean that parts were sent.
    ASSERT_GT(given.size(), static_cast<std::size_t>(updates_before_drop) + 1) << "sent in parts";
    std::vector<std::string> echoed_before_drop(echoed.begin(), echoed.begin() + 1 + updates_before_drop);
    // The texts differ, since one side is in parts, so the resulting symbols are compared. A plain
    // EXPECT_TRUE keeps gtest from printing both maps on a mismatch.
    EXPECT_TRUE(apply_all(given.begin(), given.end()) == apply_all(echoed_before_drop.begin(), echoed_before_drop.end()))
        << "the client in parts holds what the echo says it was sent";
    // A whole client gets the very texts of the echo: the snapshot, then each update.
    std::vector<std::string> echoed_since, received_since;
    for (auto i = static_cast<std::size_t>(second_snapshot); i < echoes.size(); ++i) echoed_since.push_back(echoes[i].text);
    for (const auto& r : second->received) {
        state::WsMessage m;
        if (state::parse_ws_message(r.text, m) && !m.symbols.empty()) received_since.push_back(r.text);
    }
    EXPECT_GE(echoed_since.size(), 2u);
    EXPECT_EQ(received_since, echoed_since);
}

TEST(Service, ReplayPlaysTheFileToEachClientWithItsPauses) {
    boost::asio::io_context io;
    auto o = small_market();
    // The pauses add up to 170 ms, so the 300 ms run below is long enough for the second client,
    // attached 60 ms after the first.
    o.replay = parse_replay(R"({"type":"ping"}
{"delay_ms": 120}
{"type":"afterhours","symbols":[]}
not json
{"delay_ms": 50}
{"type":"update","symbols":[]}
)");
    Service service(io, o);
    service.start();
    const auto start = Clock::now();
    auto first = std::make_shared<FakeOutlet>();
    service.attach(first);
    io.run_for(60ms);
    auto second = std::make_shared<FakeOutlet>();
    service.attach(second);
    io.run_for(300ms);
    for (auto* c : {first.get(), second.get()}) {
        // Exactly these four: during a replay the simulated market's own snapshot and batches stay
        // out of the feed.
        EXPECT_EQ(c->kinds(), (std::vector<std::string>{"ping", "afterhours", "garbage", "update:0"}));
        ASSERT_EQ(c->received.size(), 4u);
        EXPECT_GE(c->received[1].at - c->received[0].at, 120ms);
        EXPECT_GE(c->received[3].at - c->received[2].at, 50ms);
    }
    EXPECT_GE(second->received[0].at - start, 60ms) << "the second client gets its own playback";
}

}  // namespace
}  // namespace moverdeck::sim
