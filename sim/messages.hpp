#pragma once
// The feed's JSON messages, written the way the client reads them: integers for counts,
// numbers for prices and percentages, optional members left out or null.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rows.hpp"

namespace moverdeck::sim {

std::string encode_snapshot(std::span<const ScannerRow> rows);
std::string encode_update(std::span<const ScannerRow> rows);
std::string encode_after_hours(std::span<const AfterHoursRow> rows);
std::string encode_ping(std::uint64_t seq);

// The same rows as messages of at most `max_bytes` each (when a single row fits): a snapshot
// (or an update) of the first rows, then updates of the rest, so that a client ends with the
// same rows as from one message.
std::vector<std::string> encode_in_parts(std::span<const ScannerRow> rows, bool snapshot, std::size_t max_bytes);

// The k-th of a fixed rotation of texts a client must drop without harm: not JSON, a bad
// member, an unknown type, trailing data.
std::string garbage_message(std::uint64_t k);

// Appends `text` as a JSON string (quotes included), escaping what RFC 8259 requires.
void append_json_string(std::string& out, std::string_view text);

}  // namespace moverdeck::sim
