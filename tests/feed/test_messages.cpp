/*
 * Assembles feed messages as JSON by plain concatenation; nothing is escaped, so types and symbols
 * must not contain quotes or backslashes.
 */
#include "test_messages.hpp"

#include <cstdio>

namespace moverdeck::feed::testing {

std::string feed_message(std::string_view type,
                         const std::vector<std::pair<std::string, double>>& rows) {
    std::string out = "{\"type\":\"" + std::string(type) + "\",\"symbols\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        char last[32];
        // Seventeen significant digits let a finite double parse back to the same value.
        std::snprintf(last, sizeof last, "%.17g", rows[i].second);
        if (i > 0) out += ',';
        out += "{\"sym\":\"" + rows[i].first + "\",\"last\":" + last +
               ",\"vol\":1,\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}";
    }
    out += "]}";
    return out;
}

std::string padded(std::string message, std::size_t total) {
    // A message already at or beyond total comes back unchanged, never cut.
    if (message.size() < total) message.append(total - message.size(), ' ');
    return message;
}

}  // namespace moverdeck::feed::testing
