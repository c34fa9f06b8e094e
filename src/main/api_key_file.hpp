#pragma once
#include <string>
#include <variant>

namespace moverdeck::app {

// Why the key file was refused, naming the file (never its contents).
struct KeyFileRefusal {
    std::string message;
};

// The API key from the first line of `path`, a regular file or a pipe that no user but its
// owner has any access to (as ssh asks of a private key). A trailing "\n" or "\r\n" is not part
// of the key; an empty file is an empty key. Reads up to the first line feed only, so a pipe's
// writer may go on to write more.
[[nodiscard]] std::variant<std::string, KeyFileRefusal> read_api_key_file(const std::string& path);

}  // namespace moverdeck::app
