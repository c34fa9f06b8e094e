#include "moverdeck/feed/feed_url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace moverdeck::feed {
namespace {

struct ComposeCase {
    const char* name;
    const char* url;
    std::optional<std::string> key;
    const char* expected;
};

TEST(ComposeFeedUrl, AppendsTheKeyAsAPercentEncodedQueryValue) {
    const ComposeCase cases[] = {
        {"no key", "wss://h/v1/stream?x=1", std::nullopt, "wss://h/v1/stream?x=1"},
        {"no query", "wss://h/v1/stream", "abc", "wss://h/v1/stream?api_key=abc"},
        {"query present", "wss://h/s?x=1", "abc", "wss://h/s?x=1&api_key=abc"},
        {"question mark in the fragment", "ws://h/s#a?b", "k", "ws://h/s#a?b&api_key=k"},
        {"empty key", "ws://h/s", "", "ws://h/s?api_key="},
        {"unreserved kept", "ws://h/", "AZaz09-._~", "ws://h/?api_key=AZaz09-._~"},
        {"delimiters", "ws://h/", "a&b=c#d e+f/g?%", "ws://h/?api_key=a%26b%3Dc%23d%20e%2Bf%2Fg%3F%25"},
        {"non-ASCII, upper-case hex", "ws://h/", "\xC3\xA9\xE2\x82\xAC", "ws://h/?api_key=%C3%A9%E2%82%AC"},
        {"control and high bytes", "ws://h/", std::string("\x00\x1f\x7f\xff", 4), "ws://h/?api_key=%00%1F%7F%FF"},
        {"url not checked", "not a url", "k", "not a url?api_key=k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose_feed_url(c.url, c.key), c.expected) << c.name;
    }
}

struct ParseCase {
    const char* url;
    bool tls;
    const char* host;
    bool is_address;
    unsigned port;
    const char* host_header;
    const char* target;
};

TEST(ParseWsUrl, ReadsSchemeHostPortAndTarget) {
    const ParseCase cases[] = {
        {"ws://example.com/v1/stream?x=1", false, "example.com", false, 80, "example.com", "/v1/stream?x=1"},
        {"wss://example.com", true, "example.com", false, 443, "example.com", "/"},
        {"wss://example.com?x=1", true, "example.com", false, 443, "example.com", "/?x=1"},
        {"WSS://Example.COM:8443/a", true, "Example.COM", false, 8443, "Example.COM:8443", "/a"},
        {"ws://127.0.0.1:18081/s", false, "127.0.0.1", true, 18081, "127.0.0.1:18081", "/s"},
        {"wss://[::1]:8443/v1/stream?x=1", true, "::1", true, 8443, "[::1]:8443", "/v1/stream?x=1"},
        {"ws://h:/p", false, "h", false, 80, "h", "/p"},
        {"ws://user:pw@h:81/p#frag", false, "h", false, 81, "h:81", "/p"},
        {"ws://h/a%20b?k=a%26b", false, "h", false, 80, "h", "/a%20b?k=a%26b"},
        {"ws://h:65535/", false, "h", false, 65535, "h:65535", "/"},
    };
    for (const auto& c : cases) {
        auto ep = parse_ws_url(c.url);
        ASSERT_TRUE(ep) << c.url << ": " << ep.error().message();
        EXPECT_EQ(ep->tls, c.tls) << c.url;
        EXPECT_EQ(ep->host, c.host) << c.url;
        EXPECT_EQ(ep->host_is_address, c.is_address) << c.url;
        EXPECT_EQ(ep->port, c.port) << c.url;
        EXPECT_EQ(ep->host_header, c.host_header) << c.url;
        EXPECT_EQ(ep->target, c.target) << c.url;
    }
}

TEST(ParseWsUrl, RefusesWhatCannotBeAWebSocketEndpoint) {
    const std::pair<const char*, WsUrlError> cases[] = {
        {"", WsUrlError::unparsable},
        {"not a url", WsUrlError::unparsable},
        {"ws://h:port/", WsUrlError::unparsable},
        {"http://example.com/", WsUrlError::unsupported_scheme},
        {"https://example.com/", WsUrlError::unsupported_scheme},
        {"quic://example.com:443", WsUrlError::unsupported_scheme},
        {"ws:///path", WsUrlError::missing_host},
        {"ws:path", WsUrlError::missing_host},
        {"wss://[v1.x]/", WsUrlError::missing_host},
        {"ws://h:0/", WsUrlError::bad_port},
        {"ws://h:65536/", WsUrlError::bad_port},
        {"wss://h:99999/", WsUrlError::bad_port},
        {"ws://h:99999999999999999999/", WsUrlError::bad_port},
    };
    for (const auto& [url, error] : cases) {
        auto ep = parse_ws_url(url);
        ASSERT_FALSE(ep) << url;
        EXPECT_EQ(ep.error(), make_error_code(error)) << url << ": " << ep.error().message();
    }
}

}  // namespace
}  // namespace moverdeck::feed
