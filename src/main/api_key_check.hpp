#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace moverdeck::app {

// Why the key cannot travel over the transport `protocol` selects, or nothing when it can.
// Over WebSocket every byte travels percent-encoded; over QUIC the key is a JSON string.
[[nodiscard]] std::optional<std::string> api_key_refusal(std::string_view protocol,
                                                         const std::optional<std::string>& api_key);

}  // namespace moverdeck::app
