#include "moverdeck/ui/formats.hpp"

#include <fmt/format.h>

namespace moverdeck::ui {

std::string fmt_price(double x) {
    if (x == 0) return "-";
    if (x < 1) return fmt::format("{:.4f}", x);
    return fmt::format("{:.2f}", x);
}

std::string fmt_change(double x) {
    // fmt keeps the sign of a negative zero; -0.0 compares equal to 0 and must read "+0.0%".
    if (x >= 0) return fmt::format("+{:.1f}%", x == 0 ? 0.0 : x);
    return fmt::format("{:.1f}%", x);
}

std::string fmt_volume(std::int64_t n) {
    // The thresholds look at the value before division, so 999999 reads "1000K".
    if (n >= 1'000'000) return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
    if (n >= 1'000) return fmt::format("{:.0f}K", static_cast<double>(n) / 1'000.0);
    return fmt::format("{}", n);
}

std::string fmt_dollars(double x) {
    if (x >= 1'000'000) return fmt::format("${:.1f}M", x / 1'000'000.0);
    if (x >= 1'000) return fmt::format("${:.0f}K", x / 1'000.0);
    return fmt::format("${:.0f}", x);
}

term::Color change_color(double v) {
    if (v > 0) return colors::green;
    if (v < 0) return colors::red;
    return colors::white;
}

}  // namespace moverdeck::ui
