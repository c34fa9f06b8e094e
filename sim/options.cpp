/*
 * Turns the command line into a SimOptions, or into an exit status when the program should stop.
 * The arguments are copied before the key is blanked in argv, and CLI11 parses the copy straight
 * into the fields of the result. What CLI11 is not told, that --replay excludes the options that
 * need the simulation, is checked after the parse. Error texts pass through a filter that hides
 * the key.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "listings.hpp"
#include "moverdeck/cli/help_layout.hpp"
#include "moverdeck/cli/secret_arguments.hpp"

namespace moverdeck::sim {

namespace {

constexpr std::string_view kKeyOption = "--api-key";

}  // namespace

std::variant<SimOptions, int> parse_options(int argc, char** argv) {
    // The key leaves the argument vector, which every user of the machine can read, before
    // anything else: the parser reads a copy.
    std::vector<std::string> args(argv, argv + argc);
    // Must follow the copy above: args owns its strings, so the parser still finds the key there
    // once argv has lost it.
    cli::blank_secrets(argc, argv, kKeyOption);

    // The options below are bound to the members of this object, so it must stay alive until the
    // parse is over. Its initial values are the defaults that the help shows.
    SimOptions o;
    CLI::App app{"Stand-in scanner service for moverdeck: a simulated market over WebSocket "
                 "(ws, wss) and QUIC on loopback.",
                 "moverdeck-sim"};
    app.formatter(std::make_shared<cli::HelpLayout>());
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
    // The check looks at the file's existence, not at its content, so a file that is no
    // certificate gets past the parser.
    auto* cert = app.add_option("--cert", o.cert, "Server certificate (PEM) instead of a generated one")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--key", o.key, "Private key (PEM) of --cert")->check(CLI::ExistingFile);
    // Each of the two requires the other, so --cert alone and --key alone are both usage errors.
    cert->needs(key);
    key->needs(cert);
    app.add_option(std::string(kKeyOption), o.api_key, "Refuse clients that do not present this key");
    app.add_option("--replay", o.replay,
                   "Play this file of JSON lines to every client instead of the simulation; "
                   "a line {\"delay_ms\": N} pauses")
        ->check(CLI::ExistingFile);
    // Zero is refused, so "do not drop" is expressed by leaving the option out, which keeps the
    // optional empty.
    app.add_option("--drop-after", o.drop_after_secs, "Drop every connection this many seconds after it opened")
        ->check(CLI::PositiveNumber);
    // The default 0 cannot be given by hand, since the check wants a number above zero.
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
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The program name was first and is last after the reversal: "sim --seed 7" becomes "7
    // --seed". The test covers an empty argument vector.
    if (!reversed.empty()) reversed.pop_back();
    // CLI11's own message, but never the key: it may quote back a value that follows --api-key.
    app.failure_message([secrets = cli::secret_texts(args, kKeyOption)](const CLI::App* a, const CLI::Error& e) {
        // The secrets come from args, as argv is blanked by now, and the handler holds its own
        // copy of them.
        return cli::hide_secrets(CLI::FailureMessage::simple(a, e), secrets);
    });
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here too, as an exception with status 0; exit() prints the
        // text that belongs to it.
        return app.exit(e);
    }
    if (!o.replay.empty() && (!o.stamp.empty() || o.echo_feed)) {
        // When both options are given with --replay, the message names --echo-feed.
        std::cerr << (o.echo_feed ? "--echo-feed" : "--stamp")
                  << " needs the simulation; it cannot be used with --replay\n";
        return 2;
    }
    return o;
}

}  // namespace moverdeck::sim
