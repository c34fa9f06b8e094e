// moverdeck-sim: a stand-in scanner service on loopback, so the client can be tried and tested.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "options.hpp"
#include "quic_endpoint.hpp"
#include "service.hpp"
#include "tls_material.hpp"
#include "ws_server.hpp"

namespace moverdeck::sim {
namespace {



// Scripts read these lines while the service runs: flush each one.
template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(format, std::forward<Args>(args)...);
    // Output to a pipe is buffered in blocks, so without the flush a waiting reader could miss
    // "ready" for the whole run.
    std::fflush(stdout);
}

// An IPv6 host contains colons and needs brackets in a URL, or the port could not be told from the
// address.
std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Prepares the TLS files, the service and the listeners in that order, then blocks in io.run()
// until a signal stops it. Returns 1 when a required part of the setup fails. Locals are destroyed
// in reverse order, so `io` and `temp` outlive the servers that use them.
int run(const SimOptions& o) {
    boost::asio::io_context io(1);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    // The handler runs only inside io.run(), so a signal that arrives during setup takes effect
    // once the loop starts.
    signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });

    const bool wants_tls = !o.no_wss || !o.no_quic;
    std::optional<TempDir> temp;  // declared before everything that reads its files
    std::optional<TlsFiles> tls;
    // A given certificate takes precedence over a generated one; its `ca` stays empty and no
    // SSL_CERT_FILE line is printed.
    if (!o.cert.empty()) {
        tls = TlsFiles{o.cert, o.key, ""};
    } else if (wants_tls) {
        auto dir = TempDir::create("moverdeck-sim");
        if (!dir) return fmt::print(stderr, "moverdeck-sim: temporary folder: {}\n", dir.error().message()), 1;
        temp.emplace(std::move(*dir));
        auto files = generate_tls_material(temp->path());
        if (!files) return fmt::print(stderr, "moverdeck-sim: TLS material: {}\n", files.error().message()), 1;
        tls = std::move(*files);
        say("SSL_CERT_FILE={}\n", tls->ca);
    }

    ServiceOptions so;
    // Filled by position, so it depends on the field order of MarketOptions; the last value starts
    // the clock one hour after the open.
    so.market = {o.symbols, o.seed, o.stamp, 3600};
    so.updates_per_sec = o.updates_per_sec;
    // Multiplying before the cast keeps fractions: 0.25 seconds become 250 ms. Anything below one
    // millisecond is cut to 0.
    so.after_hours_interval = std::chrono::milliseconds(static_cast<long>(o.after_hours_secs * 1000));
    so.ping_interval = std::chrono::milliseconds(static_cast<long>(o.ping_secs * 1000));
    so.api_key = o.api_key;
    if (o.drop_after_secs)
        so.faults.drop_after = std::chrono::milliseconds(static_cast<long>(*o.drop_after_secs * 1000));
    so.faults.garbage_every = o.garbage_every;
    so.faults.stall_after_handshake = o.stall_after_handshake;
    // The script is loaded before a port is opened, so an unreadable one ends the run early.
    if (!o.replay.empty()) {
        auto script = load_replay(o.replay);
        if (!script) return fmt::print(stderr, "moverdeck-sim: {}: {}\n", o.replay, script.error().message()), 1;
        so.replay = std::move(*script);
    }
    if (!o.stamp.empty()) {
        so.on_stamp = [](std::string_view sym, double price) {
            // The steady clock does not jump when the system time is set, but its values compare
            // only with readings of the same clock on the same machine.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            say("stamp {} {:.2f} {}\n", sym, price, std::chrono::nanoseconds(now).count());
        };
    }
    if (o.echo_feed) {
        so.on_echo = [](EchoKind kind, std::string_view text) {
            const auto ns = std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
            if (kind == EchoKind::Drop) return say("drop {}\n", ns);
            // The text goes last, so spaces in it do not disturb the two fields before it.
            say("{} {} {}\n", kind == EchoKind::Snapshot ? "snapshot" : "update", ns, text);
        };
    }
    Service service(io, std::move(so));

    WsServer ws(io, service, tls, QueueLimits{.max_messages = o.max_queue});
    const std::string host = url_host(o.host);
    for (const bool secure : {false, true}) {
        if (secure ? o.no_wss : o.no_ws) continue;
        auto port = ws.listen(o.host, secure ? o.wss_port : o.ws_port, secure);
        if (!port) {
            fmt::print(stderr, "moverdeck-sim: cannot serve {} on {} port {}: {}\n", secure ? "wss" : "ws", o.host,
                       secure ? o.wss_port : o.ws_port, port.error().message());
            return 1;
        }
        // Prints the port that listen() returned, not the one from the options.
        say("{}://{}:{}{}\n", secure ? "wss" : "ws", host, *port, kWsPath);
    }
    std::optional<QuicEndpoint> quic;
    if (!o.no_quic) {
        // `tls` is set here: without no_quic, wants_tls is true, so either the given or the
        // generated files are in place.
        auto endpoint = start_quic(io, service, *tls, o.host, o.quic_port);
        if (endpoint) {
            quic = std::move(*endpoint);
            say("quic://{}:{}\n", host, quic->port);
        } else {
            // Unlike a failed WebSocket listener, this is only reported, and the run goes on
            // without QUIC.
            fmt::print(stderr, "moverdeck-sim: no quic:// ({})\n", endpoint.error());
        }
    }
    say("ready\n");

    service.start();
    io.run();
    // Connections are closed and the service stopped while `io` and `service` still exist.
    ws.close();
    service.stop();
    quic.reset();
    return 0;
}

}  // namespace
}  // namespace moverdeck::sim

int main(int argc, char** argv) {
    // Writing to a connection the peer has closed would otherwise end the process; now the write
    // fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    auto parsed = moverdeck::sim::parse_options(argc, argv);
    // An int means the options already settled the outcome, and it is the exit code.
    if (auto* code = std::get_if<int>(&parsed)) return *code;
    try {
        return moverdeck::sim::run(std::get<moverdeck::sim::SimOptions>(parsed));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moverdeck-sim: %s\n", e.what());
        return 1;
    }
}
