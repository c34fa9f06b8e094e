// The QUIC URL parser, `--quic-url`. The system resolver is replaced here by one that records
// the name it is asked for and answers with a documentation address, so no lookup leaves the
// process and the target can check exactly what reaches the resolver. Reading an address's
// text (AI_NUMERICHOST) is no lookup and stays the C library's.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "fuzz_check.hpp"
#include "moverdeck/feed/quic_feed.hpp"

namespace {

std::optional<std::string> asked;  // the name of the last lookup

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    if (hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0) {
        using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
        static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
        return real(node, service, hints, res);
    }
    asked = node == nullptr ? std::string() : std::string(node);
    if (node == nullptr || service == nullptr) return EAI_NONAME;
    if (std::strcmp(node, "no-address.invalid") == 0) return EAI_NONAME;
    auto* info = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
    auto* addr = reinterpret_cast<sockaddr_in*>(info + 1);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<std::uint16_t>(std::atoi(service)));
    addr->sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
    info->ai_family = AF_INET;
    info->ai_socktype = SOCK_DGRAM;
    info->ai_addrlen = sizeof(sockaddr_in);
    info->ai_addr = reinterpret_cast<sockaddr*>(addr);
    *res = info;
    return 0;
}

// Frees both kinds of answer: the C library's lists (each entry and its name allocated on their
// own) and the single entries above.
extern "C" void freeaddrinfo(struct addrinfo* res) {
    while (res != nullptr) {
        addrinfo* next = res->ai_next;
        std::free(res->ai_canonname);
        std::free(res);
        res = next;
    }
}

namespace {

// The port rule, read straight from its definition: optional single '+', decimal digits,
// at most 65535.
std::optional<unsigned> reference_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// The address the resolver reads a host as, straight from the C library's text readers (the
// resolver accepts what inet_aton does, whole, and IPv6 text); zones are left out.
std::optional<std::string> reference_address(const std::string& host) {
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (inet_aton(host.c_str(), &v4) != 0) return std::string(inet_ntop(AF_INET, &v4, out, sizeof out));
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out));
    return std::nullopt;
}

bool starts_with_one_of(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes) {
        if (text.starts_with(p)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Most inputs should get past the scheme: the first byte chooses whether to add it.
    std::string url;
    if (!input.empty() && (input[0] & 1)) url = "quic://";
    url.append(input.empty() ? input : input.substr(1));

    asked.reset();
    auto parsed = moverdeck::feed::parse_quic_url(url);
    const bool prefixed = std::string_view(url).starts_with("quic://");
    if (!prefixed) {
        FUZZ_CHECK(!parsed && parsed.error().message == "QUIC URL must start with quic://", url);
        FUZZ_CHECK(!asked, url);
        return 0;
    }
    const std::string_view rest = std::string_view(url).substr(7);
    const auto colon = rest.rfind(':');

    if (!parsed) {
        const std::string& message = parsed.error().message;
        FUZZ_CHECK(starts_with_one_of(message, {"QUIC URL must include port: ", "Invalid port '",
                                                "DNS resolution failed for '", "No addresses found for '"}),
                   message);
        if (colon == std::string_view::npos) {
            FUZZ_CHECK(message == "QUIC URL must include port: " + std::string(rest), message);
        } else if (!reference_port(rest.substr(colon + 1))) {
            FUZZ_CHECK(message.starts_with("Invalid port '" + std::string(rest.substr(colon + 1)) + "': "),
                       message);
        }
        if (asked) {
            // A lookup that took place was for the whole host, and it failed.
            FUZZ_CHECK(colon != std::string_view::npos && *asked == rest.substr(0, colon), url);
        }
        return 0;
    }

    FUZZ_CHECK(colon != std::string_view::npos, url);
    const auto port = reference_port(rest.substr(colon + 1));
    FUZZ_CHECK(port && !parsed->endpoints.empty(), url);
    for (const auto& ep : parsed->endpoints) FUZZ_CHECK(ep.port() == *port, url);
    const std::string& name = parsed->server_name;
    if (!asked) {
        // A socket address, taken without a lookup: its IP in standard form.
        FUZZ_CHECK(parsed->name_is_address, url);
        FUZZ_CHECK(parsed->endpoints.size() == 1, url);
        FUZZ_CHECK(parsed->endpoints.front().address().to_string() == name, url);
        return 0;
    }
    // The name resolved is the URL's host, byte for byte, and a usable one.
    const std::string host(rest.substr(0, colon));
    FUZZ_CHECK(*asked == host, url);
    for (unsigned char c : host) FUZZ_CHECK(c > 0x20 && c != 0x7F, url);
    FUZZ_CHECK(parsed->endpoints.size() == 1 && parsed->endpoints.front().address().to_string() == "192.0.2.1",
               url);
    // TLS presents that host, or checks the address the resolver reads it as, in standard form.
    if (!parsed->name_is_address) {
        FUZZ_CHECK(name == host, url);
        FUZZ_CHECK(!reference_address(host), url);
        return 0;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(name, ec);
    FUZZ_CHECK(!ec && address.to_string() == name, url);
    if (host.find('%') == std::string::npos) FUZZ_CHECK(reference_address(host) == name, url);
    return 0;
}
