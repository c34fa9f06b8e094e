#pragma once
#include <string>
#include <variant>
#include <vector>

#include "options.hpp"
#include "runtime.hpp"

namespace moverdeck::app {

struct RoutineSuccess {};
struct RoutineError {
    std::string message;
};
using RoutineOutcome = std::variant<RoutineSuccess, RoutineError, ExitNow>;

// Parses the options, opens the terminal session, starts the feed task and runs the main loop
// until the user quits. Help, version and usage errors come back as ExitNow before the terminal
// is touched.
RoutineOutcome run_main_routine(const std::vector<std::string>& args, Runtime& runtime);

}  // namespace moverdeck::app
