/*
 * Forwards datagrams between one client and the service on a single thread, through a queue
 * ordered by due time. start() opens the listening socket and connects the upstream one before the
 * thread starts, so run() finds both descriptors ready. Each pass of run() sleeps in poll, updates
 * the outage and rebinding state, drains both sockets into the queue and then sends what has come
 * due. Loss, duplication and delay are drawn on arrival, while an outage drops what arrives as
 * well as what comes due during it.
 */
#include "udp_relay.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <queue>
#include <thread>
#include <vector>


namespace moverdeck::netpath {

namespace {

constexpr Nanos kMs = 1'000'000;
constexpr int kSocketBuffer = 8 << 20;  // the relay must not be where datagrams are lost

struct Datagram {
    Nanos due = 0;
    std::uint64_t order = 0;  // keeps equal due times in arrival order
    bool to_server = false;
    std::vector<std::uint8_t> bytes;
    // With std::greater this puts the earliest due time on top of the priority_queue, which by
    // default would put the largest there.
    bool operator>(const Datagram& o) const { return due != o.due ? due > o.due : order > o.order; }
};

void enlarge_buffers(int fd) {
    // The results are ignored: the kernel may grant less than asked, and the relay then runs with
    // what it got.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

int open_udp(int family, std::string& error) {
    // Non-blocking, because run() reads until recv fails: a blocking socket would hold the thread
    // there once it is empty.
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    enlarge_buffers(fd);
    return fd;
}

}  // namespace

UdpRelay::~UdpRelay() {
    // The thread uses upstream_fd_ and may replace it, so it is stopped before the descriptor is
    // closed.
    stop_thread();
    if (upstream_fd_ >= 0) close(upstream_fd_);
}

bool UdpRelay::connect_upstream(std::string& error) {
    const int fd = open_udp(server_.storage.ss_family, error);
    if (fd < 0) return false;
    if (connect(fd, server_.sa(), server_.len) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    // The old socket goes only once the new one is connected, so a failed rebinding leaves the
    // current path working.
    if (upstream_fd_ >= 0) close(upstream_fd_);
    upstream_fd_ = fd;
    return true;
}

void UdpRelay::run() {
    Dice dice(faults_.seed);
    FaultClock clock(faults_, steady_now());
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> queue;
    std::uint64_t order = 0;
    std::vector<std::uint8_t> buf(65536);

    auto take = [&](bool to_server, std::size_t n, Nanos now, bool silent) {
        if (silent) return count([](RelayCounts& c) { ++c.outage_dropped; });
        if (dice.chance(faults_.loss)) return count([](RelayCounts& c) { ++c.lost; });
        const int copies = dice.chance(faults_.duplicate) ? 2 : 1;
        if (copies == 2) count([](RelayCounts& c) { ++c.duplicated; });
        for (int i = 0; i < copies; ++i) {
            // Each copy draws its own jitter, and that is what reorders. With a delay of 20 ms, a
            // datagram arriving at 0 that draws 9 ms is due at 29, and one arriving at 5 that
            // draws 1 ms is due at 26 and overtakes it.
            const Nanos due = now + faults_.delay + dice.upto(faults_.jitter);
            queue.push(Datagram{due, order++, to_server,
                                std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n))});
        }
    };

    for (;;) {
        Nanos now = steady_now();
        Nanos wake = std::min(clock.next_change(now), now + 50 * kMs);
        if (!queue.empty()) wake = std::min(wake, queue.top().due);
        // Rounded up to whole milliseconds: 1,200,000 ns becomes 2. Rounding down would make the
        // last fraction of a wait a time-out of 0 and spin until the datagram is due. An overdue
        // one gives 0.
        const int timeout = static_cast<int>(std::max<Nanos>(0, (wake - now + kMs - 1) / kMs));
        pollfd fds[3] = {{stop_.read_fd, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {upstream_fd_, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        // Read again after the sleep, so that what came due meanwhile leaves in this pass.
        now = steady_now();
        const bool silent = clock.step_outage(now, log_);
        if (clock.rebind_due(now)) {
            std::string ignored;
            if (connect_upstream(ignored)) {
                log_.rebound(now);
                count([](RelayCounts& c) { ++c.rebinds; });
            }
        }
        for (;;) {
            SocketAddress from;
            // recvfrom overwrites the length with that of the sender's address, so the full
            // capacity is set before each call.
            from.len = sizeof(from.storage);
            const ssize_t n = recvfrom(listen_fd_, buf.data(), buf.size(), 0, from.sa(), &from.len);
            if (n < 0) break;
            client_ = from;  // a reconnecting client comes from a new port
            take(true, static_cast<std::size_t>(n), now, silent);
        }
        for (;;) {
            // Connection refused (the service is gone) surfaces here too: just go on.
            const ssize_t n = recv(upstream_fd_, buf.data(), buf.size(), 0);
            if (n < 0 && errno != ECONNREFUSED) break;
            // A result of 0 is an empty datagram, not the end of a stream, and is forwarded too.
            if (n >= 0) take(false, static_cast<std::size_t>(n), now, silent);
        }
        while (!queue.empty() && queue.top().due <= now) {
            const Datagram& d = queue.top();
            if (silent) {
                count([](RelayCounts& c) { ++c.outage_dropped; });
            } else {
                if (d.to_server) send(upstream_fd_, d.bytes.data(), d.bytes.size(), 0);
                else if (client_) sendto(listen_fd_, d.bytes.data(), d.bytes.size(), 0, client_->sa(), client_->len);
                count([&](RelayCounts& c) {
                    ++c.passed;
                    c.bytes += d.bytes.size();
                });
            }
            // d refers into the queue, so the pop waits until its bytes are sent and counted.
            queue.pop();
        }
    }
}

std::unique_ptr<UdpRelay> UdpRelay::start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                          std::string& error) {
    std::unique_ptr<UdpRelay> relay(new UdpRelay(faults));
    if (!relay->open(host, server_port, SOCK_DGRAM, error)) return nullptr;
    // This socket comes from open(), not open_udp(), so its buffers are enlarged here.
    enlarge_buffers(relay->listen_fd_);
    if (!relay->connect_upstream(error)) return nullptr;
    relay->start_thread();
    return relay;
}

}  // namespace moverdeck::netpath
