#pragma once
#include <cstdint>
#include <vector>

#include "moverdeck/state/rows.hpp"
#include "moverdeck/term/widgets.hpp"

namespace moverdeck::ui {

// The two column sets of the table: widths, header row and one formatted row per record.
// Scanner tabs: Sym Last Chg% Vol RVol Gap% HOD HOD# $Vol VPM (85 columns with the gaps).
// After-hours tab: Sym Last Chg% Prev Vol $Vol (52 columns).
const std::vector<std::uint16_t>& scanner_widths();
const std::vector<std::uint16_t>& after_hours_widths();
term::TableRow scanner_header();
term::TableRow after_hours_header();
term::TableRow scanner_row(const state::SymbolRow& row);
term::TableRow after_hours_row(const state::AhRow& row);

}  // namespace moverdeck::ui
