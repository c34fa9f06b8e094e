#pragma once
// The feed over QUIC, served through the QUIC server library when it is part of the build.
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/result.hpp>

#include "service.hpp"
#include "tls_material.hpp"

namespace moverdeck::sim {

struct QuicEndpoint {
    unsigned short port = 0;          // the UDP port bound
    std::shared_ptr<void> server;     // keeps the endpoint running; released to stop it
};

// Starts quic://host:port (port 0: any free port), ALPN "quillmere-scanner". Fails with a
// readable reason, among them the build not having QUIC at all.
boost::system::result<QuicEndpoint, std::string> start_quic(boost::asio::io_context& io, Service& service,
                                                             const TlsFiles& tls, const std::string& host,
                                                             unsigned short port);

}  // namespace moverdeck::sim
