#pragma once
// A TCP relay on loopback that delays bytes, cuts them into small pieces, and holds them through
// an outage now and then, to deliver them once it ends: what a stalled Wi-Fi link does to a TCP
// connection that survives it. Any number of connections, each forwarded to the service.
#include <memory>

#include "relay.hpp"

namespace moverdeck::netpath {

class TcpRelay final : public Relay {
public:
    static std::unique_ptr<TcpRelay> start(const std::string& host, std::uint16_t server_port, PathFaults faults,
                                           std::string& error);
    ~TcpRelay() override;

private:
    explicit TcpRelay(PathFaults faults) : Relay(faults) {}
    void run() override;
};

}  // namespace moverdeck::netpath
