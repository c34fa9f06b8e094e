#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace moverdeck::feed::testing {

// The independent peer (ws_peer.py under Debian's /usr/bin/python3) running one scenario on
// 127.0.0.1; TLS with the test server certificate when `tls` is set. Killed when destroyed.
class PythonPeer {
public:
    PythonPeer(const std::string& scenario, bool tls);
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace moverdeck::feed::testing
