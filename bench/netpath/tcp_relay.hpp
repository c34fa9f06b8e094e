#pragma once
// A TCP relay on loopback that delays bytes, cuts them into small pieces, and holds them through
// an outage now and then, to deliver them once it ends: what a stalled Wi-Fi link does to a TCP
// connection that survives it. Any number of connections, each forwarded to the service.
#include <cstdint>
#include <memory>
#include <string>

#include "path_faults.hpp"

namespace moverdeck::netpath {

class TcpRelay {
public:
    static std::unique_ptr<TcpRelay> start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                           std::string& error);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const;
    const PathLog& log() const;
    RelayCounts counts() const;

    struct Impl;

private:
    explicit TcpRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::netpath
