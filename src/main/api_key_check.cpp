/*
 * Judges only the key's encoding, using simdjson's validator, and only for QUIC.
 */
#include "api_key_check.hpp"

#include <simdjson.h>

namespace moverdeck::app {

std::optional<std::string> api_key_refusal(std::string_view protocol,
                                           const std::optional<std::string>& api_key) {
    // An absent key passes here; an empty one goes on and passes as valid UTF-8.
    if (protocol != "quic" || !api_key) return std::nullopt;
    if (simdjson::validate_utf8(api_key->data(), api_key->size())) return std::nullopt;
    return std::string(
        "not valid UTF-8: over QUIC the key travels in the authentication line, which is JSON "
        "and needs UTF-8");
}

}  // namespace moverdeck::app
