#pragma once
// The few socket calls the relays share: numeric loopback addresses only.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace moverdeck::netpath {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t len = 0;
    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* sa() { return reinterpret_cast<sockaddr*>(&storage); }
    bool operator==(const SocketAddress& o) const;
};

// host: a numeric IPv4 or IPv6 address. False when it is not one.
bool make_address(const std::string& host, std::uint16_t port, SocketAddress& out);
std::uint16_t port_of(int fd);
void set_nonblocking(int fd);
// A pipe whose write end wakes the relay's poll to stop it.
struct StopPipe {
    int read_fd = -1;
    int write_fd = -1;
    bool open(std::string& error);
    void signal() const;
    ~StopPipe();
};

}  // namespace moverdeck::netpath
