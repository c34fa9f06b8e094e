#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dumpable.hpp"
#include "main_routine.hpp"
#include "moverdeck/cli/secret_arguments.hpp"
#include "moverdeck/feed/freed_memory.hpp"
#include "moverdeck/term/signal_restore.hpp"
#include "runtime.hpp"

int main(int argc, char** argv) {
    using namespace moverdeck::app;

    // The key is in this process's memory from its first instruction (the argument vector, and
    // later the copies the parser and the feed make): no core dump may carry it away.
    forbid_dumps_unless_debugging();

    // The key leaves the argument vector, which every user of the machine can read, as soon as
    // the command line has been copied: the parser reads the copy.
    std::vector<std::string> args(argv, argv + argc);
    moverdeck::cli::blank_secrets(argc, argv, kApiKeyOption);

    // A write to a closed connection or pipe must come back as an error (EPIPE) to the code
    // that made it, never end the client: set before any thread or socket exists.
    std::signal(SIGPIPE, SIG_IGN);

    // Before any thread exists: the memory settings include one heap for every thread.
    moverdeck::feed::bound_retained_memory();

    // The run time's threads never take the signals that end the client: the start-up thread,
    // which owns the terminal, restores it, so no frame can follow the restore. Nor SIGWINCH:
    // its handler writes to the event reader's pipe, which the start-up thread closes when the
    // session ends, so the handler must only ever run on that thread.
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &resize, nullptr);
    moverdeck::term::block_ending_signals();
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    moverdeck::term::unblock_ending_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &resize, nullptr);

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
