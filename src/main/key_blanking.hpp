#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace moverdeck::app {

// One place where the command line carries the API key: argument `arg` from byte `offset` to
// its end (offset 0 for the argument after "--api-key", 10 for "--api-key=KEY").
struct KeyLocation {
    std::size_t arg = 0;
    std::size_t offset = 0;
    bool operator==(const KeyLocation&) const = default;
};

// Where the option parser takes --api-key's value from, read the way it reads: every option
// that takes a value takes the next argument whatever it looks like, so "--url --api-key"
// holds no key. `args[0]` is the program.
[[nodiscard]] std::vector<KeyLocation> find_api_key(const std::vector<std::string>& args);

// Overwrites the key's bytes in the process's own argument vector: /proc/PID/cmdline, and so
// ps, show it to every user of the machine for as long as the process runs. The length stays
// (the vector cannot shrink), and every other argument stays readable.
void blank_api_key(int argc, char** argv);

}  // namespace moverdeck::app
