#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace moverdeck::app {

// The asynchronous run time: one io_context (sockets, resolver, timers) run by one worker
// thread per processor core. The main routine runs on the start-up thread, not on a worker.
class Runtime {
public:
    // Throws std::system_error when a worker thread cannot be started.
    explicit Runtime(std::size_t workers = default_worker_count());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return context_; }

    // Stops the context and joins the workers. Tasks still suspended are destroyed with the
    // context, which cancels them. Idempotent.
    void shutdown();

    static std::size_t default_worker_count();

private:
    void run_worker();

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace moverdeck::app
