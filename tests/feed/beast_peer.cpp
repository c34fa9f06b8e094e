/*
 * Serves scripted WebSocket connections to a client under test, from one io_context run by a
 * single thread of its own. The accept loop numbers connections from 1 and spawns a coroutine for
 * each, which by mode stays silent, speaks plain WebSocket or does a TLS handshake first. A
 * session records the upgrade request, accepts it, then runs the script beside a second coroutine
 * that keeps reading. What the test asks for later is written under one mutex, and the getters
 * copy it out under the same mutex.
 */
#include "beast_peer.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <pthread.h>
#include <time.h>

#include "test_certs.hpp"

namespace moverdeck::feed::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Errors come back as a value in the tuple, not as an exception. A caller that drops the tuple, as
// send_text does, carries on after a failed write.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Suspends only the calling coroutine: the thread stays free for the other connections and the
// readers.
net::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    net::steady_timer t(co_await net::this_coro::executor, d);
    co_await t.async_wait(use_tuple);
}

std::unique_ptr<ssl::context> make_server_context(PeerMode mode) {
    const TestCerts& certs = test_certs();
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    std::string cert = certs.server_cert, key = certs.server_key;
    // The comma keeps both assignments under the one if, so certificate and key change as a pair.
    if (mode == PeerMode::tls_wrong_name) cert = certs.wrong_name_cert, key = certs.wrong_name_key;
    if (mode == PeerMode::tls_dns_only) cert = certs.dns_only_cert, key = certs.dns_only_key;
    if (mode == PeerMode::tls_untrusted) cert = certs.untrusted_cert, key = certs.untrusted_key;
    ctx->use_certificate_chain_file(cert);
    ctx->use_private_key_file(key, ssl::context::pem);
    if (mode == PeerMode::tls_1_1_only) {
        // Equal minimum and maximum leave TLS 1.1 as the only version on offer. Newer OpenSSL
        // releases refuse it at their default security level, so the level is lowered too.
        SSL_CTX_set_security_level(ctx->native_handle(), 0);
        SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(ctx->native_handle(), TLS1_1_VERSION);
        SSL_CTX_set_cipher_list(ctx->native_handle(), "DEFAULT:@SECLEVEL=0");
    }
    return ctx;
}

}  // namespace

struct BeastPeer::Impl {
    // Declared before the io_context: coroutine frames it destroys still refer to these.
    PeerMode mode;
    PeerScript script;
    // Null in the plain and silent modes, which return from serve() before using it.
    std::unique_ptr<ssl::context> tls;
    net::io_context io;
    tcp::acceptor acceptor{io};
    // Written before the thread starts and not changed afterwards, so port() reads it without the
    // mutex.
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;  // guards what follows
    // Counts every accepted TCP connection, including those whose handshake or upgrade then fails;
    // sessions counts completed upgrades only.
    int accepts = 0;
    int sessions = 0;
    std::vector<std::string> tls_errors;
    std::vector<std::string> server_names;
    std::vector<PeerRequest> requests;
    std::vector<Clock::time_point> accept_times;
    std::vector<Clock::time_point> end_times;

    // The script's view of one session. It refers to the stream in websocket_session's frame, so
    // that frame must outlive the reader. Script and reader share one thread, so pongs_,
    // reader_done and close_code_ need no lock.
    template <class Stream>
    class Connection final : public PeerConnection {
    public:
        Connection(websocket::stream<Stream>& ws, int index, PeerRequest request)
            : ws_(ws), index_(index), request_(std::move(request)) {
            // Beast calls this from within a read, so pongs are seen only while read_all() is
            // running.
            ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
            });
        }
        int index() const override { return index_; }
        const PeerRequest& request() const override { return request_; }

        net::awaitable<void> send_text(std::string text) override {
            ws_.text(true);
            co_await ws_.async_write(net::buffer(text), use_tuple);
        }
        net::awaitable<void> send_binary(std::string bytes) override {
            ws_.binary(true);
            co_await ws_.async_write(net::buffer(bytes), use_tuple);
            ws_.text(true);
        }
        // Sends one message as frames of at most frame_bytes, which must be at least 1 because it
        // is the loop's step. Ten bytes with frame_bytes 4 go out as 4, 4 and 2, the last with the
        // final flag. An empty text sends nothing.
        net::awaitable<void> send_frames(std::string text, std::size_t frame_bytes) override {
            ws_.text(true);
            // Otherwise Beast could split a write into frames of its own choosing. This stays off
            // for the rest of the connection.
            ws_.auto_fragment(false);
            for (std::size_t at = 0; at < text.size(); at += frame_bytes) {
                std::size_t n = std::min(frame_bytes, text.size() - at);
                bool last = at + n == text.size();
                auto [ec, sent] =
                    co_await ws_.async_write_some(last, net::buffer(text.data() + at, n), use_tuple);
                if (ec) break;
            }
        }
        // Waits up to about 5 s (500 steps of 10 ms) for a pong with this payload. Pongs are kept,
        // so a payload used before on this connection matches at once.
        net::awaitable<bool> ping_and_wait(std::string payload) override {
            auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload), use_tuple);
            if (ec) co_return false;
            for (int i = 0; i < 500; ++i) {
                for (const auto& p : pongs_)
                    if (p == payload) co_return true;
                co_await sleep_for(std::chrono::milliseconds(10));
            }
            co_return false;
        }
        net::awaitable<void> close(std::uint16_t code, std::string reason) override {
            co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), use_tuple);
            co_await hold();
        }
        void reset() override {
            auto& socket = beast::get_lowest_layer(ws_);
            error_code ignored;
            // Lingering for zero seconds makes close() drop unsent data and reset the TCP
            // connection, with no close frame and no TLS shutdown.
            socket.set_option(net::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
        }
        // Returns once read_all() has ended, so a script can use it to wait for the client to
        // leave.
        net::awaitable<void> hold() override {
            while (!reader_done) co_await sleep_for(std::chrono::milliseconds(5));
        }
        // Meaningful after hold(): it is 0 until the reader ends, and stays 0 if the connection
        // ended without a close frame.
        std::uint16_t client_close_code() const override { return close_code_; }

        // Runs beside the script until the connection ends.
        net::awaitable<void> read_all() {
            // The messages themselves are dropped, but without a pending read neither pongs nor
            // the client's close would be noticed.
            beast::flat_buffer buffer;
            for (;;) {
                auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
                buffer.clear();
                if (ec) break;
            }
            close_code_ = static_cast<std::uint16_t>(ws_.reason().code);
            reader_done = true;
        }

        bool reader_done = false;

    private:
        websocket::stream<Stream>& ws_;
        int index_;
        PeerRequest request_;
        std::vector<std::string> pongs_;
        std::uint16_t close_code_ = 0;
    };

    // Reads the upgrade request itself, so that it is recorded even when the upgrade then fails;
    // requests can therefore outnumber sessions.
    template <class Stream>
    net::awaitable<void> websocket_session(Stream stream, int index) {
        beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        auto [read_ec, n] = co_await http::async_read(stream, buffer, req, use_tuple);
        if (read_ec) co_return;
        PeerRequest seen{std::string(req.target()), {}};
        for (const auto& field : req)
            seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        {
            // The block ends the lock before the next co_await. Held across a suspension, it would
            // block this same thread when another coroutine wanted the mutex.
            std::lock_guard lock(mutex);
            requests.push_back(seen);
        }

        websocket::stream<Stream> ws(std::move(stream));
        // 1,048,576 bytes: a larger message from the client fails the read and so ends the reader.
        ws.read_message_max(std::size_t{1} << 20);
        auto [accept_ec] = co_await ws.async_accept(req, use_tuple);
        if (accept_ec) co_return;
        {
            std::lock_guard lock(mutex);
            ++sessions;
        }
        auto conn = std::make_shared<Connection<Stream>>(ws, index, std::move(seen));
        // co_spawn keeps the lambda, and with it a share of conn, until read_all() returns.
        net::co_spawn(io, [conn]() -> net::awaitable<void> { co_await conn->read_all(); },
                      net::detached);
        co_await script(*conn);
        // A script that returns does not end the connection. Leaving now would destroy ws while
        // the reader still uses it.
        co_await conn->hold();
        std::lock_guard lock(mutex);
        end_times.push_back(Clock::now());
    }

    // Takes what the client sends, answering nothing, until the client goes.
    template <class Stream>
    static net::awaitable<void> read_and_say_nothing(Stream& stream) {
        // Reading is how the client's departure is noticed; the bytes are discarded.
        char byte;
        for (;;) {
            auto [ec, n] = co_await stream.async_read_some(net::buffer(&byte, 1), use_tuple);
            if (ec) co_return;
        }
    }

    net::awaitable<void> serve(tcp::socket socket, int index) {
        if (mode == PeerMode::silent) {
            co_await read_and_say_nothing(socket);
            co_return;
        }
        if (mode == PeerMode::plain) {
            co_await websocket_session(std::move(socket), index);
            co_return;
        }
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
        {
            std::lock_guard lock(mutex);
            if (ec) {
                tls_errors.push_back(ec.message());
                co_return;
            }
            // Null when the client sent no server name; an empty string is stored then, so the
            // list has one entry per completed handshake.
            const char* sni =
                SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            server_names.emplace_back(sni ? sni : "");
        }
        if (mode == PeerMode::silent_after_tls) {
            co_await read_and_say_nothing(stream);
            co_return;
        }
        co_await websocket_session(std::move(stream), index);
    }

    net::awaitable<void> accept_loop() {
        for (int index = 1;; ++index) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            {
                std::lock_guard lock(mutex);
                ++accepts;
                accept_times.push_back(Clock::now());
            }
            // Spawned, not awaited, so the next client is accepted while this one is still served.
            net::co_spawn(io, serve(std::move(socket), index), net::detached);
        }
    }
};

BeastPeer::BeastPeer(PeerMode mode, PeerScript script, std::string address)
    : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    impl_->script = std::move(script);
    if (mode != PeerMode::plain && mode != PeerMode::silent) impl_->tls = make_server_context(mode);
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint endpoint(net::ip::make_address(address), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Queued before the thread starts, since run() returns at once when it has no work.
    net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

BeastPeer::~BeastPeer() {
    // Open sessions are not waited for: their suspended frames are destroyed with the io_context,
    // after the join.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t BeastPeer::port() const { return impl_->port; }

int BeastPeer::tcp_accepts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepts;
}
int BeastPeer::websocket_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}
std::vector<std::string> BeastPeer::tls_errors() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tls_errors;
}
std::vector<std::string> BeastPeer::server_names() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->server_names;
}
std::vector<PeerRequest> BeastPeer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}
std::vector<Clock::time_point> BeastPeer::accept_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accept_times;
}
// Holds finished sessions only, each stamped up to about 5 ms late because hold() polls.
std::vector<Clock::time_point> BeastPeer::session_end_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->end_times;
}

}  // namespace moverdeck::feed::testing

namespace moverdeck::feed::testing {

// CPU time the server thread has used since it started, over all connections; zero if the clock
// cannot be read. Compare two readings to measure an interval.
std::chrono::nanoseconds BeastPeer::thread_cpu_time() const {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(impl_->thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace moverdeck::feed::testing
