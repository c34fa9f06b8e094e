#include "upper_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "moverdeck/state/tab_views.hpp"

namespace moverdeck::state {

namespace {

bool is_ascii(std::string_view text) {
    unsigned char seen = 0;  // no early exit: a plain OR over the bytes is the faster loop
    for (char c : text) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

void to_upper_into(std::string_view text, std::string& out) {
    // Almost every symbol and company name is ASCII, where the full mapping is just a-z -> A-Z:
    // raise the letters while checking, in one pass, and call ICU only for the rest.
    out.resize(text.size());
    unsigned char seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        seen |= static_cast<unsigned char>(text[i]);
        out[i] = ascii_upper(text[i]);
    }
    if (seen < 0x80) return;
    out.clear();
    // Locale "" selects the root rules. nullptr would mean ICU's default locale, which ICU
    // derives from LANG/LC_*: under a Turkish locale "i" would then become a dotted capital I.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        out.assign(text);  // beyond ICU's length type; no feed text or query comes near it
        return;
    }
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) {
        // Only an allocation failure gets here; an unmapped query still searches sensibly.
        out.assign(text);
    }
}

bool upper_contains(std::string_view text, std::string_view query_upper, std::string& scratch) {
    if (query_upper.empty()) return true;
    if (!is_ascii(text)) {
        to_upper_into(text, scratch);
        return std::string_view(scratch).find(query_upper) != std::string_view::npos;
    }
    // The upper-cased text is the text with a-z raised, byte for byte.
    if (query_upper.size() > text.size()) return false;
    const std::size_t last_start = text.size() - query_upper.size();
    const char first = query_upper.front();
    for (std::size_t start = 0; start <= last_start; ++start) {
        if (ascii_upper(text[start]) != first) continue;
        std::size_t k = 1;
        while (k < query_upper.size() && ascii_upper(text[start + k]) == query_upper[k]) ++k;
        if (k == query_upper.size()) return true;
    }
    return false;
}

std::string to_upper(std::string_view text) {
    std::string out;
    to_upper_into(text, out);
    return out;
}

}  // namespace moverdeck::state
