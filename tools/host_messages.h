// Every line the sample host prints, its own and the library's, goes through here: a progress line on the
// terminal is cleared before any other line, and the library's messages are labelled by what they are.
#pragma once

#include <string>

#include "kr_enc_vvc.h"

namespace kr_host {

void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's error, warning and info functions. Errors print as "error:", but for the settings checks'
// adjustments, which print as "adjusted:"; the checks' warning form prints as "warning:" through either channel.
kr_callbacks_t library_callbacks();
// The library's failures ("error:" lines) since the last call.
int take_library_errors();

// The progress line goes to stderr only when it is a terminal; set_progress(false) turns it off.
void set_progress(bool on);
bool progress_on();
void show_progress(const std::string& line);
void clear_progress();

}  // namespace kr_host
