// Random encoder settings for the settings sweep: each seed gives one combination drawn from the ranges the
// settings check takes, a picture size, a clip and an input layout, and a configuration text the sample host replays.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kr_sweep {

using keys_t = std::vector<std::pair<std::string, std::string>>;

struct sweep_case {
    uint64_t seed = 0;
    const char* clip = "";  // file name among the shared clips
    int width = 0, height = 0;
    int source_bits = 8;  // of the samples handed in
    int frames = 0;
    const char* fourcc = "I420";
    int performance_level = 0;
    keys_t general;  // key, value
    keys_t layer;    // key, value of layer 0
    bool must_code = false;  // the check must take the case: a refusal fails it too
};

// The combination of one seed; the same seed always gives the same case.
sweep_case draw_case(uint64_t seed);

// Cases written by hand for combinations the draw seldom reaches, each of which once failed; the check must take
// them all.
const std::vector<sweep_case>& pinned_cases();

// The case as one line of words, for a log.
std::string describe(const sweep_case& c);

}  // namespace kr_sweep
