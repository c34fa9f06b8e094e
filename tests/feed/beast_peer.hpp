#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace moverdeck::feed::testing {

struct PeerRequest {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
};

// One accepted WebSocket connection of the peer, as a script sees it. A reader runs beside the
// script from the start, so pongs and the client's close are seen while the script writes.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual int index() const = 0;  // 1 for the first connection the peer accepted
    virtual const PeerRequest& request() const = 0;  // the client's opening request
    virtual boost::asio::awaitable<void> send_text(std::string text) = 0;
    virtual boost::asio::awaitable<void> send_binary(std::string bytes) = 0;
    // One text message sent as frames of at most `frame_bytes` each.
    virtual boost::asio::awaitable<void> send_frames(std::string text, std::size_t frame_bytes) = 0;
    // Sends a ping and waits up to five seconds for a pong; true when one carried `payload`.
    virtual boost::asio::awaitable<bool> ping_and_wait(std::string payload) = 0;
    // Closing handshake initiated by the peer; returns when the connection is down.
    virtual boost::asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
    // Drops the TCP connection with a reset (SO_LINGER 0).
    virtual void reset() = 0;
    // Waits until the client ends the connection.
    virtual boost::asio::awaitable<void> hold() = 0;
    // Close code the client sent, 0 when none arrived.
    virtual std::uint16_t client_close_code() const = 0;
};

using PeerScript = std::function<boost::asio::awaitable<void>(PeerConnection&)>;

enum class PeerMode {
    plain,
    tls,             // server certificate for localhost, 127.0.0.1 and ::1
    tls_wrong_name,  // certificate for wrong.example
    tls_dns_only,    // certificate for localhost only
    tls_untrusted,   // certificate from a CA the client does not trust
    tls_1_1_only,    // refuses TLS 1.2 and later
    silent,          // accepts TCP and never answers
    silent_after_tls,  // completes the TLS handshake, then never answers
};

// Our own WebSocket server on a loopback address, on its own thread.
class BeastPeer {
public:
    BeastPeer(PeerMode mode, PeerScript script, std::string address = "127.0.0.1");
    ~BeastPeer();
    BeastPeer(const BeastPeer&) = delete;
    BeastPeer& operator=(const BeastPeer&) = delete;

    std::uint16_t port() const;

    // What the peer has seen so far.
    int tcp_accepts() const;
    int websocket_sessions() const;  // opening handshakes completed
    std::vector<std::string> tls_errors() const;
    std::vector<std::string> server_names() const;  // SNI of each TLS handshake, "" when none
    std::vector<PeerRequest> requests() const;
    std::vector<std::chrono::steady_clock::time_point> accept_times() const;
    std::vector<std::chrono::steady_clock::time_point> session_end_times() const;
    // CPU time the peer's own thread has used, so benchmarks can tell it from the client's.
    std::chrono::nanoseconds thread_cpu_time() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::feed::testing
