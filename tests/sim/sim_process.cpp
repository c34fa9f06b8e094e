/*
 * Runs a child binary with its standard output on a pipe and reads that output line by line. The
 * constructor forks, then loops on read_line until "ready", keeping the address and certificate
 * lines seen on the way. Bytes that arrive beyond a line stay buffered for the next read_line.
 * stop signals and reaps the child and resets pid_, which keeps the destructor from signalling it
 * again.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace moverdeck::sim::test {

using Clock = std::chrono::steady_clock;

SimProcess::SimProcess(const std::string& binary, std::vector<std::string> args,
                       std::chrono::milliseconds deadline) {
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    // These pointers go into the strings of args, so args must not change from here until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The copy made by dup2 lacks O_CLOEXEC, so it survives execv while both original pipe
        // ends close.
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, the child's exit shows up as end of file in read_line.
    close(fds[1]);
    out_ = fds[0];
    const auto until = Clock::now() + deadline;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            // A constructor that throws gets no destructor call, so the child is reaped here.
            stop(SIGKILL);
            throw std::runtime_error("moverdeck-sim did not get ready");
        }
        if (*line == "ready") break;
        if (line->starts_with("SSL_CERT_FILE=")) ca_file_ = line->substr(14);
        else if (line->starts_with("ws://")) ws_url_ = *line;
        else if (line->starts_with("wss://")) wss_url_ = *line;
        else if (line->starts_with("quic://")) quic_url_ = *line;
    }
}

SimProcess::~SimProcess() {
    if (pid_ > 0) stop(SIGTERM);
    if (out_ >= 0) close(out_);
}

std::optional<std::string> SimProcess::read_line(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (bool first = true;; first = false) {
        // Lines of --echo-feed run to megabytes: look only at what arrived since the last look.
        if (const auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            scanned_ = 0;
            return line;
        }
        scanned_ = pending_.size();
        // One look even when the time is up (a timeout of 0 asks for no more), then none: a
        // look polled with the milliseconds left, rounded down, would spin through the last one.
        const auto now = Clock::now();
        if (out_ < 0 || (!first && now >= until)) return std::nullopt;
        const auto left = now < until ? std::chrono::ceil<std::chrono::milliseconds>(until - now).count() : 0;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(out_, buf, sizeof buf);
        // End of file or a read error ends the wait early; an unfinished line stays in pending_.
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<int> SimProcess::stop(int signal, std::chrono::milliseconds deadline) {
    // After a reap pid_ is -1, and kill(-1) would signal every process it may.
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, signal);
    const auto until = Clock::now() + deadline;
    int status = 0;
    while (Clock::now() < until) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return std::nullopt;
}

}  // namespace moverdeck::sim::test
