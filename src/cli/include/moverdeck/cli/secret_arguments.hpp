#pragma once
// A secret given on the command line (an API key) is read by every user of the machine in
// /proc/PID/cmdline, and by whoever sees an error message that quotes it. Both programs take
// it out of both places the same way.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moverdeck::cli {

// One place where the command line may carry the secret: argument `arg` from byte `offset` to
// its end (offset 0 for the argument after "--api-key", 10 for "--api-key=KEY").
struct SecretSpot {
    std::size_t arg = 0;
    std::size_t offset = 0;
    bool operator==(const SecretSpot&) const = default;
};

// What the user meant as the secret, whatever the parser makes of the line: the argument after
// `option` whatever it looks like, the tail of "OPTION=...", and the arguments after either up
// to the next one that starts with '-' (a key with a blank, given without quotes, arrives in
// pieces). "--url --api-key KEY" gives --url the value "--api-key" and leaves KEY over, which
// is still a key. So this finds what the parser takes as the value and, on odd lines, more.
// `args[0]` is the program.
[[nodiscard]] std::vector<SecretSpot> find_secret_spots(const std::vector<std::string>& args,
                                                        std::string_view option);

// The texts at those spots; empty texts are left out (there is nothing to hide).
[[nodiscard]] std::vector<std::string> secret_texts(const std::vector<std::string>& args,
                                                    std::string_view option);

// Overwrites the bytes at those spots in the process's own argument vector with '*'. The length
// stays (the vector cannot shrink), and every other argument stays readable.
void blank_secrets(int argc, char** argv, std::string_view option);

// `message` with every appearance of one of `secrets` replaced by "<hidden>". An appearance
// counts where the text stands on its own: at an end of the message or next to a character
// other than an ASCII letter or digit, as parsers set values off (spaces, quotes, '=', ':'),
// so that a one-letter key does not blank that letter out of every word.
[[nodiscard]] std::string hide_secrets(std::string_view message,
                                       const std::vector<std::string>& secrets);

}  // namespace moverdeck::cli
