/*
 * Builds JSON feed messages as strings for the benchmarks. A message function seeds one generator,
 * then appends a row per index, and the row takes its symbol, name and sector from the index but
 * its numbers from the shared generator. The same row therefore gets different numbers at another
 * position or under another seed, while its symbol stays the same.
 */
#pragma once
// Deterministic feed texts shaped like the service's: every member present on most rows,
// a few optional members null, mostly ASCII names with some accented ones.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace moverdeck::state::bench {

// Bijective base 26 with the lowest letter first, so different indexes never share a symbol: 0
// gives "A", 25 "Z", 26 "AA" and 27 "BA". A negative index gives an empty string.
inline std::string symbol_for(int i) {
    std::string sym;
    int n = i + 1;
    while (n > 0) {
        sym += static_cast<char>('A' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    return sym;
}

inline std::string row_text(int i, std::mt19937_64& rng) {
    static const char* const SECTORS[] = {"Technology", "Healthcare", "Consumer Cyclical", "Financial Services",
                                          "Energy", "Industrials", "Basic Materials", "Communication Services"};
    static const char* const NAMES[] = {"Holdings Inc", "Corporation", "Therapeutics Inc", "Group Ltd",
                                        "Resources Corp", "Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale", "Technologies",
                                        "Bancorp"};
    std::uniform_real_distribution<double> price(0.5, 400.0);
    std::uniform_real_distribution<double> pct(-40.0, 60.0);
    std::uniform_int_distribution<std::int64_t> volume(1'000, 90'000'000);
    std::uniform_int_distribution<int> small(0, 40);
    // Sparse rows draw no number for chg or float, which shifts the values of all that follows in
    // the message.
    const bool sparse = i % 7 == 0;
    std::string row = "{\"sym\":\"" + symbol_for(i) + "\",\"name\":\"" + symbol_for(i * 31 + 7) + " " +
                      NAMES[i % 8] + "\"";
    row += ",\"last\":" + std::to_string(price(rng));
    row += sparse ? ",\"chg\":null" : ",\"chg\":" + std::to_string(pct(rng));
    row += ",\"vol\":" + std::to_string(volume(rng));
    row += ",\"rvol\":" + std::to_string(price(rng) / 50);
    row += sparse ? ",\"float\":null" : ",\"float\":" + std::to_string(volume(rng) * 3);
    row += ",\"gap\":" + std::to_string(pct(rng) / 4);
    row += ",\"hod\":" + std::to_string(price(rng));
    row += ",\"hodc\":" + std::to_string(small(rng));
    row += ",\"dvol\":" + std::to_string(price(rng) * 1e6);
    row += ",\"mcap\":" + std::to_string(price(rng) * 1e8);
    row += std::string(",\"sector\":\"") + SECTORS[i % 8] + "\"";
    row += ",\"tc\":" + std::to_string(volume(rng) / 100);
    row += ",\"vpm\":" + std::to_string(volume(rng) / 390);
    return row + "}";
}

// A message of `kind` carrying rows first_row .. first_row + count - 1.
inline std::string feed_message(const char* kind, int first_row, int count, std::uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::string text = std::string("{\"type\":\"") + kind + "\",\"symbols\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += row_text(first_row + i, rng);
    }
    return text + "]}";
}

// A message of `kind` carrying the given rows, in that order.
inline std::string feed_message_of_rows(const char* kind, const std::vector<int>& rows, std::uint64_t seed = 1) {
    // A row listed twice appears twice, with the same symbol but newly drawn numbers; an empty
    // list gives an empty array.
    std::mt19937_64 rng(seed);
    std::string text = std::string("{\"type\":\"") + kind + "\",\"symbols\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += ',';
        text += row_text(rows[i], rng);
    }
    return text + "]}";
}

}  // namespace moverdeck::state::bench
