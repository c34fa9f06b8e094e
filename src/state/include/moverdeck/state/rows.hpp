#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace moverdeck::state {

// One scanner row as the service sends it. Optional members the service left out (or sent as
// null) have no value. Doubles are always finite: the reader rejects anything else.
struct SymbolRow {
    std::string sym;                      // ticker symbol; the key of the row in App::symbols
    std::optional<std::string> name;      // long name, searched too
    double last = 0;                      // last price
    std::optional<double> chg;            // change in percent
    std::int64_t vol = 0;                 // volume (shares)
    std::optional<double> rvol;           // relative volume (multiple of normal)
    std::optional<std::int64_t> float_;   // share float ("float" on the wire)
    std::optional<double> gap;            // gap in percent
    double hod = 0;                       // high of the day
    std::uint32_t hodc = 0;               // number of high-of-day breaks
    double dvol = 0;                      // dollar volume
    std::optional<double> mcap;           // market capitalisation (dollars)
    std::optional<std::string> sector;    // sector name
    std::int64_t tc = 0;                  // activity (trade) count
    std::int64_t vpm = 0;                 // volume per minute

    bool operator==(const SymbolRow&) const = default;
};

// One row of the after-hours list.
struct AhRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;   // last price
    double prev = 0;   // previous price
    double chg = 0;    // change in percent
    std::int64_t vol = 0;
    double dvol = 0;   // dollar volume

    bool operator==(const AhRow&) const = default;
};

}  // namespace moverdeck::state
