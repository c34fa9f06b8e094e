// All ngtcp2 and GnuTLS code of the server lives in this file. Everything runs on one strand:
// the public methods post onto it.
#include "moverdeck/sim/quic_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace moverdeck::sim {

namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using boost::system::error_code;

// Length of the connection IDs this server picks. Packets after the handshake do not state the
// length of their ID, so route() has to assume this same value when it reads them.
constexpr std::size_t kScidLen = 16;
// Application error of the close sent to a client dropped for falling too far behind.
constexpr std::uint64_t kLaggardError = 0x10;
// How long a close waits for the messages queued before it to leave (pacing, flow control).
constexpr std::chrono::seconds kCloseWaitLimit{1};
// Datagrams read without waiting after each asynchronous receive, so one handler takes up to 65.
// The bound lets timers and posted work have their turn under a steady flood.
constexpr std::size_t kReceiveBatch = 64;
// TLS 1.3 alone, since QUIC works with nothing older, and without the compatibility mode, which
// QUIC forbids.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Times given to ngtcp2 must come from this one clock, because arm_timer() compares ngtcp2's
// expiry with it. It is steady, so setting the system time does not disturb the timers.
ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// IDs are binary and may hold zero bytes; the explicit length keeps them whole as map keys.
std::string cid_key(const std::uint8_t* data, std::size_t len) {
    return std::string(reinterpret_cast<const char*>(data), len);
}

void random_bytes(std::uint8_t* dest, std::size_t len) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

// GnuTLS accepts a ClientHello without any ALPN extension even when ALPN is mandatory.
int require_alpn(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    gnutls_datum_t selected{};
    // A nonzero result means that no protocol was agreed on; the error returned from the hook then
    // makes the handshake fail.
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    return 0;
}

}  // namespace

// The server proper: socket, TLS credentials and connections. Datagrams enter through
// on_receive(), which finds their connection by ID, feeds ngtcp2 and then writes. Messages enter
// through run(), wait in their connection and leave in write(). After open(), connection state is
// touched on the strand alone; other threads may use the atomics, and the handlers under their
// mutex. The object must be owned by a shared_ptr, as posted work and timers keep it alive through
// shared_from_this().
class QuicServer::Impl : public std::enable_shared_from_this<QuicServer::Impl> {
public:
    struct Conn;

    Impl(net::io_context& io, QuicServerConfig config)
        : config_(std::move(config)), strand_(net::make_strand(io)), socket_(strand_) {}

    ~Impl() {
        if (creds_ != nullptr) gnutls_certificate_free_credentials(creds_);
    }

    boost::system::result<void, std::string> open();
    void start_receive();
    void shutdown(std::uint64_t code, const std::string& reason, bool polite);

    template <class F>
    void run(F&& f) {
        // The captured pointer keeps the Impl alive until f has run, even if the QuicServer is
        // gone by then. The strand keeps the order of posting, so calls made one after another
        // take effect in that order.
        net::post(strand_, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(*self); });
    }

    void enqueue(Conn& c, std::string message, const QuicFrameFaults& faults);
    void broadcast(const std::string& message, const QuicFrameFaults& faults);
    void send_to(SessionId id, const std::string& message, const QuicFrameFaults& faults);
    void close_all(std::uint64_t code, const std::string& reason);
    void vanish();
    void release_held();

    QuicServerConfig config_;
    net::strand<net::io_context::executor_type> strand_;
    udp::socket socket_;
    udp::endpoint local_;
    // The paths given to ngtcp2 point into this member, so it must stay unchanged after open().
    ngtcp2_sockaddr_union local_addr_{};
    gnutls_certificate_credentials_t creds_ = nullptr;
    std::atomic<std::uint16_t> port_{0};
    // Kept beside conns_ because connection_count() is called from other threads, which must not
    // read the map.
    std::atomic<std::size_t> joined_count_{0};
    std::atomic<std::uint64_t> datagrams_{0};
    std::atomic<bool> end_before_line_feed_{false};

    // Guards the three handlers, which the owner sets from its own thread. The strand copies a
    // handler out under the lock and calls it after unlocking, so a handler may set handlers
    // itself.
    std::mutex handlers_mutex_;
    AuthHandler auth_;
    JoinHandler joined_;
    CloseHandler closed_;

    // Plain flags, unlike the atomics above: vanished_ and stopped_ are set and read on the
    // strand.
    bool vanished_ = false;
    bool stopped_ = false;
    SessionId next_session_ = 1;
    // One connection has several entries: the ID the client made up for its first packet, the one
    // accept() chose and those from on_new_cid(). Conn::cids lists them, so that remove() can
    // erase them together.
    std::unordered_map<std::string, std::shared_ptr<Conn>> routes_;  // connection IDs
    std::map<SessionId, std::shared_ptr<Conn>> conns_;
    // Large enough for any UDP datagram, so none is cut off. There is one buffer for the whole
    // server: a datagram must be dealt with before the next is read.
    std::array<std::uint8_t, 65536> rx_buf_{};
    udp::endpoint rx_from_;

private:
    void on_receive(const error_code& ec, std::size_t n);
    std::shared_ptr<Conn> route(const std::uint8_t* data, std::size_t n, const udp::endpoint& from);
    std::shared_ptr<Conn> accept(const std::uint8_t* data, std::size_t n, const udp::endpoint& from);

public:
    void write(Conn& c);
    void write_soon(Conn& c);
    void remove(Conn& c, const CloseInfo& info = {});
    void close_when_sent(Conn& c, std::uint64_t code, const std::string& reason);
    void close_now(Conn& c, std::uint64_t code, const std::string& reason);
    // To the address ngtcp2 wrote the packet for: after the client's address changes (a NAT
    // rebinding) it probes and then moves to the new one.
    void send_datagram(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
    void send_close(Conn& c, const ngtcp2_ccerr& ccerr);
    void arm_timer(Conn& c);
};

// One client: its ngtcp2 and TLS state, the progress of its authentication and the messages on
// their way out. A message moves from `waiting` to `streams` once the client allows another
// stream, and its ID stands in `writable` while there is something to write. The libraries hold
// pointers to this object, so it must not be moved or copied.
struct QuicServer::Impl::Conn : std::enable_shared_from_this<Conn> {
    struct Out {
        std::int64_t id = -1;
        std::string data;                  // must stay until the stream closes (retransmission)
        std::size_t sent = 0;
        std::size_t limit = 0;             // bytes to send before FIN or reset
        bool fin = true;
        bool reset = false;                // reset once `limit` bytes are out
        bool done = false;                 // nothing more to write
        std::optional<std::size_t> hold_at;  // pause here until release_held()

        // Where writing stops for now.
        std::size_t stop() const { return hold_at ? std::min(*hold_at, limit) : limit; }
        // With limit 104 and hold_at 10, stop() is 10 and the stream holds once 10 bytes are out.
        // A hold at 0 applies before the first byte.
        bool holding() const { return hold_at && sent >= stop(); }
    };

    Conn(Impl& server, SessionId id)
        : server(server), session(id), timer(server.strand_), close_deadline(server.strand_) {}
    ~Conn() {
        // Either pointer may be null, when accept() gave up halfway. The ngtcp2 connection goes
        // first, as it holds the handle of the TLS session.
        if (conn != nullptr) ngtcp2_conn_del(conn);
        if (tls != nullptr) gnutls_deinit(tls);
    }

    Impl& server;
    SessionId session;
    net::steady_timer timer;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref conn_ref{};
    ngtcp2_sockaddr_union remote_addr{};
    ngtcp2_path path{};
    std::vector<std::string> cids;  // routed to this connection

    // The client's stream that carries the authentication line; -1 until its first bytes arrive.
    std::int64_t control_id = -1;
    std::string control_rx;
    bool replied = false;
    bool joined = false;
    bool closed = false;
    bool write_posted = false;  // a write is already on its way: messages sent meanwhile share packets

    // A close asked for while messages were still queued: sent once they have left.
    struct Closing {
        std::uint64_t code = 0;
        std::string reason;
    };
    std::optional<Closing> closing;
    net::steady_timer close_deadline;

    std::deque<Out> waiting;                 // no stream credit yet
    // Compared with max_backlog_bytes. Messages that have got a stream no longer count, even if
    // they are not fully sent.
    std::size_t waiting_bytes = 0;           // bytes of `waiting`
    std::map<std::int64_t, Out> streams;     // opened, until ngtcp2 closes them
    std::deque<std::int64_t> writable;       // streams with bytes (or a FIN / reset) to send

    void queue_stream(Out out) {
        // The ID is read back from the last map entry, so a new stream must have the highest ID so
        // far. Streams the server opens are numbered 3, 7, 11 and so on, which keeps them in order
        // among themselves.
        streams.emplace(out.id, std::move(out));
        writable.push_back(streams.rbegin()->first);
    }

    // Bytes, a FIN or a reset still to go out; a stream held by a test fault does not count.
    bool sending_left() const {
        // A message still without a stream counts as left even when the client grants no more
        // streams; the deadline in close_when_sent() ends such a wait.
        if (!waiting.empty()) return true;
        return std::any_of(writable.begin(), writable.end(), [this](std::int64_t id) {
            auto it = streams.find(id);
            return it != streams.end() && !it->second.done && !it->second.holding();
        });
    }
};

namespace {

using Conn = QuicServer::Impl::Conn;

Conn& conn_of(void* user_data) { return *static_cast<Conn*>(user_data); }

// Leads the crypto helpers from the TLS session to the ngtcp2 connection. `conn` is read at the
// time of the call, so conn_ref can be filled in before that connection exists.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn; }

void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

// Supplies a further ID that the client may switch to. It is entered in routes_ at once: a packet
// under an ID not listed there would be taken for a new client and handed to accept().
int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto& c = conn_of(ud);
    c.cids.push_back(cid_key(cid->data, cid->datalen));
    c.server.routes_[c.cids.back()] = c.shared_from_this();
    return 0;
}

// The client has given up this ID. It leaves routes_ and cids alike, so that the two lists stay in
// step.
int on_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    auto& c = conn_of(ud);
    const std::string key = cid_key(cid->data, cid->datalen);
    c.server.routes_.erase(key);
    std::erase(c.cids, key);
    return 0;
}

int on_stream_data(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                   std::size_t len, void* ud, void*) {
    auto& c = conn_of(ud);
    // Both windows are opened again by what arrived, even for bytes that are ignored below.
    // Without this a client would come to a halt after 64 KiB on one stream or 1 MiB in all.
    ngtcp2_conn_extend_max_offset(conn, len);
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    // The two low bits of a stream ID tell who opened it and its kind; 0 is a bidirectional stream
    // of the client. IDs 0, 4 and 8 pass, 2 does not.
    if (c.replied || (id & 3) != 0) return 0;  // only the client's first bidirectional stream counts
    if (c.control_id < 0) c.control_id = id;
    if (id != c.control_id) return 0;
    // The line may come in several pieces, so bytes are gathered until a line feed turns up.
    c.control_rx.append(reinterpret_cast<const char*>(data), len);
    const auto lf = c.control_rx.find('\n');
    if (lf == std::string::npos) return 0;

    QuicServer::AuthHandler auth;
    {
        std::lock_guard lock(c.server.handlers_mutex_);
        auth = c.server.auth_;
    }
    const std::string line = c.control_rx.substr(0, lf);
    std::optional<std::string> reply = auth ? auth(line) : std::optional<std::string>(R"({"status":"ok"})");
    // Without a reply `replied` stays false and the text is kept, so further bytes on this stream
    // put the same first line to the handler again.
    if (!reply) return 0;
    c.replied = true;
    const bool accepted = reply->find("\"ok\"") != std::string::npos;
    Conn::Out out;
    out.id = id;
    out.data = std::move(*reply);
    const bool cut = c.server.end_before_line_feed_.load();
    if (!cut) out.data += '\n';
    out.limit = out.data.size();
    // The control stream normally stays open after the reply. With the switch on, the end of the
    // stream takes the place of the line feed.
    out.fin = cut;
    // Queued and not written here: this callback runs inside ngtcp2_conn_read_pkt(), and
    // on_receive() writes after that has returned.
    c.queue_stream(std::move(out));
    if (!accepted) return 0;
    c.joined = true;
    ++c.server.joined_count_;
    QuicServer::JoinHandler joined;
    {
        std::lock_guard lock(c.server.handlers_mutex_);
        joined = c.server.joined_;
    }
    // Called after the reply is queued and the connection counts as joined. A send() from the
    // handler is posted, so it runs later on the strand and finds a joined connection.
    if (joined) joined(c.session);
    return 0;
}

int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* ud, void*) {
    auto& c = conn_of(ud);
    // Now the bytes can go, since ngtcp2 will not retransmit them any more. If the ID still stands
    // in `writable`, write() skips it.
    c.streams.erase(id);
    return 0;
}

int on_stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
    // ngtcp2 answers with RESET_STREAM itself; nothing more of this stream is written.
    auto& c = conn_of(ud);
    // Marked and not erased, because ngtcp2 may still refer to the bytes until the stream closes.
    if (auto it = c.streams.find(id); it != c.streams.end()) it->second.done = true;
    return 0;
}

}  // namespace

// Binds the socket and loads the certificate before anything runs on the strand. The first failure
// is returned as text, and the destructors release what had been set up by then.
boost::system::result<void, std::string> QuicServer::Impl::open() {
    error_code ec;
    const auto address = net::ip::make_address(config_.address, ec);
    if (ec) return "bad address '" + config_.address + "': " + ec.message();
    const udp::endpoint endpoint(address, config_.port);
    socket_.open(endpoint.protocol(), ec);
    // Each step runs if the ones before it succeeded, so `ec` keeps the first error for the
    // message below.
    if (!ec) socket_.bind(endpoint, ec);
    // on_receive() reads until the socket has nothing more; a blocking socket would hold up the
    // whole strand there.
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) return "cannot bind " + config_.address + ":" + std::to_string(config_.port) + ": " + ec.message();
    // Larger buffers, 4 MiB each way, help with bursts but are not required, so a refusal does not
    // stop the server.
    socket_.set_option(net::socket_base::receive_buffer_size(4 << 20), ec);
    socket_.set_option(net::socket_base::send_buffer_size(4 << 20), ec);
    // Read back from the socket, because with port 0 the system has chosen the number.
    local_ = socket_.local_endpoint();
    std::memcpy(&local_addr_, local_.data(), local_.size());
    port_ = local_.port();

    if (gnutls_certificate_allocate_credentials(&creds_) < 0) return std::string("TLS credentials");
    if (int rc = gnutls_certificate_set_x509_key_file(creds_, config_.cert_file.c_str(), config_.key_file.c_str(),
                                                      GNUTLS_X509_FMT_PEM);
        rc < 0) {
        return "certificate " + config_.cert_file + ": " + gnutls_strerror(rc);
    }
    return {};
}

// One receive is pending at a time, as rx_buf_ and rx_from_ are shared; on_receive() starts the
// next when it has finished.
void QuicServer::Impl::start_receive() {
    socket_.async_receive_from(net::buffer(rx_buf_), rx_from_,
                               [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                   self->on_receive(ec, n);
                               });
}

void QuicServer::Impl::on_receive(const error_code& ec, std::size_t n) {
    // Returning without a new receive lets go of the shared pointer in the handler, so the Impl
    // can be destroyed after shutdown.
    if (stopped_ || ec == net::error::operation_aborted) return;
    std::vector<std::shared_ptr<Conn>> touched;
    auto handle = [&](std::size_t len) {
        ++datagrams_;
        if (vanished_) return;
        if (auto c = route(rx_buf_.data(), len, rx_from_)) {
            // Each connection is listed once, so that acknowledgements and replies for a whole
            // batch leave in one write. The list also keeps it alive until then.
            if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(std::move(c));
        }
    };
    if (!ec) handle(n);
    for (std::size_t i = 0; i < kReceiveBatch; ++i) {
        error_code more_ec;
        const std::size_t more = socket_.receive_from(net::buffer(rx_buf_), rx_from_, 0, more_ec);
        // Any error ends the batch, usually the one that says no datagram is waiting.
        if (more_ec) break;
        handle(more);
    }
    for (auto& c : touched) {
        // A later datagram of the same batch may have ended a connection that an earlier one put
        // on the list.
        if (!c->closed) write(*c);
    }
    // Also reached after a receive error other than a cancelled one, so a single failure does not
    // leave the server deaf.
    start_receive();
}

// Feeds one datagram to its connection, which is created if the ID is unknown. Returns the
// connection when it should be written to, and null when the datagram was dropped or the
// connection has ended.
std::shared_ptr<Conn> QuicServer::Impl::route(const std::uint8_t* data, std::size_t n, const udp::endpoint& from) {
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, data, n, kScidLen) != 0) return nullptr;
    std::shared_ptr<Conn> c;
    if (auto it = routes_.find(cid_key(vc.dcid, vc.dcidlen)); it != routes_.end()) {
        c = it->second;
    } else {
        c = accept(data, n, from);
        if (!c) return nullptr;
    }
    // The path names the address this datagram came from, not the one from the handshake; that is
    // how ngtcp2 notices a client that has moved.
    ngtcp2_sockaddr_union from_addr{};
    std::memcpy(&from_addr, from.data(), from.size());
    ngtcp2_path path{{&local_addr_.sa, static_cast<ngtcp2_socklen>(local_.size())},
                     {&from_addr.sa, static_cast<ngtcp2_socklen>(from.size())},
                     nullptr};
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, n, now_ns());
    if (rv == 0) return c;
    // The client has closed the connection. Nothing may be sent in answer, so its error is passed
    // to the close handler and the state dropped.
    if (rv == NGTCP2_ERR_DRAINING) {
        const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr(c->conn);
        remove(*c, {true, e->type == NGTCP2_CCERR_TYPE_APPLICATION, e->error_code});
        return nullptr;
    }
    // ngtcp2 wants the connection forgotten without a close packet.
    if (rv == NGTCP2_ERR_DROP_CONN) {
        remove(*c);
        return nullptr;
    }
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    // A failed handshake goes out as QUIC error 0x100 plus the TLS alert, so alert 40 becomes
    // 0x128. Other failures carry the transport error that belongs to rv.
    if (rv == NGTCP2_ERR_CRYPTO) {
        ngtcp2_ccerr_set_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(c->conn), nullptr, 0);
    } else {
        ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
    }
    send_close(*c, ccerr);
    remove(*c);
    return nullptr;
}

// Builds the TLS session, then the ngtcp2 connection, and enters both in the tables last. Until
// then `c` is the sole owner, so every early return frees through ~Conn() what was made.
std::shared_ptr<Conn> QuicServer::Impl::accept(const std::uint8_t* data, std::size_t n, const udp::endpoint& from) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data, n) != 0) return nullptr;
    // A number is used up even if the set-up fails below; session numbers are not handed out
    // twice.
    auto c = std::make_shared<Conn>(*this, next_session_++);
    // Copied into the connection because path.remote points at it, while `from` is overwritten by
    // the next datagram.
    std::memcpy(&c->remote_addr, from.data(), from.size());
    c->path.local = {&local_addr_.sa, static_cast<ngtcp2_socklen>(local_.size())};
    c->path.remote = {&c->remote_addr.sa, static_cast<ngtcp2_socklen>(from.size())};
    c->conn_ref = {&get_conn, c.get()};

    if (gnutls_init(&c->tls, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA) < 0 ||
        gnutls_priority_set_direct(c->tls, kPriority, nullptr) < 0 ||
        gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, creds_) < 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(c->tls) != 0) {
        return nullptr;
    }
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(config_.alpn.data()),
                        static_cast<unsigned>(config_.alpn.size())};
    gnutls_alpn_set_protocols(c->tls, &alpn, 1, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
    gnutls_handshake_set_hook_function(c->tls, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
    // The crypto helpers expect the address of a ngtcp2_crypto_conn_ref in the session pointer,
    // not that of the connection itself.
    gnutls_session_set_ptr(c->tls, &c->conn_ref);

    ngtcp2_callbacks cb{};
    // Handshake and packet protection are left to ngtcp2's own callbacks. The last six, from
    // on_rand on, are defined above and tie the library to routes_ and the streams.
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = on_rand;
    cb.get_new_connection_id = on_new_cid;
    cb.remove_connection_id = on_remove_cid;
    cb.recv_stream_data = on_stream_data;
    cb.stream_close = on_stream_close;
    cb.stream_stop_sending = on_stream_stop_sending;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.token = hd.token;
    settings.tokenlen = hd.tokenlen;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // The ID the client put in its first packet. The client compares it with what the server
    // reports and gives up the handshake if they differ.
    params.original_dcid = hd.dcid;
    params.original_dcid_present = 1;
    // Small limits suffice, as a client sends little more than its authentication line.
    // on_stream_data() extends the byte limits as data arrives.
    params.initial_max_data = 1 << 20;
    params.initial_max_stream_data_bidi_remote = 64 << 10;
    params.initial_max_streams_bidi = 4;
    params.max_idle_timeout =
        static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(config_.idle_timeout).count());
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);

    ngtcp2_cid scid{};
    scid.datalen = kScidLen;
    random_bytes(scid.data, scid.datalen);
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &c->path, hd.version, &cb, &settings, &params, nullptr,
                               c.get()) != 0) {
        // Keeps ~Conn() from deleting a connection that was not created.
        c->conn = nullptr;
        return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
    if (config_.keep_alive) {
        ngtcp2_conn_set_keep_alive_timeout(
            c->conn, static_cast<ngtcp2_duration>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(*config_.keep_alive).count()));
    }

    // Both IDs are routed: until the client has seen the server's first reply, it keeps sending to
    // the one it made up, for instance when its hello takes several packets.
    for (const ngtcp2_cid* id : {static_cast<const ngtcp2_cid*>(&hd.dcid), static_cast<const ngtcp2_cid*>(&scid)}) {
        c->cids.push_back(cid_key(id->data, id->datalen));
        routes_[c->cids.back()] = c;
    }
    conns_.emplace(c->session, c);
    return c;
}

// Frames a message and puts it in `waiting`; write() gives it a stream. The caller checks the
// backlog and sees to the writing.
void QuicServer::Impl::enqueue(Conn& c, std::string message, const QuicFrameFaults& faults) {
    if (c.closed) return;
    Conn::Out out;
    const auto n = faults.declared_length.value_or(static_cast<std::uint32_t>(message.size()));
    out.data.reserve(4 + message.size() + faults.trailing.size());
    // Big-endian: a message of 300 bytes gets the prefix 00 00 01 2c.
    for (int shift = 24; shift >= 0; shift -= 8) out.data += static_cast<char>((n >> shift) & 0xff);
    out.data += message;
    out.data += faults.trailing;
    out.fin = faults.fin;
    out.limit = out.data.size();
    if (faults.reset_after) {
        // Counted from the start of the frame and capped at its size. With reset_after 10, the
        // prefix and 6 bytes of the message go out before the reset.
        out.limit = std::min(*faults.reset_after, out.data.size());
        out.reset = true;
        out.fin = false;
    }
    out.hold_at = faults.hold_after;
    // The full size, even when a fault sends less: write() subtracts the same amount when the
    // message gets its stream.
    c.waiting_bytes += out.data.size();
    c.waiting.push_back(std::move(out));
}

void QuicServer::Impl::broadcast(const std::string& message, const QuicFrameFaults& faults) {
    std::vector<std::shared_ptr<Conn>> laggards;
    for (auto& [id, c] : conns_) {
        // A connection that is about to close takes nothing new, or its close could be put off by
        // each further message.
        if (!c->joined || c->closed || c->closing) continue;
        enqueue(*c, message, faults);
        // Checked after adding, so the message that crosses the limit is what ends the connection.
        if (c->waiting_bytes > config_.max_backlog_bytes) laggards.push_back(c);
        else write_soon(*c);
    }
    // Closed after the walk: closing removes the connection from conns_.
    for (auto& c : laggards) close_now(*c, kLaggardError, "too far behind");
}

void QuicServer::Impl::send_to(SessionId id, const std::string& message, const QuicFrameFaults& faults) {
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second->closed || it->second->closing) return;
    // Holds the connection while close_now() removes it from conns_, which makes `it` invalid.
    std::shared_ptr<Conn> c = it->second;
    enqueue(*c, message, faults);
    if (c->waiting_bytes > config_.max_backlog_bytes) close_now(*c, kLaggardError, "too far behind");
    else write_soon(*c);
}

void QuicServer::Impl::write_soon(Conn& c) {
    if (c.write_posted) return;
    c.write_posted = true;
    net::post(strand_, [self = shared_from_this(), conn = c.shared_from_this()] {
        // Cleared before the write, so that a message queued from then on posts a write of its
        // own.
        conn->write_posted = false;
        self->write(*conn);
    });
}

// Sends what congestion and flow control allow, up to one burst, and sets the timer that carries
// on with the rest. It may remove the connection: callers must hold a shared pointer and look at
// `closed` before using it further.
void QuicServer::Impl::write(Conn& c) {
    if (c.closed || vanished_ || stopped_) return;
    // Open streams for waiting messages while the client grants them.
    while (!c.waiting.empty() && ngtcp2_conn_get_streams_uni_left(c.conn) > 0) {
        std::int64_t id = -1;
        if (ngtcp2_conn_open_uni_stream(c.conn, &id, nullptr) != 0) break;
        Conn::Out out = std::move(c.waiting.front());
        c.waiting.pop_front();
        c.waiting_bytes -= out.data.size();
        out.id = id;
        c.queue_stream(std::move(out));
    }

    std::array<std::uint8_t, 65536> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();
    const std::size_t max_udp = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(c.conn), buf.size());
    // The quantum is the burst ngtcp2 allows at once; 12000 bytes with packets of 1200 make 10. At
    // least one packet is tried, however small the quantum.
    const std::size_t max_pkts = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(c.conn) / max_udp);
    // Streams that cannot go on now, set aside so that the others get their turn.
    std::deque<std::int64_t> blocked;
    std::size_t pkts = 0;
    // Each round offers the bytes of the stream at the front. With no stream left it offers none,
    // under ID -1, which lets ngtcp2 finish a packet it has begun and send acknowledgements.
    for (;;) {
        Conn::Out* out = nullptr;
        while (!c.writable.empty() && out == nullptr) {
            auto it = c.streams.find(c.writable.front());
            // Such IDs are left behind when ngtcp2 closes a stream or the client refuses more of
            // it.
            if (it == c.streams.end() || it->second.done) {
                c.writable.pop_front();
                continue;
            }
            Conn::Out& o = it->second;
            if (o.holding()) {  // release_held() queues it again
                c.writable.pop_front();
                continue;
            }
            // The reset waits until the wanted bytes have been handed over. It carries application
            // error 1 and leaves with a packet written after this.
            if (o.sent >= o.limit && o.reset) {
                ngtcp2_conn_shutdown_stream_write(c.conn, 0, o.id, 1);
                o.done = true;
                c.writable.pop_front();
                continue;
            }
            out = &o;
        }
        std::int64_t sid = -1;
        ngtcp2_vec vec{};
        std::size_t nvec = 0;
        // Asks ngtcp2 to keep a packet open while it has room, so that small messages on different
        // streams share one.
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        if (out != nullptr) {
            sid = out->id;
            vec.base = reinterpret_cast<std::uint8_t*>(out->data.data() + out->sent);
            vec.len = out->stop() - out->sent;
            nvec = vec.len > 0 ? 1 : 0;
            // Offered when this write can reach the real end and not just a hold. ngtcp2 sets it
            // in the packet if the bytes offered all fit.
            if (out->fin && out->stop() == out->limit) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize ndatalen = -1;
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf.data(), max_udp, &ndatalen,
                                                         flags, sid, nvec ? &vec : nullptr, nvec, ts);
        auto advance = [&] {
            // ndatalen is -1 when the packet took nothing from the stream. 0 is a valid count, as
            // for a FIN without bytes.
            if (out == nullptr || ndatalen < 0) return;
            out->sent += static_cast<std::size_t>(ndatalen);
            // A stream that is to be reset stays at the front, so the next round finds it at its
            // limit and resets it.
            if (out->sent >= out->limit && !out->reset) {
                out->done = true;  // FIN went out with the last byte, or no FIN was wanted
                c.writable.pop_front();
            } else if (out->holding()) {
                c.writable.pop_front();
            }
        };
        if (n < 0) {
            // Not a failure: the packet has room left. The bytes taken are counted, and the next
            // round adds to the same packet in the same buffer.
            if (n == NGTCP2_ERR_WRITE_MORE) {
                advance();
                continue;
            }
            // These concern one stream and not the connection, so it is set aside and the loop
            // goes on with the next.
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                if (!c.writable.empty()) {
                    blocked.push_back(c.writable.front());
                    c.writable.pop_front();
                }
                continue;
            }
            ngtcp2_ccerr ccerr;
            ngtcp2_ccerr_default(&ccerr);
            ngtcp2_ccerr_set_liberr(&ccerr, static_cast<int>(n), nullptr, 0);
            send_close(c, ccerr);
            remove(c);
            return;
        }
        advance();
        // Nothing may leave now, or there is nothing to send.
        if (n == 0) break;
        send_datagram(ps.path, buf.data(), static_cast<std::size_t>(n));
        if (++pkts >= max_pkts) break;
    }
    // Back to the front in their old order, so the next write tries them first.
    c.writable.insert(c.writable.begin(), blocked.begin(), blocked.end());
    // Tells the pacer when this burst left. It has to come before arm_timer(), because it changes
    // the expiry read there.
    ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
    arm_timer(c);
    if (c.closing && !c.sending_left()) {
        // A copy, since close_now() clears c.closing while it still needs the reason.
        const Conn::Closing closing = *c.closing;
        close_now(c, closing.code, closing.reason);
    }
}

// Sets the connection's one timer to ngtcp2's next deadline. A new expiry cancels the wait before
// it, whose handler then returns because of its error code.
void QuicServer::Impl::arm_timer(Conn& c) {
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(c.conn);
    if (expiry == UINT64_MAX) {
        c.timer.cancel();
        return;
    }
    const ngtcp2_tstamp now = now_ns();
    // A deadline already past gives 0; the unsigned subtraction would wrap to a huge delay.
    c.timer.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
    // The weak pointer lets a removed connection be freed without waiting for its timer.
    c.timer.async_wait([self = shared_from_this(), weak = c.weak_from_this()](const error_code& ec) {
        auto conn = weak.lock();
        if (ec || !conn || conn->closed || self->vanished_ || self->stopped_) return;
        const int rv = ngtcp2_conn_handle_expiry(conn->conn, now_ns());
        if (rv != 0) {
            // Idle or handshake time-out: the connection is gone without a word.
            self->remove(*conn);
            return;
        }
        // Deadlines also stand for lost packets, delayed acknowledgements, pacing and keep-alive;
        // whatever they call for is sent here.
        self->write(*conn);
    });
}

void QuicServer::Impl::send_datagram(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len) {
    udp::endpoint to;
    // Guards the copy below: the address must fit into the endpoint.
    if (path.remote.addrlen == 0 || path.remote.addrlen > to.capacity()) return;
    std::memcpy(to.data(), path.remote.addr, path.remote.addrlen);
    to.resize(path.remote.addrlen);
    error_code ec;
    // A datagram that cannot be sent is treated like one lost on the way; ngtcp2's loss recovery
    // takes care of its contents.
    socket_.send_to(net::buffer(data, len), to, 0, ec);
}

void QuicServer::Impl::send_close(Conn& c, const ngtcp2_ccerr& ccerr) {
    // Nothing goes out once a close was sent or the client's own has arrived.
    if (c.closed || ngtcp2_conn_in_closing_period(c.conn) || ngtcp2_conn_in_draining_period(c.conn)) return;
    std::array<std::uint8_t, 1500> buf;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ns());
    if (n > 0) send_datagram(ps.path, buf.data(), static_cast<std::size_t>(n));
}

// Takes the connection out of the tables and tells the owner, once for each connection. It sends
// nothing, so whoever wants the client to know calls send_close() first.
void QuicServer::Impl::remove(Conn& c, const CloseInfo& info) {
    if (c.closed) return;
    c.closed = true;
    // Balances the increment in on_stream_data(), which clients that were not accepted did not
    // get.
    if (c.joined) --joined_count_;
    c.timer.cancel();
    c.close_deadline.cancel();
    for (const auto& key : c.cids) routes_.erase(key);
    const SessionId session = c.session;
    conns_.erase(session);  // may drop the last reference but one: the caller holds another
    if (stopped_) return;
    CloseHandler closed;
    {
        std::lock_guard lock(handlers_mutex_);
        closed = closed_;
    }
    // Comes last, when tables and counter already agree that the connection is gone, and without
    // the lock.
    if (closed) closed(session, info);
}

// What was sent before the close goes out before it. Packets leave at the pace the congestion
// controller sets, so the close may have to wait for them; a QUIC close would discard them.
void QuicServer::Impl::close_when_sent(Conn& c, std::uint64_t code, const std::string& reason) {
    // The first request stands: a later one changes neither its code nor its deadline.
    if (c.closed || c.closing) return;
    write(c);
    if (c.closed) return;
    if (!c.sending_left()) {
        close_now(c, code, reason);
        return;
    }
    // From here write() finishes the job as soon as nothing is left to send; the deadline covers a
    // client that lets nothing through.
    c.closing = Conn::Closing{code, reason};
    c.close_deadline.expires_after(kCloseWaitLimit);
    c.close_deadline.async_wait([self = shared_from_this(), weak = c.weak_from_this()](const error_code& ec) {
        auto conn = weak.lock();
        if (ec || !conn || conn->closed || !conn->closing || self->vanished_ || self->stopped_) return;
        const Conn::Closing closing = *conn->closing;
        self->close_now(*conn, closing.code, closing.reason);
    });
}

// Sends what the pacer lets out at once, then closes.
void QuicServer::Impl::close_now(Conn& c, std::uint64_t code, const std::string& reason) {
    // Must come before write(), which would otherwise see the pending close and call this function
    // again.
    c.closing.reset();
    c.close_deadline.cancel();
    write(c);
    // The write may have failed and removed the connection already.
    if (c.closed) return;
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                       reason.size());
    send_close(c, ccerr);
    // Reported to the owner as an application close from the server's side.
    remove(c, {false, true, code});
}

void QuicServer::Impl::close_all(std::uint64_t code, const std::string& reason) {
    // Walks a copy, because a connection with nothing left to send is erased from conns_ at once.
    // The copy also keeps each one alive during its turn.
    auto conns = conns_;
    for (auto& [id, c] : conns) close_when_sent(*c, code, reason);
}

void QuicServer::Impl::release_held() {
    for (auto& [session, c] : conns_) {
        for (auto& out : c->waiting) out.hold_at.reset();
        for (auto& [id, out] : c->streams) {
            if (!out.hold_at) continue;
            // Asked before the hold is cleared, as holding() is false without one. A stream that
            // has not reached its hold is still in `writable`, and adding it would list it twice.
            const bool was_holding = out.holding();
            out.hold_at.reset();
            if (was_holding && !out.done) c->writable.push_back(id);
        }
        write_soon(*c);
    }
}

// The connections stay in their tables, and without timers none of them idles out by itself, so
// joined ones are still counted. Datagrams are counted as well, but on_receive() goes no further
// with them.
void QuicServer::Impl::vanish() {
    vanished_ = true;
    for (auto& [id, c] : conns_) {
        c->timer.cancel();
        c->close_deadline.cancel();
    }
}

void QuicServer::Impl::shutdown(std::uint64_t code, const std::string& reason, bool polite) {
    if (stopped_) return;
    // Set before the closes, so write() inside close_now() returns at once: each client gets the
    // close packet, and messages still queued are lost.
    stopped_ = true;  // from here on nobody is told of closes
    if (polite && !vanished_) {
        auto conns = conns_;
        for (auto& [id, c] : conns) close_now(*c, code, reason);
    }
    // Finds connections when the loop above was skipped, as after vanish().
    for (auto& [id, c] : conns_) {
        c->timer.cancel();
        c->close_deadline.cancel();
    }
    conns_.clear();
    routes_.clear();
    error_code ignored;
    // Cancels the pending receive, whose handler holds the last lasting reference to the Impl.
    socket_.close(ignored);
}

// ---- the public face ----

namespace {

// The io_context and thread of a server that was started without one. The work guard keeps run()
// from returning while nothing is pending; it is declared after `io`, which it refers to.
struct OwnThread {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    std::thread thread;
};

std::mutex threads_mutex;
// An entry here is how stop() tells a server with its own thread from one on the owner's
// io_context.
std::unordered_map<const void*, std::unique_ptr<OwnThread>> threads;  // by Impl

}  // namespace

boost::system::result<std::unique_ptr<QuicServer>, std::string> QuicServer::start(QuicServerConfig config,
                                                                                   net::io_context& io) {
    auto impl = std::make_shared<Impl>(io, std::move(config));
    if (auto opened = impl->open(); !opened) return opened.error();
    // Posted, so that the socket is used on the strand from the first receive on.
    impl->run([](Impl& self) { self.start_receive(); });
    return std::unique_ptr<QuicServer>(new QuicServer(std::move(impl)));
}

boost::system::result<std::unique_ptr<QuicServer>, std::string> QuicServer::start(QuicServerConfig config) {
    auto own = std::make_unique<OwnThread>();
    auto server = start(std::move(config), own->io);
    // The thread starts after this point, so a failed start leaves none to join.
    if (!server) return server;
    OwnThread* raw = own.get();
    own->thread = std::thread([raw] { raw->io.run(); });
    std::lock_guard lock(threads_mutex);
    threads.emplace((*server)->impl_.get(), std::move(own));
    return server;
}

QuicServer::~QuicServer() { stop(); }

// With a thread of its own the server is fully closed on return. Do not call it from a handler of
// such a server: it would wait for the very thread it runs on.
void QuicServer::stop() {
    if (!impl_) return;
    std::unique_ptr<OwnThread> own;
    {
        std::lock_guard lock(threads_mutex);
        if (auto it = threads.find(impl_.get()); it != threads.end()) {
            own = std::move(it->second);
            threads.erase(it);
        }
    }
    if (own) {
        std::promise<void> done;
        auto finished = done.get_future();
        // Capturing `done` by reference is fine because this function waits for it. Messages
        // posted earlier are handled before the shutdown, though not necessarily sent.
        impl_->run([&done](Impl& self) {
            self.shutdown(0, "server shutdown", true);
            done.set_value();
        });
        finished.wait();
        own->work.reset();
        own->io.stop();
        // Must happen before `own` is destroyed: a std::thread that is still joinable ends the
        // program in its destructor.
        own->thread.join();
    } else {
        // On the owner's io_context the shutdown is merely posted. It takes place when the owner
        // runs that context, possibly after this function has returned.
        impl_->run([](Impl& self) { self.shutdown(0, "server shutdown", true); });
    }
    // Makes a second call return at once. Posted work has its own reference to the Impl.
    impl_.reset();
}

std::uint16_t QuicServer::port() const { return impl_ ? impl_->port_.load() : 0; }

void QuicServer::on_authenticate(AuthHandler handler) {
    std::lock_guard lock(impl_->handlers_mutex_);
    impl_->auth_ = std::move(handler);
}

void QuicServer::on_joined(JoinHandler handler) {
    std::lock_guard lock(impl_->handlers_mutex_);
    impl_->joined_ = std::move(handler);
}

// The message is moved into the posted work, so the caller's buffer is free on return. Like the
// other methods that post, this needs impl_ and must not follow stop().
void QuicServer::broadcast(std::string message, QuicFrameFaults faults) {
    impl_->run([message = std::move(message), faults = std::move(faults)](Impl& self) {
        self.broadcast(message, faults);
    });
}

void QuicServer::send(SessionId session, std::string message, QuicFrameFaults faults) {
    impl_->run([session, message = std::move(message), faults = std::move(faults)](Impl& self) {
        self.send_to(session, message, faults);
    });
}

std::string QuicServer::frame(std::string_view message) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(message.size());
    // The same prefix as enqueue() writes when no fault is asked for.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += message;
    return out;
}

void QuicServer::end_control_before_line_feed(bool on) { impl_->end_before_line_feed_ = on; }

void QuicServer::on_closed(CloseHandler handler) {
    std::lock_guard lock(impl_->handlers_mutex_);
    impl_->closed_ = std::move(handler);
}

void QuicServer::drop(SessionId session, std::uint64_t app_error, std::string reason) {
    impl_->run([session, app_error, reason = std::move(reason)](Impl& self) {
        if (auto it = self.conns_.find(session); it != self.conns_.end()) {
            // Keeps the connection alive while close_now() erases it from conns_. A session that
            // has already ended is not found and nothing happens.
            auto keep = it->second;
            self.close_now(*keep, app_error, reason);
        }
    });
}

void QuicServer::close_connections(std::uint64_t app_error, std::string reason) {
    impl_->run([app_error, reason = std::move(reason)](Impl& self) { self.close_all(app_error, reason); });
}

void QuicServer::vanish() {
    impl_->run([](Impl& self) { self.vanish(); });
}

void QuicServer::release_held() {
    impl_->run([](Impl& self) { self.release_held(); });
}

std::map<QuicServer::SessionId, std::uint64_t> QuicServer::uni_stream_credit() const {
    std::promise<std::map<SessionId, std::uint64_t>> result;
    auto credit = result.get_future();
    // `result` can be captured by reference because get() below waits until the value is set. On
    // an owner's io_context that nobody runs, the wait does not end.
    impl_->run([&result](Impl& self) {
        std::map<SessionId, std::uint64_t> left;
        for (const auto& [session, c] : self.conns_) {
            if (!c->closed) left[session] = ngtcp2_conn_get_streams_uni_left(c->conn);
        }
        result.set_value(std::move(left));
    });
    return credit.get();
}

std::size_t QuicServer::connection_count() const { return impl_ ? impl_->joined_count_.load() : 0; }

std::uint64_t QuicServer::datagrams_received() const { return impl_ ? impl_->datagrams_.load() : 0; }

}  // namespace moverdeck::sim
