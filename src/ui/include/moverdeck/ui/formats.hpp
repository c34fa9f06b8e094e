#pragma once
#include <cstdint>
#include <string>

#include "moverdeck/term/style.hpp"
#include "moverdeck/ui/palette.hpp"

namespace moverdeck::ui {

// Number formats shared by both panels. Decimals are fixed point with "." as the mark, no
// thousands separators, rounded half to even on the exact binary value.

// "-" for exactly 0; 4 decimals below 1 (negative prices included); else 2 decimals.
std::string fmt_price(double x);
// A percentage: "+3.1%", "-2.3%". Zero of either sign reads "+0.0%"; a value just below zero
// keeps its sign ("-0.0%" for -0.04).
std::string fmt_change(double x);
// Share counts: "12.3M", "2K", "999".
std::string fmt_volume(std::int64_t n);
// Dollar amounts: "$2.5M", "$988K", "$999".
std::string fmt_dollars(double x);

// The change colour of a percentage: green above 0, red below, white at 0.
term::Color change_color(double v);

}  // namespace moverdeck::ui
