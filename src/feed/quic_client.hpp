#pragma once
// The QUIC client transport: one connection over ngtcp2 and GnuTLS on an Asio executor. Every
// call must come from one strand: the connection's handlers run on the executor of the
// coroutine that connected.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "moverdeck/feed/quic_feed.hpp"

namespace moverdeck::feed {

class QuicConnection;
struct QuicStreamState;

// The connection's datagram layer: many datagrams per system call each way. The system
// calls are parameters so that tests can make them fail or fall short part-way.
using RecvMmsgCall = int (*)(int fd, mmsghdr* msgs, unsigned int count, int flags, timespec* timeout);
using SendMmsgCall = int (*)(int fd, mmsghdr* msgs, unsigned int count, int flags);

// Receive slots for one recvmmsg call, each large enough for any UDP datagram.
class DatagramBatch {
public:
    static constexpr std::size_t kSlots = 16;
    static constexpr std::size_t kSlotBytes = 65536;

    DatagramBatch();

    struct Read {
        std::size_t count = 0;  // datagrams now in slots 0..count-1, in arrival order
        int error = 0;          // errno of a failed read (never EAGAIN: that is count 0)
    };
    // What the socket holds, up to kSlots datagrams, without blocking. Linux reports an
    // error that follows some datagrams on the next call, so a Read holds either datagrams
    // or an error, never both.
    Read receive(int fd, RecvMmsgCall call = &::recvmmsg);
    std::span<const std::uint8_t> datagram(std::size_t i) const;

private:
    std::unique_ptr<std::uint8_t[]> bytes_;  // not zeroed: pages no datagram touched stay unmapped
    std::vector<iovec> iov_;
    std::vector<mmsghdr> msgs_;
};

struct SendOutcome {
    std::size_t sent = 0;                            // datagrams the socket took
    std::optional<boost::system::error_code> refused;  // ICMP port unreachable: the rest were not tried
    bool full = false;                               // the socket's buffer was full: the rest were dropped
};
// Sends `packets` in order on a connected socket. What the socket cannot take is dropped, as
// QUIC retransmits what mattered: one datagram it refuses alone (too large) is skipped, a full
// buffer drops the rest of the batch; a refusal (ICMP) stops the batch.
SendOutcome send_datagrams(int fd, std::span<const iovec> packets, SendMmsgCall call = &::sendmmsg);

// One stream of a connection. Releasing it (or destroying the handle) tells the server to
// stop sending on it and returns its stream credit.
class QuicStream {
public:
    QuicStream() = default;
    QuicStream(std::shared_ptr<QuicConnection> conn, std::shared_ptr<QuicStreamState> state);
    QuicStream(QuicStream&&) noexcept = default;
    QuicStream& operator=(QuicStream&& other) noexcept;
    QuicStream(const QuicStream&) = delete;
    QuicStream& operator=(const QuicStream&) = delete;
    ~QuicStream();

    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr Deadline kNoDeadline = Deadline::max();

    // Exactly out.size() bytes, or the error that ended the stream or the connection first, or
    // "timed out" once `deadline` has passed.
    boost::asio::awaitable<QuicResult<void>> read_exact(std::span<char> out, Deadline deadline = kNoDeadline);
    // Queues all of `bytes` and waits until flow control let them out (or `deadline` passed).
    boost::asio::awaitable<QuicResult<void>> write_all(std::string_view bytes, Deadline deadline = kNoDeadline);
    void release() noexcept;

private:
    std::shared_ptr<QuicConnection> conn_;
    std::shared_ptr<QuicStreamState> state_;
};

struct QuicClientConfig {
    QuicServerAddress server;
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);
    // How long a server stream that has shown nothing may hold back later ones that arrived.
    std::chrono::nanoseconds gap_wait = std::chrono::seconds(3);
};

// Figures of one connection, for tests and benchmarks.
struct QuicClientStats {
    std::uint64_t datagrams_in = 0;
    std::uint64_t datagrams_out = 0;
    std::uint64_t uni_streams = 0;       // server streams seen
    std::uint64_t uni_gaps_skipped = 0;  // stream numbers given up on (see gap_wait)
};

class QuicClient {
public:
    // Binds the wildcard address of the server's family, connects the socket and completes
    // the handshake; the server must have selected our application protocol. The server's
    // addresses are tried in order while each is refused outright (ICMP port unreachable).
    static boost::asio::awaitable<QuicResult<QuicClient>> connect(QuicClientConfig config);

    QuicClient(QuicClient&&) noexcept = default;
    QuicClient& operator=(QuicClient&&) noexcept = default;
    // Closes the connection with application error 0 and an empty reason when still open.
    ~QuicClient();

    // Waits for the handshake's confirmation and for stream credit, or until `deadline`.
    boost::asio::awaitable<QuicResult<QuicStream>> open_bidi_stream(
        QuicStream::Deadline deadline = QuicStream::kNoDeadline);
    // The next stream the server opened, in stream-number order (see gap_wait); fails once
    // the connection has ended.
    boost::asio::awaitable<QuicResult<QuicStream>> accept_uni_stream();
    QuicClientStats stats() const;

private:
    explicit QuicClient(std::shared_ptr<QuicConnection> conn) : conn_(std::move(conn)) {}
    std::shared_ptr<QuicConnection> conn_;
};

}  // namespace moverdeck::feed
