#include "main_routine.hpp"

#include <iostream>

namespace moverdeck::app {

RoutineOutcome run_main_routine(const std::vector<std::string>& args, Runtime& /*runtime*/) {
    ParseOutcome parsed = parse_args(args, std::cout, std::cerr);
    if (auto* exit_now = std::get_if<ExitNow>(&parsed)) return *exit_now;
    return RoutineSuccess{};
}

}  // namespace moverdeck::app
