#pragma once
// A UDP relay on loopback that loses, duplicates, delays and reorders datagrams, goes silent
// for an outage now and then, and moves to a new source port (a NAT rebinding) as the service
// sees it. One client at a time: the address that last sent to the relay.
#include <cstdint>
#include <memory>
#include <string>

#include "path_faults.hpp"

namespace moverdeck::netpath {

class UdpRelay {
public:
    // Listens on an ephemeral port of `host` (a numeric loopback address) and forwards to
    // host:server_port.
    static std::unique_ptr<UdpRelay> start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                           std::string& error);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::uint16_t port() const;
    const PathLog& log() const;
    RelayCounts counts() const;

    struct Impl;

private:
    explicit UdpRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::netpath
