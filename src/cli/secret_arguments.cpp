#include "moverdeck/cli/secret_arguments.hpp"

#include <algorithm>
#include <cstring>

namespace moverdeck::cli {

namespace {

// A mask a reader of ps sees as one, rather than bytes that would split the argument.
constexpr char kMask = '*';
constexpr std::string_view kHidden = "<hidden>";

// A byte that could continue a word: an ASCII letter or digit, or part of a multi-byte
// UTF-8 character.
bool word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

}  // namespace

std::vector<SecretSpot> find_secret_spots(const std::vector<std::string>& args,
                                          std::string_view option) {
    std::vector<SecretSpot> found;
    bool in_value = false;  // within the arguments after the option, up to the next "-..."
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (in_value && !arg.starts_with('-')) {
            found.push_back({i, 0});
            continue;
        }
        in_value = false;
        if (arg == option && i + 1 < args.size()) {
            found.push_back({i + 1, 0});  // the value, whatever it looks like
            ++i;
            in_value = true;
        } else if (arg.size() > option.size() && arg.starts_with(option) &&
                   arg[option.size()] == '=') {
            found.push_back({i, option.size() + 1});
            in_value = true;
        }
    }
    return found;
}

std::vector<std::string> secret_texts(const std::vector<std::string>& args, std::string_view option) {
    std::vector<std::string> texts;
    for (const SecretSpot& at : find_secret_spots(args, option)) {
        std::string text = args[at.arg].substr(at.offset);
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

void blank_secrets(int argc, char** argv, std::string_view option) {
    if (argc <= 1 || argv == nullptr) return;
    const std::vector<std::string> args(argv, argv + argc);
    for (const SecretSpot& at : find_secret_spots(args, option)) {
        char* text = argv[at.arg];
        const std::size_t length = std::strlen(text);
        if (at.offset < length) std::memset(text + at.offset, kMask, length - at.offset);
    }
}

std::string hide_secrets(std::string_view message, const std::vector<std::string>& secrets) {
    // The longest first: a secret that holds another is hidden whole.
    std::vector<std::string_view> by_length(secrets.begin(), secrets.end());
    std::erase_if(by_length, [](std::string_view s) { return s.empty(); });
    std::sort(by_length.begin(), by_length.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        const bool starts_token = i == 0 || !word_byte(message[i - 1]) || !word_byte(message[i]);
        std::size_t matched = 0;
        if (starts_token) {
            for (std::string_view s : by_length) {
                if (message.substr(i, s.size()) != s) continue;
                const std::size_t end = i + s.size();
                if (end == message.size() || !word_byte(message[end]) || !word_byte(s.back())) {
                    matched = s.size();
                    break;
                }
            }
        }
        if (matched > 0) {
            out += kHidden;
            i += matched;
        } else {
            out += message[i++];
        }
    }
    return out;
}

}  // namespace moverdeck::cli
