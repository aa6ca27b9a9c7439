#include "runtime/process_usage.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::software {

namespace {

constexpr uint64_t units_per_second = 10000000;  // 100 ns

// The report is also printed after running out of memory, so the texts are read without allocating. The lines
// asked for come early in both files; a text cut at the buffer's end only loses later lines.
template <size_t N>
const char* read_text(const char* path, char (&buf)[N]) {
    buf[0] = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return buf;
    size_t used = 0;
    while (used < N - 1) {
        const ssize_t n = ::read(fd, buf + used, N - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += size_t(n);
    }
    ::close(fd);
    buf[used] = 0;
    return buf;
}

float status_mib(const char* name) {
    uint64_t kb = 0;
    char text[4096];
    if (!parse_status_kb(read_text("/proc/self/status", text), name, &kb)) return 0.0f;
    return float(double(kb) / 1024.0);
}

}  // namespace

bool parse_cpu_line(const char* text, uint64_t ticks_per_second, uint64_t* machine, uint64_t* idle) {
    if (!text || ticks_per_second == 0) return false;
    // The first line sums every processor: "cpu  user nice system idle iowait irq softirq steal ...".
    const char* p = text;
    while (*p) {
        if (std::strncmp(p, "cpu", 3) == 0 && (p[3] == ' ' || p[3] == '\t')) break;
        p = std::strchr(p, '\n');
        if (!p) return false;
        ++p;
    }
    if (!*p) return false;
    const char* eol = std::strchr(p, '\n');
    char line[512];
    const size_t len = std::min(eol ? size_t(eol - p - 3) : std::strlen(p + 3), sizeof line - 1);
    std::memcpy(line, p + 3, len);
    line[len] = 0;
    unsigned long long v[8] = {};
    const int fields = std::sscanf(line, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                                   &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (fields < 4) return false;
    // Guest time is already part of user time and is not added again; waiting for I/O counts as idle.
    const uint64_t ticks = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    const uint64_t idle_ticks = v[3] + v[4];
    const auto units = [&](uint64_t t) {
        return t / ticks_per_second * units_per_second + t % ticks_per_second * units_per_second / ticks_per_second;
    };
    *machine = units(ticks);
    *idle = units(idle_ticks);
    return true;
}

bool parse_status_kb(const char* text, const char* name, uint64_t* kb) {
    if (!text || !name) return false;
    const size_t len = std::strlen(name);
    for (const char* p = text; p && *p; p = std::strchr(p, '\n') ? std::strchr(p, '\n') + 1 : nullptr) {
        if (std::strncmp(p, name, len) != 0 || p[len] != ':') continue;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p + len + 1, &end, 10);
        if (end == p + len + 1) return false;
        *kb = v;
        return true;
    }
    return false;
}

void sample_cpu_times(uint64_t* machine, uint64_t* idle, uint64_t* process) {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) == 0) {
        const auto units = [](const timeval& t) {
            return uint64_t(t.tv_sec) * units_per_second + uint64_t(t.tv_usec) * 10;
        };
        *process = units(u.ru_utime) + units(u.ru_stime);
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz > 0) {
        uint64_t m = 0, i = 0;
        char text[4096];
        if (parse_cpu_line(read_text("/proc/stat", text), uint64_t(hz), &m, &i)) {
            *machine = m;
            *idle = i;
        }
    }
}

float peak_working_set_mib() { return status_mib("VmHWM"); }
float peak_pagefile_mib() { return status_mib("VmPeak"); }

}  // namespace korvane::software
