#include "moverdeck/state/rows.hpp"
#include "moverdeck/state/sector_ids.hpp"
#include "text_storage.hpp"
#include "upper_case.hpp"

namespace moverdeck::state {

void derive_row_keys(SymbolRow& row, bool name_kept, bool sector_kept) {
    row.keys.ready = true;
    if (!sector_kept) row.keys.sector_id = row.sector ? intern_sector(*row.sector) : kNoSectorId;
    if (name_kept) return;
    if (row.name) {
        // Sized like the name it comes from (most upper-case mappings keep the length).
        prepare_text_storage(row.keys.name_upper, row.name->size());
        to_upper_into(*row.name, row.keys.name_upper);
    } else {
        prepare_text_storage(row.keys.name_upper, 0);
    }
}

}  // namespace moverdeck::state
