#pragma once
// The rows the service sends, member for member as they go on the wire.
#include <cstdint>
#include <optional>
#include <string>

namespace moverdeck::sim {

struct ScannerRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;                  // dollars
    std::optional<double> chg;        // percent from the previous close
    std::int64_t vol = 0;             // shares today
    std::optional<double> rvol;       // today's volume over the usual volume by this time
    std::optional<std::int64_t> float_shares;
    std::optional<double> gap;        // percent, open over previous close
    double hod = 0;                   // high of the day, dollars
    std::uint32_t hodc = 0;           // new highs of the day made after the opening range
    double dvol = 0;                  // dollars traded today
    std::optional<double> mcap;       // dollars
    std::optional<std::string> sector;
    std::int64_t tc = 0;              // trades today
    std::int64_t vpm = 0;             // shares per minute, recent
    // How a missing optional member is written: true "null", false left out. Real feeds do both.
    bool explicit_nulls = false;
};

struct AfterHoursRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;   // after-hours price
    double prev = 0;   // regular-session price the move is measured from
    double chg = 0;    // percent
    std::int64_t vol = 0;
    double dvol = 0;
};

}  // namespace moverdeck::sim
