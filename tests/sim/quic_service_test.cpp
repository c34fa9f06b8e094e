// The service over QUIC, taken by the client's own QUIC feed task into a scanner state: the
// handshake with the service's certificate, the authentication line and its reply, the feed,
// and the faults.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <thread>

#include "moverdeck/feed/quic_feed.hpp"
#include "sim_process.hpp"
#include "tls_material.hpp"

namespace moverdeck::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SimProcess;

// One certificate for every service of this run, handed in with --cert and --key; trusted
// through SSL_CERT_FILE, set before any thread exists.
struct Certificates : ::testing::Environment {
    void SetUp() override {
        dir.emplace(*TempDir::create("sim-quic-test"));
        files = *generate_tls_material(dir->path());
        setenv("SSL_CERT_FILE", files.ca.c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    // Optional, because the directory is made in SetUp and not when this object is constructed at
    // program start.
    std::optional<TempDir> dir;
    TlsFiles files;
};
// Registered while statics are initialised, so no main of its own is needed; gtest owns the object
// and deletes it, so nothing here may.
Certificates* const certificates =
    static_cast<Certificates*>(::testing::AddGlobalTestEnvironment(new Certificates));

// A copy of the few values the tests look at, so that predicates run without the state's lock.
struct Seen {
    bool connected = false;
    std::size_t symbols = 0;
    std::size_t ah_rows = 0;
};

// The client's QUIC feed task on its own io_context, as the program runs it.
class QuicClient {
public:
    QuicClient(const std::string& url, const std::string& key) : app_(state::make_shared_app(50)) {
        feed::QuicFeedSettings settings;
        // At 300 ms a dropped client is back well within the 5 s the reconnect test allows.
        settings.reconnect_pause = 300ms;
        // The task is spawned before the thread starts: run() on an io_context without work
        // returns at once, and the feed would never run.
        feed::spawn_quic_feed(io_, url, key, app_, settings);
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return even in mid-feed; the join must follow, since destroying a
    // joinable std::thread ends the program, and the thread uses the members that go next.
    ~QuicClient() {
        io_.stop();
        thread_.join();
    }
    Seen seen() {
        // The lock lasts until the return, so the three values belong to the same moment.
        auto app = app_->lock();
        return {app->connected, app->symbols.size(), app->ah_rows.size()};
    }
    bool wait_until(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds deadline = 10s) {
        const auto until = Clock::now() + deadline;
        while (Clock::now() < until) {
            if (pred(seen())) return true;
            std::this_thread::sleep_for(20ms);
        }
        // One last look, for a state reached during the final 20 ms sleep.
        return pred(seen());
    }

private:
    state::SharedAppPtr app_;
    boost::asio::io_context io_;
    std::thread thread_;
};

// ws and wss are switched off, so whatever a client receives came over QUIC.
SimProcess start_sim(std::vector<std::string> extra, int symbols = 400) {
    std::vector<std::string> args{"--symbols", std::to_string(symbols), "--no-ws", "--no-wss", "--quic-port", "0",
                                  "--cert", certificates->files.certificate, "--key", certificates->files.private_key};
    args.insert(args.end(), extra.begin(), extra.end());
    return SimProcess(MOVERDECK_SIM_BINARY, args);
}

TEST(QuicService, FeedFillsTheState) {
    auto sim = start_sim({});
    ASSERT_TRUE(sim.quic_url().starts_with("quic://127.0.0.1:")) << sim.quic_url();
    QuicClient client(sim.quic_url(), "");
    EXPECT_TRUE(client.wait_until([](const Seen& s) { return s.connected && s.symbols == 400; }));
    EXPECT_TRUE(client.wait_until([](const Seen& s) { return s.ah_rows >= 20 && s.ah_rows <= 50; }));
}

// A 12,000-symbol snapshot is larger than one QUIC message may be; it arrives in parts.
TEST(QuicService, FullSizeMarketArrivesWhole) {
    auto sim = start_sim({"--updates-per-sec", "30000"}, 12000);
    QuicClient client(sim.quic_url(), "");
    EXPECT_TRUE(client.wait_until([](const Seen& s) { return s.connected && s.symbols == 12000; }));
}

TEST(QuicService, ApiKey) {
    auto sim = start_sim({"--api-key", "k\"y \\ é"});
    QuicClient good(sim.quic_url(), "k\"y \\ é");
    QuicClient bad(sim.quic_url(), "k");
    EXPECT_TRUE(good.wait_until([](const Seen& s) { return s.connected && s.symbols == 400; }));
    // Takes the full 1.5 s when the key is refused, for the predicate must stay false throughout.
    EXPECT_FALSE(bad.wait_until([](const Seen& s) { return s.connected || s.symbols > 0; }, 1500ms))
        << "a wrong key gets no feed";
}

TEST(QuicService, DroppedConnectionsComeBackWithTheRowsKept) {
    auto sim = start_sim({"--drop-after", "1"});
    QuicClient client(sim.quic_url(), "");
    ASSERT_TRUE(client.wait_until([](const Seen& s) { return s.connected && s.symbols == 400; }));
    // Staggers the two clients by half a second, so that when the first reaches its one-second
    // drop the later one still has about half a second left.
    std::this_thread::sleep_for(500ms);
    QuicClient later(sim.quic_url(), "");
    ASSERT_TRUE(later.wait_until([](const Seen& s) { return s.connected; }));
    ASSERT_TRUE(client.wait_until([](const Seen& s) { return !s.connected; }, 5s)) << "dropped";
    EXPECT_EQ(client.seen().symbols, 400u) << "rows kept";
    EXPECT_TRUE(later.seen().connected) << "each connection is dropped on its own clock";
    EXPECT_TRUE(client.wait_until([](const Seen& s) { return s.connected; }, 5s)) << "back";
}

TEST(QuicService, GarbageIsDroppedAndStallSendsNothing) {
    auto garbage = start_sim({"--garbage-every", "2"});
    auto stalled = start_sim({"--stall-after-handshake"});
    QuicClient a(garbage.quic_url(), "");
    QuicClient b(stalled.quic_url(), "");
    EXPECT_TRUE(a.wait_until([](const Seen& s) { return s.connected && s.symbols == 400 && s.ah_rows > 0; }));
    EXPECT_TRUE(b.wait_until([](const Seen& s) { return s.connected; }));
    // b is connected by now; the wait gives a snapshot time to arrive if the service were to send
    // one.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(b.seen().symbols, 0u);
}

}  // namespace
}  // namespace moverdeck::sim
