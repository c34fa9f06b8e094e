#pragma once
// A UDP relay on loopback that loses, duplicates, delays and reorders datagrams, goes silent
// for an outage now and then, and moves to a new source port (a NAT rebinding) as the service
// sees it. One client at a time: the address that last sent to the relay.
#include <memory>
#include <optional>

#include "relay.hpp"

namespace moverdeck::netpath {

class UdpRelay final : public Relay {
public:
    // Listens on an ephemeral port of `host` (a numeric loopback address) and forwards to
    // host:server_port; null with `error` set when it cannot.
    static std::unique_ptr<UdpRelay> start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                           std::string& error);
    ~UdpRelay() override;

private:
    explicit UdpRelay(PathFaults faults) : Relay(faults) {}
    void run() override;
    // A fresh socket towards the service, from a new ephemeral port.
    bool connect_upstream(std::string& error);

    int upstream_fd_ = -1;  // replaced on a rebinding
    std::optional<SocketAddress> client_;
};

}  // namespace moverdeck::netpath
