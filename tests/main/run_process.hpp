#pragma once
#include <string>
#include <vector>

namespace moverdeck::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` with stdin from /dev/null and stdout/stderr captured through pipes (no terminal
// anywhere), and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv);

}  // namespace moverdeck::test
