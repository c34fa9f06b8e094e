#include "key_blanking.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace moverdeck::app {

namespace {

constexpr std::string_view kKeyOption = "--api-key";

// The options that take a value; the flags (-h, --help, -V, --version) take none.
constexpr std::array<std::string_view, 5> kValueOptions = {"--url", "--max-rows", "--protocol",
                                                           "--quic-url", kKeyOption};

bool takes_value(std::string_view arg) {
    return std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end();
}

// A mask a reader of ps sees as one, rather than bytes that would split the argument.
constexpr char kMask = '*';

}  // namespace

std::vector<KeyLocation> find_api_key(const std::vector<std::string>& args) {
    std::vector<KeyLocation> found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (takes_value(arg)) {
            if (i + 1 < args.size() && arg == kKeyOption) found.push_back({i + 1, 0});
            ++i;  // the value, never an option of its own
        } else if (arg.starts_with(kKeyOption) && arg.size() > kKeyOption.size() &&
                   arg[kKeyOption.size()] == '=') {
            found.push_back({i, kKeyOption.size() + 1});
        }
    }
    return found;
}

void blank_api_key(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr) return;
    const std::vector<std::string> args(argv, argv + argc);
    for (const KeyLocation& at : find_api_key(args)) {
        char* text = argv[at.arg];
        const std::size_t length = std::strlen(text);
        if (at.offset < length) std::memset(text + at.offset, kMask, length - at.offset);
    }
}

}  // namespace moverdeck::app
