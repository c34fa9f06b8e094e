// Built when the QUIC server library (sim/quic) is part of the build.
#include "quic_endpoint.hpp"

#include <map>

#include "auth_line.hpp"
#include "moverdeck/sim/quic_server.hpp"

namespace moverdeck::sim {
namespace {

// One joined QUIC connection, alive until the library reports it closed. The library takes
// messages without telling how far behind the client is, so this outlet never refuses.
class QuicOutlet : public Outlet {
public:
    QuicOutlet(QuicServer& server, QuicServer::SessionId id) : server_(server), id_(id) {}
    bool send(Message message) override {
        server_.send(id_, *message);
        return true;
    }
    void drop() override { server_.drop(id_, 0, "dropped"); }
    // What the client reads from one stream; a full-size snapshot is larger.
    std::size_t max_message_bytes() const override { return 2'000'000; }

private:
    QuicServer& server_;
    QuicServer::SessionId id_;
};

struct Endpoint {
    std::unique_ptr<QuicServer> server;
    std::map<QuicServer::SessionId, std::shared_ptr<QuicOutlet>> outlets;  // open connections
};

}  // namespace

boost::system::result<QuicEndpoint, std::string> start_quic(boost::asio::io_context& io, Service& service,
                                                             const TlsFiles& tls, const std::string& host,
                                                             unsigned short port) {
    QuicServerConfig config;
    config.address = host;
    config.port = port;
    config.cert_file = tls.certificate;
    config.key_file = tls.private_key;
    auto server = QuicServer::start(config, io);
    if (!server) return server.error();

    auto endpoint = std::make_shared<Endpoint>();
    endpoint->server = std::move(*server);
    Endpoint* ep = endpoint.get();
    // The callbacks run on `io`, where the service lives.
    ep->server->on_authenticate([&service](std::string_view line) -> std::optional<std::string> {
        if (service.key_accepted(api_key_from_auth_line(line))) return std::string(R"({"status":"ok"})");
        return std::string(R"({"status":"error","message":"invalid api key"})");
    });
    ep->server->on_joined([ep, &service](QuicServer::SessionId id) {
        auto outlet = std::make_shared<QuicOutlet>(*ep->server, id);
        ep->outlets.emplace(id, outlet);
        service.attach(outlet);
    });
    // The service holds outlets weakly: releasing one here ends that client's feed.
    ep->server->on_closed([ep](QuicServer::SessionId id, const QuicServer::CloseInfo&) { ep->outlets.erase(id); });
    const unsigned short bound = ep->server->port();
    return QuicEndpoint{bound, std::move(endpoint)};
}

}  // namespace moverdeck::sim
