#pragma once
#include <string>
#include <string_view>

namespace moverdeck::state {

// Writes the Unicode default full upper-case mapping of `text` into `out` (replacing its
// contents, keeping its capacity). Hot loops call this with one scratch string so that
// upper-casing thousands of names per frame allocates nothing.
void to_upper_into(std::string_view text, std::string& out);

// Whether the upper-cased `text` contains `query_upper` (already upper-cased). ASCII text, which
// almost every name is, is compared letter by letter without building its upper-cased copy;
// other text is upper-cased into `scratch` first.
bool upper_contains(std::string_view text, std::string_view query_upper, std::string& scratch);

}  // namespace moverdeck::state
