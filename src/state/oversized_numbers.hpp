#pragma once
#include <string>
#include <string_view>

namespace moverdeck::state {

// The DOM reader refuses a whole document when any integer literal lies outside
// [-2^63, 2^64) or any number overflows a double, even inside a member the feed ignores.
// This rewrites such literals so that a second read judges them by where they stand:
//  - an integer outside that range that a double can hold gets ".0" appended, so it reads as
//    the same double (fine for number fields and ignored members, still refused by integer
//    fields, which could not hold it anyway);
//  - a number too large for a double becomes `true`, a kind no known member accepts, so it is
//    refused in every known member and ignored elsewhere.
// Well-formed in-range numbers and malformed ones are left alone (the reader judges those).
// Returns false, leaving `out` unspecified, when nothing needed rewriting.
[[nodiscard]] bool rewrite_oversized_numbers(std::string_view text, std::string& out);

}  // namespace moverdeck::state
