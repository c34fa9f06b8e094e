#pragma once
// The messages waiting for one client. Bounded, so a client that stops reading costs the
// service a fixed amount of memory before it is dropped, and never holds up the others.
#include <cstddef>
#include <deque>

#include "outlet.hpp"

namespace moverdeck::sim {

struct QueueLimits {
    std::size_t max_messages = 300;       // about half a minute of the simulated feed
    std::size_t max_bytes = 64u << 20;    // a few full snapshots of the largest market
    // The kernel's send buffer for each connection (0: the kernel sizes it, up to megabytes).
    // What it holds is backlog the queue never sees, so a small one shows a stalled client
    // sooner and bounds what it costs.
    std::size_t socket_send_buffer = 0;
};

class SendQueue {
public:
    explicit SendQueue(QueueLimits limits = {}) : limits_(limits) {}

    // False, with nothing queued, when the message would break a limit. A single message larger
    // than max_bytes is still taken by an empty queue, so a big snapshot always gets through.
    bool push(Message message) {
        const std::size_t size = message->size();
        if (!queue_.empty() &&
            (queue_.size() >= limits_.max_messages || bytes_ + size > limits_.max_bytes))
            return false;
        bytes_ += size;
        queue_.push_back(std::move(message));
        return true;
    }
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    std::size_t bytes() const { return bytes_; }
    const Message& front() const { return queue_.front(); }
    void pop() {
        bytes_ -= queue_.front()->size();
        queue_.pop_front();
    }

private:
    QueueLimits limits_;
    std::deque<Message> queue_;
    std::size_t bytes_ = 0;
};

}  // namespace moverdeck::sim
