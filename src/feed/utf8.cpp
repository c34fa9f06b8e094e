/*
 * Hands the whole check to simdjson in one call, without copying.
 */
#include "utf8.hpp"

#include <simdjson.h>

namespace moverdeck::feed {

bool is_valid_utf8(std::string_view bytes) noexcept {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace moverdeck::feed
