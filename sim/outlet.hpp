#pragma once
// One connected client as the service sees it, whatever the transport.
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

namespace moverdeck::sim {

using Message = std::shared_ptr<const std::string>;

class Outlet {
public:
    virtual ~Outlet() = default;
    // Queues one message for the client, without waiting. False when the client is gone or has
    // fallen so far behind that it is being dropped; it then gets nothing more.
    virtual bool send(Message message) = 0;
    // Ends the connection at once, without a closing handshake, as a failing network would.
    virtual void drop() = 0;
    // The largest message the transport carries; longer snapshots and updates go out in parts.
    virtual std::size_t max_message_bytes() const { return std::numeric_limits<std::size_t>::max(); }
};

}  // namespace moverdeck::sim
