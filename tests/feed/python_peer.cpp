/*
 * Starts a Python peer script as a child process with its standard output on a pipe, and reads one
 * line from it to learn the port. Construction blocks until that line or end of file arrives, so a
 * finished object holds a peer that has reported its port; destruction kills and reaps the child.
 */
#include "python_peer.hpp"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_certs.hpp"

extern char** environ;

namespace moverdeck::feed::testing {

PythonPeer::PythonPeer(const std::string& scenario, bool tls, PythonScript script,
                       const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {
        "/usr/bin/python3",
        script == PythonScript::websockets ? MOVERDECK_WS_PEER_SCRIPT : MOVERDECK_WS_FAULT_PEER_SCRIPT,
        "--scenario", scenario};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    if (tls) {
        const TestCerts& certs = test_certs();
        args.insert(args.end(), {"--cert", certs.server_cert, "--key", certs.server_key});
    }
    std::vector<char*> argv;
    // argv points into args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the read below would not see end of file from a child
    // that dies silently.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }

    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "PORT %u", &port) != 1 || port == 0 || port > 65535) {
        // No destructor runs after a throwing constructor, so the child is ended here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the Python peer did not start: '" + line + "'");
    }
    port_ = static_cast<std::uint16_t>(port);
}

PythonPeer::~PythonPeer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace moverdeck::feed::testing
