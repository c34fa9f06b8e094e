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
    std::string host;              // name or IP address (IPv6 without brackets): resolution, SNI, checks
    bool host_is_address = false;  // an IP literal: no SNI, certificate checked against IP SANs
    std::uint16_t port = 0;        // the URL's port, else 80 / 443
    std::string host_header;       // Host header: the host as written, with ":port" when the URL has one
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
// that decodes to a control character, a space or a NUL.
[[nodiscard]] boost::system::result<WsEndpoint> parse_ws_url(std::string_view url);

}  // namespace moverdeck::feed

template <>
struct boost::system::is_error_code_enum<moverdeck::feed::WsUrlError> : std::true_type {};
