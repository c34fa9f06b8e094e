#pragma once
#include <bit>
#include <cstdint>
#include <optional>

namespace moverdeck::state {

// Equal down to the bits: -0 and 0 compare equal as numbers but are written apart, so a value
// kept in place of an equal one is shown exactly as the new one would be.
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
inline bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

}  // namespace moverdeck::state
