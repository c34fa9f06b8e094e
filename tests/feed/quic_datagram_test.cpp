// The QUIC client's datagram layer: batched reads and writes on real loopback sockets and
// against system calls that fall short, and the connection over a relay that loses or adds
// datagrams, where only the expiry timer or a sound batch loop gets the data through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "moverdeck/sim/quic_server.hpp"
#include "quic_client.hpp"
#include "quic_frame.hpp"
#include "test_certs.hpp"

namespace moverdeck::feed::testing {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1, closed with the test.
struct Udp {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    Udp() {
        sockaddr_in a = loopback(0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    }
    ~Udp() { ::close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    std::uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void connect_to(std::uint16_t port) const {
        sockaddr_in a = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
};

std::string pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed * 31 + static_cast<int>(i)) & 0xff);
    return s;
}

// Everything queued, read in as many batches as it takes.
std::vector<std::string> drain(DatagramBatch& batch, int fd) {
    std::vector<std::string> got;
    for (;;) {
        const auto read = batch.receive(fd);
        EXPECT_EQ(read.error, 0);
        if (read.count == 0) return got;
        for (std::size_t i = 0; i < read.count; ++i) {
            const auto d = batch.datagram(i);
            got.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
        }
    }
}

TEST(QuicDatagrams, BatchesKeepEveryDatagramWholeAndInOrder) {
    Udp rx, tx;
    tx.connect_to(rx.port());
    // More than two batches' worth, sizes that straddle slots' worth of bytes, an empty one
    // and one of the largest size UDP carries.
    std::vector<std::string> sent;
    for (int i = 0; i < 2 * static_cast<int>(DatagramBatch::kSlots) + 5; ++i) {
        const std::size_t size = i == 3 ? 0 : i == 7 ? 65507 : static_cast<std::size_t>(1 + (i * 997) % 1500);
        sent.push_back(pattern(size, i));
        ASSERT_EQ(::send(tx.fd, sent.back().data(), sent.back().size(), 0), static_cast<ssize_t>(size));
    }
    DatagramBatch batch;
    const auto got = drain(batch, rx.fd);
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "datagram " << i;
}

TEST(QuicDatagrams, EmptySocketIsNoErrorButARefusalIs) {
    Udp client;
    DatagramBatch batch;
    auto read = batch.receive(client.fd);
    EXPECT_EQ(read.count, 0u);
    EXPECT_EQ(read.error, 0);

    // A port nobody listens on: the kernel's ICMP answer comes back on the next read.
    std::uint16_t closed_port = 0;
    {
        Udp gone;
        closed_port = gone.port();
    }
    client.connect_to(closed_port);
    ASSERT_EQ(::send(client.fd, "x", 1, 0), 1);
    for (auto until = Clock::now() + 2s; Clock::now() < until && read.error == 0;) {
        read = batch.receive(client.fd);
        if (read.error == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(read.error, ECONNREFUSED);
    EXPECT_EQ(read.count, 0u);
}

// ---- sendmmsg that falls short ----

// What a scripted sendmmsg put on the wire, by the first byte of each packet.
struct SendScript {
    // Per call: how many of the offered it takes (0 with err: fails the first one with err).
    std::vector<std::pair<int, int>> steps;
    std::size_t call = 0;
    std::string wire;
};
SendScript* script = nullptr;

int scripted_sendmmsg(int, mmsghdr* msgs, unsigned int count, int) {
    const auto [take, err] = script->call < script->steps.size() ? script->steps[script->call]
                                                                 : std::pair<int, int>{1 << 30, 0};
    ++script->call;
    if (take == 0) {
        errno = err;
        return -1;
    }
    const unsigned n = std::min<unsigned>(count, static_cast<unsigned>(take));
    for (unsigned i = 0; i < n; ++i) script->wire += static_cast<const char*>(msgs[i].msg_hdr.msg_iov->iov_base)[0];
    return static_cast<int>(n);
}

TEST(QuicDatagrams, ShortAndFailedSendsLoseNothingButWhatWasRefused) {
    const struct {
        const char* name;
        std::size_t packets;
        std::vector<std::pair<int, int>> steps;
        std::string wire;
        std::size_t sent;
        bool refused;
    } cases[] = {
        {"all at once", 5, {}, "abcde", 5, false},
        {"the kernel takes two, then the rest", 5, {{2, 0}}, "abcde", 5, false},
        {"one at a time", 4, {{1, 0}, {1, 0}, {1, 0}}, "abcd", 4, false},
        {"interrupted, then all", 3, {{0, EINTR}}, "abc", 3, false},
        {"a full buffer drops the rest at once", 5, {{2, 0}, {0, EAGAIN}}, "ab", 2, false},
        {"a datagram the socket cannot take is dropped alone", 5, {{2, 0}, {0, EMSGSIZE}}, "abde", 4, false},
        {"a refusal stops the batch", 5, {{2, 0}, {0, ECONNREFUSED}}, "ab", 2, true},
        {"more packets than one call carries", 100, {}, "", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(c.packets);
        std::vector<iovec> packets(c.packets);
        for (std::size_t i = 0; i < c.packets; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i < 26 ? 'a' + i : '0' + i % 10);
            packets[i] = iovec{&bytes[i], 1};
        }
        SendScript s{c.steps, 0, {}};
        script = &s;
        const SendOutcome out = send_datagrams(-1, packets, &scripted_sendmmsg);
        script = nullptr;
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_EQ(out.refused.has_value(), c.refused);
        // A full buffer is not asked again for every datagram that is left.
        const bool full = !c.steps.empty() && c.steps.back() == std::pair<int, int>{0, EAGAIN};
        EXPECT_EQ(out.full, full);
        if (full) {
            EXPECT_EQ(s.call, c.steps.size());
        }
        if (c.refused) {
            EXPECT_EQ(out.refused->value(), ECONNREFUSED);
        }
        if (!c.wire.empty()) {
            EXPECT_EQ(s.wire, c.wire);
        } else {
            EXPECT_EQ(s.wire, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
    }
}

// ---- the connection over a relay ----

// Passes datagrams between the client and the server on its own thread. It can lose what the
// client sends, and can follow each datagram to the client with one the client cannot use.
class Relay {
public:
    explicit Relay(std::uint16_t server_port) {
        back_.connect_to(server_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return front_.port(); }
    std::atomic<bool> lose_to_server{false};
    std::atomic<bool> junk_to_client{false};
    std::atomic<std::uint64_t> to_client{0};  // datagrams the client was sent, junk included

private:
    void run() {
        std::array<char, 65536> buf{};
        sockaddr_in client{};
        socklen_t client_len = 0;
        while (!stop_) {
            pollfd fds[2] = {{front_.fd, POLLIN, 0}, {back_.fd, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(front_.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n >= 0) {
                    client = from;
                    client_len = len;
                    if (!lose_to_server) (void)::send(back_.fd, buf.data(), static_cast<std::size_t>(n), 0);
                }
            }
            if ((fds[1].revents & POLLIN) && client_len != 0) {
                // Everything the server has sent so far goes out in one burst, so that the
                // client reads it in batches.
                ssize_t n;
                while ((n = ::recv(back_.fd, buf.data(), buf.size(), 0)) >= 0) {
                    to_client_one(buf.data(), static_cast<std::size_t>(n), client, client_len);
                    if (junk_to_client) {
                        // A short-header packet for a connection the client does not have.
                        const std::string junk = "\x40" + pattern(40, static_cast<int>(n));
                        to_client_one(junk.data(), junk.size(), client, client_len);
                    }
                }
            }
        }
    }
    void to_client_one(const char* data, std::size_t len, const sockaddr_in& client, socklen_t client_len) {
        if (::sendto(front_.fd, data, len, 0, reinterpret_cast<const sockaddr*>(&client), client_len) >= 0) {
            ++to_client;
        }
    }
    Udp front_, back_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<sim::QuicServer> start_server() {
    const TestCerts& certs = test_certs();
    sim::QuicServerConfig config;
    config.cert_file = certs.server_cert;
    config.key_file = certs.server_key;
    auto server = sim::QuicServer::start(std::move(config));
    if (!server) throw std::runtime_error(server.error());
    return std::move(*server);
}

QuicClientConfig config_for(std::uint16_t port) {
    auto address = parse_quic_url("quic://127.0.0.1:" + std::to_string(port));
    if (!address) throw std::runtime_error(address.error().message);
    QuicClientConfig config;
    config.server = std::move(*address);
    return config;
}

// Runs `body` as a coroutine on a run time of its own, for at most `limit`.
template <class Body>
void run_client(Body body, std::chrono::seconds limit = 20s) {
    net::io_context io;
    bool done = false;
    net::co_spawn(io, [&]() -> net::awaitable<void> {
        co_await body();
        done = true;
    }, net::detached);
    io.run_for(limit);
    EXPECT_TRUE(done) << "the client did not finish in time";
}

// The control stream's authentication, whose request the relay may lose.
net::awaitable<std::optional<std::string>> authenticate(QuicClient& client, Relay& relay, bool lose_request) {
    auto control = co_await client.open_bidi_stream();
    if (!control) co_return std::nullopt;
    if (lose_request) relay.lose_to_server = true;
    if (!co_await control->write_all(quic_auth_line(""))) co_return std::nullopt;
    if (lose_request) {
        // Sent and lost. Nothing arrives from now on to prompt a write: only the expiry timer
        // (loss recovery) can send the request again.
        net::steady_timer pause(co_await net::this_coro::executor, 300ms);
        co_await pause.async_wait(net::use_awaitable);
        relay.lose_to_server = false;
    }
    auto reply = co_await quic_read_line(*control);
    if (!reply) co_return reply.error().message;
    co_return *reply;
}

TEST(QuicDatagrams, LostRequestIsSentAgainByTheTimerAlone) {
    auto server = start_server();
    Relay relay(server->port());
    std::optional<std::string> reply;
    run_client([&]() -> net::awaitable<void> {
        auto client = co_await QuicClient::connect(config_for(relay.port()));
        if (!client) {
            ADD_FAILURE() << client.error().message;
            co_return;
        }
        reply = co_await authenticate(*client, relay, true);
    });
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(quic_reply_accepted(*reply)) << *reply;
}

TEST(QuicDatagrams, UnusableDatagramsAmidABurstCostNoneOfTheRest) {
    auto server = start_server();
    Relay relay(server->port());
    constexpr int kFrames = 400;
    int frames = 0;
    QuicClientStats stats;
    run_client([&]() -> net::awaitable<void> {
        auto client = co_await QuicClient::connect(config_for(relay.port()));
        if (!client) {
            ADD_FAILURE() << client.error().message;
            co_return;
        }
        const auto reply = co_await authenticate(*client, relay, false);
        if (!reply || !quic_reply_accepted(*reply)) {
            ADD_FAILURE() << reply.value_or("no reply");
            co_return;
        }
        relay.junk_to_client = true;
        for (int i = 0; i < kFrames; ++i) server->broadcast(std::string(200 + i % 50, 'x'));
        std::array<char, 4> header{};
        while (frames < kFrames) {
            auto stream = co_await client->accept_uni_stream();
            if (!stream) break;
            if (!co_await stream->read_exact(header)) continue;
            std::string payload(quic_frame_length(header), '\0');
            if (co_await stream->read_exact(payload)) ++frames;
        }
        // Quiet again: everything the relay passed on has been read.
        net::steady_timer settle(co_await net::this_coro::executor, 200ms);
        co_await settle.async_wait(net::use_awaitable);
        stats = client->stats();
    });
    EXPECT_EQ(frames, kFrames);
    // Every datagram is fed to ngtcp2, the unusable ones included: a batch that stopped at
    // one would show fewer here (retransmissions would hide it from the frame count).
    EXPECT_EQ(stats.datagrams_in, relay.to_client.load());
    EXPECT_GT(stats.datagrams_in, 2u * kFrames / 10) << "junk followed the data";
}

}  // namespace
}  // namespace moverdeck::feed::testing
