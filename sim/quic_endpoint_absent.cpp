// Built when the QUIC server library is not part of the build.
#include "quic_endpoint.hpp"

namespace moverdeck::sim {

boost::system::result<QuicEndpoint, std::string> start_quic(boost::asio::io_context&, Service&, const TlsFiles&,
                                                             const std::string&, unsigned short) {
    return std::string("this build has no QUIC server");
}

}  // namespace moverdeck::sim
