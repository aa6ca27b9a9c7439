// The sample host's settings: defaults, a performance level, a configuration text and key=value words, applied in
// that order as a host of the exported functions must, then checked.
#pragma once

#include <string>
#include <vector>

#include "host_input.h"
#include "kr_enc_vvc.h"

namespace kr_host {

struct settings_request {
    std::string config_path;         // empty: no configuration text
    std::vector<std::string> words;  // key=value and lN.key=value, in order
    int level = -1;                  // 0..31 from --level or the last performance_level word; -1: none given
    bool verbose = false;            // print the checked settings
};

// Fills s with the checked settings for the given inputs; false after printing why they cannot be had.
bool build_settings(const settings_request& r, const std::vector<source>& sources, kr_enc_vvc_settings_t& s);

// The library's settings text of s; empty when it gives none.
std::string settings_text(const kr_callbacks_t& cb, const kr_enc_vvc_settings_t& s);

// The keys of the settings with their defaults and what the settings check takes, as the library gives them.
void print_settings_help();

}  // namespace kr_host
