// The feed URL: `--url` and `--api-key` composed, then read as a WebSocket URL.
// Input: the URL, then optionally a line feed and the key.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "moverdeck/feed/feed_url.hpp"

namespace {

using moverdeck::feed::compose_feed_url;
using moverdeck::feed::parse_ws_url;
using moverdeck::feed::WsEndpoint;

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the encoder writes upper case only
}

// The key back from its query encoding; nothing when the text is not what the encoder writes.
std::optional<std::string> decode_query_value(std::string_view text) {
    std::string key;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (!unreserved(text[i])) return std::nullopt;
            key += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char byte = static_cast<char>(hi * 16 + lo);
        if (unreserved(byte)) return std::nullopt;  // kept bytes are never encoded
        key += byte;
        i += 2;
    }
    return key;
}

// Nothing a peer or a log could read as the end of a line or of a field.
bool printable(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

void check_endpoint(const WsEndpoint& ep, std::string_view url) {
    FUZZ_CHECK(ep.port != 0, url);
    FUZZ_CHECK(!ep.host.empty(), url);
    for (unsigned char c : ep.host) FUZZ_CHECK(c > 0x20 && c != 0x7F, url);
    // A name the resolver would read as an IPv4 address is checked by TLS as that address.
    in_addr v4{};
    FUZZ_CHECK(ep.host_is_address || inet_aton(ep.host.c_str(), &v4) == 0, url);
    // The Host header names the host the resolver and TLS use, then at most a port.
    const std::string named = ep.host.find(':') == std::string::npos ? ep.host : "[" + ep.host + "]";
    FUZZ_CHECK(ep.host_header.starts_with(named), url);
    const std::string_view after = std::string_view(ep.host_header).substr(named.size());
    FUZZ_CHECK(after.empty() || (after.size() > 1 && after.front() == ':' &&
                                 after.find_first_not_of("0123456789", 1) == std::string_view::npos),
               url);
    // Both go out in the request head verbatim.
    FUZZ_CHECK(printable(ep.host_header), url);
    FUZZ_CHECK(printable(ep.target), url);
    FUZZ_CHECK(ep.target.starts_with('/'), url);
    FUZZ_CHECK(ep.target.find('#') == std::string::npos, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view url = input.substr(0, newline);
    std::optional<std::string> key;
    if (newline != std::string_view::npos) key = std::string(input.substr(newline + 1));

    FUZZ_CHECK(compose_feed_url(url, std::nullopt) == url, "without a key the URL is unchanged");
    const std::string composed = compose_feed_url(url, key);
    auto alone = parse_ws_url(url);
    if (alone) check_endpoint(*alone, url);
    if (!key) return 0;

    // url, '?' or '&', "api_key=", the encoded key.
    FUZZ_CHECK(composed.starts_with(url), composed);
    const std::string_view added = std::string_view(composed).substr(url.size());
    const char separator = url.find('?') == std::string_view::npos ? '?' : '&';
    FUZZ_CHECK(added.size() >= 9 && added[0] == separator && added.substr(1, 8) == "api_key=", composed);
    FUZZ_CHECK(decode_query_value(added.substr(9)) == key, composed);

    auto ep = parse_ws_url(composed);
    if (!ep) return 0;
    check_endpoint(*ep, composed);
    // A URL that is accepted sends the key: it ends the request target.
    FUZZ_CHECK(std::string_view(ep->target).ends_with(added.substr(1)), composed);
    // The key never changes where the client connects.
    FUZZ_CHECK(alone, composed);
    FUZZ_CHECK(ep->tls == alone->tls && ep->host == alone->host && ep->port == alone->port &&
                   ep->host_is_address == alone->host_is_address &&
                   ep->host_header == alone->host_header,
               composed);
    return 0;
}
