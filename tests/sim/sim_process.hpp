#pragma once
// moverdeck-sim as a child process: started with options, its listener lines read, stopped by
// a signal when done (killed if it does not go).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace moverdeck::sim::test {

class SimProcess {
public:
    // Starts the binary and waits for its "ready" line. Throws std::runtime_error when it does
    // not get ready within `deadline`.
    SimProcess(const std::string& binary, std::vector<std::string> args,
               std::chrono::milliseconds deadline = std::chrono::seconds(15));
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& ws_url() const { return ws_url_; }
    const std::string& wss_url() const { return wss_url_; }
    const std::string& quic_url() const { return quic_url_; }
    const std::string& ca_file() const { return ca_file_; }

    // The next line of standard output (without its line feed), or none within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Sends `signal` and waits for the exit; the exit status as waitpid gives it, or none
    // when the process had to be killed.
    std::optional<int> stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
    std::string ws_url_, wss_url_, quic_url_, ca_file_;
};

}  // namespace moverdeck::sim::test
