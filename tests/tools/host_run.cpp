/*
 * Runs the sample host as a child process and collects its exit code and output. Its stdout goes
 * to a file in dir, its stderr to another file or, on request, to a pseudo-terminal that is read
 * while the host runs. The files are read only after the wait, when the host has finished writing.
 */
#include "host_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace kr_host_test {

// The exit code stays -1 if the pseudo-terminal, the fork or the wait fails.
host_result run_host(const std::vector<std::string>& args, const std::string& dir, bool terminal) {
    host_result r;
    const std::string out = dir + "/host_out.txt", err = dir + "/host_err.txt";
    // Everything the child needs is made before the fork: it may only call what is safe there.
    std::vector<char*> argv = {const_cast<char*>(KR_HOST)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int master = -1, slave = -1;
    if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = terminal ? slave : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 127 marks a child that never became the host.
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        if (terminal) close(master);
        execv(KR_HOST, argv.data());
        _exit(127);
    }
    if (terminal) {
        // The parent's own copy would keep the terminal open, and the read below would never end.
        close(slave);
        // Read while the host runs, so that it never waits on a full terminal; the end shows as EIO.
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) r.err.append(buf, size_t(n));
        close(master);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    // A signal shows as 128 plus its number, so 11 gives 139.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out);
    if (!terminal) r.err = read_file(err);
    return r;
}

bool holds(const std::string& text, const std::vector<std::string>& pieces, std::string& missing) {
    for (const std::string& p : pieces)
        if (text.find(p) == std::string::npos) {
            // Names the first absent piece; missing stays untouched when all are found.
            missing = p;
            return false;
        }
    return true;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace kr_host_test
