// All Beast, Asio networking and OpenSSL code of the WebSocket feed lives in this file, so
// only one translation unit pays for those headers.
#include "ws_connection.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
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
// A buffer grown by one large message is given back instead of being kept for the
// connection's life.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
constexpr const char* kTls12Ciphers =
    "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// The TLS stream gets its own type so that the WebSocket layer finds the teardown below
// instead of Beast's: Beast's reports a failed TLS shutdown in place of the real reason a
// connection was failed (message too big, invalid UTF-8, protocol error).
struct TlsStream : ssl::stream<tcp::socket> {
    using ssl::stream<tcp::socket>::stream;
};

// Best effort: close_notify, then the TCP teardown (which drains until the peer closes), and
// neither failure hides the reason the connection ended.
[[maybe_unused]] void teardown(beast::role_type role, TlsStream& stream, error_code& ec) {
    error_code ignored;
    stream.shutdown(ignored);
    websocket::teardown(role, stream.next_layer(), ignored);
    ec = {};
}

struct TlsTeardownOp {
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

template <class TeardownHandler>
void async_teardown(beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
    net::async_compose<TeardownHandler, void(error_code)>(TlsTeardownOp{stream, role}, handler,
                                                          stream);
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

// Reads until the connection ends. Beast limits whole messages only, so the frame limit comes
// from re-arming the message limit before every read: one read parses at most one data-frame
// header, and Beast checks `bytes already delivered + frame length` against the limit there.
template <class Stream>
net::awaitable<WsAttemptEnd> read_messages(websocket::stream<Stream>& ws, state::SharedApp& app) {
    std::vector<std::string> control_texts;  // ping, pong and close payloads met during one read
    ws.control_callback([&control_texts](websocket::frame_type, beast::string_view payload) {
        std::string_view text(payload.data(), payload.size());
        if (is_valid_utf8(text)) control_texts.emplace_back(text);
    });

    beast::flat_buffer buffer;
    std::size_t delivered = 0;  // payload bytes of the current message read so far
    error_code ec;
    while (!ec) {
        ws.read_message_max(std::min(kMaxMessageBytes, delivered + kMaxFrameBytes));
        std::size_t n = 0;
        std::tie(ec, n) = co_await ws.async_read_some(buffer, 0, net::as_tuple(net::use_awaitable));
        delivered += n;

        for (const std::string& text : control_texts) state::apply_ws_message(app, text);
        control_texts.clear();

        if (!ec && ws.is_message_done()) {
            std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (ws.got_text() || is_valid_utf8(text)) state::apply_ws_message(app, text);
            buffer.clear();
            if (buffer.capacity() > kKeptBufferBytes) buffer.shrink_to_fit();
            delivered = 0;
        }
    }
    ws.control_callback();
    co_return WsAttemptEnd{true, ec, ec.message()};
}

template <class Stream>
net::awaitable<WsAttemptEnd> open_and_read(websocket::stream<Stream>& ws, const WsEndpoint& ep,
                                           state::SharedApp& app,
                                           const std::function<void()>& on_open) {
    configure_websocket(ws);
    auto [ec] = co_await ws.async_handshake(ep.host_header, ep.target,
                                            net::as_tuple(net::use_awaitable));
    if (ec) co_return failed(ec);
    on_open();
    co_return co_await read_messages(ws, app);
}

}  // namespace

net::awaitable<WsAttemptEnd> run_ws_connection(const std::string& feed_url,
                                               state::SharedApp& app,
                                               const std::function<void()>& on_open) {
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
        websocket::stream<tcp::socket> ws(executor);
        auto [connect_ec, peer] = co_await net::async_connect(ws.next_layer(), addresses,
                                                              net::as_tuple(net::use_awaitable));
        if (connect_ec) co_return failed(connect_ec);
        co_return co_await open_and_read(ws, ep, app, on_open);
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

    auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                            net::as_tuple(net::use_awaitable));
    if (tls_ec) {
        std::string message = tls_ec.message();
        long verdict = SSL_get_verify_result(ws.next_layer().native_handle());
        if (verdict != X509_V_OK) {
            message += ": ";
            message += X509_verify_cert_error_string(verdict);
        }
        co_return failed(tls_ec, std::move(message));
    }
    co_return co_await open_and_read(ws, ep, app, on_open);
}

}  // namespace moverdeck::feed
