#include "moverdeck/ui/fitted_numbers.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string_view>

#include "moverdeck/ui/formats.hpp"
#include "moverdeck/ui/text_fit.hpp"

namespace moverdeck::ui {
namespace {

constexpr std::array<std::string_view, 5> kUnits{"", "K", "M", "B", "T"};

// How a format writes a value: `value` is in the unit kUnits[unit] and shown with `decimals`
// decimals between the prefix (with a "+" before values >= 0 when `plus`) and the suffix.
struct Shape {
    double value;
    std::size_t unit;
    int decimals;
    std::string_view prefix;  // "$" or nothing; comes before the sign, as in "$-12"
    bool plus;
    std::string_view suffix;  // "%", "x" or nothing
};

std::string render(const Shape& s, double value, std::size_t unit, int decimals) {
    // A negative zero compares equal to 0 and reads like it.
    if (value == 0) value = 0.0;
    const std::string_view sign = s.plus && value >= 0 ? "+" : "";
    return fmt::format("{}{}{:.{}f}{}{}", s.prefix, sign, value, decimals, kUnits[unit], s.suffix);
}

std::string in_powers_of_ten(const Shape& s, double value, std::size_t width) {
    const std::string_view sign = s.plus && value >= 0 ? "+" : "";
    int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    std::string text;
    for (int decimals : {1, 0}) {
        double mantissa = value / std::pow(10.0, exponent);
        // Rounding can carry into a new digit: 9.96e20 with one decimal is 1.0e21.
        const double scale = decimals == 1 ? 10.0 : 1.0;
        if (std::fabs(std::nearbyint(mantissa * scale) / scale) >= 10) {
            mantissa /= 10;
            ++exponent;
        }
        text = fmt::format("{}{}{:.{}f}e{}{}", s.prefix, sign, mantissa, decimals, exponent, s.suffix);
        if (char_count(text) <= width) break;
    }
    return text;
}

// `text` is the format's own text of the value described by `s`.
std::string fit(std::string text, const Shape& s, std::size_t width) {
    if (char_count(text) <= width) return text;
    double value = s.value;
    for (std::size_t unit = s.unit; unit < kUnits.size(); ++unit) {
        // The format's own unit starts below its own decimals; a larger unit at one decimal.
        const int most = unit == s.unit ? s.decimals - 1 : 1;
        for (int decimals = most; decimals >= 0; --decimals) {
            text = render(s, value, unit, decimals);
            if (char_count(text) <= width) return text;
        }
        value /= 1000;
    }
    return in_powers_of_ten(s, s.value * std::pow(1000.0, static_cast<double>(s.unit)), width);
}

}  // namespace

std::string fit_price(double x, std::size_t width) {
    return fit(fmt_price(x), {x, 0, x < 1 ? 4 : 2, "", false, ""}, width);
}

std::string fit_change(double x, std::size_t width) {
    return fit(fmt_change(x), {x, 0, 1, "", true, "%"}, width);
}

std::string fit_volume(std::int64_t n, std::size_t width) {
    const double v = static_cast<double>(n);
    if (n >= 1'000'000) return fit(fmt_volume(n), {v / 1e6, 2, 1, "", false, ""}, width);
    if (n >= 1'000) return fit(fmt_volume(n), {v / 1e3, 1, 0, "", false, ""}, width);
    return fit(fmt_volume(n), {v, 0, 0, "", false, ""}, width);
}

std::string fit_dollars(double x, std::size_t width) {
    if (x >= 1'000'000) return fit(fmt_dollars(x), {x / 1e6, 2, 1, "$", false, ""}, width);
    if (x >= 1'000) return fit(fmt_dollars(x), {x / 1e3, 1, 0, "$", false, ""}, width);
    return fit(fmt_dollars(x), {x, 0, 0, "$", false, ""}, width);
}

std::string fit_multiple(double x, std::size_t width) {
    return fit(fmt::format("{:.1f}x", x), {x, 0, 1, "", false, "x"}, width);
}

std::string fit_count(std::uint64_t n, std::size_t width) {
    return fit(fmt::format("{}", n), {static_cast<double>(n), 0, 0, "", false, ""}, width);
}

}  // namespace moverdeck::ui
