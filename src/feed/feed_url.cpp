#include "moverdeck/feed/feed_url.hpp"

#include <charconv>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "numeric_host.hpp"

namespace moverdeck::feed {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

class WsUrlCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "moverdeck.ws_url"; }
    std::string message(int value) const override {
        switch (static_cast<WsUrlError>(value)) {
            case WsUrlError::unparsable: return "the feed URL cannot be parsed";
            case WsUrlError::unsupported_scheme: return "the feed URL's scheme is neither ws nor wss";
            case WsUrlError::missing_host: return "the feed URL names no host";
            case WsUrlError::bad_port: return "the feed URL's port is not a number from 1 to 65535";
            case WsUrlError::has_fragment:
                return "the feed URL has a fragment ('#'), which a WebSocket URL cannot have; "
                       "write a '#' that belongs to the path or query as %23";
            case WsUrlError::bad_host:
                return "the feed URL's host, once percent-decoded, holds what no host name can: a "
                       "control character, a space, a NUL, a delimiter such as ':', '/', '@' or '%', "
                       "or a non-ASCII byte (write an internationalised name in its xn-- form)";
        }
        return "unknown feed URL error";
    }
};

// Boost.URL accepts any digit string as a port and reports 0 when it overflows, so the text
// is checked here.
boost::system::result<std::uint16_t> read_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return make_error_code(WsUrlError::bad_port);
    return static_cast<std::uint16_t>(value);
}

// Boost.URL 1.81 trips an assertion (so a build with assertions aborts) when exactly one
// character that cannot start a path follows the scheme's colon, as in "ws: " or "a:[". A
// WebSocket URL always has an authority, so whatever does not continue "scheme://" is told
// apart here and never reaches the parser.
std::optional<WsUrlError> refuse_without_authority(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return WsUrlError::unparsable;
    if (url.substr(colon + 1).starts_with("//")) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    auto is_alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto scheme_char = [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (scheme.empty() || !is_alpha(scheme.front())) return WsUrlError::unparsable;
    for (char c : scheme) {
        if (!scheme_char(c)) return WsUrlError::unparsable;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string folded;
    for (char c : scheme) folded += lower(c);
    return folded == "ws" || folded == "wss" ? WsUrlError::missing_host
                                             : WsUrlError::unsupported_scheme;
}

// The decoded name goes to the resolver, to TLS and into the Host header, so it may hold only
// what a host name written without percent-encoding can (RFC 3986, section 3.2.2: unreserved
// characters and sub-delimiters). A NUL would cut the name the resolver reads short of the one
// TLS checks, a delimiter would change what the Host header says to the server, and an
// internationalised name matches certificates only in its ASCII form (xn--).
bool usable_host_name(std::string_view decoded) {
    constexpr std::string_view kSubDelims = "!$&'()*+,;=";
    for (unsigned char c : decoded) {
        if (is_unreserved(c) || kSubDelims.find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

}  // namespace

const boost::system::error_category& ws_url_category() noexcept {
    static const WsUrlCategory category;
    return category;
}

boost::system::error_code make_error_code(WsUrlError e) noexcept {
    return {static_cast<int>(e), ws_url_category()};
}

std::string compose_feed_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string out(url);
    if (!api_key) return out;
    static constexpr char hex[] = "0123456789ABCDEF";
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += "api_key=";
    for (unsigned char c : *api_key) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

boost::system::result<WsEndpoint> parse_ws_url(std::string_view url) {
    if (auto refused = refuse_without_authority(url)) return make_error_code(*refused);
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return make_error_code(WsUrlError::unparsable);
    const boost::urls::url_view& u = *parsed;
    // Boost.URL 1.81 reads "ws://h:port/" as host "h", an empty port and the path "port/";
    // after an authority the path must be empty or begin with "/" (RFC 3986, section 3.3).
    if (u.has_authority() && !u.encoded_path().empty() && !u.encoded_path().starts_with('/'))
        return make_error_code(WsUrlError::unparsable);

    WsEndpoint ep;
    switch (u.scheme_id()) {
        case boost::urls::scheme::ws: ep.tls = false; break;
        case boost::urls::scheme::wss: ep.tls = true; break;
        default: return make_error_code(WsUrlError::unsupported_scheme);
    }

    switch (u.host_type()) {
        case boost::urls::host_type::name: ep.host_is_address = false; break;
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6: ep.host_is_address = true; break;
        default: return make_error_code(WsUrlError::missing_host);
    }
    ep.host = u.host_address();
    if (ep.host.empty()) return make_error_code(WsUrlError::missing_host);
    if (!ep.host_is_address) {
        if (!usable_host_name(ep.host)) return make_error_code(WsUrlError::bad_host);
        // A name the resolver reads as an address (127.1, 0x7f.1) is that address everywhere.
        if (auto address = numeric_host_address(ep.host)) {
            ep.host = std::move(*address);
            ep.host_is_address = true;
        }
    }

    // An empty port ("host:") means the default one (RFC 3986, section 3.2.3).
    ep.port = ep.tls ? 443 : 80;
    if (u.has_port() && !u.port().empty()) {
        auto port = read_port(u.port());
        if (!port) return port.error();
        ep.port = *port;
    }

    // The host the connection goes to, as the resolver and TLS see it (IPv6 in brackets), and
    // the port only when the URL names one.
    const bool ipv6 = ep.host.find(':') != std::string::npos;
    ep.host_header = ipv6 ? "[" + ep.host + "]" : ep.host;
    if (u.has_port() && !u.port().empty()) ep.host_header.append(":").append(u.port());

    // RFC 6455, section 3: a WebSocket URL has no fragment. One would also hide whatever the
    // composed URL appended after it (the API key) from the request target.
    if (u.has_fragment()) return make_error_code(WsUrlError::has_fragment);

    std::string_view path = u.encoded_path();
    std::string_view query = u.encoded_query();
    ep.target.reserve(1 + path.size() + 1 + query.size());
    ep.target.append(path.empty() ? std::string_view("/") : path);
    if (u.has_query()) ep.target.append("?").append(query);
    return ep;
}

}  // namespace moverdeck::feed
