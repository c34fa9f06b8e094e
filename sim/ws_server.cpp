// All of the service's Beast code lives in this one file.
#include "ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <vector>

namespace moverdeck::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One deadline for the TLS handshake and the HTTP request together: run() sets it once and
// on_request() lifts it.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoding of a query value; '+' stays a plus (the client writes a space as %20).
std::string percent_decode(std::string_view s) {
    // A % without two hex digits after it is kept as it is: "a%20b%" gives "a b%". Decoding is a
    // single pass, so "%2541" becomes "%41" and not "A".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The value of the first api_key parameter of a request target, decoded.
std::optional<std::string> api_key_of(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        // The parameter is cut off before it is tested, so each round shortens the query and the
        // loop ends, also when no & is left.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        // The prefix is 8 characters long. For "/x?a=1&api_key=k%2B1" the first round skips a=1
        // and the second returns "k+1".
        if (param.starts_with("api_key=")) return percent_decode(param.substr(8));
        if (param == "api_key") return std::string();
    }
    return std::nullopt;
}

// Without a ? find() gives npos, and substr then returns the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// One connection, from handshake to close, over plain TCP or TLS. Control passes from run()
// through read_request() and on_request() to Service::attach(), after which the service calls
// send(). Each pending operation's handler holds a shared_ptr to the session, and after the
// handshake the endless read does this, while the service and the server keep weak references. So
// the session frees itself once its last operation ends. It has no locks and relies on one thread
// running the io_context.
template <class NextLayer>
class Session : public Outlet, public std::enable_shared_from_this<Session<NextLayer>> {
public:
    template <class... Args>
    Session(Service& service, QueueLimits limits, Args&&... args)
        : ws_(std::forward<Args>(args)...), service_(service), queue_(limits) {}

    void run() {
        beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
        // A plain stream has no async_handshake, so this choice must be made at compile time.
        if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
            read_request();
        } else {
            ws_.next_layer().async_handshake(ssl::stream_base::server,
                                             [self = this->shared_from_this()](error_code ec) {
                                                 if (!ec) self->read_request();
                                             });
        }
    }

    // False tells the service to give this client up. The message being written stays in the queue
    // and counts against the limits: with max_messages at 300, the 301st is refused and the
    // connection dropped.
    bool send(Message message) override {
        if (closed_) return false;
        if (!queue_.push(std::move(message))) {
            drop();  // too far behind: the others must not wait for it
            return false;
        }
        // A WebSocket stream allows one write at a time. If one is under way, its handler will get
        // to this message.
        if (!writing_) write_next();
        return true;
    }

    // Ends the connection at once, with no WebSocket close frame and with queued messages unsent.
    // Operations still pending complete with an error, and their handlers then let go of the
    // session. Calling it again does nothing.
    void drop() override {
        if (closed_) return;
        closed_ = true;
        error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

private:
    void read_request() {
        // The request is read below the WebSocket layer so that its path and key can be looked at
        // before the upgrade is accepted.
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) {
                             if (!ec) self->on_request();
                         });
    }

    void on_request() {
        // The WebSocket stream has timeouts of its own, set below; the TCP stream's deadline would
        // otherwise cut off a healthy connection after 30 seconds.
        beast::get_lowest_layer(ws_).expires_never();
        const std::string_view target(request_.target().data(), request_.target().size());
        if (path_of(target) != kWsPath) return refuse(http::status::not_found, "no such endpoint\n");
        if (!websocket::is_upgrade(request_))
            return refuse(http::status::upgrade_required, "WebSocket only\n");
        // A decoded copy that the handler can keep, whereas target only points into request_.
        const auto key = api_key_of(target);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "moverdeck-sim");
        }));
        // Each message goes out as a single frame, whatever its size.
        ws_.auto_fragment(false);
        ws_.async_accept(request_, [self = this->shared_from_this(), key](error_code ec) {
            if (ec) return;
            self->read_next();
            // The key is judged after the upgrade, so a client with a wrong one sees a WebSocket
            // close with a policy code and a reason, not a failed HTTP request. Setting closed_
            // first makes send() refuse from here on.
            if (!self->service_.key_accepted(key)) {
                self->closed_ = true;
                self->ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "invalid api key"),
                                      [self](error_code) {});
                return;
            }
            // The service may send the snapshot from inside this call, so it has to wait until the
            // handshake is done.
            self->service_.attach(self);
        });
    }

    void refuse(http::status status, const char* body) {
        // The write only refers to the response, so the handler holds it until the write has
        // finished.
        auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
        res->set(http::field::server, "moverdeck-sim");
        res->set(http::field::content_type, "text/plain");
        res->keep_alive(false);
        res->body() = body;
        // Sets the Content-Length from the body, so it must come after the body is assigned.
        res->prepare_payload();
        http::async_write(ws_.next_layer(), *res, [self = this->shared_from_this(), res](error_code, std::size_t) {
            self->drop();
        });
    }

    // Reading keeps the connection's control frames flowing (pongs, the client's close);
    // what a client sends is otherwise of no interest.
    void read_next() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            // Reads append to the buffer, so without this it would grow with everything the client
            // sends.
            self->buffer_.clear();
            if (ec) {
                // No new read is started, so the session goes once any write has ended, and the
                // service's next sweep finds its outlet expired.
                self->closed_ = true;
                return;
            }
            self->read_next();
        });
    }

    // Sends the front message and keeps it in the queue until the write completes, because the
    // write refers to its text without copying it. The handler then goes on with the next, so one
    // send() can drain the whole queue.
    void write_next() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(*queue_.front()),
                        [self = this->shared_from_this()](error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec) {
                                self->drop();
                                return;
                            }
                            self->queue_.pop();
                            if (!self->queue_.empty() && !self->closed_) self->write_next();
                        });
    }

    websocket::stream<NextLayer> ws_;
    Service& service_;
    SendQueue queue_;
    // Holds the HTTP request first and the client's WebSocket messages afterwards.
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    bool writing_ = false;
    // Set by drop(), by a refused key and by the end of reading; it is never reset.
    bool closed_ = false;
};

using PlainSession = Session<beast::tcp_stream>;
using TlsSession = Session<ssl::stream<beast::tcp_stream>>;

}  // namespace

struct WsServer::Impl {
    Impl(asio::io_context& io, Service& service, std::optional<TlsFiles> tls, QueueLimits limits)
        : io(io), service(service), tls(std::move(tls)), limits(limits) {}

    struct Listener {
        tcp::acceptor acceptor;
        bool tls;
    };

    void accept(Listener& listener) {
        listener.acceptor.async_accept([this, &listener](error_code ec, tcp::socket socket) {
            // Closing the listener ends the loop here. Any other error costs just the one
            // connection, and accepting goes on.
            if (ec == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
            if (!ec) start(std::move(socket), listener.tls);
            accept(listener);
        });
    }

    void start(tcp::socket socket, bool use_tls) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // updates are small and late is stale
        if (limits.socket_send_buffer != 0)
            socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(limits.socket_send_buffer)),
                              ignored);
        // Clearing out ended sessions at each new connection keeps the list from growing with
        // every client ever served.
        std::erase_if(sessions, [](const std::weak_ptr<Outlet>& s) { return s.expired(); });
        if (use_tls) {
            // The context is there, because listen() builds it before a TLS listener accepts
            // anything.
            auto s = std::make_shared<TlsSession>(service, limits, std::move(socket), *ssl_context);
            sessions.push_back(s);
            s->run();
        } else {
            auto s = std::make_shared<PlainSession>(service, limits, std::move(socket));
            sessions.push_back(s);
            s->run();
        }
    }

    asio::io_context& io;
    Service& service;
    std::optional<TlsFiles> tls;
    QueueLimits limits;
    std::optional<ssl::context> ssl_context;
    // Pending accepts refer to their Listener, so each has its own allocation and stays in place
    // when the vector grows.
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<std::weak_ptr<Outlet>> sessions;
};

WsServer::WsServer(asio::io_context& io, Service& service, std::optional<TlsFiles> tls, QueueLimits limits)
    : impl_(std::make_unique<Impl>(io, service, std::move(tls), limits)) {}

WsServer::~WsServer() { close(); }

// Returns the port actually bound, which matters for port 0, where the system picks a free one. On
// an early return the new listener is destroyed and its socket closed with it.
boost::system::result<unsigned short> WsServer::listen(const std::string& host, unsigned short port, bool tls) {
    error_code ec;
    // Built for the first TLS listener and shared by later ones. It is stored only after both
    // files have loaded, so a failed attempt leaves nothing half set up and can be repeated.
    if (tls && !impl_->ssl_context) {
        if (!impl_->tls) return asio::error::make_error_code(asio::error::no_protocol_option);
        ssl::context ctx(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        ctx.set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
        ctx.use_certificate_chain_file(impl_->tls->certificate, ec);
        if (!ec) ctx.use_private_key_file(impl_->tls->private_key, ssl::context::pem, ec);
        if (ec) return ec;
        impl_->ssl_context.emplace(std::move(ctx));
    }
    const auto address = asio::ip::make_address(host, ec);
    if (ec) return ec;
    auto listener = std::make_unique<Impl::Listener>(Impl::Listener{tcp::acceptor(impl_->io), tls});
    const tcp::endpoint endpoint(address, port);
    auto& acceptor = listener->acceptor;
    if (acceptor.open(endpoint.protocol(), ec); ec) return ec;
    // This has to precede bind() to have an effect; it allows a restart while old connections on
    // the port are still timing out.
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return ec;
    if (acceptor.bind(endpoint, ec); ec) return ec;
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return ec;
    const unsigned short bound = acceptor.local_endpoint(ec).port();
    if (ec) return ec;
    impl_->accept(*listener);
    impl_->listeners.push_back(std::move(listener));
    return bound;
}

void WsServer::close() {
    error_code ignored;
    // Listeners close first so no new connection is taken while the sessions are dropped. The
    // sessions themselves are freed later, when the io_context runs their failed handlers. A
    // second call finds nothing left to drop.
    for (auto& l : impl_->listeners) l->acceptor.close(ignored);
    for (auto& s : impl_->sessions)
        if (auto session = s.lock()) session->drop();
    impl_->sessions.clear();
}

}  // namespace moverdeck::sim
