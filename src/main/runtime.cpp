#include "runtime.hpp"

#include "moverdeck/state/app.hpp"

namespace moverdeck::app {

std::size_t Runtime::default_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The io_context is told to expect one thread at a time although every worker runs it. The
// feed is one sequential task; with a larger hint the scheduler hands the reactor to a second
// worker after each batch of readiness events, a thread switch per burst of datagrams that
// costs more than the work itself. With it, the other workers idle until the run time stops.
Runtime::Runtime(std::size_t workers)
    : context_(1), work_(boost::asio::make_work_guard(context_)) {
    try {
        workers_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i)
            workers_.emplace_back([this] { run_worker(); });
    } catch (...) {
        shutdown();
        throw;
    }
}

void Runtime::run_worker() {
    for (;;) {
        try {
            context_.run();
            return;
        } catch (const state::PoisonedLock&) {
            // The feed task met a lock poisoned by another holder: that task is over (the main
            // routine meets the same lock and ends the program); keep serving the rest.
        }
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    work_.reset();
    context_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
}

}  // namespace moverdeck::app
