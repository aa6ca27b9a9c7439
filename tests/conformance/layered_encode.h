// Multi-layer encodes through the exported functions, as a host makes them: settings by name, one push per access
// unit, the output split by the layer index each picture's records name, the reconstruction of every layer kept.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kr_test {

using keys_t = std::vector<std::pair<std::string, std::string>>;

keys_t plus(keys_t a, const keys_t& b);

struct picture_t {
    int width = 0, height = 0;
    std::vector<uint16_t> samples;  // Y, Cb, Cr
};

// A moving pattern; `variant` makes the sources of independent layers differ.
picture_t pattern(int w, int h, int bits, int n, int variant);

struct layered_case {
    std::string name;
    int layers;
    int coding;                              // multilayer_coding; 0 codes under Main 10, the others under Multilayer Main 10
    std::vector<std::pair<int, int>> sizes;  // width, height of each layer
    int bits, frames;
    keys_t keys;                             // "lN." names a layer's key, "l*." every layer's
};

// The case's name in test names and messages.
inline void PrintTo(const layered_case& k, std::ostream* os) { *os << k.name; }

// An information record as the output stream received it.
struct aux_event {
    uint32_t id;
    int layer;       // the layer of the last layer-index record before it
    int pictures;    // layer-index records (one a picture) before it, over all layers
};

struct layered_result {
    bool created = false;
    uint32_t check_status = 0;                       // vvcOutVideoChkSettings
    std::vector<uint8_t> stream;                     // everything, in arrival order
    std::map<int, std::vector<uint8_t>> layer_streams;  // split by the layer-index record
    std::vector<aux_event> events;
    std::map<int, std::vector<picture_t>> recon;
    std::vector<std::vector<picture_t>> sources;  // what was pushed, one list per input
    std::vector<std::string> errors;
    std::string report;  // everything the encoder said through info_printf
};

// The inputs a coding mode takes: one a layer for independent and dependent layers, else one at the top layer's size.
int input_count(const layered_case& k);

// Runs under a time limit (KR_CASE_SECONDS, else `seconds`): a hang ends the test process naming the case.
layered_result encode_layers(const layered_case& k, int seconds = 300);

std::string joined(const std::vector<std::string>& lines);

// Peak signal-to-noise ratio of the luma plane, in dB.
double luma_psnr(const picture_t& a, const picture_t& b, int bits);
// The luma plane box-filtered down to a smaller size (a whole ratio), as a stand-in for the encoder's own scaler.
picture_t shrink_luma(const picture_t& p, int w, int h);
// Whether any luma sample differs from the first.
bool has_detail(const picture_t& p);

// All pictures of a layer's reconstruction, one after the other.
std::vector<uint16_t> concatenated(const std::vector<picture_t>& pictures);

}  // namespace kr_test
