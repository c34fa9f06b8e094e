#pragma once
#include <string>
#include <variant>
#include <vector>

#include "options.hpp"
#include "runtime.hpp"

namespace moverdeck::app {

struct RoutineSuccess {};
// A terminal operation failed: "Error: <message>", status 1.
struct RoutineError {
    std::string message;
};
// A broken invariant (a poisoned lock): the message, status 101.
struct RoutineFatal {
    std::string message;
};
using RoutineOutcome = std::variant<RoutineSuccess, RoutineError, RoutineFatal, ExitNow>;

// Parses the options, opens the terminal session, starts the feed task and runs the main loop
// until the user quits. Help, version and usage errors come back as ExitNow before the terminal
// is touched. Whatever the outcome, the terminal is restored before this returns.
RoutineOutcome run_main_routine(const std::vector<std::string>& args, Runtime& runtime);

}  // namespace moverdeck::app
