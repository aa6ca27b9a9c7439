// The independent H.266 decoder the stream tests are judged by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

// FFMPEG from the environment, else the project's shared tool; null when neither can be run.
const char* independent_decoder();

struct decoded_t {
    int exit_code = -1;
    std::string log;             // everything the decoder printed at level "error"
    std::vector<uint16_t> samples;  // Y, Cb, Cr of every picture, one 16-bit value a sample
};

// A shared clip by file name: from KR_CLIPS, else the project's ../shared/clips.
std::string clip_path(const std::string& name);

// Decodes an elementary stream to planar 4:2:0 at the given bit depth.
decoded_t decode_stream(const std::vector<uint8_t>& stream, const std::string& name, int bit_depth);

// The second decoder (the shared reference decoder, VTMDEC from the environment first); null when it cannot run.
const char* reference_decoder();
// The same as decode_stream, through the reference decoder.
decoded_t decode_stream_reference(const std::vector<uint8_t>& stream, const std::string& name, int bit_depth);

}  // namespace kr_test
