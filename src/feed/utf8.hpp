/*
 * Declares the UTF-8 check, keeping simdjson out of its includers.
 */
#pragma once
#include <string_view>

namespace moverdeck::feed {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace moverdeck::feed
