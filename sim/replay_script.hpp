#pragma once
// A recorded feed to play back: one message per line, and {"delay_ms": N} lines for pauses.
#include <chrono>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include <boost/system/result.hpp>

namespace moverdeck::sim {

// A message text to send as it stands, or a pause before the next step.
struct ReplayStep {
    std::optional<std::chrono::milliseconds> pause;
    std::string message;  // when there is no pause
};

using ReplayScript = std::vector<ReplayStep>;

// Lines are sent verbatim (so a script may hold deliberate garbage); blank lines are skipped; a
// line that is exactly a JSON object with the one member delay_ms (a whole number) is a pause.
ReplayScript parse_replay(std::string_view text);

boost::system::result<ReplayScript> load_replay(const std::string& path);

}  // namespace moverdeck::sim
