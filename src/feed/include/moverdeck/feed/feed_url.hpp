#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace moverdeck::feed {

// The feed URL handed to the WebSocket task: `url`, plus the key as the query parameter
// api_key when one is given (an empty key still counts). Nothing else of `url` is checked: a
// URL with a fragment, which would hide the key, is refused later by parse_ws_url.
[[nodiscard]] std::string compose_feed_url(std::string_view url,
                                           const std::optional<std::string>& api_key);

// Where one connection attempt goes, read from a ws:// or wss:// URL.
struct WsEndpoint {
    bool tls = false;              // "wss"
    // Percent-decoded name, or IP address in standard form (IPv6 without brackets), also for a
    // name the resolver reads as an address (127.1): what the resolver, SNI, the certificate
    // check and the Host header all use.
    std::string host;
    bool host_is_address = false;  // an IP address: no SNI, certificate checked against IP SANs
    std::uint16_t port = 0;        // the URL's port, else 80 / 443
    std::string host_header;       // `host` (IPv6 in brackets), with ":port" when the URL has one
    std::string target;            // path and query; never empty
};

enum class WsUrlError {
    unparsable = 1,
    unsupported_scheme,
    missing_host,
    bad_port,
    has_fragment,
    bad_host,
};

const boost::system::error_category& ws_url_category() noexcept;
boost::system::error_code make_error_code(WsUrlError e) noexcept;

// Refuses, besides what cannot be parsed: a fragment (RFC 6455, section 3), and a host name
// that decodes to a control character, a space, a NUL, a delimiter or a non-ASCII byte.
[[nodiscard]] boost::system::result<WsEndpoint> parse_ws_url(std::string_view url);

}  // namespace moverdeck::feed

template <>
struct boost::system::is_error_code_enum<moverdeck::feed::WsUrlError> : std::true_type {};
