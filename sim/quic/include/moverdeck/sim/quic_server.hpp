#pragma once
// A QUIC server for the scanner feed on ngtcp2 + GnuTLS: ALPN "quillmere-scanner", one
// authentication line on the client's bidirectional stream answered by the owner's callback,
// then one length-prefixed message per server-opened unidirectional stream. The fault switches
// exist for the client's tests; a service leaves them alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace boost::asio {
class io_context;
}

namespace moverdeck::sim {

struct QuicServerConfig {
    std::string address = "127.0.0.1";  // a concrete address: 127.0.0.1 or ::1
    std::uint16_t port = 0;             // 0: any free port (see QuicServer::port)
    std::string cert_file;              // PEM chain
    std::string key_file;               // PEM key
    std::string alpn = "quillmere-scanner";  // the only protocol accepted
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    // A client that leaves more than this unsent (it grants no stream credit: stalled or far
    // too slow) is closed with application error 0x10 rather than queued for without limit;
    // it reconnects and starts again from a snapshot.
    std::size_t max_backlog_bytes = std::size_t{64} << 20;
    // A PING of the transport's own after this long without a packet, as a service keeps a
    // quiet connection up; none when empty.
    std::optional<std::chrono::milliseconds> keep_alive;
};

// How one message goes out. The defaults frame it correctly and finish the stream.
struct QuicFrameFaults {
    std::optional<std::uint32_t> declared_length;  // length prefix other than the payload's size
    std::string trailing;                          // bytes after the frame on the same stream
    bool fin = true;                               // false: the stream is never finished
    std::optional<std::size_t> reset_after;        // reset the stream after this many bytes of it;
                                                   // 0: reset before any byte of it goes out
    // Open the stream (its number is taken) but stop after this many bytes of it until
    // release_held(); 0 writes nothing. Later messages go out meanwhile, so streams arrive
    // out of their order; never released, the stream is abandoned.
    std::optional<std::size_t> hold_after;
};

class QuicServer {
public:
    using SessionId = std::uint64_t;
    // Given the authentication line without its line feed; returns the reply line (a line feed
    // is added) or nothing to leave the client waiting. A connection whose reply holds "ok" in
    // double quotes (the protocol's mark of success) joins the broadcasts.
    using AuthHandler = std::function<std::optional<std::string>(std::string_view line)>;
    using JoinHandler = std::function<void(SessionId)>;
    // How a connection ended.
    struct CloseInfo {
        bool by_peer = false;      // the client sent CONNECTION_CLOSE
        bool application = false;  // ... with an application error (else a transport error)
        std::uint64_t code = 0;
    };
    using CloseHandler = std::function<void(SessionId, const CloseInfo&)>;

    // On a thread of its own.
    static boost::system::result<std::unique_ptr<QuicServer>, std::string> start(QuicServerConfig config);
    // On `io`, which the owner runs; the server's work is serialised on a strand of it.
    static boost::system::result<std::unique_ptr<QuicServer>, std::string> start(QuicServerConfig config,
                                                                                 boost::asio::io_context& io);
    ~QuicServer();  // stop()
    QuicServer(const QuicServer&) = delete;
    QuicServer& operator=(const QuicServer&) = delete;

    std::uint16_t port() const;

    // Default: every line is answered {"status":"ok"}.
    void on_authenticate(AuthHandler handler);
    // Called on the server's thread once a connection has joined.
    void on_joined(JoinHandler handler);
    // Called on the server's thread when any connection ends, joined or not (not at stop()).
    void on_closed(CloseHandler handler);

    // One message, on a new stream, to every joined connection / to one of them. Thread-safe.
    void broadcast(std::string message, QuicFrameFaults faults = {});
    void send(SessionId session, std::string message, QuicFrameFaults faults = {});

    // The 4-byte big-endian length and the message: what a stream normally carries.
    static std::string frame(std::string_view message);

    // ---- fault switches (thread-safe) ----
    // Replies end the control stream where the line feed should be.
    void end_control_before_line_feed(bool on);
    // Closes every connection with this application error, once the messages sent before have
    // left (at most a second later: a client that grants no credit is closed then).
    void close_connections(std::uint64_t app_error = 0, std::string reason = {});
    // Closes one connection with this application error at once, as a service drops a client:
    // what the congestion controller has not let out yet is lost.
    void drop(SessionId session, std::uint64_t app_error = 0, std::string reason = {});
    // Stops answering: every datagram is dropped and nothing more is sent.
    void vanish();
    // Writes the rest of every held stream (see QuicFrameFaults::hold_after), in stream order.
    void release_held();

    // Joined connections still open.
    std::size_t connection_count() const;
    // Datagrams that reached the server since it started, including dropped ones.
    std::uint64_t datagrams_received() const;
    // Per open connection: how many more unidirectional streams its client lets us open now.
    // Waits for the server's strand: never call it from there.
    std::map<SessionId, std::uint64_t> uni_stream_credit() const;

    // Closes every connection (application error 0, "server shutdown") and the socket. Idempotent.
    void stop();

    class Impl;

private:
    explicit QuicServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace moverdeck::sim
