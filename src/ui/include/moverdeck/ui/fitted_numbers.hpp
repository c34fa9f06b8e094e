#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace moverdeck::ui {

// Number texts for table cells of a fixed width. Each gives the text of the matching format
// of formats.hpp when it fits in `width` characters. A longer one would be cut by its column
// into a different number ("$2523.0M" into "$2523.0"), so it is written shorter instead,
// keeping its meaning: fewer decimals first, then the next unit (K, M, B, T) from one decimal
// down, then a power of ten ("1.2e15"). Signs, "$", "%" and "x" are always kept. Only when
// even that cannot fit does the text come back longer than `width`.
std::string fit_price(double x, std::size_t width);
std::string fit_change(double x, std::size_t width);
std::string fit_volume(std::int64_t n, std::size_t width);
std::string fit_dollars(double x, std::size_t width);
// A multiple with one decimal and "x" (relative volume: "2.5x").
std::string fit_multiple(double x, std::size_t width);
// A plain count ("17").
std::string fit_count(std::uint64_t n, std::size_t width);

}  // namespace moverdeck::ui
