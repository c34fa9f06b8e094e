#pragma once
#include <string>
#include <string_view>

namespace moverdeck::state {

// Writes the Unicode default full upper-case mapping of `text` into `out` (replacing its
// contents, keeping its capacity). Hot loops call this with one scratch string so that
// upper-casing thousands of names per frame allocates nothing.
void to_upper_into(std::string_view text, std::string& out);

}  // namespace moverdeck::state
