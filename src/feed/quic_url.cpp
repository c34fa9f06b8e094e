#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/throw_exception.hpp>

#include "moverdeck/feed/quic_feed.hpp"
#include "numeric_host.hpp"

namespace moverdeck::feed {

namespace {

namespace ip = boost::asio::ip;
using udp = ip::udp;

constexpr std::string_view kScheme = "quic://";

QuicError error(std::string message) { return QuicError{std::move(message)}; }

// Digits only (no sign), as a socket address's port is written.
std::optional<std::uint16_t> plain_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port" exactly, else nothing (the text then goes to the resolver).
std::optional<udp::endpoint> socket_address(std::string_view rest) {
    boost::system::error_code ec;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        auto port = plain_port(rest.substr(close + 2));
        if (!port) return std::nullopt;
        auto addr = ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
        if (ec) return std::nullopt;
        return udp::endpoint(addr, *port);
    }
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = plain_port(rest.substr(colon + 1));
    if (!port) return std::nullopt;
    auto addr = ip::make_address_v4(std::string(rest.substr(0, colon)), ec);
    if (ec) return std::nullopt;
    return udp::endpoint(addr, *port);
}

// An unsigned 16-bit decimal with an optional single '+', read left to right: the first
// offending character or the first overflow decides the reason.
QuicResult<std::uint16_t> parse_port(std::string_view text) {
    const std::string prefix = "Invalid port '" + std::string(text) + "': ";
    if (text.empty()) return error(prefix + "cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return error(prefix + "invalid digit found in string");
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return error(prefix + "invalid digit found in string");
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return error(prefix + "number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

// The resolver reads a C string while TLS presents the whole name, so a NUL would make the
// two differ; no host name holds a control character or a space either.
bool usable_host_name(std::string_view host) {
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// Every address in the resolver's order, each once: the connection tries them in turn.
QuicResult<std::vector<udp::endpoint>> resolve_all(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        return error("DNS resolution failed for '" + host + "': " + ::gai_strerror(rc));
    }
    std::vector<udp::endpoint> all;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            udp::endpoint ep;
            std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
            if (std::find(all.begin(), all.end(), ep) == all.end()) all.push_back(ep);
        }
    }
    ::freeaddrinfo(found);
    if (all.empty()) return error("No addresses found for '" + host + "'");
    return all;
}

}  // namespace

void throw_exception_from_error(const QuicError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.message), loc);
}

QuicResult<QuicServerAddress> parse_quic_url(std::string_view url) {
    if (url.size() < kScheme.size() || url.substr(0, kScheme.size()) != kScheme) {
        return error("QUIC URL must start with quic://");
    }
    const std::string_view rest = url.substr(kScheme.size());

    if (auto ep = socket_address(rest)) {
        return QuicServerAddress{{*ep}, ep->address().to_string(), true};
    }

    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return error("QUIC URL must include port: " + std::string(rest));
    }
    auto port = parse_port(rest.substr(colon + 1));
    if (!port) return port.error();

    const std::string host(rest.substr(0, colon));
    if (!usable_host_name(host)) {
        return error("DNS resolution failed for '" + host +
                     "': the name holds a control character, a space or a NUL");
    }
    auto endpoints = resolve_all(host, *port);
    if (!endpoints) return endpoints.error();

    // A host the resolver reads as an address (127.1, 0x7f.1, an IPv6 address without
    // brackets) is verified as the address the connection goes to.
    if (auto address = numeric_host_address(host)) {
        return QuicServerAddress{std::move(*endpoints), std::move(*address), true};
    }
    return QuicServerAddress{std::move(*endpoints), host, false};
}

}  // namespace moverdeck::feed
