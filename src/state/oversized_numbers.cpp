/*
 * Scans JSON text once, left to right, and copies it into a new string only where a number literal
 * has to change. The scanner steps over strings, cuts out each run of number characters and asks
 * judge for a verdict. judge first has split_number check the grammar, then lets from_chars decide
 * whether the value fits, with magnitude settling what an out-of-range result means. The helpers
 * hold views into the input and keep no state between calls.
 */
#include "oversized_numbers.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace moverdeck::state {

namespace {

enum class Verdict { keep, append_fraction, replace_with_true };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The pieces of a number literal that matches the JSON grammar
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
struct NumberParts {
    std::string_view integer;   // digits before the point
    std::string_view fraction;  // digits after the point, possibly none
    std::string_view exponent;  // sign and digits after e/E, possibly none
    // Goes by spelling, not value: 1e3 and 1.0 are not integers here, so only the double range
    // applies to them.
    bool is_integer() const { return fraction.empty() && exponent.empty(); }
};

// On false, parts may be partly filled and must not be used.
bool split_number(std::string_view token, NumberParts& parts) {
    std::size_t i = 0;
    const std::size_t n = token.size();
    // Advances the shared i past the digits; start is a copy, so it still marks where they began.
    auto digits_from = [&](std::size_t start) {
        while (i < n && is_digit(token[i])) ++i;
        return token.substr(start, i - start);
    };
    if (i < n && token[i] == '-') ++i;
    parts.integer = digits_from(i);
    if (parts.integer.empty() || (parts.integer.size() > 1 && parts.integer[0] == '0')) return false;
    if (i < n && token[i] == '.') {
        ++i;
        parts.fraction = digits_from(i);
        if (parts.fraction.empty()) return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        const std::size_t start = ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        const std::size_t digits_start = i;
        digits_from(i);
        if (i == digits_start) return false;
        parts.exponent = token.substr(start, i - start);
    }
    return i == n;
}

// Decimal exponent of the leading significant digit, to tell an overflow from an underflow
// (from_chars reports both as out of range). Saturates far beyond any double's range.
std::int64_t magnitude(const NumberParts& parts) {
    std::int64_t lead = 0;
    bool found = false;
    for (std::size_t k = 0; k < parts.integer.size() && !found; ++k) {
        if (parts.integer[k] != '0') {
            lead = static_cast<std::int64_t>(parts.integer.size() - 1 - k);
            found = true;
        }
    }
    for (std::size_t k = 0; k < parts.fraction.size() && !found; ++k) {
        if (parts.fraction[k] != '0') {
            lead = -static_cast<std::int64_t>(k + 1);
            found = true;
        }
    }
    if (!found) return 0;  // the value is zero
    std::int64_t exp = 0;
    bool negative = false;
    for (char c : parts.exponent) {
        if (c == '-') negative = true;
        // The cap is tested before multiplying, so exp stays below 10^10 and cannot overflow
        // however many digits follow.
        if (is_digit(c) && exp < 1'000'000'000) exp = exp * 10 + (c - '0');
    }
    // For 0.001e400 the lead is -3, giving 397; for 1e-400 it is -400.
    return lead + (negative ? -exp : exp);
}

Verdict judge(std::string_view token) {
    NumberParts parts;
    if (!split_number(token, parts)) return Verdict::keep;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (parts.is_integer()) {
        std::errc ec;
        // The sign picks the type, so the accepted range runs from -2^63 up to 2^64 - 1.
        if (token[0] == '-') {
            std::int64_t v = 0;
            ec = std::from_chars(first, last, v).ec;
        } else {
            std::uint64_t v = 0;
            ec = std::from_chars(first, last, v).ec;
        }
        if (ec == std::errc{}) return Verdict::keep;
    }
    double d = 0;
    // Checking ec alone is enough, as split_number has already matched the whole token.
    if (std::from_chars(first, last, d).ec == std::errc{}) {
        return parts.is_integer() ? Verdict::append_fraction : Verdict::keep;
    }
    // An underflow such as 1e-400 stays as written; 1e400 is replaced.
    return magnitude(parts) > 0 ? Verdict::replace_with_true : Verdict::keep;
}

}  // namespace

// text must not view out's own buffer, which is cleared first.
bool rewrite_oversized_numbers(std::string_view text, std::string& out) {
    out.clear();
    bool changed = false;
    std::size_t copied = 0;  // text before this offset is already in `out`
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // Skip the string so digits inside it are not taken for numbers.
            for (++i; i < n && text[i] != '"'; ++i) {
                // Steps over the escaped character, so \" does not end the string. An unterminated
                // string takes i past n, which ends the scan.
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && is_number_char(text[i])) ++i;
        // The run is greedy: 1-2 arrives as one token, fails the grammar and is kept.
        const Verdict verdict = judge(text.substr(start, i - start));
        if (verdict == Verdict::keep) continue;
        if (verdict == Verdict::append_fraction) {
            // Copies through the literal itself, while the other branch stops at start to drop it.
            out.append(text.substr(copied, i - copied));
            out.append(".0");
        } else {
            out.append(text.substr(copied, start - copied));
            out.append("true");
        }
        copied = i;
        changed = true;
    }
    if (changed) out.append(text.substr(copied));
    return changed;
}

}  // namespace moverdeck::state
