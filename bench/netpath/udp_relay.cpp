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

#include "socket_util.hpp"

namespace moverdeck::netpath {

namespace {

constexpr Nanos kMs = 1'000'000;
constexpr int kSocketBuffer = 8 << 20;  // the relay must not be where datagrams are lost

struct Datagram {
    Nanos due = 0;
    std::uint64_t order = 0;  // keeps equal due times in arrival order
    bool to_server = false;
    std::vector<std::uint8_t> bytes;
    bool operator>(const Datagram& o) const { return due != o.due ? due > o.due : order > o.order; }
};

int open_udp(int family, std::string& error) {
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    return fd;
}

}  // namespace

struct UdpRelay::Impl {
    PathFaults faults;
    SocketAddress server;
    int listen_fd = -1;    // the client's side
    int upstream_fd = -1;  // the service's side; replaced on a rebinding
    std::optional<SocketAddress> client;
    StopPipe stop;
    PathLog log;
    mutable std::mutex counts_mutex;
    RelayCounts counts;
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            stop.signal();
            thread.join();
        }
        if (listen_fd >= 0) close(listen_fd);
        if (upstream_fd >= 0) close(upstream_fd);
    }

    // A fresh socket towards the service, from a new ephemeral port.
    bool connect_upstream(std::string& error) {
        const int fd = open_udp(server.storage.ss_family, error);
        if (fd < 0) return false;
        if (connect(fd, server.sa(), server.len) != 0) {
            error = std::string("connect: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        if (upstream_fd >= 0) close(upstream_fd);
        upstream_fd = fd;
        return true;
    }

    void run() {
        Dice dice(faults.seed);
        const Nanos start = steady_now();
        FaultClock clock(faults, start);
        std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> queue;
        std::uint64_t order = 0;
        std::vector<std::uint8_t> buf(65536);

        auto take = [&](bool to_server, std::size_t n, Nanos now, bool silent) {
            std::lock_guard lock(counts_mutex);
            if (silent) {
                ++counts.outage_dropped;
                return;
            }
            if (dice.chance(faults.loss)) {
                ++counts.lost;
                return;
            }
            const int copies = dice.chance(faults.duplicate) ? 2 : 1;
            if (copies == 2) ++counts.duplicated;
            for (int i = 0; i < copies; ++i) {
                const Nanos due = now + faults.delay + dice.upto(faults.jitter);
                queue.push(Datagram{due, order++, to_server, std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n))});
            }
        };

        for (;;) {
            Nanos now = steady_now();
            Nanos wake = std::min(clock.next_change(now), now + 50 * kMs);
            if (!queue.empty()) wake = std::min(wake, queue.top().due);
            const int timeout = static_cast<int>(std::max<Nanos>(0, (wake - now + kMs - 1) / kMs));
            pollfd fds[3] = {{stop.read_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}, {upstream_fd, POLLIN, 0}};
            if (poll(fds, 3, timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            now = steady_now();
            const bool silent = clock.step_outage(now, log);
            if (clock.rebind_due(now)) {
                std::string ignored;
                if (connect_upstream(ignored)) {
                    log.rebound(now);
                    std::lock_guard lock(counts_mutex);
                    ++counts.rebinds;
                }
            }
            for (;;) {
                SocketAddress from;
                from.len = sizeof(from.storage);
                const ssize_t n = recvfrom(listen_fd, buf.data(), buf.size(), 0, from.sa(), &from.len);
                if (n < 0) break;
                client = from;  // a reconnecting client comes from a new port
                take(true, static_cast<std::size_t>(n), now, silent);
            }
            for (;;) {
                // Connection refused (the service is gone) surfaces here too: just go on.
                const ssize_t n = recv(upstream_fd, buf.data(), buf.size(), 0);
                if (n < 0 && errno != ECONNREFUSED) break;
                if (n >= 0) take(false, static_cast<std::size_t>(n), now, silent);
            }
            while (!queue.empty() && queue.top().due <= now) {
                const Datagram& d = queue.top();
                if (silent) {
                    std::lock_guard lock(counts_mutex);
                    ++counts.outage_dropped;
                } else if (d.to_server) {
                    send(upstream_fd, d.bytes.data(), d.bytes.size(), 0);
                } else if (client) {
                    sendto(listen_fd, d.bytes.data(), d.bytes.size(), 0, client->sa(), client->len);
                }
                if (!silent) {
                    std::lock_guard lock(counts_mutex);
                    ++counts.passed;
                    counts.bytes += d.bytes.size();
                }
                queue.pop();
            }
        }
    }
};

std::unique_ptr<UdpRelay> UdpRelay::start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                          std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->faults = faults;
    if (!make_address(host, server_port, impl->server)) {
        error = "not a numeric address: " + host;
        return nullptr;
    }
    if (!impl->stop.open(error)) return nullptr;
    impl->listen_fd = open_udp(impl->server.storage.ss_family, error);
    if (impl->listen_fd < 0) return nullptr;
    SocketAddress local;
    make_address(host, 0, local);
    if (bind(impl->listen_fd, local.sa(), local.len) != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        return nullptr;
    }
    if (!impl->connect_upstream(error)) return nullptr;
    impl->thread = std::thread([p = impl.get()] { p->run(); });
    return std::unique_ptr<UdpRelay>(new UdpRelay(std::move(impl)));
}

UdpRelay::UdpRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpRelay::~UdpRelay() = default;
std::uint16_t UdpRelay::port() const { return port_of(impl_->listen_fd); }
const PathLog& UdpRelay::log() const { return impl_->log; }
RelayCounts UdpRelay::counts() const {
    std::lock_guard lock(impl_->counts_mutex);
    return impl_->counts;
}

}  // namespace moverdeck::netpath
