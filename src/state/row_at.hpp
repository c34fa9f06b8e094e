#pragma once
#include <cstddef>

#include "moverdeck/state/row_views.hpp"

namespace moverdeck::state {

// The row a view names by its position in the map's array.
inline const SymbolRow& row_at(const SymbolMap& rows, RowPosition pos) {
    return (rows.cbegin() + static_cast<std::ptrdiff_t>(pos))->second;
}

}  // namespace moverdeck::state
