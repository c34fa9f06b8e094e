#include "moverdeck/state/rows.hpp"
#include "moverdeck/state/sector_ids.hpp"
#include "upper_case.hpp"

namespace moverdeck::state {

void derive_row_keys(SymbolRow& row, bool name_kept, bool sector_kept) {
    row.keys.ready = true;
    if (!sector_kept) row.keys.sector_id = row.sector ? intern_sector(*row.sector) : kNoSectorId;
    if (name_kept) return;
    if (row.name) {
        to_upper_into(*row.name, row.keys.name_upper);
    } else {
        row.keys.name_upper.clear();
    }
}

}  // namespace moverdeck::state
