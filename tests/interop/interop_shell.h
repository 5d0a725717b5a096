// Running the field's own tools from the interop suites: a shell command with its output and
// exit status, shell quoting of a path, and the libudfread reader program built beside them.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace interop_test {

struct RunResult {
    int status;
    std::string output;
};

// Runs command through the shell with stderr joined to stdout; status -1 when it did not exit.
inline RunResult Shell(const std::string& command) {
    RunResult r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single-quotes a path made by the tests (temporary folders hold no quote character).
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline const std::string kReader =
    std::string(QUARTO_BINARY_DIR) + "/tests/interop/udfread_reader/udfread_reader";

}  // namespace interop_test
