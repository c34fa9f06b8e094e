/*
 * Accepts client connections, opens one to the service for each, and carries the bytes both ways
 * on a single thread, delayed, cut up or held back as the faults ask. Each turn of the loop polls,
 * reads into a queue of timed pieces per direction, and sends the pieces that are due. An outage
 * stops the sending but not the reading, so the held bytes follow in order once it ends. The
 * sockets are opened before the thread starts, and the thread is joined before they are closed.
 */
#include "tcp_relay.hpp"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>


namespace moverdeck::netpath {

namespace {

constexpr Nanos kMs = 1'000'000;
// Past this much held in one direction the relay stops reading it, so the sender feels TCP's
// own back-pressure rather than the relay growing without end.
constexpr std::size_t kHoldLimit = 64u << 20;

struct Piece {
    Nanos due = 0;
    std::string bytes;
    // Bytes the kernel has taken so far; a partial send resumes from here.
    std::size_t sent = 0;
};

// One direction of a connection.
struct Flow {
    int from = -1;
    int to = -1;
    std::deque<Piece> pieces;
    // Full sizes of the queued pieces; a piece counts until its last byte is sent.
    std::size_t held = 0;
    Nanos last_due = 0;
    bool eof = false;       // `from` has no more to give
    bool shut = false;      // and `to` was told so
};

// Owns both sockets. Links live in a std::list and are built in place, since a copy would close
// the same descriptors twice.
struct Link {
    int client = -1;
    int server = -1;
    Flow up;    // client -> server
    Flow down;  // server -> client
    bool broken = false;
    ~Link() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    bool done() const { return broken || (up.shut && down.shut); }
};

}  // namespace

// The work of the relay's thread, over the relay's parts.
struct TcpRelayLoop {
    const PathFaults& faults;
    const SocketAddress& server;
    int listen_fd;
    int stop_fd;
    PathLog& log;
    // Applies a change to the relay's counts under their lock.
    std::function<void(const std::function<void(RelayCounts&)>&)> count;

    void accept_one(std::list<Link>& links) {
        const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return;
        const int s = socket(server.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This socket is still blocking, so connect returns with a final result and not
        // EINPROGRESS; it becomes non-blocking afterwards. If the service refuses, the client's
        // connection is closed as well.
        if (s < 0 || connect(s, server.sa(), server.len) != 0) {
            close(c);
            if (s >= 0) close(s);
            return;
        }
        set_nonblocking(s);
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each piece its own segment
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Link& l = links.emplace_back();
        l.client = c;
        l.server = s;
        l.up.from = c;
        l.up.to = s;
        l.down.from = s;
        l.down.to = c;
        count([](RelayCounts& n) { ++n.connections; });
    }
    void read_into(Flow& f, Link& l, Dice& dice, Nanos now, std::vector<char>& buf) {
        // The limit is tested before each read, so `held` can pass it by up to one buffer, 64 KiB.
        while (!f.eof && f.held < kHoldLimit) {
            const ssize_t n = recv(f.from, buf.data(), buf.size(), 0);
            if (n == 0) {
                f.eof = true;
                break;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) l.broken = true;
                break;
            }
            std::size_t at = 0;
            while (at < static_cast<std::size_t>(n)) {
                const std::size_t left = static_cast<std::size_t>(n) - at;
                // The last piece of a read may be shorter than piece_min: 10 bytes cut by 4 give
                // 4, 4 and 2.
                const std::size_t size =
                    faults.piece_max > 0
                        ? std::min(left, dice.between(std::max<std::size_t>(1, faults.piece_min), faults.piece_max))
                        : left;
                // Bytes keep their order: a piece is never due before the one ahead of it.
                f.last_due = std::max(f.last_due, now + faults.delay + dice.upto(faults.jitter));
                f.pieces.push_back({f.last_due, std::string(buf.data() + at, size), 0});
                f.held += size;
                at += size;
            }
        }
    }

    void deliver(Flow& f, Link& l, Nanos now, bool holding) {
        while (!holding && !f.pieces.empty() && f.pieces.front().due <= now) {
            Piece& p = f.pieces.front();
            const ssize_t n = send(f.to, p.bytes.data() + p.sent, p.bytes.size() - p.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) l.broken = true;
                return;
            }
            p.sent += static_cast<std::size_t>(n);
            // The kernel's buffer is full; the rest waits for POLLOUT.
            if (p.sent < p.bytes.size()) return;
            f.held -= p.bytes.size();
            count([&](RelayCounts& n) {
                ++n.passed;
                n.bytes += p.bytes.size();
            });
            f.pieces.pop_front();
        }
        // The end of stream is passed on only after the last queued piece, and for this direction
        // alone, so the other can go on.
        if (f.eof && f.pieces.empty() && !f.shut) {
            shutdown(f.to, SHUT_WR);
            f.shut = true;
        }
    }

    void run() {
        Dice dice(faults.seed);
        FaultClock clock(faults, steady_now());
        std::list<Link> links;
        std::vector<char> buf(65536);
        std::vector<pollfd> fds;
        for (;;) {
            Nanos now = steady_now();
            const bool holding = clock.in_outage(now);
            // Waits at most 50 ms, less if an outage boundary or a due piece comes sooner.
            Nanos wake = std::min(clock.next_change(now), now + 50 * kMs);
            fds.assign({{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
            for (Link& l : links) {
                for (Flow* f : {&l.up, &l.down}) {
                    // A full or finished flow asks for no input, as poll would otherwise return at
                    // once each time.
                    const short in = !f->eof && f->held < kHoldLimit ? POLLIN : 0;
                    short out = 0;
                    if (!holding && !f->pieces.empty()) {
                        if (f->pieces.front().due <= now) out = POLLOUT;
                        else wake = std::min(wake, f->pieces.front().due);
                    }
                    fds.push_back({f->from, in, 0});
                    fds.push_back({f->to, out, 0});
                }
            }
            // Rounded up: 0.3 ms left becomes 1, where truncation would give 0 and make poll
            // return early.
            const int timeout = static_cast<int>(std::max<Nanos>(0, (wake - now + kMs - 1) / kMs));
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            // The stop byte is never read, so the pipe stays readable.
            if (fds[0].revents) return;
            now = steady_now();
            clock.step_outage(now, log);
            // Taken again after poll, because an outage may have begun or ended during the wait.
            const bool hold = clock.in_outage(now);
            if (fds[1].revents & POLLIN) accept_one(links);
            for (Link& l : links) {
                for (Flow* f : {&l.up, &l.down}) {
                    // Each flow is tried whatever poll reported. The sockets are non-blocking, so
                    // an idle one just gives EAGAIN, and a link accepted this turn or a piece that
                    // came due is handled too.
                    read_into(*f, l, dice, now, buf);
                    deliver(*f, l, now, hold);
                }
            }
            // Removing a link closes both its sockets; a broken one loses whatever it still held.
            links.remove_if([](const Link& l) { return l.done(); });
        }
    }
};

TcpRelay::~TcpRelay() { stop_thread(); }

void TcpRelay::run() {
    TcpRelayLoop{faults_, server_, listen_fd_, stop_.read_fd, log_,
                 [this](const std::function<void(RelayCounts&)>& change) { count(change); }}
        .run();
}

// Returns null with `error` set when the sockets cannot be opened; no thread has been started by
// then.
std::unique_ptr<TcpRelay> TcpRelay::start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                          std::string& error) {
    std::unique_ptr<TcpRelay> relay(new TcpRelay(faults));
    if (!relay->open(host, server_port, SOCK_STREAM, error)) return nullptr;
    relay->start_thread();
    return relay;
}

}  // namespace moverdeck::netpath
