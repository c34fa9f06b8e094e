#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "main_routine.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
    using namespace moverdeck::app;

    std::vector<std::string> args(argv, argv + argc);

    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }

    const RoutineOutcome outcome = run_main_routine(args, *runtime);
    runtime->shutdown();

    if (const auto* status = std::get_if<ExitNow>(&outcome)) return status->status;
    if (const auto* failure = std::get_if<RoutineError>(&outcome)) {
        std::cerr << "Error: " << failure->message << '\n';
        return 1;
    }
    if (const auto* fatal = std::get_if<RoutineFatal>(&outcome)) {
        std::cerr << "Fatal: " << fatal->message << '\n';
        return 101;
    }
    return 0;
}
