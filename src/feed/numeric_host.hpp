#pragma once
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace moverdeck::feed {

// The address the system resolver reads `host` as without asking any name server, in standard
// text form (IPv6 without brackets or zone); nothing when `host` is a name. The resolver also
// reads shortened and non-decimal IPv4 forms (127.1, 0x7f.1, 0177.0.0.1, 2130706433), which a
// URL parser takes for names: TLS must then check the address the connection goes to, not the
// text as a DNS name.
[[nodiscard]] inline std::optional<std::string> numeric_host_address(std::string_view host) {
    // The resolver reads a C string; a name with a NUL in it is no address.
    if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;  // parse only: never a lookup
    addrinfo* found = nullptr;
    const std::string text(host);
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);

    const void* address = nullptr;
    if (found->ai_family == AF_INET) {
        address = &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    } else if (found->ai_family == AF_INET6) {
        address = &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
    } else {
        return std::nullopt;
    }
    std::array<char, INET6_ADDRSTRLEN> out{};
    if (::inet_ntop(found->ai_family, address, out.data(), out.size()) == nullptr) return std::nullopt;
    return std::string(out.data());
}

}  // namespace moverdeck::feed
