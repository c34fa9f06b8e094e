#pragma once
// The QUIC client transport: one connection over ngtcp2 and GnuTLS on an Asio executor. Every
// call must come from one strand: the connection's handlers run on the executor of the
// coroutine that connected.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "moverdeck/feed/quic_feed.hpp"

namespace moverdeck::feed {

class QuicConnection;
struct QuicStreamState;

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

    // Exactly out.size() bytes, or the error that ended the stream or the connection first.
    boost::asio::awaitable<QuicResult<void>> read_exact(std::span<char> out);
    // Queues all of `bytes` and waits until flow control let them out.
    boost::asio::awaitable<QuicResult<void>> write_all(std::string_view bytes);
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

    boost::asio::awaitable<QuicResult<QuicStream>> open_bidi_stream();
    // The next stream the server opened, in stream-number order (see gap_wait); fails once
    // the connection has ended.
    boost::asio::awaitable<QuicResult<QuicStream>> accept_uni_stream();
    QuicClientStats stats() const;

private:
    explicit QuicClient(std::shared_ptr<QuicConnection> conn) : conn_(std::move(conn)) {}
    std::shared_ptr<QuicConnection> conn_;
};

}  // namespace moverdeck::feed
