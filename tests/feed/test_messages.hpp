#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moverdeck::feed::testing {

// A feed message in the object form with rows that carry only the required members; every
// row is {sym, last}. Short enough for a ping payload or a close reason when it has one row.
std::string feed_message(std::string_view type,
                         const std::vector<std::pair<std::string, double>>& rows);

// `message` followed by spaces up to exactly `total` bytes: still one valid feed message.
std::string padded(std::string message, std::size_t total);

}  // namespace moverdeck::feed::testing
