#pragma once
// The command line of moverdeck-sim.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace moverdeck::sim {

struct SimOptions {
    std::size_t symbols = 3000;
    std::uint64_t seed = 1;
    double updates_per_sec = 1000;
    std::string host = "127.0.0.1";
    unsigned short ws_port = 8765;
    unsigned short wss_port = 8766;
    unsigned short quic_port = 4433;
    bool no_ws = false;
    bool no_wss = false;
    bool no_quic = false;
    std::string cert;   // with key: serve this certificate instead of generating one
    std::string key;
    std::optional<std::string> api_key;
    std::string replay;
    std::optional<double> drop_after_secs;
    std::uint64_t garbage_every = 0;
    bool stall_after_handshake = false;
    std::string stamp;
    bool echo_feed = false;
    std::size_t max_queue = 300;
    double after_hours_secs = 3;
    double ping_secs = 5;
};

// The options, or the exit status when the program should stop now (help: 0, usage error: 2;
// the text is already printed).
std::variant<SimOptions, int> parse_options(int argc, char** argv);

}  // namespace moverdeck::sim
