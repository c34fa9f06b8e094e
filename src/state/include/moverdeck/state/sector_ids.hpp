#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moverdeck::state {

// Sector texts numbered once for the whole process, so that a frame sums sector averages in
// an array instead of hashing every row's sector text. Ids are dense from 0 and never reused;
// the table is shared by every thread.
inline constexpr std::uint32_t kNoSectorId = UINT32_MAX;
// A feed that sends ever new sector texts must not grow the table without end: past this many
// texts, new ones get no id and are summed by their text instead.
inline constexpr std::size_t kMaxSectorIds = 4096;

// The id of `name`, numbering it if it is new; kNoSectorId once the table is full.
std::uint32_t intern_sector(std::string_view name);
// The id of `name` if it has one, else kNoSectorId.
std::uint32_t find_sector(std::string_view name);
// How many ids are given out; every id below it is valid.
std::size_t sector_count();
// The text of an id below sector_count(). The view stays valid for the life of the process.
std::string_view sector_name(std::uint32_t id);

}  // namespace moverdeck::state
