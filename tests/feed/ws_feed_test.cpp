// The WebSocket feed task against live peers on loopback: our own Beast server and the
// independent python3-websockets one, plain and over TLS.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

#include "beast_peer.hpp"
#include "feed_client.hpp"
#include "moverdeck/feed/feed_url.hpp"
#include "python_peer.hpp"
#include "test_certs.hpp"
#include "test_messages.hpp"

namespace moverdeck::feed::testing {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;
using boost::system::error_code;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr auto kShortPause = 100ms;  // where the five seconds are not the point

// Certificates and SSL_CERT_FILE before any thread exists.
struct CertsEnvironment : ::testing::Environment {
    void SetUp() override { test_certs(); }
};
[[maybe_unused]] const auto* const certs_ready =
    ::testing::AddGlobalTestEnvironment(new CertsEnvironment);

// g++ 12 cannot build braced row lists inside coroutines, so the messages come from here.
std::string one_row(const char* type, const char* sym, double last) {
    return feed_message(type, {{sym, last}});
}
std::string two_rows(const char* type, const char* a, double a_last, const char* b, double b_last) {
    return feed_message(type, {{a, a_last}, {b, b_last}});
}

// ---- Scenario scripts of our own peer (ws_peer.py implements the same names) ----

net::awaitable<void> updates(PeerConnection& c) {
    co_await c.send_text(two_rows("snapshot", "A", 1, "B", 1));
    co_await c.send_text(two_rows("update", "B", 2, "C", 3));
}

net::awaitable<void> binary(PeerConnection& c) {
    co_await c.send_binary(one_row("update", "BIN", 7));
}

net::awaitable<void> bad_binary(PeerConnection& c) {
    co_await c.send_binary("\xff\xfe{\"type\":\"update\"}");
    co_await c.send_text(one_row("update", "AFTER", 1));
}

net::awaitable<void> ping(PeerConnection& c) {
    std::string payload = one_row("update", "PING", 1);
    const bool answered = co_await c.ping_and_wait(std::move(payload));
    if (answered) co_await c.send_text(one_row("update", "PONG", 1));
}

net::awaitable<void> close(PeerConnection& c) {
    if (c.index() == 1) {
        co_await c.send_text(one_row("snapshot", "KEEP", 1));
        co_await c.close(4000, one_row("update", "CLOSED", 1));
    } else {
        co_await c.send_text(one_row("update", "SECOND", 1));
    }
}

net::awaitable<void> reset(PeerConnection& c) {
    if (c.index() == 1) {
        co_await c.send_text(one_row("snapshot", "KEEP", 1));
        net::steady_timer t(co_await net::this_coro::executor, 50ms);
        co_await t.async_wait(net::as_tuple(net::use_awaitable));
        c.reset();
    } else {
        co_await c.send_text(one_row("update", "SECOND", 1));
    }
}

net::awaitable<void> huge_message(PeerConnection& c) {
    if (c.index() == 1)
        co_await c.send_frames(padded(one_row("update", "HUGE", 1), 70 * MiB), 10 * MiB);
    else
        co_await c.send_text(one_row("update", "SECOND", 1));
}

net::awaitable<void> huge_frame(PeerConnection& c) {
    if (c.index() == 1)
        co_await c.send_frames(padded(one_row("update", "HUGE", 1), 17 * MiB), 17 * MiB);
    else
        co_await c.send_text(one_row("update", "SECOND", 1));
}

net::awaitable<void> limits_ok(PeerConnection& c) {
    co_await c.send_frames(padded(one_row("update", "F16", 1), 16 * MiB), 16 * MiB);
    co_await c.send_frames(padded(one_row("update", "M64", 1), 64 * MiB), 16 * MiB);
}

// Reports the opening request as a row: name = target, sector = "Name: value" lines.
net::awaitable<void> request(PeerConnection& c) {
    std::string headers;
    for (const auto& [name, value] : c.request().headers)
        headers += (headers.empty() ? "" : "\\n") + name + ": " + value;
    co_await c.send_text("{\"type\":\"update\",\"symbols\":[{\"sym\":\"REQ" +
                         std::to_string(c.index()) + "\",\"name\":\"" + c.request().target +
                         "\",\"sector\":\"" + headers +
                         "\",\"last\":1,\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}");
    if (c.index() == 1) co_await c.close(1000, "");
}

const std::map<std::string, PeerScript> kScripts = {
    {"updates", updates},     {"binary", binary},         {"bad_binary", bad_binary},
    {"ping", ping},           {"close", close},           {"reset", reset},
    {"huge_message", huge_message}, {"huge_frame", huge_frame}, {"limits_ok", limits_ok},
    {"request", request},
};

// ---- Peers ----

enum class PeerKind { beast, python };

struct RunningPeer {
    std::unique_ptr<BeastPeer> beast;
    std::unique_ptr<PythonPeer> python;
    std::uint16_t port() const { return beast ? beast->port() : python->port(); }
};

RunningPeer start_peer(PeerKind kind, const std::string& scenario, bool tls) {
    RunningPeer p;
    if (kind == PeerKind::beast)
        p.beast = std::make_unique<BeastPeer>(tls ? PeerMode::tls : PeerMode::plain,
                                              kScripts.at(scenario));
    else
        p.python = std::make_unique<PythonPeer>(scenario, tls);
    return p;
}

// TLS goes through the name, so SNI and host-name verification are on the path.
std::string feed_url(bool tls, std::uint16_t port, const std::string& path = "/feed") {
    return (tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port) + path;
}

bool has_row(const state::App& app, const std::string& sym, double last) {
    auto it = app.symbols.find(sym);
    return it != app.symbols.end() && it->second.last == last;
}

// ---- The scenario table ----

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, double>> rows;  // must all arrive
    std::vector<std::string> absent;                  // must never be applied
    bool reconnects;                                  // the first connection ends, a second follows
    std::optional<error_code> first_end;              // how the first connection ends
};

const Scenario kScenarios[] = {
    {"updates", {{"A", 1}, {"B", 2}, {"C", 3}}, {}, false, {}},
    {"binary", {{"BIN", 7}}, {}, false, {}},
    {"bad_binary", {{"AFTER", 1}}, {}, false, {}},
    {"ping", {{"PING", 1}, {"PONG", 1}}, {}, false, {}},
    {"close", {{"KEEP", 1}, {"CLOSED", 1}, {"SECOND", 1}}, {}, true, error_code(websocket::error::closed)},
    {"reset", {{"KEEP", 1}, {"SECOND", 1}}, {}, true, {}},
    {"huge_message", {{"SECOND", 1}}, {"HUGE"}, true, error_code(websocket::error::message_too_big)},
    {"huge_frame", {{"SECOND", 1}}, {"HUGE"}, true, error_code(websocket::error::message_too_big)},
    {"limits_ok", {{"F16", 1}, {"M64", 1}}, {}, false, {}},
};

using ScenarioParam = std::tuple<std::size_t, PeerKind, bool>;

class FeedScenario : public ::testing::TestWithParam<ScenarioParam> {};

TEST_P(FeedScenario, RowsReachTheAppAndConnectionsEndAsTheyShould) {
    const auto& [index, kind, tls] = GetParam();
    const Scenario& s = kScenarios[index];
    RunningPeer peer = start_peer(kind, s.name, tls);
    FeedClient client(feed_url(tls, peer.port()), kShortPause);

    const bool arrived = client.wait_until([&](const state::App& app) {
        if (!app.connected) return false;
        return std::all_of(s.rows.begin(), s.rows.end(),
                           [&](const auto& r) { return has_row(app, r.first, r.second); });
    });
    auto ends = client.ends();
    ASSERT_TRUE(arrived) << "rows missing; connection ends seen: " << ends.size()
                         << (ends.empty() ? "" : ", first: " + ends[0].end.message);

    auto app = client.app();
    for (const auto& sym : s.absent) EXPECT_FALSE(app->lock()->symbols.contains(sym)) << sym;
    if (s.reconnects) {
        ASSERT_GE(ends.size(), 1u);
        EXPECT_TRUE(ends[0].end.opened);
        if (s.first_end)
            EXPECT_EQ(ends[0].end.error, *s.first_end) << ends[0].end.message;
        else
            EXPECT_NE(ends[0].end.error, error_code(websocket::error::closed));
    } else {
        EXPECT_TRUE(ends.empty()) << "the connection ended: " << ends[0].end.message;
    }
}

std::string scenario_name(const ::testing::TestParamInfo<ScenarioParam>& info) {
    return std::string(kScenarios[std::get<0>(info.param)].name) +
           (std::get<1>(info.param) == PeerKind::beast ? "_beast" : "_python") +
           (std::get<2>(info.param) ? "_wss" : "_ws");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FeedScenario,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kScenarios)),
                       ::testing::Values(PeerKind::beast, PeerKind::python), ::testing::Bool()),
    scenario_name);

// ---- The opening request ----

class OpeningRequest : public ::testing::TestWithParam<std::tuple<PeerKind, bool>> {};

TEST_P(OpeningRequest, CarriesExactlyFiveHeadersAndTheEncodedKey) {
    const auto& [kind, tls] = GetParam();
    RunningPeer peer = start_peer(kind, "request", tls);
    const std::string url = compose_feed_url(feed_url(tls, peer.port(), "/feed?x=1"),
                                             std::string("a&b=c#d e\xC3\xA9"));
    FeedClient client(url, kShortPause);
    ASSERT_TRUE(client.wait_until([](const state::App& app) {
        return app.symbols.contains("REQ1") && app.symbols.contains("REQ2");
    }));

    auto app = client.app();
    std::vector<std::string> keys;
    for (const char* sym : {"REQ1", "REQ2"}) {
        const state::SymbolRow row = app->lock()->symbols.at(sym);
        EXPECT_EQ(row.name.value_or(""), "/feed?x=1&api_key=a%26b%3Dc%23d%20e%C3%A9") << sym;

        std::map<std::string, std::string> headers;  // lower-case name -> value
        std::istringstream lines(row.sector.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            auto colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            EXPECT_TRUE(headers.emplace(name, line.substr(colon + 2)).second) << "repeated " << name;
        }
        const std::string host = (tls ? "localhost:" : "127.0.0.1:") + std::to_string(peer.port());
        const std::map<std::string, std::string> fixed = {
            {"host", host}, {"upgrade", "websocket"}, {"connection", "Upgrade"},
            {"sec-websocket-version", "13"}};
        for (const auto& [name, value] : fixed) EXPECT_EQ(headers[name], value) << sym << " " << name;
        EXPECT_EQ(headers.size(), 5u) << sym << ": " << row.sector.value_or("");

        // 16 random bytes in base64: 22 characters and "==".
        const std::string key = headers["sec-websocket-key"];
        ASSERT_EQ(key.size(), 24u) << key;
        EXPECT_EQ(key.substr(22), "==") << key;
        EXPECT_TRUE(std::all_of(key.begin(), key.begin() + 22, [](unsigned char ch) {
            return std::isalnum(ch) || ch == '+' || ch == '/';
        })) << key;
        keys.push_back(key);
    }
    EXPECT_NE(keys[0], keys[1]) << "the key must be fresh for every attempt";
}

INSTANTIATE_TEST_SUITE_P(Peers, OpeningRequest,
                         ::testing::Combine(::testing::Values(PeerKind::beast, PeerKind::python),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == PeerKind::beast ? "beast" : "python") +
                                    (std::get<1>(info.param) ? "_wss" : "_ws");
                         });

// ---- The real pause ----

TEST(ReconnectPause, IsFiveSecondsAfterACleanCloseAndRowsStay) {
    BeastPeer peer(PeerMode::plain, close);
    FeedClient client(feed_url(false, peer.port()), std::chrono::seconds(5));  // the default
    ASSERT_TRUE(client.wait_for_ends(1));

    // Disconnected and pausing: the rows stay, only `connected` changed.
    {
        auto app = client.app();
        auto held = app->lock();
        EXPECT_FALSE(held->connected);
        EXPECT_TRUE(has_row(*held, "KEEP", 1));
        EXPECT_TRUE(has_row(*held, "CLOSED", 1)) << "the close reason goes to the state";
    }
    ASSERT_TRUE(client.wait_until([](const state::App& app) {
        return app.connected && app.symbols.contains("SECOND");
    }));
    EXPECT_TRUE(client.app()->lock()->symbols.contains("KEEP"));

    const auto accepts = peer.accept_times();
    const auto ended = client.ends().at(0).at;
    ASSERT_EQ(accepts.size(), 2u);
    const auto pause = accepts[1] - ended;
    // The feed counts the pause from the moment the connection ended; the harness hears of the
    // end a little later, by as much as a loaded machine delays a thread.
    EXPECT_GE(pause, 5s - 100ms);
    EXPECT_LT(pause, 5500ms);
}

// ---- Ends behind a peer that holds TCP open ----
// The raw-frame peer sends KEEP, 0.3 s later the fault (or its close frame), and then never
// closes TCP nor answers close_notify. The client must show the end at once and tear the
// connection down itself.

struct HeldOpenEnd {
    const char* scenario;
    error_code error;                 // how the first connection's end is reported
    std::chrono::milliseconds within; // from KEEP to `connected` false: the fault plus margin
};

// The 64 MiB message has to cross loopback (and TLS) first.
const HeldOpenEnd kHeldOpenEnds[] = {
    {"close", websocket::error::closed, 3s},
    {"bad_utf8_text", websocket::error::bad_frame_payload, 3s},
    {"frame_over_16_mib", websocket::error::message_too_big, 3s},
    {"message_over_64_mib", websocket::error::message_too_big, 15s},
    {"masked_frame", websocket::error::bad_masked_frame, 3s},
    {"rsv_bit", websocket::error::bad_reserved_bits, 3s},
    {"orphan_continuation", websocket::error::bad_continuation, 3s},
    {"long_control", websocket::error::bad_control_size, 3s},
    {"bad_close_reason", websocket::error::bad_close_payload, 3s},
};

// Long enough that the disconnected spell cannot fall between two polls of a loaded machine.
constexpr auto kHeldOpenPause = 2s;

bool kept_and_reconnected(const state::App& app) {
    return app.connected && has_row(app, "SECOND", 1) && has_row(app, "KEEP", 1);
}

class HeldOpen : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(HeldOpen, EndShowsAtOnceAndTheClientReconnectsWithRowsKept) {
    const auto& [index, tls] = GetParam();
    const HeldOpenEnd& c = kHeldOpenEnds[index];
    PythonPeer peer(c.scenario, tls, PythonScript::raw_frames);
    FeedClient client(feed_url(tls, peer.port()), kHeldOpenPause);

    ASSERT_TRUE(client.wait_until([](const state::App& app) { return has_row(app, "KEEP", 1); }));
    EXPECT_TRUE(client.wait_until([](const state::App& app) { return !app.connected; }, c.within))
        << "still shown as connected";
    ASSERT_TRUE(client.wait_until(kept_and_reconnected));

    const auto ends = client.ends();
    ASSERT_GE(ends.size(), 1u);
    EXPECT_TRUE(ends[0].end.opened);
    EXPECT_EQ(ends[0].end.error, c.error) << ends[0].end.message;
    auto app = client.app();
    for (const char* refused : {"MASKED", "RSV", "ORPHAN"})
        EXPECT_FALSE(app->lock()->symbols.contains(refused)) << refused;
}

INSTANTIATE_TEST_SUITE_P(Faults, HeldOpen,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kHeldOpenEnds)),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kHeldOpenEnds[std::get<0>(info.param)].scenario) +
                                    (std::get<1>(info.param) ? "_wss" : "_ws");
                         });

// The real pause, counted from the end, although the teardown waits on a peer that never
// closes TCP nor answers close_notify.
TEST(HeldOpenPause, NextAttemptIsFiveSecondsAfterTheEnd) {
    using Clock = std::chrono::steady_clock;
    PythonPeer peer("close", true, PythonScript::raw_frames);
    FeedClient client(feed_url(true, peer.port()), std::chrono::seconds(5));  // the default

    ASSERT_TRUE(client.wait_until([](const state::App& app) { return has_row(app, "KEEP", 1); }));
    ASSERT_TRUE(client.wait_until([](const state::App& app) { return !app.connected; }, 3s));
    const auto ended = Clock::now();
    ASSERT_TRUE(client.wait_until(kept_and_reconnected));
    const auto pause = Clock::now() - ended;
    EXPECT_GE(pause, 4800ms);
    EXPECT_LT(pause, 6500ms);
}

// ---- UTF-8 of text messages, checked by the client itself ----

// The close code the client sent on the first connection, once that connection is down.
std::atomic<int> g_first_close_code{-1};

// A text message whose accented name is split between frames and between the bytes of one
// character, then a text message that is not UTF-8.
net::awaitable<void> accents_then_bad_text(PeerConnection& c) {
    if (c.index() != 1) {
        co_await c.send_text(one_row("update", "SECOND", 1));
        co_return;
    }
    const std::string text = "{\"type\":\"snapshot\",\"symbols\":[{\"sym\":\"KEEP\",\"name\":\"Zürich Société 東京\","
                             "\"last\":1,\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}";
    co_await c.send_frames(text, text.find("ü") + 1);  // the first frame ends inside "ü"
    co_await c.send_text("{\"type\":\"update\",\"symbols\":[{\"sym\":\"BAD\",\"name\":\"\xc3\x28\","
                         "\"last\":1,\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}");
    co_await c.hold();
    g_first_close_code = c.client_close_code();
}

class TextUtf8 : public ::testing::TestWithParam<bool> {};

TEST_P(TextUtf8, SplitCharactersAreReadAndATextThatIsNotUtf8FailsTheConnectionWith1007) {
    const bool tls = GetParam();
    g_first_close_code = -1;
    BeastPeer peer(tls ? PeerMode::tls : PeerMode::plain, accents_then_bad_text);
    FeedClient client(feed_url(tls, peer.port()), kShortPause);

    ASSERT_TRUE(client.wait_until([](const state::App& app) { return app.symbols.contains("SECOND"); }));
    {
        auto app = client.app();
        auto held = app->lock();
        auto keep = held->symbols.find("KEEP");
        ASSERT_NE(keep, held->symbols.end());
        EXPECT_EQ(keep->second.name, "Zürich Société 東京");
        EXPECT_FALSE(held->symbols.contains("BAD"));
    }
    const auto ends = client.ends();
    ASSERT_GE(ends.size(), 1u);
    EXPECT_EQ(ends[0].end.error, websocket::error::bad_frame_payload) << ends[0].end.message;
    for (int i = 0; i < 200 && g_first_close_code == -1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_first_close_code, 1007);
}

INSTANTIATE_TEST_SUITE_P(Transports, TextUtf8, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("wss") : std::string("ws"); });

// ---- a server gone silent behind an open connection ----

// The raw-frame peer sends KEEP and then nothing, or pings while it reads nothing back, never
// closing TCP: the client must end the connection after the idle time-out. Pings alone keep a
// connection open.
class IdleTimeout : public ::testing::TestWithParam<bool> {};

TEST_P(IdleTimeout, SilenceEndsTheConnectionButPingsKeepItOpen) {
    const bool tls = GetParam();
    constexpr auto kIdle = 800ms;
    for (const char* scenario : {"silence", "pings_unread"}) {
        SCOPED_TRACE(scenario);
        PythonPeer peer(scenario, tls, PythonScript::raw_frames);
        FeedClient client(feed_url(tls, peer.port()), kHeldOpenPause, kIdle);
        ASSERT_TRUE(client.wait_until([](const state::App& app) { return has_row(app, "KEEP", 1); }));
        EXPECT_TRUE(client.wait_until([](const state::App& app) { return !app.connected; }, 5s))
            << "still shown as connected";
        ASSERT_TRUE(client.wait_for_ends(1));
        EXPECT_EQ(client.ends()[0].end.error, boost::beast::error::timeout) << client.ends()[0].end.message;
        EXPECT_TRUE(client.wait_until(kept_and_reconnected));
    }
    {
        SCOPED_TRACE("pings");
        PythonPeer peer("pings", tls, PythonScript::raw_frames);
        FeedClient client(feed_url(tls, peer.port()), kHeldOpenPause, kIdle);
        ASSERT_TRUE(client.wait_until([](const state::App& app) { return has_row(app, "KEEP", 1); }));
        std::this_thread::sleep_for(4 * kIdle);
        EXPECT_TRUE(client.app()->lock()->connected);
        EXPECT_TRUE(client.ends().empty()) << client.ends().front().end.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, IdleTimeout, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

// A service that accepts the connection and never completes the opening handshake (nothing
// answers behind a balancer) fails the attempt after the idle time-out, and the client tries
// again, instead of waiting for ever.
struct StalledOpening {
    const char* name;
    PeerMode mode;
    const char* scheme;
};

class OpeningStalls : public ::testing::TestWithParam<StalledOpening> {};

TEST_P(OpeningStalls, FailsTheAttemptAfterTheIdleTimeOutAndIsRetried) {
    const StalledOpening& c = GetParam();
    constexpr auto kIdle = 800ms;
    BeastPeer peer(c.mode, updates);
    FeedClient client(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/feed",
                      50ms, kIdle);
    ASSERT_TRUE(client.wait_for_ends(2, 10s));
    for (const auto& e : client.ends()) {
        EXPECT_FALSE(e.end.opened);
        EXPECT_EQ(e.end.error, boost::beast::error::timeout) << e.end.message;
    }
    const auto first = client.ends()[0].at - peer.accept_times()[0];
    EXPECT_GE(first, kIdle);
    EXPECT_LT(first, kIdle + 2s);
    EXPECT_GE(peer.tcp_accepts(), 2);
    EXPECT_EQ(peer.websocket_sessions(), 0);
    EXPECT_FALSE(client.app()->lock()->connected);
}

INSTANTIATE_TEST_SUITE_P(Peers, OpeningStalls,
                         ::testing::Values(StalledOpening{"no_upgrade_answer", PeerMode::silent, "ws"},
                                           StalledOpening{"no_tls_answer", PeerMode::silent, "wss"},
                                           StalledOpening{"no_upgrade_answer_after_tls",
                                                          PeerMode::silent_after_tls, "wss"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- TLS refusals ----

struct TlsRefusal {
    const char* name;
    PeerMode mode;
    const char* host;
    const char* reason;  // in the attempt's message
};

class TlsRefused : public ::testing::TestWithParam<TlsRefusal> {};

TEST_P(TlsRefused, NeverConnectsAndKeepsTrying) {
    const TlsRefusal& c = GetParam();
    BeastPeer peer(c.mode, updates);
    FeedClient client("wss://" + std::string(c.host) + ":" + std::to_string(peer.port()) + "/feed",
                      50ms);
    ASSERT_TRUE(client.wait_for_ends(3));
    EXPECT_FALSE(client.app()->lock()->connected);
    client.shut_down();

    for (const auto& e : client.ends()) {
        EXPECT_FALSE(e.end.opened);
        EXPECT_NE(e.end.message.find(c.reason), std::string::npos) << e.end.message;
    }
    EXPECT_GE(peer.tcp_accepts(), 3);
    EXPECT_EQ(peer.websocket_sessions(), 0);
    EXPECT_TRUE(client.app()->lock()->symbols.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefused,
    ::testing::Values(
        TlsRefusal{"untrusted", PeerMode::tls_untrusted, "localhost", "unable to get local issuer certificate"},
        TlsRefusal{"wrong_name", PeerMode::tls_wrong_name, "localhost", "hostname mismatch"},
        TlsRefusal{"ip_not_in_certificate", PeerMode::tls_dns_only, "127.0.0.1", "IP address mismatch"},
        TlsRefusal{"short_ip_not_in_certificate", PeerMode::tls_dns_only, "127.1", "IP address mismatch"},
        TlsRefusal{"tls_1_1_only", PeerMode::tls_1_1_only, "localhost", "protocol version"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TLS host forms: SNI for names only, IP addresses checked against the certificate ----

struct HostForm {
    const char* name;
    const char* listen;
    const char* url_host;
    const char* sni;
    const char* host_header;  // without the port
};

class TlsHost : public ::testing::TestWithParam<HostForm> {};

// The certificate names localhost, 127.0.0.1 and ::1 and nothing else, so a host checked under
// any other name than the one the Host header and SNI carry fails the handshake.
TEST_P(TlsHost, VerifiesAndSendsServerNameOnlyForNames) {
    const HostForm& c = GetParam();
    BeastPeer peer(PeerMode::tls, binary, c.listen);
    const std::string port = std::to_string(peer.port());
    FeedClient client("wss://" + std::string(c.url_host) + ":" + port + "/", kShortPause);
    ASSERT_TRUE(client.wait_until([](const state::App& app) { return has_row(app, "BIN", 7); }));
    ASSERT_EQ(peer.server_names().size(), 1u);
    EXPECT_EQ(peer.server_names()[0], c.sni);
    const PeerRequest request = peer.requests().at(0);
    EXPECT_EQ(request.target, "/");
    std::string host_header;
    for (const auto& [name, value] : request.headers) {
        if (name == "Host") host_header = value;
    }
    EXPECT_EQ(host_header, std::string(c.host_header) + ":" + port);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TlsHost,
    ::testing::Values(HostForm{"name", "127.0.0.1", "localhost", "localhost", "localhost"},
                      HostForm{"ipv4", "127.0.0.1", "127.0.0.1", "", "127.0.0.1"},
                      HostForm{"ipv6", "::1", "[::1]", "", "[::1]"},
                      HostForm{"percent_encoded_name", "127.0.0.1", "loc%61lhost", "localhost", "localhost"},
                      HostForm{"short_ipv4", "127.0.0.1", "127.1", "", "127.0.0.1"},
                      HostForm{"hexadecimal_ipv4", "127.0.0.1", "0x7f.0.0.1", "", "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Unusable URLs: every attempt fails at once and is retried ----

TEST(UnusableUrl, FailsEveryAttemptAndIsRetried) {
    BeastPeer peer(PeerMode::plain, updates);
    const std::string port = std::to_string(peer.port());
    const std::pair<std::string, WsUrlError> cases[] = {
        {"http://127.0.0.1:" + port + "/feed", WsUrlError::unsupported_scheme},
        {"ws:///feed", WsUrlError::missing_host},
        {"ws://127.0.0.1:99999/feed", WsUrlError::bad_port},
    };
    for (const auto& [url, error] : cases) {
        FeedClient client(url, 20ms);
        ASSERT_TRUE(client.wait_for_ends(3)) << url;
        client.shut_down();
        for (const auto& e : client.ends()) {
            EXPECT_FALSE(e.end.opened) << url;
            EXPECT_EQ(e.end.error, make_error_code(error)) << url << ": " << e.end.message;
        }
        EXPECT_FALSE(client.app()->lock()->connected) << url;
    }
    EXPECT_EQ(peer.tcp_accepts(), 0);
}

// ---- Shutting the run time down ends the task at once, wherever it waits ----

struct ShutdownCase {
    const char* name;
    PeerMode mode;  // silent: the attempt stalls; plain: nothing listens, so the task pauses
    const char* scheme;
};

class Shutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(Shutdown, EndsAtOnceAndReleasesTheApp) {
    const ShutdownCase& c = GetParam();
    std::optional<BeastPeer> peer;
    std::uint16_t port;
    if (c.mode == PeerMode::silent) {
        peer.emplace(PeerMode::silent, updates);
        port = peer->port();
    } else {
        net::io_context io;  // a port that was free a moment ago: connections are refused
        net::ip::tcp::acceptor probe(io, {net::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    FeedClient client(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/",
                      std::chrono::seconds(5));
    auto app = client.app();

    if (peer) {
        ASSERT_TRUE(client.wait_until([&](const state::App&) { return peer->tcp_accepts() == 1; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(client.ends().empty()) << "the stalled attempt must still be waiting";
    } else {
        ASSERT_TRUE(client.wait_for_ends(1));  // refused; now in the five-second pause
    }
    EXPECT_FALSE(app->lock()->connected);

    const auto took = client.shut_down();
    EXPECT_LT(took, 1s);
    // Left: this test's handle and the client's own; the task's handle went with its frame.
    EXPECT_EQ(app.use_count(), 2);
}

INSTANTIATE_TEST_SUITE_P(Waits, Shutdown,
                         ::testing::Values(ShutdownCase{"pausing", PeerMode::plain, "ws"},
                                           ShutdownCase{"stalled_ws", PeerMode::silent, "ws"},
                                           ShutdownCase{"stalled_wss", PeerMode::silent, "wss"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moverdeck::feed::testing
