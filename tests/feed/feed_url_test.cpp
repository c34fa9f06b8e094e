/*
 * Checks, mostly by tables of inputs and expected results, how a key is added to a feed URL and
 * how URLs are split or refused before connecting. compose_feed_url only joins text and does not
 * judge the URL, while parse_ws_url does the judging, so one test passes the output of the first
 * into the second. The last test does the same kind of refusal check for QUIC URLs. Failures print
 * the case, so a broken row can be found in its table.
 */
#include "moverdeck/feed/feed_url.hpp"
#include "moverdeck/feed/quic_feed.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace moverdeck::feed {
namespace {

// A key of nullopt leaves the URL as it is, while an empty key still appends "api_key=".
struct ComposeCase {
    const char* name;
    const char* url;
    std::optional<std::string> key;
    const char* expected;
};

TEST(ComposeFeedUrl, AppendsTheKeyAsAPercentEncodedQueryValue) {
    // An earlier '?' anywhere in the text, even in a fragment, makes the separator '&'. Encoding
    // goes byte by byte, so the two bytes C3 A9 become %C3%A9. The row with control bytes passes a
    // length of 4, because a C string would end at its leading zero byte.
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

// host is the bare form, while host_header is what HTTP sends: "::1" on port 8443 becomes
// "[::1]:8443". Rows whose URL names no port expect the scheme's default, 80 or 443, and a header
// without one.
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
    // In short IPv4 forms the last number fills the remaining bytes: 0x7f.1 is 127 followed by 1
    // over three bytes, or 127.0.0.1. Likewise 2130706433 is 127 * 16777216 + 1, and 0177 is octal
    // for 127. 0x7g is not a number, so that row stays a name. The host is decoded, but the target
    // keeps its escapes, so %23 does not turn into a fragment.
    const ParseCase cases[] = {
        {"ws://example.com/v1/stream?x=1", false, "example.com", false, 80, "example.com", "/v1/stream?x=1"},
        {"wss://example.com", true, "example.com", false, 443, "example.com", "/"},
        {"wss://example.com?x=1", true, "example.com", false, 443, "example.com", "/?x=1"},
        {"WSS://Example.COM:8443/a", true, "Example.COM", false, 8443, "Example.COM:8443", "/a"},
        {"ws://127.0.0.1:18081/s", false, "127.0.0.1", true, 18081, "127.0.0.1:18081", "/s"},
        {"wss://[::1]:8443/v1/stream?x=1", true, "::1", true, 8443, "[::1]:8443", "/v1/stream?x=1"},
        {"ws://h:/p", false, "h", false, 80, "h", "/p"},
        {"ws://user:pw@h:81/p", false, "h", false, 81, "h:81", "/p"},
        // One host for the resolver, TLS and the Host header: the decoded name, or the address
        // the resolver reads a short or non-decimal IPv4 form as.
        {"ws://exa%41mple.com/", false, "exaAmple.com", false, 80, "exaAmple.com", "/"},
        {"wss://loc%61lhost:8443/", true, "localhost", false, 8443, "localhost:8443", "/"},
        {"ws://a!$&'()*+,;=b/", false, "a!$&'()*+,;=b", false, 80, "a!$&'()*+,;=b", "/"},
        {"ws://xn--bcher-kva.example/", false, "xn--bcher-kva.example", false, 80, "xn--bcher-kva.example", "/"},
        {"wss://127.1:9/", true, "127.0.0.1", true, 9, "127.0.0.1:9", "/"},
        {"wss://0x7f.1/", true, "127.0.0.1", true, 443, "127.0.0.1", "/"},
        {"ws://0177.0.0.1/", false, "127.0.0.1", true, 80, "127.0.0.1", "/"},
        {"ws://2130706433/", false, "127.0.0.1", true, 80, "127.0.0.1", "/"},
        {"ws://%31%32%37.0.0.1:81/", false, "127.0.0.1", true, 81, "127.0.0.1:81", "/"},
        {"ws://0x7g.1/", false, "0x7g.1", false, 80, "0x7g.1", "/"},
        {"ws://h/a%23b?c=%23", false, "h", false, 80, "h", "/a%23b?c=%23"},
        {"ws://h/a%20b?k=a%26b", false, "h", false, 80, "h", "/a%20b?k=a%26b"},
        {"ws://h:65535/", false, "h", false, 65535, "h:65535", "/"},
    };
    for (const auto& c : cases) {
        auto ep = parse_ws_url(c.url);
        // Stops the test here, because the fields below cannot be read from a failed result.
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
        // Boost.URL 1.81 asserts on these (one non-path character after the scheme).
        {"ws: ", WsUrlError::missing_host},
        {"wss:\"", WsUrlError::missing_host},
        {"a:\x01", WsUrlError::unsupported_scheme},
        {"a:[", WsUrlError::unsupported_scheme},
        {"1a:x", WsUrlError::unparsable},
        {":x", WsUrlError::unparsable},
        {"ws://user:pw@h:81/p#frag", WsUrlError::has_fragment},
        {"ws://h/#", WsUrlError::has_fragment},
        {"ws://h#x", WsUrlError::has_fragment},
        {"ws://exa%00mple.com/", WsUrlError::bad_host},
        {"ws://exa%20mple.com/", WsUrlError::bad_host},
        {"ws://exa%0Ample.com/", WsUrlError::bad_host},
        {"ws://exa%7Fmple.com/", WsUrlError::bad_host},
        // Decoded delimiters would say another host or port in the Host header.
        {"ws://evil.example%3A80/", WsUrlError::bad_host},
        {"ws://evil.example%2F.good.example/", WsUrlError::bad_host},
        {"ws://user%40evil.example/", WsUrlError::bad_host},
        {"ws://a%25b/", WsUrlError::bad_host},
        {"ws://a%5Bb/", WsUrlError::bad_host},
        {"ws://a%3Fb/", WsUrlError::bad_host},
        {"ws://a%23b/", WsUrlError::bad_host},
        {"ws://b%C3%BCcher.example/", WsUrlError::bad_host},
    };
    for (const auto& [url, error] : cases) {
        auto ep = parse_ws_url(url);
        ASSERT_FALSE(ep) << url;
        // Compares category and value together. Being an EXPECT, it lets the remaining rows run
        // after a mismatch.
        EXPECT_EQ(ep.error(), make_error_code(error)) << url << ": " << ep.error().message();
    }
}

// The key must never be left behind a fragment, where it would not reach the service.
TEST(ParseWsUrl, RefusesAComposedUrlWhoseKeyWouldFollowAFragment) {
    const std::string url = compose_feed_url("ws://localhost:8080/feed#top", "secret");
    auto ep = parse_ws_url(url);
    // The streamed part runs only when the assertion fails, that is when ep holds a value, so
    // reading target is valid there.
    ASSERT_FALSE(ep) << url << " -> " << ep->target;
    EXPECT_EQ(ep.error(), make_error_code(WsUrlError::has_fragment));

    // An escaped '#' is ordinary query data, so this URL passes, and its existing '?' makes the
    // key follow an '&'.
    auto plain = parse_ws_url(compose_feed_url("ws://localhost:8080/feed?x=%23", "secret"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->target, "/feed?x=%23&api_key=secret");
}

// A name the resolver would read short (at a NUL) or that no host can have never reaches it.
TEST(QuicUrl, RefusesAHostTheResolverWouldReadOtherwise) {
    using namespace std::string_view_literals;
    for (std::string_view url : {"quic://localhost\0.example:4433"sv, "quic://local host:4433"sv,
                                 "quic://localhost\x7f:4433"sv, "quic://\tlocalhost:4433"sv}) {
        auto parsed = parse_quic_url(url);
        ASSERT_FALSE(parsed) << "resolved to " << parsed->endpoints.front();
        // Only the start of the message is compared; the refusal is worded like a failed lookup.
        EXPECT_TRUE(parsed.error().message.starts_with("DNS resolution failed for '"))
            << parsed.error().message;
    }
}

}  // namespace
}  // namespace moverdeck::feed
