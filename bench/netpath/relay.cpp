/*
 * Holds the life cycle the relays share: open the sockets, run the derived loop on a thread, then
 * signal and join. open() must succeed before start_thread(), because the loop uses what it sets
 * up. Counts are copied out under a lock while the thread runs.
 */
#include "relay.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace moverdeck::netpath {

Relay::~Relay() {
    // Joined before the close, so the loop cannot poll a closed descriptor.
    stop_thread();
    if (listen_fd_ >= 0) close(listen_fd_);
}

std::uint16_t Relay::port() const { return port_of(listen_fd_); }

RelayCounts Relay::counts() const {
    std::lock_guard lock(counts_mutex_);
    return counts_;
}

bool Relay::open(const std::string& host, std::uint16_t server_port, int socket_type, std::string& error) {
    if (!make_address(host, server_port, server_)) {
        error = "not a numeric address: " + host;
        return false;
    }
    if (!stop_.open(error)) return false;
    listen_fd_ = socket(server_.storage.ss_family, socket_type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    SocketAddress local;
    // Port 0 lets the kernel choose.
    make_address(host, 0, local);
    if (listen_fd_ < 0 || bind(listen_fd_, local.sa(), local.len) != 0 ||
        (socket_type == SOCK_STREAM && listen(listen_fd_, 16) != 0)) {
        error = std::string("listening socket: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Relay::start_thread() {
    thread_ = std::thread([this] { run(); });
}

void Relay::stop_thread() {
    if (!thread_.joinable()) return;
    stop_.signal();
    thread_.join();
}

}  // namespace moverdeck::netpath
