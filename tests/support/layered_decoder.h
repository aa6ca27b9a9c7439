// The second independent H.266 decoder: unlike the first it decodes every layer of a multi-layer stream.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kr_test {

// VTMDEC from the environment, else the project's ../shared/tools/vtmdec/vtmdec; null when neither can be run.
const char* layered_decoder();

struct layered_decoded_t {
    int exit_code = 0;  // the first failing run's, else 0
    std::string log;    // what the failing run printed
    // Y, Cb, Cr of every picture of each layer, one 16-bit value a sample, by nuh_layer_id.
    std::map<int, std::vector<uint16_t>> layers;
};

// Decodes the stream once for each of its output layer sets 0 .. output_layer_sets - 1 and keeps every layer each
// run writes (a layer that several sets output must come out the same from each).
layered_decoded_t decode_layers(const std::vector<uint8_t>& stream, int output_layer_sets, int bit_depth);

}  // namespace kr_test
