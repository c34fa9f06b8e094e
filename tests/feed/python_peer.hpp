#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace moverdeck::feed::testing {

enum class PythonScript {
    websockets,  // ws_peer.py: the independent python3-websockets server
    raw_frames,  // ws_fault_peer.py: frames built by hand, faults a library would refuse to send
};

// A peer under Debian's /usr/bin/python3 running one scenario on 127.0.0.1; TLS with the test
// server certificate when `tls` is set. Killed when destroyed.
class PythonPeer {
public:
    PythonPeer(const std::string& scenario, bool tls,
               PythonScript script = PythonScript::websockets,
               const std::vector<std::string>& extra_args = {});
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace moverdeck::feed::testing
