// The QUIC feed through a bad path (bench/netpath's relay) to our own ngtcp2 server.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "feed_task_harness.hpp"
#include "moverdeck/sim/quic_server.hpp"
#include "quic_test_client.hpp"
#include "test_certs.hpp"
#include "test_messages.hpp"
#include "udp_relay.hpp"

namespace moverdeck::feed::testing {
namespace {

using namespace std::chrono_literals;
using sim::QuicServer;
using sim::QuicServerConfig;

struct CertsEnvironment : ::testing::Environment {
    void SetUp() override { test_certs(); }
};
[[maybe_unused]] const auto* const certs_ready = ::testing::AddGlobalTestEnvironment(new CertsEnvironment);

std::unique_ptr<QuicServer> start_server() {
    QuicServerConfig config;
    config.cert_file = test_certs().server_cert;
    config.key_file = test_certs().server_key;
    auto server = QuicServer::start(std::move(config));
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

std::string update(const char* sym) { return feed_message("update", {{sym, 1.5}}); }

// A NAT that forgets the client's mapping while the client is only listening: the server goes
// on sending to the old port, where nothing answers. Only the client can tell the server its
// new address, by sending; it must not sit there showing old rows as live until the idle
// time-out ends the connection.
TEST(QuicPath, TheFeedComesBackSoonAfterARebindingWhileTheClientOnlyListens) {
    auto server = start_server();
    std::string error;
    auto relay = netpath::UdpRelay::start("127.0.0.1", server->port(), {.rebind_every_s = 2.0}, error);
    ASSERT_TRUE(relay) << error;
    QuicFeedClient client("quic://127.0.0.1:" + std::to_string(relay->port()), "", {});
    ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.connected; }));
    server->broadcast(update("BEFORE"));
    ASSERT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("BEFORE") == 1; }));
    ASSERT_TRUE(eventually([&] { return !relay->log().rebinds().empty(); }, 5s));

    std::this_thread::sleep_for(200ms);
    server->broadcast(update("AFTER"));
    EXPECT_TRUE(client.wait_until([](const state::App& a) { return a.symbols.count("AFTER") == 1; }, 6s))
        << "the update sent after the rebinding did not arrive";
    EXPECT_TRUE(client.ends().empty()) << "the connection ended: " << client.ends().front().message;
}

}  // namespace
}  // namespace moverdeck::feed::testing
