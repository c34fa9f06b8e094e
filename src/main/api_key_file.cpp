#include "api_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace moverdeck::app {

namespace {

// Far beyond any key, short enough that a file of something else is refused rather than read
// into memory whole.
constexpr std::size_t kMaxFirstLine = 64 * 1024;

// The path as a shell word, so that the chmod the message suggests can be pasted as it is.
std::string shell_word(std::string_view path) {
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_@%+=:,./-") == std::string_view::npos;
    if (plain) return std::string(path);
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

KeyFileRefusal cannot_read(const std::string& path, int error) {
    return {"cannot read " + shell_word(path) + ": " + std::strerror(error)};
}

// The kind and the permissions, judged alike before the file is opened (so that neither a
// device nor a directory is ever opened) and on what was opened.
std::optional<KeyFileRefusal> refusal_for(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return KeyFileRefusal{shell_word(path) + " is not a regular file or a pipe"};
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return KeyFileRefusal{shell_word(path) + " is open to other users than its owner (permissions " +
                              mode + "); make it private with: chmod 600 " + shell_word(path)};
    }
    return std::nullopt;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Holds what was read, and wipes it when done: a pipe from a password store may carry more
// secrets after the first line.
class WipedBuffer {
public:
    ~WipedBuffer() { ::explicit_bzero(text.data(), text.size()); }
    std::string text;
};

}  // namespace

std::variant<std::string, KeyFileRefusal> read_api_key_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return cannot_read(path, errno);
    if (auto refusal = refusal_for(path, st)) return *refusal;

    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return cannot_read(path, errno);
    if (::fstat(fd.get(), &st) != 0) return cannot_read(path, errno);
    if (auto refusal = refusal_for(path, st)) return *refusal;

    WipedBuffer read;
    read.text.resize(kMaxFirstLine + 1);  // never reallocated: no copy is left behind unwiped
    std::size_t size = 0;
    std::size_t line_end = std::string::npos;
    while (line_end == std::string::npos && size < read.text.size()) {
        const ssize_t n = ::read(fd.get(), read.text.data() + size, read.text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot_read(path, errno);
        if (n == 0) break;
        const std::size_t found = std::string_view(read.text).substr(size, static_cast<std::size_t>(n)).find('\n');
        if (found != std::string_view::npos) line_end = size + found;
        size += static_cast<std::size_t>(n);
    }
    if (line_end == std::string::npos && size > kMaxFirstLine)
        return KeyFileRefusal{"the first line of " + shell_word(path) + " is longer than " +
                              std::to_string(kMaxFirstLine) + " bytes"};
    std::size_t length = line_end == std::string::npos ? size : line_end;
    if (line_end != std::string::npos && length > 0 && read.text[length - 1] == '\r') --length;
    return read.text.substr(0, length);
}

}  // namespace moverdeck::app
