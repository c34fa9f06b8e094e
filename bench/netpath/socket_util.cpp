/*
 * Wraps the address handling and the wake-up pipe that the relays' sockets need. Addresses are
 * parsed without any name lookup, IPv4 first and then IPv6, into zeroed storage. The pipe owns
 * both its ends and closes them when destroyed.
 */
#include "socket_util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace moverdeck::netpath {

bool SocketAddress::operator==(const SocketAddress& o) const {
    // Compares raw bytes, so unused fields count too; make_address zeroes them.
    return len == o.len && std::memcmp(&storage, &o.storage, len) == 0;
}

bool make_address(const std::string& host, std::uint16_t port, SocketAddress& out) {
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Gives 0 when the socket has no readable address. After a bind to port 0 this is how the chosen
// port is found.
std::uint16_t port_of(int fd) {
    SocketAddress a;
    a.len = sizeof(a.storage);
    if (getsockname(fd, a.sa(), &a.len) != 0) return 0;
    if (a.storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool StopPipe::open(std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    read_fd = fds[0];
    write_fd = fds[1];
    return true;
}

void StopPipe::signal() const {
    const char c = 0;
    // The byte's value is irrelevant: its arrival makes the read end readable.
    [[maybe_unused]] const auto n = write(write_fd, &c, 1);
}

StopPipe::~StopPipe() {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
}

}  // namespace moverdeck::netpath
