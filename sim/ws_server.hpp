#pragma once
// The WebSocket endpoint /api/ws/scanner over plain TCP (ws) and TLS (wss).
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include "send_queue.hpp"
#include "service.hpp"
#include "tls_material.hpp"

namespace moverdeck::sim {

inline constexpr const char* kWsPath = "/api/ws/scanner";

class WsServer {
public:
    // `tls`: certificate and key for wss listeners; none for ws only.
    WsServer(boost::asio::io_context& io, Service& service, std::optional<TlsFiles> tls,
             QueueLimits limits = {});
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    // Starts accepting on host:port (port 0: any free one); returns the port bound.
    boost::system::result<unsigned short> listen(const std::string& host, unsigned short port, bool tls);
    // Stops accepting and drops every connection.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moverdeck::sim
