/*
 * Checks how the simulator's server side takes the API key out of a client's JSON authentication
 * line, from plain text through escapes to lines that yield no key.
 */
#include <gtest/gtest.h>

#include "auth_line.hpp"

namespace moverdeck::sim {
namespace {

TEST(AuthLine, ApiKeyDecoded) {
    struct Case {
        const char* name;
        const char* line;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"plain", R"({"action":"auth","api_key":"abc"})", "abc"},
        {"empty", R"({"action":"auth","api_key":""})", ""},
        {"escapes", R"({"action":"auth","api_key":"a\"b\\c\/d\n"})", "a\"b\\c/d\n"},
        {"unicode escapes", R"({"action":"auth","api_key":"\u00e9\ud83d\ude00"})", "é😀"},
        {"raw UTF-8", R"({"action":"auth","api_key":"clé"})", "clé"},
        {"spaces and order", R"({ "api_key" : "k" , "action" : "auth" })", "k"},
        {"no key", R"({"action":"auth"})", std::nullopt},
        {"key not a string", R"({"action":"auth","api_key":null})", std::nullopt},
        {"unterminated", R"({"action":"auth","api_key":"abc)", std::nullopt},
        {"bad escape", R"({"action":"auth","api_key":"a\qb"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api_key_from_auth_line(c.line), c.key) << c.name;
}

}  // namespace
}  // namespace moverdeck::sim
