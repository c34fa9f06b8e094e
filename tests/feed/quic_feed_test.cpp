// The QUIC feed task against our own ngtcp2 server on loopback, with the server's fault
// switches driving each scenario; URL parsing and the authentication line as tables.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <atomic>

#include "moverdeck/feed/quic_feed.hpp"
#include "moverdeck/sim/quic_server.hpp"
#include "quic_client.hpp"
#include "quic_frame.hpp"
#include "quic_stream_credit.hpp"
#include "quic_test_client.hpp"
#include "test_certs.hpp"
#include "test_messages.hpp"

// Scenarios name only the fields that matter to them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace moverdeck::feed::testing {
namespace {

using namespace std::chrono_literals;
using sim::QuicFrameFaults;
using sim::QuicServer;
using sim::QuicServerConfig;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

constexpr auto kShortPause = 100ms;  // where the five seconds are not the point

// Certificates and SSL_CERT_FILE before any thread exists.
struct CertsEnvironment : ::testing::Environment {
    void SetUp() override { test_certs(); }
};
// The variable exists for its initializer: registration happens before main, and googletest then
// owns the object and calls SetUp ahead of the first test.
[[maybe_unused]] const auto* const certs_ready = ::testing::AddGlobalTestEnvironment(new CertsEnvironment);

// The value is the same for every symbol, because the tests using this look at which names turn
// up, not at prices.
std::string update(const char* sym) { return feed_message("update", {{sym, 1.5}}); }

QuicFeedSettings short_pause() {
    QuicFeedSettings s;
    s.reconnect_pause = kShortPause;
    return s;
}

// The test certificate and its key are filled in as a pair when no certificate is named, so a
// config that brings its own certificate must bring the key too. A server that cannot start
// throws, which fails the test calling this.
std::unique_ptr<QuicServer> start_server(QuicServerConfig config = {}) {
    const TestCerts& certs = test_certs();
    if (config.cert_file.empty()) {
        config.cert_file = certs.server_cert;
        config.key_file = certs.server_key;
    }
    auto server = QuicServer::start(std::move(config));
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

// One of the addresses localhost names here: the first the resolver gives, whichever family
// that is, so that no test depends on the order of the hosts file.
std::string localhost_address() {
    // The parser insists on a port, so 1 is there to satisfy it; nothing connects to it. What is
    // wanted is the name lookup that parsing does.
    auto parsed = parse_quic_url("quic://localhost:1");
    if (!parsed) throw std::runtime_error(parsed.error().message);
    return parsed->endpoints.front().address().to_string();
}

// The host goes into the URL as given, so an IPv6 address has to arrive in its brackets, as
// "[::1]".
std::string url_of(const QuicServer& server, const std::string& host = "127.0.0.1") {
    return "quic://" + host + ":" + std::to_string(server.port());
}

// ---- parse_quic_url ----

struct UrlCase {
    const char* url;
    const char* error;        // nullptr: parses
    // In rows that expect an error this and the fields below are not looked at.
    const char* server_name;  // when it parses
    bool name_is_address;
    unsigned short port;
};

TEST(QuicUrl, ErrorsAndAddresses) {
    const UrlCase cases[] = {
        {"", "QUIC URL must start with quic://", nullptr, false, 0},
        {"quic:/", "QUIC URL must start with quic://", nullptr, false, 0},
        {"QUIC://host:4433", "QUIC URL must start with quic://", nullptr, false, 0},
        {"https://host:4433", "QUIC URL must start with quic://", nullptr, false, 0},
        {"quic://", "QUIC URL must include port: ", nullptr, false, 0},
        {"quic://host", "QUIC URL must include port: host", nullptr, false, 0},
        {"quic://host:", "Invalid port '': cannot parse integer from empty string", nullptr, false, 0},
        {"quic://host:4433/", "Invalid port '4433/': invalid digit found in string", nullptr, false, 0},
        {"quic://host:-1", "Invalid port '-1': invalid digit found in string", nullptr, false, 0},
        {"quic://host:+", "Invalid port '+': invalid digit found in string", nullptr, false, 0},
        {"quic://host:++1", "Invalid port '++1': invalid digit found in string", nullptr, false, 0},
        {"quic://host:70000", "Invalid port '70000': number too large to fit in target type", nullptr, false, 0},
        {"quic://host:99999x", "Invalid port '99999x': number too large to fit in target type", nullptr, false, 0},
        {"quic://:4433", "DNS resolution failed for '': ", nullptr, false, 0},
        {"quic://[::1]:+4433", "DNS resolution failed for '[::1]': ", nullptr, false, 0},
        {"quic://127.0.0.1:4433", nullptr, "127.0.0.1", true, 4433},
        {"quic://127.0.0.1:65535", nullptr, "127.0.0.1", true, 65535},
        {"quic://[::1]:4433", nullptr, "::1", true, 4433},
        {"quic://[0:0::1]:4433", nullptr, "::1", true, 4433},
        {"quic://127.0.0.1:+4433", nullptr, "127.0.0.1", true, 4433},
        {"quic://localhost:0", nullptr, "localhost", false, 0},
        {"quic://localhost:+00443", nullptr, "localhost", false, 443},
        // What the resolver reads as an address is verified as that address.
        {"quic://127.1:4433", nullptr, "127.0.0.1", true, 4433},
        {"quic://0x7f.1:4433", nullptr, "127.0.0.1", true, 4433},
        {"quic://2130706433:1", nullptr, "127.0.0.1", true, 1},
        {"quic://::1:4433", nullptr, "::1", true, 4433},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_quic_url(c.url);
        if (c.error != nullptr) {
            ASSERT_FALSE(parsed);
            const std::string& message = parsed.error().message;
            // The resolver's own text follows the DNS prefix and differs between systems, so those
            // rows compare the prefix. The test for "DNS" is needed as well: "QUIC URL must
            // include port: " with an empty host also ends in a colon and a space, yet has to
            // match in full.
            if (std::string_view(c.error).ends_with(": ") && std::string_view(c.error).starts_with("DNS")) {
                EXPECT_TRUE(message.starts_with(c.error)) << message;
                EXPECT_GT(message.size(), std::string_view(c.error).size()) << "the resolver's message is missing";
            } else {
                EXPECT_EQ(message, c.error);
            }
        } else {
            ASSERT_TRUE(parsed) << parsed.error().message;
            EXPECT_EQ(parsed->server_name, c.server_name);
            EXPECT_EQ(parsed->name_is_address, c.name_is_address);
            ASSERT_FALSE(parsed->endpoints.empty());
            for (const auto& ep : parsed->endpoints) EXPECT_EQ(ep.port(), c.port);
            if (c.name_is_address) {
                // An address needs no lookup among several records, so exactly one endpoint may
                // come out; a name such as localhost can give more.
                EXPECT_EQ(parsed->endpoints.size(), 1u);
            }
        }
    }
}

// ---- the authentication line ----

TEST(QuicAuthLine, KeyIsJsonEscapedWithoutWhitespace) {
    const struct {
        std::string key;
        std::string line;
    } cases[] = {
        {"", "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        {"k-123", "{\"action\":\"auth\",\"api_key\":\"k-123\"}\n"},
        {"a\"b\\c", "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\"}\n"},
        {"t\tn\nr\r\x01/\xc3\xa9", "{\"action\":\"auth\",\"api_key\":\"t\\tn\\nr\\r\\u0001/\xc3\xa9\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(quic_auth_line(c.key), c.line) << "key " << c.key;
}

TEST(QuicAuthLine, ServerReceivesTheKeyLineAsSent) {
    auto server = start_server();
    std::mutex mutex;
    std::vector<std::string> lines;
    server->on_authenticate([&](std::string_view line) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        return R"({"status":"ok"})";
    });
    // Each client is gone before the next is built, and waiting for `connected` keeps it alive
    // until its line has been answered. The lines are therefore recorded in the order of the keys.
    for (const std::string key : {"", "a\"b\\c"}) {
        QuicFeedClient client(url_of(*server), key, short_pause());
        ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.connected; })) << key;
    }
    std::lock_guard lock(mutex);
    // Exactly two: a third line would mean that a client had authenticated twice.
    ASSERT_EQ(lines.size(), 2u);
    // The handler gets the line without the line feed that quic_auth_line puts at its end.
    EXPECT_EQ(lines[0], R"({"action":"auth","api_key":""})");
    EXPECT_EQ(lines[1], R"({"action":"auth","api_key":"a\"b\\c"})");
}

// ---- scenarios: one server, one client, one fault ----

struct Scenario {
    const char* name;
    std::optional<std::string> reply = R"({"status":"ok"})";  // nullopt: no reply
    bool end_control_before_line_feed = false;
    std::function<void(QuicServer&)> push;    // once the client has joined
    std::vector<std::string> applied;         // symbols that must arrive
    std::vector<std::string> skipped;         // symbols that must not
    // This also steers the test. An empty end, or one that starts with "QUIC uni stream error",
    // means the client must first reach `connected`; other ends belong to attempts that fail
    // during authentication.
    std::string end;                          // prefix of the first attempt's end; empty: none
};

// A row that leaves out `reply` keeps the accepting default, so the fault it names is the one
// thing that differs from a good session.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> s;
    s.push_back({.name = "accepted", .push = [](QuicServer& q) { q.broadcast(update("A")); }, .applied = {"A"}});
    s.push_back({.name = "rejected",
                 .reply = R"({"status":"error","message":"bad key"})",
                 .end = R"(QUIC auth failed: {"status":"error","message":"bad key"})"});
    // Acceptance depends on ok with its quotes around it, not on valid JSON: this reply is turned
    // down, while the next one, which is not JSON either, is taken.
    s.push_back({.name = "ok without quotes", .reply = "status: ok", .end = "QUIC auth failed: status: ok"});
    s.push_back({.name = "carriage return stays in the line",
                 .reply = "\"ok\" but no\r",
                 .push = [](QuicServer& q) { q.broadcast(update("A")); },
                 .applied = {"A"}});
    // Padding to 4,095 bytes plus the closing brace makes 4,096, the longest reply the client
    // accepts. The row after it is the same reply with one more byte.
    s.push_back({.name = "reply of 4,096 bytes",
                 .reply = padded(R"({"status":"ok")", 4095) + "}",
                 .push = [](QuicServer& q) { q.broadcast(update("A")); },
                 .applied = {"A"}});
    s.push_back({.name = "reply of 4,097 bytes", .reply = padded(R"({"status":"ok")", 4096) + "}",
                 .end = "Response too large"});
    // The quoted ok is present, so the stray byte ff is the one reason left to refuse this reply.
    s.push_back({.name = "reply not UTF-8", .reply = "\"ok\" \xff", .end = "reply line is not valid UTF-8"});
    // The reply text is the accepting default; the missing line feed alone has to fail the
    // attempt.
    s.push_back({.name = "control stream ended before a line feed",
                 .end_control_before_line_feed = true,
                 .end = "read_line failed: "});
    // An empty frame carries no message but must not end the attempt either, which the update
    // behind it proves.
    s.push_back({.name = "empty frame",
                 .push = [](QuicServer& q) {
                     q.broadcast("");
                     q.broadcast(update("A"));
                 },
                 .applied = {"A"}});
    // The largest payload the client applies. The next row goes one byte over, and that costs the
    // one message, not the connection: AFTER, on a later stream, still has to arrive.
    s.push_back({.name = "frame of 2,000,000 bytes",
                 .push = [](QuicServer& q) { q.broadcast(padded(update("BIG"), 2'000'000)); },
                 .applied = {"BIG"}});
    s.push_back({.name = "frame of 2,000,001 bytes is skipped",
                 .push = [](QuicServer& q) {
                     q.broadcast(padded(update("HUGE"), 2'000'001));
                     q.broadcast(update("AFTER"));
                 },
                 .applied = {"AFTER"},
                 .skipped = {"HUGE"}});
    // The trailing bytes are a complete, well-formed frame, so SECOND would be applied if the
    // client read on. One frame is taken from a stream and the rest is dropped.
    s.push_back({.name = "two frames on one stream",
                 .push = [](QuicServer& q) {
                     q.broadcast(update("FIRST"), {.trailing = QuicServer::frame(update("SECOND"))});
                     q.broadcast(update("THIRD"));
                 },
                 .applied = {"FIRST", "THIRD"},
                 .skipped = {"SECOND"}});
    // `reset_after` counts from the start of the stream, the four length bytes included, so about
    // 1,496 bytes of a 3,000-byte payload are out when the reset comes.
    s.push_back({.name = "stream reset mid-frame",
                 .push = [](QuicServer& q) {
                     q.broadcast(padded(update("CUT"), 3000), {.reset_after = 1500});
                     q.broadcast(update("AFTER"));
                 },
                 .applied = {"AFTER"},
                 .skipped = {"CUT"}});
    // The length promises 5,000 bytes and the stream finishes long before that. The payload sent
    // is a whole update, so applying what had arrived would show up as SHORT.
    s.push_back({.name = "stream ends inside the frame",
                 .push = [](QuicServer& q) {
                     q.broadcast(update("SHORT"), {.declared_length = 5000});
                     q.broadcast(update("AFTER"));
                 },
                 .applied = {"AFTER"},
                 .skipped = {"SHORT"}});
    // Without the final byte this would be a good update, so BAD staying away shows that the
    // payload is refused as a whole.
    s.push_back({.name = "payload not UTF-8",
                 .push = [](QuicServer& q) {
                     q.broadcast(update("BAD") + "\xff");
                     q.broadcast(update("AFTER"));
                 },
                 .applied = {"AFTER"},
                 .skipped = {"BAD"}});
    // The client grants 100 streams at the start, so N150 and N299 can arrive only if streams that
    // never finish are credited back once their frame has been read.
    s.push_back({.name = "300 streams without FIN",
                 .push = [](QuicServer& q) {
                     for (int i = 0; i < 300; ++i) q.broadcast(update(("N" + std::to_string(i)).c_str()), {.fin = false});
                 },
                 .applied = {"N0", "N150", "N299"}});
    // What was sent ahead of the close still has to be applied. The expected end repeats the code
    // 0 and the reason "bye" handed to close_connections.
    s.push_back({.name = "server close",
                 .push = [](QuicServer& q) {
                     q.broadcast(update("KEPT"));
                     q.close_connections(0, "bye");
                 },
                 .applied = {"KEPT"},
                 .end = "QUIC uni stream error: connection closed by the server: application error 0: bye"});
    // Far more than the congestion window lets out at once: the close waits for all of it.
    s.push_back({.name = "server close right after 500,000 bytes",
                 .push = [](QuicServer& q) {
                     q.broadcast(padded(update("LARGE"), 500'000));
                     q.close_connections(0, "bye");
                 },
                 .applied = {"LARGE"},
                 .end = "QUIC uni stream error: connection closed by the server: application error 0: bye"});
    return s;
}

// One round sets the server's switches, starts a client, pushes messages, then checks what
// arrived, how the attempt ended and what must not have arrived. A new server and client for each
// row keep one fault from reaching into the next.
TEST(QuicFeedScenarios, EachFaultCostsWhatItShould) {
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        auto server = start_server();
        // Both switches are set before the client exists, so its first attempt already meets them.
        server->on_authenticate([reply = sc.reply](std::string_view) { return reply; });
        server->end_control_before_line_feed(sc.end_control_before_line_feed);
        QuicFeedClient client(url_of(*server), "key", short_pause());

        // Waiting for `connected` in the rows that fail authentication would only run into the
        // time limit, as those attempts never get that far.
        if (sc.end.empty() || sc.end.starts_with("QUIC uni stream error")) {
            ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }));
        }
        if (sc.push) {
            // `connected` is the client's view. A broadcast goes to the connections the server
            // knows of, so the server's own count is awaited before anything is pushed.
            ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
            sc.push(*server);
        }
        for (const std::string& sym : sc.applied) {
            EXPECT_TRUE(client.wait_until([&](const state::App& a) { return a.symbols.count(sym) == 1; }))
                << sym << " never arrived";
        }
        if (!sc.end.empty()) {
            ASSERT_TRUE(client.wait_for_ends(1));
            // The client tries again after 100 ms and may fail again in the same way, so further
            // ends can follow; the first one is the one described in the table.
            const std::string end = client.ends().front().message;
            EXPECT_TRUE(end.starts_with(sc.end)) << end;
            EXPECT_TRUE(client.wait_until([](const state::App& a) { return !a.connected; }));
        } else {
            EXPECT_TRUE(client.connected());
            // The streamed front() is evaluated only when the expectation fails, which is when the
            // list has an entry.
            EXPECT_TRUE(client.ends().empty()) << client.ends().front().message;
        }
        // This check has to come after the wait for the applied symbols. Streams are taken in
        // number order, so once a later update is in, the faulty stream before it has been dealt
        // with and its absence means something.
        for (const std::string& sym : sc.skipped) EXPECT_FALSE(client.has(sym)) << sym << " was applied";
        // Nothing but `connected` is cleared by the end of an attempt.
        for (const std::string& sym : sc.applied) EXPECT_TRUE(client.has(sym)) << sym << " was cleared";
    }
}

// With 100 streams granted at the start, 2,500 one-frame streams need that credit 25 times over.
// If streams were not given back, the count would stand still at 100. The symbols all differ, so a
// single lost frame leaves the size at 2,499 and fails the wait.
TEST(QuicFeed, ThousandsOfFramesNeverStallOnStreamCredit) {
    auto server = start_server();
    QuicFeedClient client(url_of(*server), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    constexpr int kFrames = 2500;
    for (int i = 0; i < kFrames; ++i) server->broadcast(update(("S" + std::to_string(i)).c_str()));
    EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.size() == kFrames; }))
        << client.app()->lock()->symbols.size() << " of " << kFrames;
    EXPECT_TRUE(client.ends().empty());
}

// ---- stream credit: one stream back for every stream, whichever way it ends ----

// The server may open as many streams as the client allows at the start, no more and no fewer,
// once every stream has been dealt with. More would mean a stream credited twice; fewer, one
// whose credit was lost (a hundred such and the server can never open a stream again).
bool credit_settles_at(const QuicServer& server, std::uint64_t expected) {
    // The figure counts only when the server has exactly one session; with none or two it would
    // not describe the client under test.
    auto exact = [&] {
        const auto credit = server.uni_stream_credit();
        return credit.size() == 1 && credit.begin()->second == expected;
    };
    if (!eventually(exact, 5s)) return false;
    std::this_thread::sleep_for(200ms);  // no late second credit
    return exact();
}

// The streams a new connection grants at the start, and the figure the credit must come back to.
constexpr std::uint64_t kInitialStreams = 100;

// The clock is passed in as numbers, so nothing here waits. With a hold of 500 ms, a stream owed
// at 1000 is kept at 1499 and released at 1500. In the third row the second stream has been held
// for only 100 ms at 1500, yet it leaves with the first. The 2 + 12 row grants 14, so ten is the
// size that triggers a grant, not a cap on it.
TEST(QuicFeedCredit, CreditLeavesInGroupsOfTenOrOnceHeldHalfASecond) {
    constexpr ngtcp2_tstamp ms = NGTCP2_MILLISECONDS;
    const struct {
        const char* name;
        std::vector<std::pair<ngtcp2_tstamp, std::uint64_t>> owed;  // when, how many
        ngtcp2_tstamp asked;
        std::uint64_t granted;
    } cases[] = {
        {"one stream, held", {{1000 * ms, 1}}, 1499 * ms, 0},
        {"one stream, half a second later", {{1000 * ms, 1}}, 1500 * ms, 1},
        {"the hold counts from the oldest owed", {{1000 * ms, 1}, {1400 * ms, 1}}, 1500 * ms, 2},
        {"nine streams, held", {{1000 * ms, 9}}, 1000 * ms, 0},
        {"the tenth stream sends the group", {{1000 * ms, 9}, {1001 * ms, 1}}, 1001 * ms, 10},
        {"numbers given up on count as streams", {{1000 * ms, 2}, {1001 * ms, 12}}, 1001 * ms, 14},
        {"nothing owed", {}, 5000 * ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCreditGroup credit;
        for (const auto& [when, count] : c.owed) credit.owe(count, when);
        EXPECT_EQ(credit.take(c.asked), c.granted);
        if (c.granted > 0) {
            // A second later the hold would be over for any credit left behind, so a remainder
            // could not hide here.
            EXPECT_EQ(credit.take(c.asked + 1000 * ms), 0u) << "granted twice";
            // With nothing owed there is no time to wake up for, and the largest value stands for
            // that.
            EXPECT_EQ(credit.due(), UINT64_MAX);
        } else if (!c.owed.empty()) {
            EXPECT_GT(credit.due(), c.asked);
            // The time comes from the oldest debt: owed at 1000 ms, due at 1500 ms.
            EXPECT_EQ(credit.due(), c.owed.front().first + StreamCreditGroup::kHold);
        }
    }
}

// The faulty streams are followed by one good update. Its arrival shows that the server could
// still open streams, and the settled credit then shows that none was returned twice or lost.
TEST(QuicFeedCredit, EveryWayAStreamEndsGivesBackExactlyOneStream) {
    const struct {
        const char* name;
        QuicFrameFaults faults;
    } cases[] = {
        {"finished", {}},
        {"reset before any data", {.reset_after = 0}},
        {"reset after the length", {.reset_after = 4}},
        {"reset inside the payload", {.reset_after = 12}},
        {"frame over the limit", {.declared_length = 2'000'001}},
        {"a second frame after the first", {.trailing = QuicServer::frame(update("SECOND"))}},
        {"never finished", {.fin = false}},
        {"finished inside the frame", {.declared_length = 5000}},
    };
    // The last update travels on the 151st stream, so it can be sent only after at least 51 of the
    // earlier ones have been credited back.
    constexpr int kStreams = 150;  // more than the client grants at once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = start_server();
        QuicFeedClient client(url_of(*server), "", short_pause());
        ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
        for (int i = 0; i < kStreams; ++i) server->broadcast(update(("S" + std::to_string(i)).c_str()), c.faults);
        server->broadcast(update("LAST"));
        EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("LAST") == 1; }))
            << "the update after the faulty streams never arrived";
        EXPECT_TRUE(credit_settles_at(*server, kInitialStreams));
        EXPECT_TRUE(client.ends().empty()) << client.ends().front().message;
    }
}

// ---- stream order: a higher stream number is a newer message ----

TEST(QuicFeedOrder, StreamsAreTakenInTheirNumberOrder) {
    // The third and fourth rows differ in whether the lower stream has shown itself. With
    // `hold_after` 6, the four length bytes and two of the payload are out, so the newer message
    // still waits after 1.5 s although the gap wait is 300 ms. With `hold_after` 0 nothing has
    // arrived, so the number is given up after 1 s; the old message turns up at 3 s and must no
    // longer be applied.
    const struct {
        const char* name;
        QuicFrameFaults lower;            // the older message, on the lower stream
        std::chrono::milliseconds gap_wait;
        std::chrono::milliseconds hold;   // how long the lower stream is held back
        bool newer_waits;                 // the newer message waits for the older one
    } cases[] = {
        {"lower stream written half a second later", {.hold_after = 0}, 30s, 500ms, true},
        {"lower stream reset after the higher one arrived", {.reset_after = 0, .hold_after = 0}, 30s, 500ms, true},
        {"lower stream that stops inside its frame", {.hold_after = 6}, 300ms, 1500ms, true},
        {"lower stream abandoned: given up after the gap wait", {.hold_after = 0}, 1s, 3s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = start_server();
        QuicFeedSettings settings = short_pause();
        settings.gap_wait = c.gap_wait;
        QuicFeedClient client(url_of(*server), "", settings);
        ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
        // The predicate takes `value` by copy, because it outlives the call that builds it.
        auto last_is = [&](double value) {
            return [value](const state::App& a) {
                auto it = a.symbols.find("ORD");
                return it != a.symbols.end() && it->second.last == value;
            };
        };

        const auto sent = Clock::now();
        // The older message is broadcast first and so gets the lower stream number, even though
        // its bytes may leave after those of the newer one.
        server->broadcast(feed_message("update", {{"ORD", 1.0}}), c.lower);
        server->broadcast(feed_message("update", {{"ORD", 2.0}}));
        if (c.newer_waits) {
            std::this_thread::sleep_for(c.hold);
            // Neither value may be there yet: the older one is held back, and the newer one has to
            // wait its turn.
            EXPECT_FALSE(client.has("ORD")) << "the newer message went ahead of the older one";
        } else {
            EXPECT_TRUE(client.wait_until(last_is(2.0)));
            // The client can start its gap wait only after `sent`, so the measured time should not
            // fall short of it; 50 ms are allowed for timers.
            EXPECT_GE(Clock::now() - sent, c.gap_wait - 50ms) << "given up before the gap wait";
            // Counted from `sent`, not from now: with a 1 s gap wait and a 3 s hold, the old
            // message is let go about two seconds after it was given up.
            std::this_thread::sleep_until(sent + c.hold);
        }
        server->release_held();
        // Once a later stream is through, every earlier one has been dealt with.
        server->broadcast(update("DONE"));
        ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("DONE") == 1; }));
        // The temporary lock lasts until the end of the full expression, so the predicate reads
        // the symbols under it.
        EXPECT_TRUE(last_is(2.0)(*client.app()->lock())) << "an older message was applied last";
        // A number that was given up has been credited already. The late arrival of its stream
        // must not credit it again, which would show here as 101.
        EXPECT_TRUE(credit_settles_at(*server, kInitialStreams));
        EXPECT_TRUE(client.ends().empty()) << client.ends().front().message;
    }
}

TEST(QuicServerBacklog, AClientThatStopsReadingIsDroppedNotQueuedForEver) {
    QuicServerConfig config;
    // That is 1,048,576 bytes. The 200 messages below, each a little over 20,000 bytes, come to
    // about 4 MB, nearly four times the limit.
    config.max_backlog_bytes = 1 << 20;
    auto server = start_server(std::move(config));
    std::atomic<bool> closed{false};
    std::atomic<std::uint64_t> code{0};
    server->on_closed([&](QuicServer::SessionId, const QuicServer::CloseInfo& info) {
        // The code is stored before the flag, so whoever sees `closed` set also reads the final
        // code.
        code = info.code;
        closed = true;
    });
    QuicFeedClient client(url_of(*server), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    {
        // Holding the scanner state's lock stalls the client's feed: it applies nothing, so it
        // releases no stream and grants no new one.
        auto stalled = client.app()->lock();
        const std::string big = update("BIG") + std::string(20'000, ' ');
        for (int i = 0; i < 200 && !closed; ++i) server->broadcast(big);
        // This waits inside the block, with the client still stalled: the server has to drop it on
        // its own, without the client reading again.
        EXPECT_TRUE(eventually([&] { return closed.load(); }, 10s)) << "server kept queueing";
    }
    EXPECT_EQ(code.load(), 0x10u);
    // The dropped client comes back by itself.
    EXPECT_TRUE(eventually([&] { return server->connection_count() == 1; }, 10s));
}

// The attempt has to be ended by the client's own timer, which is set to one second here so that
// the test need not sit through the default.
TEST(QuicFeed, VanishedServerEndsTheAttemptAtTheIdleTimeout) {
    auto server = start_server();
    QuicFeedSettings settings = short_pause();
    settings.idle_timeout = 1s;
    QuicFeedClient client(url_of(*server), "", settings);
    ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }));
    const auto vanished_at = Clock::now();
    server->vanish();
    ASSERT_TRUE(client.wait_for_ends(1, 10s));
    const auto end = client.ends().front();
    EXPECT_TRUE(end.message.starts_with("QUIC uni stream error: idle timeout")) << end.message;
    // An idle timer runs from the last packet, which may have come shortly before `vanished_at`,
    // hence 900 ms and not the full second.
    EXPECT_GE(end.at - vanished_at, 900ms);
    EXPECT_LT(end.at - vanished_at, 5s);
    EXPECT_FALSE(client.connected());
}

// The server's idle time-out is the shorter one here: our keep-alive must come within it, or
// every pause between messages longer than that time-out would cost the connection.
TEST(QuicFeed, KeepAliveComesWithinAShortIdleTimeoutOfTheServer) {
    QuicServerConfig config;
    config.idle_timeout = 1s;
    auto server = start_server(std::move(config));
    QuicFeedClient client(url_of(*server), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    // Quiet spells longer than the server's time-out, but short enough that we still PING.
    for (int i = 0; i < 3; ++i) {
        server->broadcast(update(("P" + std::to_string(i)).c_str()));
        // Each pause is two and a half times the server's time-out, so a single keep-alive sent
        // too late would already lose the connection.
        std::this_thread::sleep_for(2500ms);
    }
    EXPECT_TRUE(client.has("P2"));
    // A client that had been dropped and had come back could have P2 as well; the empty list of
    // ends shows that it is still the first connection.
    EXPECT_TRUE(client.ends().empty()) << client.ends().front().message;
}

// The client's end and the server's joins are both read from the steady clock in one process, so
// they can be subtracted directly. The check in the middle of the pause shows the feed down with
// its rows still in place.
TEST(QuicFeed, ReconnectsFiveSecondsAfterAnEndKeepingTheRows) {
    auto server = start_server();
    std::mutex mutex;
    std::vector<Clock::time_point> joins;
    server->on_joined([&](QuicServer::SessionId) {
        std::lock_guard lock(mutex);
        joins.push_back(Clock::now());
    });
    QuicFeedClient client(url_of(*server), "", {});  // the real pause
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    server->broadcast(update("KEPT"));
    ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("KEPT") == 1; }));
    server->close_connections();
    ASSERT_TRUE(client.wait_for_ends(1));
    const auto ended = client.ends().front().at;
    // Two of the five seconds: late enough to catch a reconnect that came too early, with three
    // seconds to spare before the proper one.
    std::this_thread::sleep_for(2s);
    {
        auto app = client.app()->lock();
        EXPECT_FALSE(app->connected);
        EXPECT_EQ(app->symbols.count("KEPT"), 1u);
    }
    ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }, 10s));
    std::lock_guard lock(mutex);
    // The first entry is the original connection and the second the reconnect; a third would mean
    // an attempt that should not have happened.
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_GE(joins[1] - ended, 5s);
    EXPECT_LT(joins[1] - ended, 5s + test::scaled(1500ms)) << "the pause and one handshake";
}

TEST(QuicFeed, FailedAttemptsRepeatAfterThePause) {
    // Nothing listens on this port: the ICMP answer fails each attempt at once.
    auto server = start_server();
    // The port is noted while the server still has it; stopping the server then leaves a port
    // where nobody listens.
    const std::string url = url_of(*server);
    server->stop();
    QuicFeedSettings settings;
    settings.reconnect_pause = 300ms;
    QuicFeedClient client(url, "", settings);
    ASSERT_TRUE(client.wait_for_ends(3, 10s));
    const auto ends = client.ends();
    for (std::size_t i = 1; i < ends.size(); ++i) {
        // An attempt starts only when the pause after the previous end is over, so two ends can
        // never be closer than the 300 ms.
        EXPECT_GE(ends[i].at - ends[i - 1].at, 300ms);
        EXPECT_EQ(ends[i].message, ends[0].message);
    }
    EXPECT_FALSE(client.connected());
}

// ---- TLS: ALPN, trust and names ----

struct TlsCase {
    const char* name;
    std::string cert, key;
    // The host decides which name or address the certificate is checked against, while the
    // certificate decides what it offers to match.
    std::string host;  // in the URL
    // The default is the protocol the client asks for, as the rows that leave it out and still
    // connect show.
    std::string alpn = "quillmere-scanner";
    std::string end;   // empty: the feed connects
};

TEST(QuicFeedTls, AlpnTrustAndNames) {
    const TestCerts& c = test_certs();
    const TlsCase cases[] = {
        {"IP address in the certificate", c.server_cert, c.server_key, "127.0.0.1"},
        {"DNS name with SNI", c.server_cert, c.server_key, "localhost"},
        {"short IPv4 form, verified as its address", c.server_cert, c.server_key, "127.1"},
        {"DNS-only certificate by name", c.dns_only_cert, c.dns_only_key, "localhost"},
        {"DNS-only certificate by IP", c.dns_only_cert, c.dns_only_key, "127.0.0.1", "quillmere-scanner",
         "certificate verification failed: "},
        {"name mismatch", c.wrong_name_cert, c.wrong_name_key, "localhost", "quillmere-scanner",
         "certificate verification failed: "},
        {"untrusted issuer", c.untrusted_cert, c.untrusted_key, "127.0.0.1", "quillmere-scanner",
         "certificate verification failed: "},
        {"server insists on another protocol", c.server_cert, c.server_key, "127.0.0.1", "other-protocol",
         "connection closed by the server: transport error 0x178"},
    };
    for (const TlsCase& t : cases) {
        SCOPED_TRACE(t.name);
        QuicServerConfig config;
        config.cert_file = t.cert;
        config.key_file = t.key;
        config.alpn = t.alpn;
        // The client starts with the first address the resolver gives for localhost, which may be
        // ::1, so the server has to listen on that same one.
        if (t.host == "localhost") config.address = localhost_address();
        auto server = start_server(config);
        QuicFeedClient client(url_of(*server, t.host), "", short_pause());
        if (t.end.empty()) {
            EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }));
            continue;
        }
        ASSERT_TRUE(client.wait_for_ends(1));
        // The text after the prefix comes from the certificate check and is left open here.
        EXPECT_TRUE(client.ends().front().message.starts_with(t.end)) << client.ends().front().message;
        EXPECT_FALSE(client.connected());
    }
}

// SSL_CERT_FILE and SSL_CERT_DIR as the wss layer reads them. Changes the environment, so no
// thread may run outside each client's life.
TEST(QuicFeedTls, CertificateEnvironmentVariables) {
    const TestCerts& c = test_certs();
    // Copied into a string because the pointer from getenv need not survive the setenv calls
    // below, and the table points into this copy.
    const std::string saved_file = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    const std::string ca_dir = c.dir + "/ca-dir";
    // A plain copy of the CA file; no hash-named link of the kind OpenSSL's directory lookup goes
    // by is added.
    ASSERT_EQ(std::system(("mkdir -p " + ca_dir + " && cp " + c.ca + " " + ca_dir + "/").c_str()), 0);
    const struct {
        const char* name;
        const char* file;  // nullptr: unset
        // Tells set from unset only. When it is set, the variable gets `dir_list`, whose first
        // directory does not exist and must not keep the second from being read.
        const char* dir;
        bool trusted;
    } cases[] = {
        {"neither: system roots only", nullptr, nullptr, false},
        {"SSL_CERT_FILE names the test CA", saved_file.c_str(), nullptr, true},
        {"SSL_CERT_DIR lists a missing and the CA directory", nullptr, "/nonexistent:", true},
        {"SSL_CERT_FILE missing", "/nonexistent/ca.pem", nullptr, false},
    };
    const std::string dir_list = "/nonexistent:" + ca_dir;
    auto server = start_server();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        if (t.file) setenv("SSL_CERT_FILE", t.file, 1); else unsetenv("SSL_CERT_FILE");
        if (t.dir) setenv("SSL_CERT_DIR", dir_list.c_str(), 1); else unsetenv("SSL_CERT_DIR");
        QuicFeedClient client(url_of(*server), "", short_pause());
        if (t.trusted) {
            EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }));
        } else {
            ASSERT_TRUE(client.wait_for_ends(1));
            EXPECT_TRUE(client.ends().front().message.starts_with("certificate verification failed"))
                << client.ends().front().message;
        }
        // The client's thread must have ended before the next round changes the environment, since
        // setenv may not run while another thread reads it.
        client.shut_down();
    }
    // Later tests in the same process need the test CA again, or their handshakes would fail.
    setenv("SSL_CERT_FILE", saved_file.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
}

// ---- addresses ----

TEST(QuicFeed, ReachesIpv6AndLocalhostServers) {
    QuicServerConfig v6;
    v6.address = "::1";
    auto server6 = start_server(v6);
    // The brackets belong to the URL; the server's own configuration takes the bare address.
    QuicFeedClient client6(url_of(*server6, "[::1]"), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server6->connection_count() == 1; }));
    server6->broadcast(update("V6"));
    EXPECT_TRUE(client6.wait_until([](const state::App& a) { return a.symbols.count("V6") == 1; }));

    QuicServerConfig local;
    local.address = localhost_address();
    auto server = start_server(local);
    QuicFeedClient client(url_of(*server, "localhost"), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    server->broadcast(update("LOCAL"));
    EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("LOCAL") == 1; }));
}

// One QuicClient::connect on a run time of its own: the error, or empty once connected.
std::string connect_once(const std::vector<net::ip::udp::endpoint>& endpoints,
                         std::chrono::milliseconds idle_timeout = 30s) {
    net::io_context io;
    // Success is an empty string, so a coroutine that never got to its end has to leave something
    // else behind.
    std::string result = "never ran";
    QuicClientConfig config;
    // The endpoints are given ready made, so no lookup happens. The certificate is still checked
    // against the name localhost, whichever address answers.
    config.server = {endpoints, "localhost", false};
    config.idle_timeout = idle_timeout;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            auto client = co_await QuicClient::connect(config);
            result = client ? "" : client.error().message;
        },
        net::detached);
    // Returns once the coroutine has ended and no work is left, so the locals it captured by
    // reference outlive it.
    io.run();
    return result;
}

// A loopback port where nothing listens: the kernel answers with ICMP port unreachable.
net::ip::udp::endpoint closed_port(const char* address) {
    net::io_context io;
    // Binding to port 0 lets the kernel choose a free port. The probe closes on return, which
    // leaves the port without a listener.
    net::ip::udp::socket probe(io, net::ip::udp::endpoint(net::ip::make_address(address), 0));
    return probe.local_endpoint();
}

TEST(QuicConnect, TriesTheNextAddressOnlyWhenOneIsRefused) {
    auto server = start_server();
    const net::ip::udp::endpoint live(net::ip::make_address("127.0.0.1"), server->port());
    net::io_context io;
    // Bound and never read: datagrams vanish without an answer.
    net::ip::udp::socket silent(io, net::ip::udp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    // Silence is not a refusal. In the last row the live server is next in the list, but the
    // attempt ends with the idle time-out of the first address and must not move on to it.
    const struct {
        const char* name;
        std::vector<net::ip::udp::endpoint> endpoints;
        std::string end;  // prefix; empty: connects to the live server
    } cases[] = {
        {"refused on IPv6, then IPv4", {closed_port("::1"), live}},
        {"refused twice, then live", {closed_port("127.0.0.1"), closed_port("::1"), live}},
        {"all refused", {closed_port("127.0.0.1"), closed_port("::1")}, "UDP "},
        {"silent first address ends the attempt", {silent.local_endpoint(), live}, "idle timeout"},
    };
    // The datagrams a finished case's connection still sends (its close, late
    // acknowledgements) must not be counted against the next case: wait for the count to stand
    // still for a moment first.
    auto settled_count = [&] {
        std::uint64_t count = server->datagrams_received();
        // Two readings 100 ms apart that agree end the wait; after 30 rounds, about three seconds,
        // the last count is used as it is.
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(100ms);
            const std::uint64_t now = server->datagrams_received();
            if (now == count) break;
            count = now;
        }
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = settled_count();
        // The 500 ms idle time-out keeps the silent case short; the refused ones are answered by
        // the kernel and do not wait for it.
        const std::string end = connect_once(c.endpoints, 500ms);
        if (c.end.empty()) {
            EXPECT_EQ(end, "");
        } else {
            EXPECT_TRUE(end.starts_with(c.end)) << end;
            if (end.starts_with("UDP ")) {
                EXPECT_NE(end.find("refused"), std::string::npos) << end;
            }
            // The count taken before the attempt must still hold: one datagram more would mean
            // that the client had gone on to the live server.
            EXPECT_EQ(server->datagrams_received(), before) << "the live server was tried";
        }
    }
}

// ---- the end of the run time ----

// Records how the server saw each connection end.
struct CloseLog {
    // Guards `closes`, which the server's handler fills while the test polls it.
    std::mutex mutex;
    std::vector<QuicServer::CloseInfo> closes;

    void attach(QuicServer& server) {
        server.on_closed([this](QuicServer::SessionId, const QuicServer::CloseInfo& info) {
            std::lock_guard lock(mutex);
            closes.push_back(info);
        });
    }
    // The client closed with application error 0.
    bool closed_politely() {
        std::lock_guard lock(mutex);
        // `by_peer` tells the client's close from the server's own idle time-out, `application`
        // tells it from a transport error, and a size of one rules out a second connection.
        return closes.size() == 1 && closes[0].by_peer && closes[0].application && closes[0].code == 0;
    }
};

TEST(QuicFeed, ShutdownEndsTheTaskAtOnceAndClosesTheConnection) {
    auto server = start_server();
    CloseLog log;
    log.attach(*server);
    QuicFeedClient client(url_of(*server), "", short_pause());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 1; }));
    // Below the 2,000,000-byte limit, so the client is really reading it and not skipping it when
    // the stop comes.
    server->broadcast(padded(update("PARTIAL"), 1'500'000));  // in flight while we stop
    // shut_down returns the time it took. A task that first finished the frame or sat out a pause
    // could not be relied on to stay below a second.
    EXPECT_LT(client.shut_down(), 1s);
    // The server learns of it from our CONNECTION_CLOSE, not from its 30-second idle time-out.
    EXPECT_TRUE(eventually([&] { return log.closed_politely(); }, 5s));
}

TEST(QuicFeed, RejectedAttemptClosesItsConnection) {
    auto server = start_server();
    CloseLog log;
    log.attach(*server);
    // This reply has no quoted ok in it, so the client turns it down.
    server->on_authenticate([](std::string_view) { return std::optional<std::string>("no"); });
    QuicFeedSettings settings;
    // The long pause rules out a second attempt, which would add another close to the log and fail
    // the check for exactly one.
    settings.reconnect_pause = 1h;
    QuicFeedClient client(url_of(*server), "", settings);
    ASSERT_TRUE(client.wait_for_ends(1));
    EXPECT_TRUE(eventually([&] { return log.closed_politely(); }, 5s));
    EXPECT_EQ(server->connection_count(), 0u);
}

}  // namespace
}  // namespace moverdeck::feed::testing
