#pragma once
// The QUIC client's authentication line: {"action":"auth","api_key":"..."}.
#include <optional>
#include <string>
#include <string_view>

namespace moverdeck::sim {

// The decoded api_key string of the line; none when the line has no such string member.
std::optional<std::string> api_key_from_auth_line(std::string_view line);

}  // namespace moverdeck::sim
