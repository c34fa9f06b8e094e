/*
 * Drives the UDP and TCP relays over loopback with real sockets: a client sends to the relay's
 * port and a server socket behind it records what comes through. Datagrams carry a sequence
 * number, so loss, copies and order can be read from what arrived, while the TCP test compares one
 * long text. For outages and rebindings, the relay's own log gives the times against which the
 * test's steady_now() stamps are judged, with margins for scheduling delay.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tcp_relay.hpp"
#include "udp_relay.hpp"

namespace {

using namespace moverdeck::netpath;
using namespace std::chrono_literals;

// One millisecond in nanoseconds, the unit of the relay's times and of steady_now().
constexpr Nanos kMs = 1'000'000;

// A socket of the test, closed at the end.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another socket.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Port 0 asks the kernel for a free port when binding; bound_port then reads back the one chosen.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The service's side: a UDP socket on an ephemeral loopback port.
int udp_server() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return fd;
}

// Connecting a UDP socket fixes its peer: send needs no address, and only datagrams coming from
// the relay's port are delivered to it.
int udp_client_to(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return fd;
}

struct Received {
    std::uint32_t seq;
    std::uint16_t from_port;
};

// Reads datagrams (each a sequence number) until none comes for `quiet`.
std::vector<Received> receive_until_quiet(int fd, std::chrono::milliseconds quiet) {
    std::vector<Received> got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts afresh after each datagram, so `quiet` limits the gap between two
        // arrivals and not the whole time spent here.
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
        std::uint32_t seq = 0;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd, &seq, sizeof seq, 0, reinterpret_cast<sockaddr*>(&from), &len) == sizeof seq)
            got.push_back({seq, ntohs(from.sin_port)});
    }
}

// A function that returns a value cannot use ASSERT, so a failed start is only recorded here and
// callers must check the pointer themselves.
std::unique_ptr<UdpRelay> start_udp(std::uint16_t server_port, const PathFaults& faults) {
    std::string error;
    auto relay = UdpRelay::start("127.0.0.1", server_port, faults, error);
    EXPECT_TRUE(relay) << error;
    return relay;
}

struct UdpCase {
    const char* name;
    PathFaults faults;
    std::size_t copies;        // of each datagram that arrives
    std::size_t fewest, most;  // of the 300 sent, how many distinct arrive
    bool reordered;
};

TEST(UdpRelay, LosesDuplicatesAndReordersAsAsked) {
    // With a loss of 0.3 about 210 of 300 datagrams arrive; the limits of 150 and 270 lie more
    // than seven standard deviations away, so chance does not fail the test. Jitter of up to 30 ms
    // is enough to mix datagrams that are sent almost together.
    const UdpCase cases[] = {
        {"clean", {}, 1, 300, 300, false},
        {"jitter", {.jitter = 30 * kMs}, 1, 300, 300, true},
        {"loss", {.loss = 0.3}, 1, 150, 270, false},
        {"duplication", {.duplicate = 1.0}, 2, 300, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fd server(udp_server());
        auto relay = start_udp(bound_port(server.fd), c.faults);
        ASSERT_TRUE(relay);
        Fd client(udp_client_to(relay->port()));
        // Read while sending: a socket buffer that overflows would lose datagrams of its own.
        auto receiving = std::async(std::launch::async, [&] { return receive_until_quiet(server.fd, 300ms); });
        for (std::uint32_t seq = 0; seq < 300; ++seq) {
            send(client.fd, &seq, sizeof seq, 0);
            if (seq % 20 == 19) std::this_thread::sleep_for(1ms);
        }
        const auto got = receiving.get();

        std::map<std::uint32_t, std::size_t> times;
        for (const auto& r : got) ++times[r.seq];
        EXPECT_GE(times.size(), c.fewest);
        EXPECT_LE(times.size(), c.most);
        for (const auto& [seq, n] : times) EXPECT_EQ(n, c.copies) << "datagram " << seq;
        std::vector<std::uint32_t> order;
        for (const auto& r : got) order.push_back(r.seq);
        // is_sorted accepts equal neighbours, so 0, 0, 1, 1 counts as in order: in the duplication
        // case both copies must come before the next number.
        EXPECT_EQ(!std::is_sorted(order.begin(), order.end()), c.reordered);
    }
}

TEST(UdpRelay, OutageDropsEverythingInItsWindowAndIsLogged) {
    Fd server(udp_server());
    auto relay = start_udp(bound_port(server.fd), {.outage_every_s = 0.4, .outage_s = 0.3});
    ASSERT_TRUE(relay);
    Fd client(udp_client_to(relay->port()));
    std::vector<Nanos> sent_at;
    for (std::uint32_t seq = 0; seq < 200; ++seq) {  // about 1 s
        sent_at.push_back(steady_now());
        send(client.fd, &seq, sizeof seq, 0);
        std::this_thread::sleep_for(5ms);
    }
    const auto got = receive_until_quiet(server.fd, 300ms);
    const auto outages = relay->log().outages();
    ASSERT_GE(outages.size(), 1u);
    // The end is an optional and must be present before it is read below; the sending lasts long
    // enough for the first outage to finish.
    ASSERT_TRUE(outages[0].end);
    const Nanos start = outages[0].start, end = *outages[0].end;
    EXPECT_GE(end - start, 250 * kMs);

    std::set<std::uint32_t> arrived;
    for (const auto& r : got) arrived.insert(r.seq);
    std::size_t inside = 0;
    for (std::uint32_t seq = 0; seq < sent_at.size(); ++seq) {
        const Nanos t = sent_at[seq];
        // Datagrams near the edges are not judged, as the stamp is taken before the send and the
        // relay acts a little later. For an outage from 400 to 700 ms, those sent before 350 must
        // arrive and those sent between 450 and 600 must not.
        if (t < start - 50 * kMs) {
            EXPECT_TRUE(arrived.contains(seq)) << "sent before the outage: " << seq;
        }
        if (t > start + 50 * kMs && t < end - 100 * kMs) {
            ++inside;
            EXPECT_FALSE(arrived.contains(seq)) << "sent during the outage: " << seq;
        }
    }
    // Keeps the loop above from passing without having tested anything; a window of 150 ms holds
    // up to 30 sends at 5 ms apart.
    EXPECT_GT(inside, 10u);
    EXPECT_GT(relay->counts().outage_dropped, 0u);
}

TEST(UdpRelay, RebindingChangesThePortTheServerSeesAndRepliesStillArrive) {
    Fd server(udp_server());
    auto relay = start_udp(bound_port(server.fd), {.rebind_every_s = 0.2});
    ASSERT_TRUE(relay);
    Fd client(udp_client_to(relay->port()));
    std::set<std::uint16_t> ports;
    std::size_t replies_after_last_rebinding = 0;
    for (std::uint32_t seq = 0; seq < 35; ++seq) {  // about 0.7 s: three rebindings
        send(client.fd, &seq, sizeof seq, 0);
        for (const auto& r : receive_until_quiet(server.fd, 15ms)) {
            ports.insert(r.from_port);
            // The reply goes to the port this datagram came from, as a real server would answer,
            // so it tests the relay's newest mapping.
            const sockaddr_in to = loopback(r.from_port);
            sendto(server.fd, &r.seq, sizeof r.seq, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        // Read before waiting for replies, so that a reply is counted only if it was seen after
        // the latest rebinding known at that moment.
        const auto rebinds = relay->log().rebinds();
        for (const auto& reply : receive_until_quiet(client.fd, 5ms)) {
            (void)reply;
            if (!rebinds.empty() && steady_now() > rebinds.back()) ++replies_after_last_rebinding;
        }
    }
    EXPECT_GE(relay->log().rebinds().size(), 2u);
    // The original port and one for each of at least two rebindings make three.
    EXPECT_GE(ports.size(), 3u) << "the server saw the client from each new port";
    EXPECT_GT(replies_after_last_rebinding, 0u);
}

TEST(TcpRelay, BytesArriveWholeAndInOrderThroughPiecesDelayAndAnOutage) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    std::string error;
    auto relay = TcpRelay::start("127.0.0.1", bound_port(listener.fd),
                                 {.delay = 5 * kMs, .outage_every_s = 0.4, .outage_s = 0.3, .piece_min = 1,
                                  .piece_max = 1400},
                                 error);
    ASSERT_TRUE(relay) << error;

    std::string sent;
    // Counting numbers, "0,1,2,", make every stretch of the text different, so a lost, repeated or
    // swapped piece shows in the comparison.
    for (std::size_t i = 0; sent.size() < (1u << 20); ++i) sent += std::to_string(i) + ",";
    // Writes from its own thread because this one must accept and read meanwhile; otherwise full
    // buffers during the outage could block both sides.
    std::thread writer([&] {
        Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in to = loopback(relay->port());
        if (connect(client.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
        for (std::size_t at = 0; at < sent.size(); at += 4096) {  // about 1 s
            const std::size_t n = std::min<std::size_t>(4096, sent.size() - at);
            if (write(client.fd, sent.data() + at, n) != static_cast<ssize_t>(n)) return;
            std::this_thread::sleep_for(4ms);
        }
    });

    Fd conn(accept(listener.fd, nullptr, nullptr));
    std::string got;
    std::vector<Nanos> arrivals;
    char buf[65536];
    // Ends when the writer's Fd closes its socket and the relay passes that close on.
    for (ssize_t n; (n = read(conn.fd, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        arrivals.push_back(steady_now());
    }
    writer.join();

    // Compared as a bool so that a failure prints two sizes instead of a megabyte of text.
    EXPECT_TRUE(got == sent) << "received " << got.size() << " of " << sent.size() << " bytes";
    EXPECT_GE(relay->counts().passed, sent.size() / 1400) << "cut into pieces of at most 1,400 bytes";
    const auto outages = relay->log().outages();
    ASSERT_GE(outages.size(), 1u);
    ASSERT_TRUE(outages[0].end);
    // Arrivals in the first 30 ms are let off, as bytes forwarded just before the outage may be
    // read only then.
    for (const Nanos t : arrivals) {
        EXPECT_FALSE(t > outages[0].start + 30 * kMs && t < *outages[0].end) << "bytes let through an outage";
    }
}

}  // namespace
