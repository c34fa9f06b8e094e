#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>

#include "moverdeck/state/app.hpp"

namespace boost::asio {
class io_context;
}

namespace moverdeck::feed {

// Why a QUIC step failed, as a person would read it.
struct QuicError {
    std::string message;
};

// Lets QuicResult<T>::value() throw, as boost::system expects for custom error types.
[[noreturn]] void throw_exception_from_error(const QuicError& e, const boost::source_location& loc);

template <class T>
using QuicResult = boost::system::result<T, QuicError>;

// Where a QUIC attempt goes, read from a quic://host:port URL.
struct QuicServerAddress {
    // Every address to try, in the resolver's order; one when the URL holds a socket address.
    std::vector<boost::asio::ip::udp::endpoint> endpoints;
    std::string server_name;                  // host text, or the IP in standard form (IPv6 without brackets)
    bool name_is_address = false;             // server_name is an IP: no SNI, IP SANs verified
};

// A socket address after "quic://" is taken as it is; anything else is split at the last ':'
// and the host goes to the system resolver (a blocking call).
[[nodiscard]] QuicResult<QuicServerAddress> parse_quic_url(std::string_view url);

// The receiving side of one QUIC stream (defined by the transport).
class QuicStream;

// One line from the control stream, without its line feed: read a byte at a time, at most
// 4,096 bytes before the line feed, and valid UTF-8. Fails with "read_line failed: timed out"
// when no line feed has come by `deadline`.
boost::asio::awaitable<QuicResult<std::string>> quic_read_line(
    QuicStream& stream,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

struct QuicFeedSettings {
    // Pause after every ended attempt; fixed, no back-off.
    std::chrono::steady_clock::duration reconnect_pause = std::chrono::seconds(5);
    // The connection's idle time-out; only tests shorten it.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
    // Messages are taken in stream-number order; a stream that has shown nothing holds back
    // later ones that arrived for at most this long. Only tests shorten it.
    std::chrono::steady_clock::duration gap_wait = std::chrono::seconds(3);
    // Told why each attempt ended, before the pause, on a worker thread, without the App lock.
    // The program leaves it empty: feed trouble shows only through `connected`.
    std::function<void(const QuicError&)> on_end;
};

// One attempt: resolve, handshake (TLS 1.3, ALPN "quillmere-scanner", certificate and name
// verified), authenticate on the control stream, then apply one message per unidirectional
// stream for as long as the connection lasts. Returns only with the error that ended it. The
// connection is closed with application error 0 when it returns or is destroyed.
boost::asio::awaitable<QuicError> quic_connect_and_consume(std::string quic_url,
                                                           std::string api_key,
                                                           std::shared_ptr<state::SharedApp> app,
                                                           QuicFeedSettings settings = {});

// Holds the QUIC feed for ever: keeps `connected` up to date and starts a new attempt after
// the pause whenever one ends. Ends only when it is cancelled or its io_context is destroyed.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key,
                                                std::shared_ptr<state::SharedApp> app,
                                                QuicFeedSettings settings = {});

// Starts quic_consumer_loop on `io` without keeping a handle. Stopping and destroying `io`
// cancels it. A poisoned App lock escapes from io_context::run() as state::PoisonedLock.
void spawn_quic_feed(boost::asio::io_context& io, std::string quic_url, std::string api_key,
                     std::shared_ptr<state::SharedApp> app, QuicFeedSettings settings = {});

}  // namespace moverdeck::feed
