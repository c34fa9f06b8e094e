// The WebSocket endpoint in this process, seen by a Beast client the way moverdeck connects:
// TLS with the generated CA, the API key rule, the path, and a client that stops reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <optional>
#include <thread>

#include "moverdeck/state/messages.hpp"
#include "moverdeck/test/time_scale.hpp"
#include "tls_material.hpp"
#include "ws_server.hpp"

namespace moverdeck::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Runs the service and the server on one io_context in a thread of its own, so a test can use
// blocking client calls on its own thread. Both listeners are bound before the thread starts, so a
// client may connect as soon as the constructor returns.
class Endpoint {
public:
    explicit Endpoint(ServiceOptions options, QueueLimits limits = {})
        : dir_(*TempDir::create("sim-test")),
          tls_(*generate_tls_material(dir_.path())),
          service_(io_, std::move(options)),
          server_(io_, service_, tls_, limits) {
        // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
        // listen hands back the one chosen.
        ws_port_ = *server_.listen("127.0.0.1", 0, false);
        wss_port_ = *server_.listen("127.0.0.1", 0, true);
        service_.start();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Endpoint() {
        // Closing is posted so that it runs on the thread that runs the handlers, not beside them.
        // Stopping the context last makes run return, and the join then guarantees that no handler
        // is running when the members are destroyed.
        asio::post(io_, [this] {
            server_.close();
            service_.stop();
            io_.stop();
        });
        thread_.join();
    }
    unsigned short ws_port() const { return ws_port_; }
    unsigned short wss_port() const { return wss_port_; }
    const TlsFiles& tls() const { return tls_; }

private:
    // The order of declaration matters: the TLS files are generated into dir_, and server_ is
    // built from io_, service_ and tls_. Destruction goes the other way, so the io_context
    // outlives the objects built on it.
    asio::io_context io_;
    TempDir dir_;
    TlsFiles tls_;
    Service service_;
    WsServer server_;
    unsigned short ws_port_ = 0, wss_port_ = 0;
    std::thread thread_;
};

ServiceOptions market(std::size_t symbols = 300, double updates_per_sec = 1000) {
    ServiceOptions o;
    o.market = {symbols, 1, "", 3600};
    o.updates_per_sec = updates_per_sec;
    return o;
}

// Reduces a message to a word the tests can compare. Text the parser rejects gives "unreadable",
// so a read that ended in "error ..." cannot pass for a feed message.
std::string kind_of(const std::string& text) {
    state::WsMessage m;
    if (!state::parse_ws_message(text, m)) return "unreadable";
    switch (m.kind) {
        case state::MessageKind::Snapshot: return "snapshot";
        case state::MessageKind::Update: return "update";
        case state::MessageKind::AfterHoursGainers: return "afterhours";
        case state::MessageKind::Ping: return "ping";
    }
    return "?";
}

// Reads one message; the text, or the close code / error that ended the stream.
template <class Ws>
std::string read_one(Ws& ws) {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec == websocket::error::closed) return "close " + std::to_string(ws.reason().code);
    if (ec) return "error " + ec.message();
    return beast::buffers_to_string(buf.data());
}

// read_one that gives up at `deadline`: nothing then.
std::optional<std::string> read_one_before(websocket::stream<tcp::socket>& ws, asio::io_context& io,
                                           std::chrono::steady_clock::time_point deadline) {
    beast::flat_buffer buf;
    // Stays empty until the handler has run, which tells a read that timed out from one that
    // finished, whether with success or with an error.
    std::optional<beast::error_code> result;
    ws.async_read(buf, [&](beast::error_code ec, std::size_t) { result = ec; });
    // A context that ran out of work in an earlier call stays stopped, and run_until would return
    // at once without this restart.
    io.restart();
    io.run_until(deadline);
    if (!result) {
        // The pending read refers to buf and result, both locals. It is cancelled and the context
        // run until its handler has finished, since otherwise a later run would write to a dead
        // stack frame. Callers stop reading this stream after an empty result.
        ws.next_layer().cancel();
        io.restart();
        io.run();
        return std::nullopt;
    }
    if (*result == websocket::error::closed) return "close " + std::to_string(ws.reason().code);
    if (*result) return "error " + result->message();
    return beast::buffers_to_string(buf.data());
}

TEST(WsServer, PlainFeedStartsWithSnapshot) {
    Endpoint ep(market());
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), ep.ws_port()});
    // Raises the client's limit to 64 MiB (64 << 20 = 67108864 bytes), as a message over the limit
    // makes the read fail.
    ws.read_message_max(64 << 20);
    ws.handshake("127.0.0.1:" + std::to_string(ep.ws_port()), kWsPath);
    EXPECT_EQ(kind_of(read_one(ws)), "snapshot");
    EXPECT_EQ(kind_of(read_one(ws)), "afterhours");
    EXPECT_EQ(kind_of(read_one(ws)), "update");
}

// Verification is on in both passes and only the loaded CA differs, so the failure in the second
// pass shows that the first succeeded through that CA. The WebSocket handshake needs the finished
// TLS handshake beneath it.
TEST(WsServer, TlsTrustedThroughTheGeneratedCaOnly) {
    Endpoint ep(market());
    for (const bool trust : {true, false}) {
        SCOPED_TRACE(trust ? "with the CA" : "system roots only");
        asio::io_context io;
        ssl::context ctx(ssl::context::tls_client);
        if (trust) ctx.load_verify_file(ep.tls().ca);
        ctx.set_verify_mode(ssl::verify_peer);
        websocket::stream<ssl::stream<tcp::socket>> ws(io, ctx);
        ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        ws.next_layer().next_layer().connect({asio::ip::make_address("127.0.0.1"), ep.wss_port()});
        beast::error_code ec;
        ws.next_layer().handshake(ssl::stream_base::client, ec);
        if (!trust) {
            EXPECT_TRUE(ec) << "an unknown CA must not verify";
            continue;
        }
        ASSERT_FALSE(ec) << ec.message();
        ws.read_message_max(64 << 20);
        ws.handshake("127.0.0.1:" + std::to_string(ep.wss_port()), kWsPath);
        EXPECT_EQ(kind_of(read_one(ws)), "snapshot");
    }
}

TEST(WsServer, CertificateNamesLoopbackAndKeyIsPrivate) {
    auto dir = TempDir::create("sim-test");
    ASSERT_TRUE(dir);
    const auto path = dir->path();
    auto files = generate_tls_material(path);
    ASSERT_TRUE(files) << files.error().message();
    struct stat st{};
    ASSERT_EQ(stat(files->private_key.c_str(), &st), 0);
    // The mask 077 keeps the group and other bits: mode 0600 leaves 0, while 0640 would leave 040
    // and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "key readable by others";

    FILE* f = std::fopen(files->certificate.c_str(), "r");
    ASSERT_TRUE(f);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(cert);
    // These checks return 1 for a match, 0 for none and a negative value on error, hence the
    // comparisons with exactly 1.
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "::1", 0), 1);
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(cert, "example.com", 0, 0, nullptr), 1);
    // A pointer into cert, not a copy, so cert is freed only after the last use of it.
    const ASN1_TIME* not_after = X509_get0_notAfter(cert);
    int days = 0, secs = 0;
    // A null start time means now. The difference comes split in days and seconds: 0 days and
    // 86390 seconds give 86390, within the range of 82800 to 86400 checked below.
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, not_after), 1);
    const long left = days * 86400L + secs;
    EXPECT_GT(left, 23 * 3600L) << "valid for a day";
    EXPECT_LE(left, 24 * 3600L) << "and not longer";
    X509_free(cert);

    { auto gone = std::move(*dir); }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the folder goes with its owner";
}

TEST(WsServer, ApiKeyAndPath) {
    auto o = market();
    // The space and the ampersand make decoding matter: a bare & in the query would end the
    // parameter after "s3cret".
    o.api_key = "s3cret & more";
    Endpoint ep(o);
    struct Case {
        const char* name;
        std::string target;
        std::string first;  // the first thing the client reads, or "refused" for a failed handshake
    };
    const Case cases[] = {
        {"right key, percent-encoded", std::string(kWsPath) + "?api_key=s3cret%20%26%20more", "snapshot"},
        {"right key after another parameter", std::string(kWsPath) + "?x=1&api_key=s3cret%20%26%20more", "snapshot"},
        {"wrong key", std::string(kWsPath) + "?api_key=s3cret", "close 1008"},
        {"no key", kWsPath, "close 1008"},
        {"empty key", std::string(kWsPath) + "?api_key=", "close 1008"},
        {"other path", "/api/ws/other?api_key=s3cret%20%26%20more", "refused"},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), ep.ws_port()});
        ws.read_message_max(64 << 20);
        websocket::response_type res;
        beast::error_code ec;
        // A wrong key still completes this handshake and is told by close code 1008 on the first
        // read, whereas a wrong path fails here, even with the right key. Passing res keeps the
        // HTTP answer, so that its 404 can be checked.
        ws.handshake(res, "127.0.0.1", c.target, ec);
        if (ec) {
            EXPECT_EQ(c.first, "refused") << c.name << ": " << ec.message();
            EXPECT_EQ(res.result_int(), 404) << c.name;
            continue;
        }
        const std::string got = read_one(ws);
        // A close is compared with its code; anything else is reduced to its kind first.
        EXPECT_EQ(got.starts_with("close") ? got : kind_of(got), c.first) << c.name;
    }
}

// A client that stops reading is dropped once its queue is full; another keeps its feed.
// The kernel buffers on both ends of the stalled connection are kept small: otherwise they
// hold megabytes, and only a rate that a slowed-down (sanitizer) build cannot keep up with
// would overflow the queue within the test.
TEST(WsServer, StalledReaderIsDroppedWithoutHoldingUpOthers) {
    // The byte limit is 64 MiB, so that the limit of four messages is the one meant to be reached
    // first.
    Endpoint ep(market(3000, 3000),
                QueueLimits{.max_messages = 4, .max_bytes = 64u << 20, .socket_send_buffer = 16384});
    asio::io_context io;
    websocket::stream<tcp::socket> slow(io), fast(io);
    slow.next_layer().open(tcp::v4());
    // Set between open and connect, because the receive window is negotiated from this buffer when
    // the connection is made.
    slow.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    for (auto* ws : {&slow, &fast}) {
        ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), ep.ws_port()});
        ws->read_message_max(64 << 20);
        ws->handshake("127.0.0.1", kWsPath);
    }
    // Every batch goes out while the stalled client's queue fills up and after it is dropped.
    const auto window_end = std::chrono::steady_clock::now() + 2500ms;
    int updates = 0;
    // Only fast is read here; slow has done its handshake and takes nothing until this window
    // closes. Ten batches a second over 2.5 seconds make about 25 updates, so the minimum of 15
    // leaves room for a slow machine.
    while (const auto got = read_one_before(fast, io, window_end)) {
        ASSERT_FALSE(got->starts_with("close") || got->starts_with("error")) << *got;
        updates += kind_of(*got) == "update";
    }
    EXPECT_GE(updates, 15) << "about ten batches a second reach the reader that keeps up";
    // What the kernel still holds for the stalled client, then the cut; a client that is kept
    // would read on until the deadline.
    const auto give_up = std::chrono::steady_clock::now() + test::scaled(3s);
    std::string last = "nothing";
    while (const auto got = read_one_before(slow, io, give_up)) {
        last = *got;
        if (last.starts_with("close") || last.starts_with("error")) break;
    }
    // The drop has to show as a read error, not as "close" with a code: a close frame would have
    // to wait behind the data the client is not reading.
    EXPECT_TRUE(last.starts_with("error")) << "the stalled reader's connection was cut: " << last.substr(0, 80);
}

}  // namespace
}  // namespace moverdeck::sim
