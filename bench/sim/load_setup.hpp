#pragma once
// What the client load benchmark runs, as its environment says: which client builds to run
// side by side, and how long to watch them.
#include <string>
#include <string_view>
#include <vector>

namespace moverdeck::bench {

struct LoadClient {
    std::string name;    // names its counters: <name>_cpu_pct, ...
    std::string binary;  // a path, or a name looked up in PATH
};

struct LoadSetup {
    std::vector<LoadClient> clients;
    double warmup_seconds = 8;
    double window_seconds = 30;
};

struct LoadSetupResult {
    LoadSetup setup;
    std::string error;  // empty when `setup` is usable
};

// "name=binary,name=binary" (a bare binary is named client1, client2, ... by its place);
// empty: the one client `default_binary`, named moverdeck. Names are letters, digits and
// '_', each used once.
LoadSetupResult parse_clients(std::string_view text, const std::string& default_binary);

// MOVERDECK_LOAD_CLIENTS as above, MOVERDECK_LOAD_SECONDS (the measured window, 30 s) and
// MOVERDECK_LOAD_WARMUP_SECONDS (8 s). Every binary must exist and be executable.
LoadSetupResult load_setup_from_environment(const std::string& default_binary);

}  // namespace moverdeck::bench
