#include "options.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

#include "help_layout.hpp"
#include "listings.hpp"

namespace moverdeck::sim {

std::variant<SimOptions, int> parse_options(int argc, char** argv) {
    SimOptions o;
    CLI::App app{"Stand-in scanner service for moverdeck: a simulated market over WebSocket "
                 "(ws, wss) and QUIC on loopback.",
                 "moverdeck-sim"};
    app.formatter(std::make_shared<HelpLayout>());
    app.add_option("--symbols", o.symbols, "Number of listed symbols")
        ->capture_default_str()->check(CLI::Range(1, 12000));
    app.add_option("--seed", o.seed, "Seed of the simulated market")->capture_default_str();
    app.add_option("--updates-per-sec", o.updates_per_sec, "Row changes per second, sent every 100 ms")
        ->capture_default_str()->check(CLI::Range(0.0, 1e6));
    app.add_option("--host", o.host, "Address to listen on")->capture_default_str();
    app.add_option("--ws-port", o.ws_port, "Port of ws:// (0: any free port)")->capture_default_str();
    app.add_option("--wss-port", o.wss_port, "Port of wss:// (0: any free port)")->capture_default_str();
    app.add_option("--quic-port", o.quic_port, "UDP port of quic:// (0: any free port)")->capture_default_str();
    app.add_flag("--no-ws", o.no_ws, "Do not serve ws://");
    app.add_flag("--no-wss", o.no_wss, "Do not serve wss://");
    app.add_flag("--no-quic", o.no_quic, "Do not serve quic://");
    auto* cert = app.add_option("--cert", o.cert, "Server certificate (PEM) instead of a generated one")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--key", o.key, "Private key (PEM) of --cert")->check(CLI::ExistingFile);
    cert->needs(key);
    key->needs(cert);
    app.add_option("--api-key", o.api_key, "Refuse clients that do not present this key");
    app.add_option("--replay", o.replay,
                   "Play this file of JSON lines to every client instead of the simulation; "
                   "a line {\"delay_ms\": N} pauses")
        ->check(CLI::ExistingFile);
    app.add_option("--drop-after", o.drop_after_secs, "Drop every connection this many seconds after it opened")
        ->check(CLI::PositiveNumber);
    app.add_option("--garbage-every", o.garbage_every, "Send an unreadable message every N messages")
        ->check(CLI::PositiveNumber);
    app.add_flag("--stall-after-handshake", o.stall_after_handshake,
                 "Accept connections, then send nothing");
    app.add_option("--stamp", o.stamp,
                   "Give this symbol an increasing price (1000.01, 1000.02, ...) on every batch and "
                   "print each one with its monotonic send time in nanoseconds")
        ->check(CLI::Validator([](std::string& s) { return is_valid_ticker(s) ? "" : "1 to 5 letters A-Z"; },
                               "TICKER", "ticker"));
    app.add_flag("--echo-feed", o.echo_feed,
                 "Print what clients are sent, for a program that checks a client against it: "
                 "\"snapshot NS TEXT\" for the snapshot each client is given, \"update NS TEXT\" for "
                 "each update, \"drop NS\" for each connection --drop-after ends (NS: monotonic "
                 "nanoseconds)");
    app.add_option("--max-queue", o.max_queue, "Messages a client may fall behind before it is dropped")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--after-hours-every", o.after_hours_secs, "Seconds between after-hours lists")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--ping-every", o.ping_secs, "Seconds between ping messages")
        ->capture_default_str()->check(CLI::PositiveNumber);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (!o.replay.empty() && (!o.stamp.empty() || o.echo_feed)) {
        std::cerr << (o.echo_feed ? "--echo-feed" : "--stamp")
                  << " needs the simulation; it cannot be used with --replay\n";
        return 2;
    }
    return o;
}

}  // namespace moverdeck::sim
