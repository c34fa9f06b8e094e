// All ngtcp2 code of the client lives in this file: the C callbacks are thin trampolines into
// QuicConnection. One wake-up of the socket reads every queued datagram with recvmmsg, feeds
// them to ngtcp2, sends what that produced with sendmmsg and resumes the waiting coroutine in
// place. The expiry timer is re-armed when its deadline moves earlier, when it fired, and when
// the deadline moves later while the armed one is under 200 ms away (see arm_timer).
#include "quic_client.hpp"

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "quic_stream_credit.hpp"
#include "quic_tls.hpp"

namespace moverdeck::feed {

namespace net = boost::asio;
using udp = net::ip::udp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Receive-side state of one stream, and the send side of the control stream.
struct QuicStreamState {
    std::int64_t id = -1;
    bool uni = false;             // opened by the server, receive only
    std::string rx;               // received and not yet read: rx[rx_pos..]
    std::size_t rx_pos = 0;
    bool fin = false;             // the server finished its side: rx holds the rest
    bool reset = false;           // the server reset its side
    std::uint64_t reset_code = 0;
    std::size_t received = 0;     // bytes the server has sent on it so far
    bool closed = false;          // ngtcp2 has forgotten the stream
    bool released = false;
    std::string tx;               // the control stream's bytes; must outlive their acknowledgement
    std::size_t tx_sent = 0;      // bytes of tx handed to ngtcp2
};

namespace {

constexpr std::uint64_t kMaxData = 16u << 20;          // connection receive window
constexpr std::uint64_t kUniStreamWindow = 1u << 20;   // per server stream
constexpr std::uint64_t kBidiStreamWindow = 64u << 10; // the control stream's reply
// Each message comes on a stream of its own. The buffer the last one filled is handed to the
// next, which would otherwise grow one from nothing, copying as it doubles; not above this
// size, so that a snapshot's buffer does not stay with us all session.
constexpr std::size_t kHandedOnBufferBytes = 256u << 10;
constexpr std::uint64_t kMaxStreams = 100;              // concurrent server streams of each kind;
                                                        // StreamCreditGroup says when credit goes back
constexpr std::size_t kReceiveBatch = 64;               // datagrams read per wake-up before we answer
constexpr int kReceiveBufferBytes = 4 << 20;            // the default drops datagrams in bursts
// The client only listens. When a NAT gives it a new port (or forgets it after a quiet spell)
// the server goes on sending to the old one and the rows stand still, shown as live, until the
// idle time-out. A PING after this long without a packet tells the server where we are now;
// while the feed flows, none is sent. Never more than half the negotiated idle time-out, or a
// server with a short one would drop us before the PING left.
constexpr ngtcp2_duration kKeepAliveAfter = NGTCP2_SECONDS;
// ... but only while the feed has delivered stream data this recently. Every packet restarts
// the idle timer, the server's acknowledgement of our PING included: a service that had
// stopped sending while its transport still answered would otherwise be shown as live for
// ever. Once our PINGs stop, only what the service sends of its own (stream data, its own
// PINGs) keeps the connection, and the idle time-out ends it some 30 s after the last of that.
constexpr ngtcp2_duration kPingOnlyWithin = 3 * NGTCP2_SECONDS;
// A batch that completed a frame this large sends its acknowledgement before the reader
// parses the frame: a snapshot's parse takes tens of milliseconds, far over the max_ack_delay
// we advertise, and a late acknowledgement brings the server's probes and inflates its RTT.
constexpr std::size_t kAckFirstFrameBytes = 4096;
// The expiry timer follows a deadline that moved this much later, if it would fire within the
// horizon; one further off (the keep-alive, pushed back by every packet) is left to fire once.
constexpr ngtcp2_duration kRearmWhenLaterBy = 5 * NGTCP2_MILLISECONDS;
constexpr ngtcp2_duration kRearmHorizon = 200 * NGTCP2_MILLISECONDS;

ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool server_initiated(std::int64_t id) { return (id & 1) != 0; }
bool unidirectional(std::int64_t id) { return (id & 2) != 0; }

std::string describe_close(const ngtcp2_ccerr& e) {
    std::string text;
    switch (e.type) {
        case NGTCP2_CCERR_TYPE_APPLICATION:
            text = "connection closed by the server: application error " + std::to_string(e.error_code);
            break;
        case NGTCP2_CCERR_TYPE_TRANSPORT: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(e.error_code));
            text = std::string("connection closed by the server: transport error ") + hex;
            if (e.error_code >= NGTCP2_CRYPTO_ERROR && e.error_code <= NGTCP2_CRYPTO_ERROR + 0xff) {
                const auto alert = static_cast<int>(e.error_code - NGTCP2_CRYPTO_ERROR);
                const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
                text += " (TLS alert " + std::to_string(alert);
                if (name != nullptr) text += std::string(": ") + name;
                text += ")";
            }
            break;
        }
        default:
            text = "connection closed by the server";
    }
    if (e.reasonlen > 0) {
        text += ": ";
        text.append(reinterpret_cast<const char*>(e.reason), e.reasonlen);
    }
    return text;
}

}  // namespace

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
public:
    QuicConnection(const net::any_io_executor& executor, QuicClientConfig config, udp::endpoint remote)
        : config_(std::move(config)), remote_(std::move(remote)), socket_(executor), timer_(executor),
          doorbell_(executor) {}

    ~QuicConnection() {
        if (conn_ != nullptr) ngtcp2_conn_del(conn_);
        session_.reset();
        creds_.reset();
    }

    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    QuicResult<void> start();

    const std::optional<QuicError>& error() const { return error_; }
    bool handshake_completed() const { return handshake_completed_; }
    // Nothing but a refusal (or our own socket layer) ever answered: no server at this address.
    bool unreachable() const { return unreachable_; }
    QuicClientStats stats() const { return stats_; }

    // Suspends until something happened on the connection, or until `deadline`. Pending
    // credit and stream shut-downs go out first; in that case it returns at once so the
    // caller looks again.
    net::awaitable<void> wait(Clock::time_point deadline = Clock::time_point::max()) {
        if (need_write_ && !closed_) {
            need_write_ = false;
            write_packets();
            co_return;
        }
        if (closed_) co_return;
        if (deadline != Clock::time_point::max()) {
            doorbell_.expires_at(deadline);
            doorbell_.async_wait([self = shared_from_this()](const error_code& ec) {
                if (!ec) self->wake();
            });
        }
        // Resumed in place by the handler that saw the news, on this strand: a posted
        // completion would cost a second hand-off, and often a second thread's wake-up,
        // for every datagram batch.
        co_await net::async_initiate<const net::use_awaitable_t<>&, void()>(
            [this](auto handler) { waiters_.emplace_back(std::move(handler)); }, net::use_awaitable);
    }

    QuicResult<std::shared_ptr<QuicStreamState>> try_open_bidi();
    std::shared_ptr<QuicStreamState> next_incoming();
    // While a gap holds later streams back: when it will be given up.
    Clock::time_point gap_deadline() const {
        return gap_since_ ? *gap_since_ + config_.gap_wait : Clock::time_point::max();
    }

    void consumed(QuicStreamState& st, std::size_t n);
    void queue_send(std::shared_ptr<QuicStreamState> st) {
        sending_ = std::move(st);
        if (!closed_) need_write_ = true;
    }
    void release(QuicStreamState& st);
    void close_by_app();

private:
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
        return static_cast<QuicConnection*>(ref->user_data)->conn_;
    }
    static QuicConnection& self(void* user_data) { return *static_cast<QuicConnection*>(user_data); }

    static void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
        (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
    }
    static int on_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
        if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0 ||
            gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        cid->datalen = cidlen;
        return 0;
    }
    static int on_handshake_completed(ngtcp2_conn*, void* ud) {
        auto& c = self(ud);
        if (!quic_alpn_selected(c.session_.get())) {
            c.callback_error_ = "the server did not select the application protocol quillmere-scanner";
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        c.handshake_completed_ = true;
        c.negotiate_idle_timeout();
        // The server is verified: its roots are of no further use.
        forget_quic_trust(c.creds_.get());
        return 0;
    }
    static int on_handshake_confirmed(ngtcp2_conn*, void* ud) {
        self(ud).handshake_confirmed_ = true;
        return 0;
    }
    static int on_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                              const std::uint8_t* data, std::size_t len, void* ud, void* stream_ud) {
        self(ud).stream_data(flags, id, data, len, static_cast<QuicStreamState*>(stream_ud));
        return 0;
    }
    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud,
                               void* stream_ud) {
        auto* st = static_cast<QuicStreamState*>(stream_ud);
        // Reset before any of its bytes arrived: it still takes its turn in the order, and
        // its credit goes back when the feed has passed it, as for every other stream.
        if (st == nullptr && server_initiated(id) && unidirectional(id)) st = self(ud).arrive(id);
        if (st != nullptr) {
            st->reset = true;
            st->reset_code = code;
        }
        return 0;
    }
    static int on_stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void*,
                               void* stream_ud) {
        if (auto* st = static_cast<QuicStreamState*>(stream_ud)) st->closed = true;
        // Server bidirectional streams are refused on arrival; their credit comes back here.
        if (server_initiated(id) && !unidirectional(id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        return 0;
    }

    void stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t len,
                     QuicStreamState* st);
    QuicStreamState* arrive(std::int64_t id);
    void stop_late_streams();
    void grant_due_credit(ngtcp2_tstamp now);
    void negotiate_idle_timeout();
    void keep_alive_while_fed(ngtcp2_tstamp now);
    void start_receive();
    void on_readable(const error_code& ec);
    bool feed_packet(std::span<const std::uint8_t> datagram);
    void on_expiry();
    void write_packets();
    void arm_timer();
    void send_packets(std::span<const iovec> packets);
    void send_close(const ngtcp2_ccerr& ccerr);
    void fail_local(int liberr, std::string message);
    void finish(std::string message);
    void wake() {
        if (waiters_.empty()) return;
        auto resume = std::move(waiters_);
        waiters_.clear();
        for (auto& waiter : resume) std::move(waiter)();
    }
    // The run time went away with the coroutine still waiting: its frame, which owns this
    // connection, must go now or the two would keep each other alive.
    void abandon_waiters() {
        auto abandoned = std::move(waiters_);
        waiters_.clear();
    }
    friend struct ReadableHandler;

    void refused(const error_code& ec) {
        if (ec == net::error::connection_refused && stats_.datagrams_in == 0) unreachable_ = true;
    }

    QuicClientConfig config_;
    udp::endpoint remote_;
    udp::socket socket_;
    net::steady_timer timer_;     // ngtcp2's expiry
    bool timer_armed_ = false;
    ngtcp2_tstamp armed_expiry_ = 0;  // when timer_ fires, while timer_armed_
    bool in_due_expiry_ = false;      // handling an expiry that was due when the timer was armed
    net::steady_timer doorbell_;  // the deadline of a wait that has one
    std::vector<net::any_completion_handler<void()>> waiters_;  // coroutines suspended in wait()
    QuicCredentials creds_;
    QuicTlsSession session_;
    ngtcp2_crypto_conn_ref conn_ref_{&QuicConnection::get_conn, this};
    ngtcp2_conn* conn_ = nullptr;
    ngtcp2_sockaddr_union local_addr_{};
    ngtcp2_sockaddr_union remote_addr_{};
    ngtcp2_path path_{};

    bool handshake_completed_ = false;
    bool handshake_confirmed_ = false;
    bool need_write_ = false;
    StreamCreditGroup credit_;   // finished server streams not yet credited back
    ngtcp2_duration idle_timeout_ = 0;  // ours until the handshake, then the negotiated one
    ngtcp2_duration keep_alive_after_ = kKeepAliveAfter;
    bool keep_alive_on_ = false;
    bool delivered_ = false;          // stream data arrived in the batch being read
    ngtcp2_tstamp last_delivery_ = 0; // when stream data last arrived (or the handshake completed)
    bool ack_first_ = false;          // the batch being read completed a large frame
    bool closed_ = false;
    bool unreachable_ = false;
    std::optional<error_code> send_error_;  // a refusal that surfaced on send instead of receive
    bool send_buffer_full_ = false;         // the last send found the socket's buffer full
    std::optional<QuicError> error_;
    std::string callback_error_;

    std::unordered_map<std::int64_t, std::shared_ptr<QuicStreamState>> streams_;
    // Server streams that have shown data or a reset and wait for their turn, by number.
    std::map<std::int64_t, std::shared_ptr<QuicStreamState>> arrived_;
    std::int64_t next_uni_id_ = 3;  // the server's first unidirectional stream
    std::optional<Clock::time_point> gap_since_;  // the next stream is missing, a later one is here
    std::vector<std::int64_t> late_;  // streams whose turn had passed when they showed up
    std::string spare_rx_;            // a released stream's emptied buffer, for the next to arrive
    std::shared_ptr<QuicStreamState> sending_;  // the one stream with bytes to send
    DatagramBatch rx_;
    std::array<std::uint8_t, 65536> tx_buf_{};  // the packets of one write, back to back
    QuicClientStats stats_;
};

QuicResult<void> QuicConnection::start() {
    const udp::endpoint& remote = remote_;
    error_code ec;
    // The wildcard of the server's own family, so IPv6 servers are reachable; connect() then
    // fixes the source address that every ngtcp2 path must repeat byte for byte.
    socket_.open(remote.protocol(), ec);
    if (!ec) socket_.bind(udp::endpoint(remote.protocol(), 0), ec);
    if (!ec) socket_.connect(remote, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) {
        unreachable_ = true;  // e.g. no IPv6 on this host: the next address may still do
        return QuicError{"UDP socket for " + remote.address().to_string() + ": " + ec.message()};
    }
    error_code ignored;
    socket_.set_option(net::socket_base::receive_buffer_size(kReceiveBufferBytes), ignored);
    const udp::endpoint local = socket_.local_endpoint(ec);
    if (ec) return QuicError{"UDP socket: " + ec.message()};
    std::memcpy(&local_addr_, local.data(), local.size());
    std::memcpy(&remote_addr_, remote.data(), remote.size());
    path_.local = {&local_addr_.sa, static_cast<ngtcp2_socklen>(local.size())};
    path_.remote = {&remote_addr_.sa, static_cast<ngtcp2_socklen>(remote.size())};

    auto creds = make_quic_trust();
    if (!creds) return creds.error();
    creds_ = std::move(*creds);
    auto session = make_quic_client_session(creds_.get(), config_.server.server_name,
                                            config_.server.name_is_address);
    if (!session) return session.error();
    session_ = std::move(*session);
    if (ngtcp2_crypto_gnutls_configure_client_session(session_.get()) != 0) {
        return QuicError{"TLS session: cannot prepare it for QUIC"};
    }
    gnutls_session_set_ptr(session_.get(), &conn_ref_);

    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = 18;
    scid.datalen = 16;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0) {
        return QuicError{"no random bytes for the connection IDs"};
    }

    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = &QuicConnection::on_rand;
    cb.get_new_connection_id = &QuicConnection::on_new_cid;
    cb.handshake_completed = &QuicConnection::on_handshake_completed;
    cb.handshake_confirmed = &QuicConnection::on_handshake_confirmed;
    cb.recv_stream_data = &QuicConnection::on_stream_data;
    cb.stream_reset = &QuicConnection::on_stream_reset;
    cb.stream_close = &QuicConnection::on_stream_close;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_data = kMaxData;
    params.initial_max_stream_data_uni = kUniStreamWindow;
    params.initial_max_stream_data_bidi_local = kBidiStreamWindow;
    params.initial_max_stream_data_bidi_remote = kBidiStreamWindow;
    params.initial_max_streams_uni = kMaxStreams;
    params.initial_max_streams_bidi = kMaxStreams;
    idle_timeout_ = static_cast<ngtcp2_duration>(config_.idle_timeout.count());
    params.max_idle_timeout = idle_timeout_;

    if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1, &cb,
                                        &settings, &params, nullptr, this);
        rv != 0) {
        conn_ = nullptr;
        return QuicError{std::string("QUIC connection: ") + ngtcp2_strerror(rv)};
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session_.get());

    start_receive();
    write_packets();
    if (error_) return *error_;
    return {};
}

void QuicConnection::stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                 std::size_t len, QuicStreamState* st) {
    // Connection credit goes back at once, whatever becomes of the bytes: stream windows and
    // the stream count bound what can pile up, and late credit would let a slow frame on one
    // stream starve all others.
    ngtcp2_conn_extend_max_offset(conn_, len);
    delivered_ = true;
    if (st == nullptr) {
        if (!server_initiated(id)) return;  // our own stream after its release
        if (!unidirectional(id)) {
            ngtcp2_conn_shutdown_stream(conn_, 0, id, 0);
            return;
        }
        st = arrive(id);
        if (st == nullptr) {
            if (std::find(late_.begin(), late_.end(), id) == late_.end()) late_.push_back(id);
            return;
        }
    }
    st->rx.append(reinterpret_cast<const char*>(data), len);
    st->received += len;
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
        st->fin = true;
        if (st->uni && st->received >= kAckFirstFrameBytes) ack_first_ = true;
    }
}

QuicStreamState* QuicConnection::arrive(std::int64_t id) {
    // Its turn has passed: it was given up as a gap, and its credit went back then.
    if (id < next_uni_id_) return nullptr;
    auto state = std::make_shared<QuicStreamState>();
    state->id = id;
    state->uni = true;
    state->rx.swap(spare_rx_);
    ngtcp2_conn_set_stream_user_data(conn_, id, state.get());
    streams_.emplace(id, state);
    arrived_.emplace(id, state);
    ++stats_.uni_streams;
    return state.get();
}

// Stream numbers say which message is newer, so streams are taken in their order. A stream
// that has shown nothing while a later one is here holds the later ones back for a while: a
// lost packet comes again within a few round trips. A server that skipped the number or
// abandoned the stream never sends it, so after gap_wait the feed moves on; should the
// stream come after all, it is older than what was applied and is not read.
std::shared_ptr<QuicStreamState> QuicConnection::next_incoming() {
    auto first = arrived_.begin();
    if (first == arrived_.end()) return nullptr;
    if (first->first != next_uni_id_) {
        const auto now = Clock::now();
        if (!gap_since_) gap_since_ = now;
        if (now < gap_deadline()) return nullptr;
        if (!closed_) {
            // The server counted each missing stream as opened: each gets its credit back.
            const auto missing = static_cast<std::uint64_t>((first->first - next_uni_id_) / 4);
            credit_.owe(missing, now_ns());
            need_write_ = true;
            stats_.uni_gaps_skipped += missing;
        }
    }
    auto st = std::move(first->second);
    arrived_.erase(first);
    next_uni_id_ = st->id + 4;
    gap_since_.reset();
    return st;
}

void QuicConnection::stop_late_streams() {
    for (const std::int64_t id : late_) ngtcp2_conn_shutdown_stream_read(conn_, 0, id, 0);
    late_.clear();
}

QuicResult<std::shared_ptr<QuicStreamState>> QuicConnection::try_open_bidi() {
    if (!handshake_confirmed_) return std::shared_ptr<QuicStreamState>();
    auto state = std::make_shared<QuicStreamState>();
    std::int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, state.get());
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return std::shared_ptr<QuicStreamState>();
    if (rv != 0) return QuicError{std::string("opening the control stream: ") + ngtcp2_strerror(rv)};
    state->id = id;
    streams_.emplace(id, state);
    return state;
}

void QuicConnection::consumed(QuicStreamState& st, std::size_t n) {
    if (closed_ || st.closed || st.fin || st.released) return;
    ngtcp2_conn_extend_max_stream_offset(conn_, st.id, n);
    need_write_ = true;
}

void QuicConnection::release(QuicStreamState& st) {
    if (st.released) return;
    st.released = true;
    auto keep = std::move(streams_[st.id]);
    streams_.erase(st.id);
    if (st.uni && st.rx.empty() && st.rx.capacity() <= kHandedOnBufferBytes &&
        st.rx.capacity() > spare_rx_.capacity()) {
        spare_rx_.swap(st.rx);
    }
    if (sending_.get() == &st) sending_.reset();
    if (closed_) return;
    if (!st.closed) {
        ngtcp2_conn_set_stream_user_data(conn_, st.id, nullptr);
        // STOP_SENDING unless everything is in already; ngtcp2 then returns the connection
        // credit of whatever still arrives on it.
        if (st.uni) {
            ngtcp2_conn_shutdown_stream_read(conn_, 0, st.id, 0);
        } else {
            ngtcp2_conn_shutdown_stream(conn_, 0, st.id, 0);
        }
    }
    if (st.uni) credit_.owe(1, now_ns());
    need_write_ = true;
}

void QuicConnection::grant_due_credit(ngtcp2_tstamp now) {
    if (const std::uint64_t due = credit_.take(now)) ngtcp2_conn_extend_max_streams_uni(conn_, due);
}

// The idle time-out is the smaller of the two sides' (none where a side has none); the
// keep-alive must come well within it.
void QuicConnection::negotiate_idle_timeout() {
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
    if (remote != nullptr && remote->max_idle_timeout != 0) {
        idle_timeout_ = idle_timeout_ == 0 ? remote->max_idle_timeout
                                           : std::min(idle_timeout_, remote->max_idle_timeout);
    }
    keep_alive_after_ = idle_timeout_ == 0 ? kKeepAliveAfter : std::min(kKeepAliveAfter, idle_timeout_ / 2);
    last_delivery_ = now_ns();
}

// See kPingOnlyWithin. Looked at before every expiry and every write, the only moments a PING
// can become due and leave.
void QuicConnection::keep_alive_while_fed(ngtcp2_tstamp now) {
    if (!handshake_completed_) return;
    const bool wanted = now - last_delivery_ < kPingOnlyWithin;
    if (wanted == keep_alive_on_) return;
    keep_alive_on_ = wanted;
    ngtcp2_conn_set_keep_alive_timeout(conn_, wanted ? keep_alive_after_ : UINT64_MAX);
}

void QuicConnection::close_by_app() {
    if (closed_) return;
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(&ccerr, 0, nullptr, 0);
    send_close(ccerr);
    finish("connection closed by the client");
}

// The pending read's handler. Should the run time be destroyed while the read is pending,
// the handler goes without being called, and takes the coroutines waiting on the
// connection with it (see abandon_waiters).
struct ReadableHandler {
    std::shared_ptr<QuicConnection> self;

    void operator()(const error_code& ec) {
        auto conn = std::move(self);
        conn->on_readable(ec);
    }
    ReadableHandler(std::shared_ptr<QuicConnection> conn) : self(std::move(conn)) {}
    ReadableHandler(ReadableHandler&&) noexcept = default;
    ReadableHandler& operator=(ReadableHandler&&) = delete;
    ~ReadableHandler() {
        if (self) self->abandon_waiters();
    }
};

void QuicConnection::start_receive() {
    // A wait, not a receive: the datagrams are then read in batches, and no speculative
    // read runs into an empty socket first.
    socket_.async_wait(udp::socket::wait_read, ReadableHandler(shared_from_this()));
}

void QuicConnection::on_readable(const error_code& ec) {
    if (closed_) return;
    if (ec) {
        refused(ec);
        finish("UDP receive: " + ec.message());
        return;
    }
    for (std::size_t total = 0; total < kReceiveBatch;) {
        const DatagramBatch::Read got = rx_.receive(socket_.native_handle());
        for (std::size_t i = 0; i < got.count; ++i) {
            if (!feed_packet(rx_.datagram(i))) return;
        }
        if (got.error != 0) {
            // A closed port answers with ICMP, which a connected socket reports here.
            const error_code refusal(got.error, boost::system::system_category());
            refused(refusal);
            finish("UDP receive: " + refusal.message());
            return;
        }
        total += got.count;
        // A short batch emptied the socket; what comes later raises the next wake-up.
        if (got.count < DatagramBatch::kSlots) break;
    }
    stop_late_streams();  // not from inside ngtcp2's callbacks
    if (delivered_) {
        delivered_ = false;
        last_delivery_ = now_ns();
    }
    // The reader runs first: the stream credit it hands back then leaves in the same packet
    // as the acknowledgement, where writing first would send two. Not after a large frame,
    // whose parse would hold the acknowledgement back (kAckFirstFrameBytes).
    if (ack_first_) {
        ack_first_ = false;
        write_packets();
        if (closed_) return;
    }
    wake();
    write_packets();
    if (!closed_) start_receive();
}

bool QuicConnection::feed_packet(std::span<const std::uint8_t> datagram) {
    ++stats_.datagrams_in;
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn_, &path_, &pi, datagram.data(), datagram.size(), now_ns());
    if (rv == 0) return true;
    switch (rv) {
        case NGTCP2_ERR_DRAINING:
            finish(describe_close(*ngtcp2_conn_get_ccerr(conn_)));
            break;
        case NGTCP2_ERR_DROP_CONN:
            finish("connection dropped");
            break;
        case NGTCP2_ERR_CRYPTO: {
            const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
            ngtcp2_ccerr ccerr;
            ngtcp2_ccerr_default(&ccerr);
            ngtcp2_ccerr_set_tls_alert(&ccerr, alert, nullptr, 0);
            send_close(ccerr);
            finish(quic_tls_failure(session_.get(), alert));
            break;
        }
        case NGTCP2_ERR_CALLBACK_FAILURE:
            fail_local(rv, callback_error_.empty() ? ngtcp2_strerror(rv) : callback_error_);
            break;
        default:
            fail_local(rv, std::string("QUIC: ") + ngtcp2_strerror(rv));
    }
    return false;
}

void QuicConnection::on_expiry() {
    if (closed_) return;
    // Of what a coroutine can wait for, only the control stream's sending moves on a timer;
    // the end of the connection wakes it through finish().
    const bool sending = sending_ != nullptr && sending_->tx_sent < sending_->tx.size();
    // Before the expiry is handled: a keep-alive found due there is a PING in the next write.
    const ngtcp2_tstamp now = now_ns();
    keep_alive_while_fed(now);
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        finish("idle timeout: nothing received for " + std::to_string(idle_timeout_ / NGTCP2_MILLISECONDS) + " ms");
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        finish("handshake timed out");
    } else if (rv != 0) {
        fail_local(rv, std::string("QUIC: ") + ngtcp2_strerror(rv));
    } else {
        write_packets();
    }
    if (sending) wake();
}

void QuicConnection::write_packets() {
    if (closed_) return;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_tstamp ts = now_ns();
    grant_due_credit(ts);
    keep_alive_while_fed(ts);
    const std::size_t max_udp = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), tx_buf_.size());
    const std::size_t max_pkts = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_udp);
    bool stream_blocked = false;
    std::size_t pkts = 0;
    // Packets go into tx_buf_ one after the other and leave together when it is full, when
    // the send quantum is used up or when ngtcp2 has no more.
    std::array<iovec, 64> packets{};
    std::size_t queued = 0, used = 0;
    auto flush = [&] {
        send_packets(std::span<const iovec>(packets.data(), queued));
        queued = 0;
        used = 0;
    };
    for (;;) {
        QuicStreamState* st = sending_.get();
        std::int64_t sid = -1;
        ngtcp2_vec vec{};
        std::size_t nvec = 0;
        if (st != nullptr && !stream_blocked && st->tx_sent < st->tx.size()) {
            sid = st->id;
            vec.base = reinterpret_cast<std::uint8_t*>(st->tx.data() + st->tx_sent);
            vec.len = st->tx.size() - st->tx_sent;
            nvec = 1;
        }
        std::uint8_t* const out = tx_buf_.data() + used;
        ngtcp2_ssize ndatalen = -1;
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, out, max_udp, &ndatalen,
                                                         NGTCP2_WRITE_STREAM_FLAG_MORE, sid,
                                                         nvec ? &vec : nullptr, nvec, ts);
        if (n < 0) {
            if (n == NGTCP2_ERR_WRITE_MORE) {
                st->tx_sent += static_cast<std::size_t>(ndatalen);
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                stream_blocked = true;
                continue;
            }
            if (queued > 0) flush();
            fail_local(static_cast<int>(n), std::string("QUIC: ") + ngtcp2_strerror(static_cast<int>(n)));
            return;
        }
        if (ndatalen > 0 && st != nullptr) st->tx_sent += static_cast<std::size_t>(ndatalen);
        if (n == 0) break;
        packets[queued++] = iovec{out, static_cast<std::size_t>(n)};
        used += static_cast<std::size_t>(n);
        if (++pkts >= max_pkts) break;
        if (queued == packets.size() || tx_buf_.size() - used < max_udp) {
            flush();
            // More packets now would only be dropped as well; the next read or expiry writes again.
            if (send_error_ || send_buffer_full_) break;
        }
    }
    if (queued > 0) flush();
    if (send_error_) {
        refused(*send_error_);
        finish("UDP send: " + send_error_->message());
        return;
    }
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    arm_timer();
}

// Most writes move the expiry later (an acknowledgement sent, a packet acknowledged), and the
// armed timer is then left alone: should it fire early, handle_expiry finds nothing due and
// the timer is armed again for the real deadline. An earlier deadline re-arms it, and so does
// a later one while the armed one is close (a loss timer whose packet was just acknowledged):
// one timerfd update costs less than a needless wake-up and the two updates after it.
void QuicConnection::arm_timer() {
    // Owed stream credit has a deadline of its own, which ngtcp2 does not know of.
    const ngtcp2_tstamp expiry = std::min(ngtcp2_conn_get_expiry(conn_), credit_.due());
    if (expiry == UINT64_MAX) return;
    const ngtcp2_tstamp now = now_ns();
    if (expiry <= now && !in_due_expiry_) {
        // Already due, mostly the pacer's next send time, passed while we wrote. Handled here
        // and now: a timer would cost two timerfd updates and a trip through epoll to say so.
        // Should it be due again at once, the timer takes it, so nothing can spin here.
        in_due_expiry_ = true;
        on_expiry();  // ends in write_packets, which comes back here
        in_due_expiry_ = false;
        return;
    }
    if (timer_armed_ && expiry >= armed_expiry_ &&
        (expiry - armed_expiry_ < kRearmWhenLaterBy || armed_expiry_ > now + kRearmHorizon)) {
        return;
    }
    timer_armed_ = true;
    armed_expiry_ = expiry;
    // ngtcp2's clock is steady_clock in nanoseconds (now_ns).
    timer_.expires_at(Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(expiry))));
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec) return;  // re-armed or closed
        self->timer_armed_ = false;
        self->on_expiry();
    });
}

void QuicConnection::send_packets(std::span<const iovec> packets) {
    // A full socket buffer drops the rest; QUIC retransmits what mattered. An ICMP refusal
    // can surface here rather than on the pending receive, and then only here.
    const SendOutcome outcome = send_datagrams(socket_.native_handle(), packets);
    stats_.datagrams_out += outcome.sent;
    if (outcome.refused) send_error_ = outcome.refused;
    send_buffer_full_ = outcome.full;
}

void QuicConnection::send_close(const ngtcp2_ccerr& ccerr) {
    if (conn_ == nullptr || ngtcp2_conn_in_closing_period(conn_) || ngtcp2_conn_in_draining_period(conn_)) {
        return;
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, tx_buf_.data(),
                                                              tx_buf_.size(), &ccerr, now_ns());
    if (n > 0) {
        const iovec packet{tx_buf_.data(), static_cast<std::size_t>(n)};
        send_packets(std::span<const iovec>(&packet, 1));
    }
}

void QuicConnection::fail_local(int liberr, std::string message) {
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_liberr(&ccerr, liberr, nullptr, 0);
    send_close(ccerr);
    finish(std::move(message));
}

void QuicConnection::finish(std::string message) {
    if (closed_) return;
    closed_ = true;
    error_ = QuicError{std::move(message)};
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    wake();
}

// ---- datagrams ----

DatagramBatch::DatagramBatch()
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(kSlots * kSlotBytes)), iov_(kSlots), msgs_(kSlots) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        iov_[i] = iovec{bytes_.get() + i * kSlotBytes, kSlotBytes};
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
    }
}

DatagramBatch::Read DatagramBatch::receive(int fd, RecvMmsgCall call) {
    for (auto& m : msgs_) m.msg_len = 0;
    for (;;) {
        const int n = call(fd, msgs_.data(), static_cast<unsigned int>(msgs_.size()), MSG_DONTWAIT, nullptr);
        if (n >= 0) return Read{static_cast<std::size_t>(n), 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read{};
        return Read{0, errno};
    }
}

std::span<const std::uint8_t> DatagramBatch::datagram(std::size_t i) const {
    return {bytes_.get() + i * kSlotBytes, std::min<std::size_t>(msgs_[i].msg_len, kSlotBytes)};
}

SendOutcome send_datagrams(int fd, std::span<const iovec> packets, SendMmsgCall call) {
    SendOutcome outcome;
    std::array<mmsghdr, 64> msgs{};
    std::size_t next = 0;
    while (next < packets.size()) {
        const std::size_t count = std::min(packets.size() - next, msgs.size());
        for (std::size_t i = 0; i < count; ++i) {
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = const_cast<iovec*>(&packets[next + i]);
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = call(fd, msgs.data(), static_cast<unsigned int>(count), MSG_DONTWAIT);
        if (n > 0) {
            // The kernel may take fewer than offered; the first one it refused comes next.
            outcome.sent += static_cast<std::size_t>(n);
            next += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err == ECONNREFUSED) {
            outcome.refused = error_code(err, boost::system::system_category());
            break;
        }
        // A full buffer takes none of the rest either: one more call per datagram would only
        // fail the same way.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            outcome.full = true;
            break;
        }
        ++next;  // dropped: a datagram the socket cannot take
    }
    return outcome;
}

// ---- handles ----

QuicStream::QuicStream(std::shared_ptr<QuicConnection> conn, std::shared_ptr<QuicStreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}

QuicStream& QuicStream::operator=(QuicStream&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::move(other.conn_);
        state_ = std::move(other.state_);
    }
    return *this;
}

QuicStream::~QuicStream() { release(); }

void QuicStream::release() noexcept {
    if (conn_ && state_) conn_->release(*state_);
}

namespace {
QuicError timed_out() { return QuicError{"timed out"}; }
}  // namespace

net::awaitable<QuicResult<void>> QuicStream::read_exact(std::span<char> out, Deadline deadline) {
    QuicStreamState& st = *state_;
    std::size_t done = 0;
    for (;;) {
        const std::size_t take = std::min(st.rx.size() - st.rx_pos, out.size() - done);
        if (take > 0) {
            std::memcpy(out.data() + done, st.rx.data() + st.rx_pos, take);
            st.rx_pos += take;
            done += take;
            if (st.rx_pos == st.rx.size()) {
                st.rx.clear();
                st.rx_pos = 0;
            }
            conn_->consumed(st, take);
        }
        if (done == out.size()) co_return QuicResult<void>{};
        if (st.reset) {
            co_return QuicError{"stream reset by the server with code " + std::to_string(st.reset_code)};
        }
        if (st.fin || st.closed) co_return QuicError{"stream finished early"};
        if (st.released) co_return QuicError{"stream released"};
        if (conn_->error()) co_return *conn_->error();
        if (Clock::now() >= deadline) co_return timed_out();
        co_await conn_->wait(deadline);
    }
}

net::awaitable<QuicResult<void>> QuicStream::write_all(std::string_view bytes, Deadline deadline) {
    QuicStreamState& st = *state_;
    st.tx.assign(bytes);
    st.tx_sent = 0;
    conn_->queue_send(state_);
    while (st.tx_sent < st.tx.size()) {
        if (conn_->error()) co_return *conn_->error();
        if (Clock::now() >= deadline) co_return timed_out();
        co_await conn_->wait(deadline);
    }
    co_return QuicResult<void>{};
}

net::awaitable<QuicResult<QuicClient>> QuicClient::connect(QuicClientConfig config) {
    auto executor = co_await net::this_coro::executor;
    std::optional<QuicError> failed;
    for (const udp::endpoint& remote : config.server.endpoints) {
        auto conn = std::make_shared<QuicConnection>(executor, config, remote);
        QuicClient client(conn);
        auto started = conn->start();
        while (started && !conn->handshake_completed() && !conn->error()) co_await conn->wait();
        if (started && !conn->error()) co_return std::move(client);
        failed = started ? *conn->error() : started.error();
        // Only an address where nothing listens gives way to the next one. One that stays
        // silent ends the attempt at its time-out: waiting that long again per address would
        // only delay the next attempt.
        if (!conn->unreachable()) break;
    }
    if (!failed) co_return QuicError{"no address to connect to"};
    co_return *failed;
}

QuicClient::~QuicClient() {
    if (conn_) conn_->close_by_app();
}

net::awaitable<QuicResult<QuicStream>> QuicClient::open_bidi_stream(QuicStream::Deadline deadline) {
    for (;;) {
        if (conn_->error()) co_return *conn_->error();
        auto opened = conn_->try_open_bidi();
        if (!opened) co_return opened.error();
        if (*opened) co_return QuicStream(conn_, std::move(*opened));
        if (Clock::now() >= deadline) co_return timed_out();
        co_await conn_->wait(deadline);
    }
}

net::awaitable<QuicResult<QuicStream>> QuicClient::accept_uni_stream() {
    for (;;) {
        if (auto st = conn_->next_incoming()) co_return QuicStream(conn_, std::move(st));
        if (conn_->error()) co_return *conn_->error();
        co_await conn_->wait(conn_->gap_deadline());
    }
}

QuicClientStats QuicClient::stats() const { return conn_->stats(); }

}  // namespace moverdeck::feed
