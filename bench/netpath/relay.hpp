#pragma once
// What every relay of this folder has: a listening socket on an ephemeral loopback port, the
// service's address, the faults it makes, what it logged and counted, and a thread of its own.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "path_faults.hpp"
#include "socket_util.hpp"

namespace moverdeck::netpath {

class Relay {
public:
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    virtual ~Relay();

    std::uint16_t port() const;
    const PathLog& log() const { return log_; }
    RelayCounts counts() const;

protected:
    explicit Relay(PathFaults faults) : faults_(faults) {}
    // Binds (and for TCP listens on) an ephemeral port of `host`, a numeric address, and
    // aims at host:server_port.
    bool open(const std::string& host, std::uint16_t server_port, int socket_type, std::string& error);
    void start_thread();
    // The derived class's destructor calls this first: run() uses its members.
    void stop_thread();
    virtual void run() = 0;
    template <class F>
    void count(F&& change) {
        std::lock_guard lock(counts_mutex_);
        change(counts_);
    }

    PathFaults faults_;
    SocketAddress server_;
    int listen_fd_ = -1;
    StopPipe stop_;  // readable once the relay is to stop
    PathLog log_;

private:
    mutable std::mutex counts_mutex_;
    RelayCounts counts_;
    std::thread thread_;
};

}  // namespace moverdeck::netpath
