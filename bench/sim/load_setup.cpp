/*
 * Turns environment variables into the list of client builds to run and the two durations of a
 * run. load_setup_from_environment() has parse_clients() read the list, checks the binaries given
 * as paths, then lets read_seconds() overwrite the default durations in place. The first problem
 * found ends the work and comes back as text beside a default setup, so callers look at the error
 * first.
 */
#include "load_setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

namespace moverdeck::bench {

namespace {

bool valid_name(std::string_view name) {
    // all_of is true for an empty range, hence the separate test. The lambda takes unsigned char
    // because isalnum is undefined for negative values other than EOF.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '_';
    });
}

// Replaces `out` (the default) with the positive number of seconds in `variable` when it is
// set; the error, if its text is not one.
std::string read_seconds(const char* variable, double& out) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return {};
    const std::string_view view(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // "30s" parses as 30 but stops at the "s", so the end is compared too. Written as !(value >
    // 0), the test also rejects NaN.
    if (ec != std::errc() || end != view.data() + view.size() || !(value > 0))
        return std::string(variable) + ": not a positive number of seconds: " + std::string(view);
    out = value;
    return {};
}

}  // namespace

LoadSetupResult parse_clients(std::string_view text, const std::string& default_binary) {
    LoadSetupResult result;
    auto& clients = result.setup.clients;
    if (text.empty()) {
        clients.push_back({"moverdeck", default_binary});
        return result;
    }
    // The <= lets a trailing comma count: for "a," the second round starts at 2, the size, and
    // reports an empty entry. Without that comma, start ends one past the size and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, comma - start);
        start = comma + 1;
        LoadClient client;
        // Only the first "=" splits, so a named binary's path may contain more of them.
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            client.name = std::string(entry.substr(0, eq));
            client.binary = std::string(entry.substr(eq + 1));
        } else {
            client.name = "client" + std::to_string(clients.size() + 1);
            client.binary = std::string(entry);
        }
        if (!valid_name(client.name))
            return {{}, "client name \"" + client.name + "\" is not letters, digits and _"};
        if (client.binary.empty()) return {{}, "client " + client.name + " has no binary"};
        // A generated name can clash as well: in "client2=x,y" the second entry also becomes
        // client2.
        if (std::any_of(clients.begin(), clients.end(), [&](const LoadClient& c) { return c.name == client.name; }))
            return {{}, "client name " + client.name + " is given twice"};
        clients.push_back(std::move(client));
    }
    return result;
}

LoadSetupResult load_setup_from_environment(const std::string& default_binary) {
    const char* list = std::getenv("MOVERDECK_LOAD_CLIENTS");
    LoadSetupResult result = parse_clients(list ? list : "", default_binary);
    if (!result.error.empty()) return {{}, "MOVERDECK_LOAD_CLIENTS: " + result.error};
    // access() would take a name without a slash relative to the working directory, not look it up
    // in PATH, so only paths are tested.
    for (const auto& c : result.setup.clients)
        if (c.binary.find('/') != std::string::npos && ::access(c.binary.c_str(), X_OK) != 0)
            return {{}, "MOVERDECK_LOAD_CLIENTS: " + c.name + ": " + c.binary + " is not an executable file"};
    for (auto [variable, out] : {std::pair{"MOVERDECK_LOAD_SECONDS", &result.setup.window_seconds},
                                 std::pair{"MOVERDECK_LOAD_WARMUP_SECONDS", &result.setup.warmup_seconds}})
        if (auto error = read_seconds(variable, *out); !error.empty()) return {{}, error};
    return result;
}

}  // namespace moverdeck::bench
