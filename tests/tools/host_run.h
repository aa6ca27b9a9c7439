// The sample host as its user runs it: a command line in, the exit code and what it printed out.
#pragma once

#include <string>
#include <vector>

namespace kr_host_test {

struct host_result {
    int exit_code = -1;
    std::string out, err;
};

// Runs the host with args; stdout and stderr are files unless terminal gives stderr a pseudo-terminal.
host_result run_host(const std::vector<std::string>& args, const std::string& dir, bool terminal = false);

// Whether the text holds every one of the pieces.
bool holds(const std::string& text, const std::vector<std::string>& pieces, std::string& missing);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace kr_host_test
