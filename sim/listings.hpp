#pragma once
// Who is listed: tickers, company names and sectors of the simulated market.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "random.hpp"

namespace moverdeck::sim {

inline constexpr std::array<std::string_view, 11> SECTORS{
    "Technology",        "Healthcare",         "Financial Services", "Consumer Cyclical",
    "Consumer Defensive", "Energy",            "Industrials",        "Basic Materials",
    "Real Estate",       "Utilities",          "Communication Services",
};

struct Listing {
    std::string ticker;   // 1-5 of A-Z, unique within a market
    std::string name;     // company name (UTF-8)
    std::size_t sector;   // index into SECTORS
};

// `count` listings with unique tickers; `reserved` tickers are never handed out (a caller
// adds those itself). Deterministic for the generator's state.
std::vector<Listing> make_listings(std::size_t count, Random& rng,
                                   const std::vector<std::string>& reserved = {});

bool is_valid_ticker(std::string_view ticker);

}  // namespace moverdeck::sim
