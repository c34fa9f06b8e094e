// Peers whose transport stays up while their feed does not: both feed tasks against them, with
// the real time-outs and the real pause. The first cases must end the attempt; the last ones
// are quiet feeds that must not be taken for dead. Each case costs its real seconds, so each
// is a test of its own, and CTest runs them side by side.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>

#include "beast_peer.hpp"
#include "feed_client.hpp"
#include "moverdeck/sim/quic_server.hpp"
#include "quic_test_client.hpp"
#include "test_certs.hpp"
#include "test_messages.hpp"

namespace moverdeck::feed::testing {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct CertsEnvironment : ::testing::Environment {
    void SetUp() override { test_certs(); }
};
[[maybe_unused]] const auto* const certs_ready = ::testing::AddGlobalTestEnvironment(new CertsEnvironment);

constexpr auto kIdle = 30s;           // the feeds' idle time-out
constexpr auto kPause = 5s;           // between attempts
constexpr auto kQuietFor = 70s;       // how long a quiet feed must stay connected
constexpr auto kPingEvery = 10s;      // the quiet feeds' pace
// Our own keep-alive goes on for a few seconds after the last feed byte, and on a loaded
// machine the end is seen a little late.
constexpr auto kEndsWithin = 5s;
constexpr auto kLag = 1500ms;         // the harness hears of ends and attempts a little late

const std::string kSnapshot = feed_message("snapshot", {{"SNAP", 1.0}});
const std::string kPingMessage = R"({"type":"ping"})";

enum class Transport { ws, quic };
enum class Peer {
    silent_after_snapshot,   // the snapshot, then nothing while the connection stays up
    auth_never_answered,     // QUIC: the transport's own PINGs, but no reply line
    ping_messages,           // the snapshot, then one "ping" message every 10 s
    transport_pings,         // QUIC: the snapshot, then only the transport's PINGs every 10 s
};

struct Case {
    Transport transport;
    Peer peer;
};

std::string name_of(const Case& c) {
    const char* peer = "";
    switch (c.peer) {
        case Peer::silent_after_snapshot: peer = "SilentAfterSnapshot"; break;
        case Peer::auth_never_answered: peer = "AuthNeverAnswered"; break;
        case Peer::ping_messages: peer = "PingMessagesOnly"; break;
        case Peer::transport_pings: peer = "TransportPingsOnly"; break;
    }
    return std::string(c.transport == Transport::ws ? "ws_" : "quic_") + peer;
}

// What a case needs of a peer and a client, whichever the transport.
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class PeerAndClient {
public:
    virtual ~PeerAndClient() = default;
    // When each attempt reached the peer: the TCP accept, or the authentication line.
    virtual std::vector<Clock::time_point> attempts() const = 0;
    virtual std::vector<Clock::time_point> ends() const = 0;
    virtual std::string first_end() const = 0;
    virtual std::shared_ptr<state::SharedApp> app() const = 0;
    // Sends one feed message on the open connection (for the peers the test paces itself).
    virtual void send(const std::string& message) = 0;
};

net::awaitable<void> sleep_for(Clock::duration d) {
    net::steady_timer t(co_await net::this_coro::executor, d);
    co_await t.async_wait(net::as_tuple(net::use_awaitable));
}

class WsPeerAndClient : public PeerAndClient {
public:
    explicit WsPeerAndClient(Peer peer)
        : peer_(PeerMode::plain,
                [peer](PeerConnection& c) -> net::awaitable<void> {
                    if (c.index() != 1) co_return;  // a later attempt only has to arrive
                    co_await c.send_text(kSnapshot);
                    if (peer != Peer::ping_messages) co_return;
                    for (auto sent = 0s; sent <= kQuietFor; sent += kPingEvery) {
                        co_await sleep_for(kPingEvery);
                        co_await c.send_text(kPingMessage);
                    }
                }),
          client_("ws://127.0.0.1:" + std::to_string(peer_.port()) + "/", kPause) {}

    std::vector<Clock::time_point> attempts() const override { return peer_.accept_times(); }
    std::vector<Clock::time_point> ends() const override {
        std::vector<Clock::time_point> at;
        for (const auto& e : client_.ends()) at.push_back(e.at);
        return at;
    }
    std::string first_end() const override {
        const auto ends = client_.ends();
        if (ends.empty()) return "";
        // Only the idle watch reports a time-out.
        return ends[0].end.error == boost::beast::error::timeout ? "timeout" : ends[0].end.message;
    }
    std::shared_ptr<state::SharedApp> app() const override { return client_.app(); }
    void send(const std::string&) override {}

private:
    BeastPeer peer_;
    FeedClient client_;
};

class QuicPeerAndClient : public PeerAndClient {
public:
    explicit QuicPeerAndClient(Peer peer) {
        sim::QuicServerConfig config;
        config.cert_file = test_certs().server_cert;
        config.key_file = test_certs().server_key;
        if (peer == Peer::auth_never_answered || peer == Peer::transport_pings) config.keep_alive = kPingEvery;
        auto server = sim::QuicServer::start(std::move(config));
        if (!server) throw std::runtime_error(server.error());
        server_ = std::move(*server);
        server_->on_authenticate([this, peer](std::string_view) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            auth_lines_.push_back(Clock::now());
            if (peer == Peer::auth_never_answered) return std::nullopt;
            return R"({"status":"ok"})";
        });
        server_->on_joined([this](sim::QuicServer::SessionId session) {
            std::lock_guard lock(mutex_);
            if (joined_) return;  // a later attempt only has to arrive
            joined_ = true;
            server_->send(session, kSnapshot);
        });
        client_.emplace("quic://127.0.0.1:" + std::to_string(server_->port()), "");
    }
    ~QuicPeerAndClient() override {
        client_.reset();
        server_->stop();
    }

    std::vector<Clock::time_point> attempts() const override {
        std::lock_guard lock(mutex_);
        return auth_lines_;
    }
    std::vector<Clock::time_point> ends() const override {
        std::vector<Clock::time_point> at;
        for (const auto& e : client_->ends()) at.push_back(e.at);
        return at;
    }
    std::string first_end() const override {
        const auto ends = client_->ends();
        return ends.empty() ? "" : ends[0].message;
    }
    std::shared_ptr<state::SharedApp> app() const override { return client_->app(); }
    void send(const std::string& message) override { server_->broadcast(message); }

private:
    std::unique_ptr<sim::QuicServer> server_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> auth_lines_;
    bool joined_ = false;
    std::optional<QuicFeedClient> client_;
};

bool connected(const PeerAndClient& s) { return s.app()->lock()->connected; }
bool has_snapshot(const PeerAndClient& s) { return s.app()->lock()->symbols.count("SNAP") == 1; }

class SilentPeer : public ::testing::TestWithParam<Case> {};

TEST_P(SilentPeer, TheAttemptEndsOnlyWhenTheServiceItselfFallsSilent) {
    const Case c = GetParam();
    std::unique_ptr<PeerAndClient> s;
    if (c.transport == Transport::ws) {
        s = std::make_unique<WsPeerAndClient>(c.peer);
    } else {
        s = std::make_unique<QuicPeerAndClient>(c.peer);
    }

    if (c.peer == Peer::auth_never_answered) {
        ASSERT_TRUE(eventually([&] { return s->attempts().size() == 1; }));
        const auto asked = s->attempts().front();
        EXPECT_FALSE(connected(*s));
        ASSERT_TRUE(eventually([&] { return s->attempts().size() == 2; }, kIdle + kPause + kEndsWithin + 5s))
            << "still waiting for the reply";
        EXPECT_EQ(s->first_end(), "read_line failed: timed out");
        EXPECT_LT(s->attempts()[1] - asked, 40s);
        EXPECT_GE(s->attempts()[1] - asked, kIdle + kPause - kLag);
        return;
    }

    ASSERT_TRUE(eventually([&] { return has_snapshot(*s) && connected(*s); }));
    const auto last_byte = Clock::now();

    if (c.peer == Peer::silent_after_snapshot) {
        ASSERT_TRUE(eventually([&] { return !s->ends().empty(); }, kIdle + kEndsWithin + 5s))
            << "a silent service is still shown as connected";
        const auto ended = s->ends().front();
        EXPECT_GE(ended - last_byte, kIdle - kLag);
        EXPECT_LT(ended - last_byte, kIdle + kEndsWithin) << "ended late";
        if (c.transport == Transport::ws) {
            EXPECT_EQ(s->first_end(), "timeout");
        } else {
            EXPECT_TRUE(s->first_end().starts_with("QUIC uni stream error: idle timeout: nothing received for 30000 ms"))
                << s->first_end();
        }
        EXPECT_FALSE(connected(*s));
        EXPECT_TRUE(has_snapshot(*s)) << "the rows went with the connection";
        ASSERT_TRUE(eventually([&] { return s->attempts().size() == 2; }, kPause + 5s));
        EXPECT_GE(s->attempts()[1] - ended, kPause - kLag);
        EXPECT_LT(s->attempts()[1] - ended, kPause + kLag);
        return;
    }

    // A quiet feed: nothing but pings, of the feed or of the transport, for 70 s.
    for (auto waited = 0s; waited < kQuietFor; waited += kPingEvery) {
        std::this_thread::sleep_for(kPingEvery);
        if (c.peer == Peer::ping_messages) s->send(kPingMessage);
        ASSERT_TRUE(connected(*s)) << "dropped after " << (waited + kPingEvery).count() << " s";
    }
    EXPECT_TRUE(s->ends().empty()) << s->first_end();
    EXPECT_EQ(s->attempts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peers, SilentPeer,
                         ::testing::Values(Case{Transport::ws, Peer::silent_after_snapshot},
                                           Case{Transport::quic, Peer::silent_after_snapshot},
                                           Case{Transport::quic, Peer::auth_never_answered},
                                           Case{Transport::ws, Peer::ping_messages},
                                           Case{Transport::quic, Peer::ping_messages},
                                           Case{Transport::quic, Peer::transport_pings}),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace moverdeck::feed::testing
