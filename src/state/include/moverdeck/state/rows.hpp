#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "moverdeck/state/sector_ids.hpp"

namespace moverdeck::state {

// What a frame needs of a row's texts, made once when the row is read (derive_row_keys) so
// that no frame upper-cases thousands of names or hashes thousands of sector texts. They are
// no part of the row's value: rows compare equal whatever these hold. A row made by hand has
// none (`ready` false) and is searched and summed from its texts; whoever changes `name` or
// `sector` of a row that has them must derive them again.
struct RowKeys {
    bool ready = false;
    std::uint32_t sector_id = kNoSectorId;  // of `sector`; none without one or when the table is full
    std::string name_upper;                 // full upper-case mapping of `name`; empty without one

    friend bool operator==(const RowKeys&, const RowKeys&) { return true; }
};

// One scanner row as the service sends it. Optional members the service left out (or sent as
// null) have no value. Doubles are always finite: the reader rejects anything else.
// Members are not in the feed's record order: what every frame reads of all the rows (the
// keys, the figures the tabs sort and filter by, the summary's figures) comes first, so that
// a pass over thousands of rows touches few cache lines of each.
struct SymbolRow {
    std::string sym;                      // ticker symbol; the key of the row in App::symbols
    RowKeys keys;                         // derived from name and sector; not sent
    double last = 0;                      // last price
    std::optional<double> chg;            // change in percent
    std::int64_t vol = 0;                 // volume (shares)
    std::uint32_t hodc = 0;               // number of high-of-day breaks
    double dvol = 0;                      // dollar volume
    std::optional<double> gap;            // gap in percent
    std::int64_t tc = 0;                  // activity (trade) count
    std::int64_t vpm = 0;                 // volume per minute
    double hod = 0;                       // high of the day
    std::optional<double> rvol;           // relative volume (multiple of normal)
    std::optional<std::int64_t> float_;   // share float ("float" on the wire)
    std::optional<double> mcap;           // market capitalisation (dollars)
    std::optional<std::string> name;      // long name, searched too
    std::optional<std::string> sector;    // sector name

    bool operator==(const SymbolRow&) const = default;
};

// Fills `row.keys` from its name and sector. The message reader does it for every row it
// reads; rows made any other way may do it too. A caller that knows the keys were derived
// from the very same name (or sector) text already may say so, and that part is kept.
void derive_row_keys(SymbolRow& row, bool name_kept = false, bool sector_kept = false);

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
