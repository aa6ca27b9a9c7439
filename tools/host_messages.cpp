/*
 * Prints the host's and the library's messages and keeps them from mixing with a progress line
 * redrawn in place on stderr. One mutex guards the shared state, and a message wipes the progress
 * line before it is written. Library errors are sorted by their text, and those that are neither
 * warnings nor adjustments are counted until take_library_errors collects them.
 */
#include "host_messages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace kr_host {
namespace {

std::mutex lock;  // the library calls from its own threads
// Columns the drawn progress line takes up; zero when none is on screen.
size_t progress_width = 0;
bool progress = isatty(fileno(stderr)) != 0;
int library_errors = 0;
std::set<std::string> adjustments;  // a check that runs twice reports the same adjustment twice

// The caller must hold lock; taking it here again would deadlock, as std::mutex is not recursive.
void clear_locked() {
    if (!progress_width) return;
    std::fprintf(stderr, "\r%*s\r", int(progress_width), "");
    progress_width = 0;
}

void print_line(FILE* f, const char* prefix, const char* format, va_list args) {
    std::lock_guard<std::mutex> g(lock);
    // Done for stdout messages too, since both streams may show on the same terminal.
    clear_locked();
    std::fputs(prefix, f);
    std::vfprintf(f, format, args);
    std::fputc('\n', f);
    std::fflush(f);
}

bool starts_with(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// A finding the checks made and went on from: the value was adjusted (a cut text says "suppressed").
bool is_adjustment(const char* text) {
    if (!starts_with(text, "VVC validation error E")) return false;
    const size_t n = std::strlen(text);
    // The length test keeps the pointer to the last 10 characters inside the text.
    return std::strstr(text, "adjusted") || (n >= 10 && std::strcmp(text + n - 10, "suppressed") == 0);
}

void on_error(void*, const char* format, ...) {
    char text[4096];
    va_list a;
    va_start(a, format);
    std::vsnprintf(text, sizeof text, format, a);
    va_end(a);
    // The label's first letter also decides what happens below: 'e' is counted, 'a' is printed
    // once per distinct text.
    const char* label = "error: ";
    if (starts_with(text, "VVC validation warning W")) label = "warning: ";
    else if (is_adjustment(text)) label = "adjusted: ";
    {
        std::lock_guard<std::mutex> g(lock);
        if (label[0] == 'e') ++library_errors;
        if (label[0] == 'a' && !adjustments.insert(text).second) return;
        clear_locked();
        std::fprintf(stderr, "%s%s\n", label, text);
    }
}

void on_warning(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stderr, "warning: ", format, a);
    va_end(a);
}

void on_info(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stdout, "", format, a);
    va_end(a);
}

}  // namespace

void print_error(const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stderr, "error: ", format, a);
    va_end(a);
}

void print_warning(const char* format, ...) {
    va_list a;
    va_start(a, format);
    print_line(stderr, "warning: ", format, a);
    va_end(a);
}

kr_callbacks_t library_callbacks() {
    kr_callbacks_t cb{};
    cb.error_printf = on_error;
    cb.warning_printf = on_warning;
    cb.info_printf = on_info;
    return cb;
}

// Reading and resetting under one lock loses no error reported in between; a second call gives 0
// until new ones arrive.
int take_library_errors() {
    std::lock_guard<std::mutex> g(lock);
    const int n = library_errors;
    library_errors = 0;
    return n;
}

void set_progress(bool on) {
    std::lock_guard<std::mutex> g(lock);
    // Can switch progress off but not back on, so a stderr that is no terminal stays without it.
    progress = progress && on;
}

bool progress_on() {
    std::lock_guard<std::mutex> g(lock);
    return progress;
}

void show_progress(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    if (!progress) return;
    // stdout may share the terminal: what it holds must be out before the line is drawn over.
    std::fflush(stdout);
    // Pads to the width already drawn: 12 characters after a line of 20 get 8 spaces, which cover
    // the old tail.
    std::fprintf(stderr, "\r%-*s", int(progress_width), line.c_str());
    std::fflush(stderr);
    progress_width = std::max(progress_width, line.size());
}

void clear_progress() {
    std::lock_guard<std::mutex> g(lock);
    clear_locked();
}

}  // namespace kr_host
