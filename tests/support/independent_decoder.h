// The independent H.266 decoder the stream tests are judged by.
#pragma once

#include <cstdint>
#include <cstdlib>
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

// Ends a stream test that has no independent decoder to judge it: with a skip, or with a failure where CI asks for
// the decoder (KR_REQUIRE_DECODER set). A macro, as both leave the test body.
#define KR_NEED_INDEPENDENT_DECODER()                                                                    \
    do {                                                                                                 \
        if (!kr_test::independent_decoder()) {                                                           \
            if (std::getenv("KR_REQUIRE_DECODER"))                                                       \
                FAIL() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)"; \
            GTEST_SKIP() << "no independent decoder: set FFMPEG";                                        \
        }                                                                                                \
    } while (0)
