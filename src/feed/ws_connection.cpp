// All Beast, Asio networking and OpenSSL code of the WebSocket feed lives in this file, so
// only one translation unit pays for those headers.
#include "ws_connection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "moverdeck/feed/feed_url.hpp"
#include "moverdeck/state/messages.hpp"
#include "moverdeck/feed/freed_memory.hpp"
#include "text_frame_relabeler.hpp"
#include "utf8.hpp"

namespace moverdeck::feed {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;
// A buffer grown by one large message (a busy market's snapshot) is given back instead of
// being kept for the connection's life, and the C library is asked to return the memory:
// freed in the middle of the heap, glibc would keep it resident.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
constexpr const char* kTls12Ciphers =
    "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// However the server behaves, a connection that has ended is released within this time: RFC
// 6455 section 7.1.1 lets the client close TCP itself when the server does not, and a TLS peer
// that never answers close_notify must not hold the task either.
constexpr auto kTeardownLimit = std::chrono::seconds(1);

// Per-connection state of the transport's teardown. Beast tears a connection down itself (after
// a close frame, or when it fails the connection), and only completes the read afterwards; the
// teardown below is where the end is first known, so the end is told there, before waiting on
// the peer, and the wait is bounded by a timer that closes the socket.
class TeardownControl {
public:
    explicit TeardownControl(const net::any_io_executor& executor) : deadline_(executor) {}

    // Told once, when the connection has ended (before its teardown, or when a read fails).
    std::function<void()> on_end;
    void tell_end() {
        if (!on_end) return;
        std::function<void()> told = std::move(on_end);
        on_end = nullptr;
        told();
    }

    // The timer's handler runs on the connection's strand; the token tells it whether the
    // stream still exists when an expiry was already queued as the teardown finished.
    void arm(tcp::socket& socket) {
        deadline_.expires_after(kTeardownLimit);
        deadline_.async_wait([&socket, alive = std::weak_ptr<char>(alive_)](error_code ec) {
            if (ec || alive.expired()) return;
            error_code ignored;
            socket.close(ignored);
        });
    }
    void disarm() { deadline_.cancel(); }

private:
    net::steady_timer deadline_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// Ends an open connection on which nothing has arrived for the idle time-out, not even a ping,
// by closing its socket: the pending read then fails. Beast's own idle time-out cannot serve:
// without keep-alive pings of the client's own, it counts from the start of a read, and pings
// from the server are answered inside one read. Arrivals only note the time; the timer looks at
// it when it expires. Runs on the connection's strand.
class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;
    IdleWatch(const net::any_io_executor& executor, Clock::duration limit) : timer_(executor), limit_(limit) {}

    void start(tcp::socket& socket) {
        last_ = Clock::now();
        wait(socket);
    }
    void arrived() { last_ = Clock::now(); }
    bool expired() const { return expired_; }
    void stop() { timer_.cancel(); }

private:
    void wait(tcp::socket& socket) {
        timer_.expires_at(last_ + limit_);
        timer_.async_wait([this, &socket, alive = std::weak_ptr<char>(alive_)](error_code ec) {
            if (ec || alive.expired()) return;
            if (Clock::now() < last_ + limit_) {
                wait(socket);
                return;
            }
            expired_ = true;
            error_code ignored;
            socket.close(ignored);
        });
    }

    net::steady_timer timer_;
    Clock::duration limit_;
    Clock::time_point last_{};
    bool expired_ = false;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

template <class Buffers>
void show_received(TextFrameRelabeler& relabeler, const Buffers& buffers, std::size_t size) {
    for (auto it = net::buffer_sequence_begin(buffers); size > 0 && it != net::buffer_sequence_end(buffers); ++it) {
        const net::mutable_buffer part = *it;
        const std::size_t used = std::min(size, part.size());
        relabeler.received(static_cast<unsigned char*>(part.data()), used);
        size -= used;
    }
}

// A read of the underlying stream whose bytes the relabeler sees before the WebSocket layer.
template <class Base, class Buffers>
struct RelabelingReadOp {
    Base& base;
    TextFrameRelabeler& relabeler;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t size = 0) {
        if (!started) {
            started = true;
            base.async_read_some(buffers, std::move(self));
            return;
        }
        show_received(relabeler, buffers, size);
        self.complete(ec, size);
    }
};

template <class Base, class Buffers, class Token>
auto async_read_relabeled(Base& base, TextFrameRelabeler& relabeler, const Buffers& buffers, Token&& token) {
    return net::async_compose<Token, void(error_code, std::size_t)>(
        RelabelingReadOp<Base, Buffers>{base, relabeler, buffers}, token, base);
}

// Both transports get their own types so that the WebSocket layer finds the teardowns below
// instead of Beast's, and reads through the relabeler (see text_frame_relabeler.hpp).
struct TcpStream : tcp::socket {
    explicit TcpStream(const executor_type& executor) : tcp::socket(executor), control(executor) {}
    tcp::socket& socket() { return *this; }
    TeardownControl control;
    TextFrameRelabeler relabeler;

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return async_read_relabeled(static_cast<tcp::socket&>(*this), relabeler, buffers,
                                    std::forward<Token>(token));
    }
};

// Beast's TLS teardown would also report a failed TLS shutdown in place of the real reason a
// connection was failed (message too big, invalid UTF-8, protocol error).
struct TlsStream : ssl::stream<tcp::socket> {
    TlsStream(const executor_type& executor, ssl::context& ctx)
        : ssl::stream<tcp::socket>(executor, ctx), control(executor) {}
    tcp::socket& socket() { return next_layer(); }
    TeardownControl control;
    TextFrameRelabeler relabeler;

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return async_read_relabeled(static_cast<ssl::stream<tcp::socket>&>(*this), relabeler, buffers,
                                    std::forward<Token>(token));
    }
};

// Best effort: close_notify, then the TCP teardown (which drains until the peer closes).
struct TlsShutdownOp {
    TlsStream& stream;
    beast::role_type role;
    int step = 0;

    template <class Self>
    void operator()(Self& self, error_code = {}) {
        switch (step) {
            case 0:
                step = 1;
                stream.async_shutdown(std::move(self));
                return;
            case 1:
                step = 2;
                websocket::async_teardown(role, stream.next_layer(), std::move(self));
                return;
            default:
                self.complete(error_code{});
        }
    }
};

template <class Handler>
void start_teardown(beast::role_type role, TcpStream& stream, Handler&& handler) {
    websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

template <class Handler>
void start_teardown(beast::role_type role, TlsStream& stream, Handler&& handler) {
    net::async_compose<Handler, void(error_code)>(TlsShutdownOp{stream, role}, handler, stream);
}

// Tells the end, then tears down within kTeardownLimit. Whatever the teardown meets is dropped,
// so that the reason the connection ended is what the read reports.
template <class Stream>
struct BoundedTeardownOp {
    Stream& stream;
    beast::role_type role;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code = {}) {
        if (!started) {
            started = true;
            stream.control.tell_end();
            stream.control.arm(stream.socket());
            start_teardown(role, stream, std::move(self));
            return;
        }
        stream.control.disarm();
        self.complete(error_code{});
    }
};

template <class TeardownHandler>
void async_teardown(beast::role_type role, TcpStream& stream, TeardownHandler&& handler) {
    net::async_compose<TeardownHandler, void(error_code)>(BoundedTeardownOp<TcpStream>{stream, role},
                                                          handler, stream);
}

template <class TeardownHandler>
void async_teardown(beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
    net::async_compose<TeardownHandler, void(error_code)>(BoundedTeardownOp<TlsStream>{stream, role},
                                                          handler, stream);
}

WsAttemptEnd failed(error_code ec, std::string message = {}) {
    if (message.empty()) message = ec.message();
    return WsAttemptEnd{false, ec, std::move(message)};
}

error_code last_ssl_error() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return make_error_code(net::error::invalid_argument);
    return {static_cast<int>(code), net::error::get_ssl_category()};
}

// When SSL_CERT_FILE is unset and OpenSSL's built-in bundle path does not exist (a system
// that keeps its roots elsewhere), the usual bundle locations are tried.
void load_system_bundle(ssl::context& ctx) {
    if (std::getenv(X509_get_default_cert_file_env()) != nullptr) return;
    std::error_code fs_ec;
    if (std::filesystem::exists(X509_get_default_cert_file(), fs_ec)) return;
    static constexpr std::array<const char*, 5> kBundles = {
        "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"};
    for (const char* path : kBundles) {
        if (std::filesystem::exists(path, fs_ec)) {
            error_code ignored;
            ctx.load_verify_file(path, ignored);
            return;
        }
    }
}

std::optional<ssl::context> make_tls_context(error_code& ec) {
    std::optional<ssl::context> ctx;
    try {
        ctx.emplace(ssl::context::tls_client);
    } catch (const boost::system::system_error& e) {
        ec = e.code();
        return std::nullopt;
    }
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, 0) != 1 ||
        SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
        ec = last_ssl_error();
        return std::nullopt;
    }
    ctx->set_default_verify_paths(ec);
    if (ec) return std::nullopt;
    load_system_bundle(*ctx);
    ctx->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return std::nullopt;
    return ctx;
}

// SNI for names only (RFC 6066 forbids IP literals there); the certificate must match the
// name, or one of its IP addresses when the host is an address.
error_code configure_peer_checks(TlsStream& stream, const WsEndpoint& ep) {
    SSL* ssl = stream.native_handle();
    if (ep.host_is_address) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ep.host.c_str()) != 1)
            return last_ssl_error();
    } else {
        if (SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1) return last_ssl_error();
        if (SSL_set1_host(ssl, ep.host.c_str()) != 1) return last_ssl_error();
    }
    return {};
}

template <class Stream>
void configure_websocket(websocket::stream<Stream>& ws) {
    websocket::permessage_deflate no_compression;
    no_compression.client_enable = false;
    ws.set_option(no_compression);
    // Exactly Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version go out.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::connection, "Upgrade");
        req.erase(beast::http::field::user_agent);
    }));
}

// Fails the connection on a text message that is not UTF-8 as Beast fails it on a bad frame:
// the end is told at once, a close frame says why (1007), and the close, however the server
// answers it, takes at most kTeardownLimit before the socket is closed under it.
template <class Stream>
net::awaitable<void> fail_for_invalid_text(websocket::stream<Stream>& ws) {
    TeardownControl& control = ws.next_layer().control;
    control.tell_end();
    control.arm(ws.next_layer().socket());
    co_await ws.async_close(websocket::close_code::bad_payload, net::as_tuple(net::use_awaitable));
    control.disarm();
}

// Reads until the connection ends. Beast limits whole messages only, so the frame limit comes
// from re-arming the message limit before every read: one read parses at most one data-frame
// header, and Beast checks `bytes already delivered + frame length` against the limit there.
template <class Stream>
net::awaitable<WsAttemptEnd> read_messages(websocket::stream<Stream>& ws, IdleWatch& idle,
                                           state::SharedApp& app, const std::function<void()>& on_end) {
    std::vector<std::string> control_texts;  // ping, pong and close payloads met during one read
    ws.control_callback([&control_texts, &idle](websocket::frame_type, beast::string_view payload) {
        idle.arrived();
        std::string_view text(payload.data(), payload.size());
        if (is_valid_utf8(text)) control_texts.emplace_back(text);
    });
    auto apply_control_texts = [&] {
        for (const std::string& text : control_texts) state::apply_ws_message(app, text);
        control_texts.clear();
    };
    // A close reason is applied before the end is told, as it arrived before the end.
    ws.next_layer().control.on_end = [&] {
        apply_control_texts();
        on_end();
    };

    beast::flat_buffer buffer;
    std::size_t delivered = 0;  // payload bytes of the current message read so far
    PeriodicMemoryReturn memory;
    error_code ec;
    bool invalid_text = false;
    while (!ec) {
        ws.read_message_max(std::min(kMaxMessageBytes, delivered + kMaxFrameBytes));
        std::size_t n = 0;
        std::tie(ec, n) = co_await ws.async_read_some(buffer, 0, net::as_tuple(net::use_awaitable));
        idle.arrived();
        delivered += n;
        apply_control_texts();

        if (!ec && ws.is_message_done()) {
            // Room after the text lets the reader work on it in place, without a copy.
            buffer.prepare(state::kTextPadding);
            std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
            const bool was_text = ws.next_layer().relabeler.take_message_was_text();
            if (is_valid_utf8(text)) {
                state::apply_ws_message(app, state::PaddedText{text});
            } else if (was_text) {
                invalid_text = true;
                break;
            }
            buffer.clear();
            if (buffer.capacity() > kKeptBufferBytes) {
                buffer.shrink_to_fit();
                return_freed_memory();
            }
            memory.after_message();
            delivered = 0;
        }
    }
    if (invalid_text) {
        co_await fail_for_invalid_text(ws);
        ec = websocket::error::bad_frame_payload;
    }
    // Ends that Beast does not tear down itself (a reset, the peer's TCP or TLS close).
    ws.next_layer().control.tell_end();
    ws.control_callback();
    idle.stop();
    if (idle.expired() && !invalid_text) ec = beast::error::timeout;
    co_return WsAttemptEnd{true, ec, ec.message()};
}

// `idle` has counted since the TCP connection was made: a service that accepts it and then
// never answers the opening handshake (a balancer whose back end is gone) would otherwise hold
// the attempt for ever, as an idle connection never times out in the kernel.
template <class Stream>
net::awaitable<WsAttemptEnd> open_and_read(websocket::stream<Stream>& ws, const WsEndpoint& ep,
                                           IdleWatch& idle, state::SharedApp& app,
                                           const std::function<void()>& on_open,
                                           const std::function<void()>& on_end) {
    configure_websocket(ws);
    auto [ec] = co_await ws.async_handshake(ep.host_header, ep.target,
                                            net::as_tuple(net::use_awaitable));
    if (ec) {
        idle.stop();
        co_return failed(idle.expired() ? error_code(beast::error::timeout) : ec);
    }
    idle.start(ws.next_layer().socket());
    on_open();
    co_return co_await read_messages(ws, idle, app, on_end);
}

}  // namespace

net::awaitable<WsAttemptEnd> run_ws_connection(const std::string& feed_url,
                                               std::chrono::steady_clock::duration idle_timeout,
                                               state::SharedApp& app,
                                               const std::function<void()>& on_open,
                                               const std::function<void()>& on_end) {
    auto endpoint = parse_ws_url(feed_url);
    if (!endpoint) co_return failed(endpoint.error());
    const WsEndpoint& ep = *endpoint;

    auto executor = co_await net::this_coro::executor;
    // Asio runs getaddrinfo on its own resolver thread, never on the run time's workers.
    tcp::resolver resolver(executor);
    auto [resolve_ec, addresses] = co_await resolver.async_resolve(
        ep.host, std::to_string(ep.port), net::as_tuple(net::use_awaitable));
    if (resolve_ec) co_return failed(resolve_ec);
    if (addresses.empty()) co_return failed(make_error_code(net::error::host_not_found));

    if (!ep.tls) {
        websocket::stream<TcpStream> ws(executor);
        auto [connect_ec, peer] = co_await net::async_connect(ws.next_layer().socket(), addresses,
                                                              net::as_tuple(net::use_awaitable));
        if (connect_ec) co_return failed(connect_ec);
        IdleWatch idle(executor, idle_timeout);
        idle.start(ws.next_layer().socket());
        co_return co_await open_and_read(ws, ep, idle, app, on_open, on_end);
    }

    error_code ec;
    std::optional<ssl::context> ctx = make_tls_context(ec);
    if (!ctx) co_return failed(ec);
    websocket::stream<TlsStream> ws(executor, *ctx);
    ec = configure_peer_checks(ws.next_layer(), ep);
    if (ec) co_return failed(ec);

    auto [connect_ec, peer] = co_await net::async_connect(ws.next_layer().next_layer(), addresses,
                                                          net::as_tuple(net::use_awaitable));
    if (connect_ec) co_return failed(connect_ec);

    IdleWatch idle(executor, idle_timeout);
    idle.start(ws.next_layer().socket());
    auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                            net::as_tuple(net::use_awaitable));
    if (tls_ec && idle.expired()) co_return failed(beast::error::timeout);
    if (tls_ec) {
        std::string message = tls_ec.message();
        long verdict = SSL_get_verify_result(ws.next_layer().native_handle());
        if (verdict != X509_V_OK) {
            message += ": ";
            message += X509_verify_cert_error_string(verdict);
        }
        co_return failed(tls_ec, std::move(message));
    }
    co_return co_await open_and_read(ws, ep, idle, app, on_open, on_end);
}

}  // namespace moverdeck::feed
