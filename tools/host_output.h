// Where the sample host puts what the library gives back: the stream file, the reconstruction and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kr_enc_vvc.h"

namespace kr_host {

// A file that fails to take a write is reported once and takes nothing more.
struct output_file {
    std::string path;
    FILE* f = nullptr;
    bool failed = false;

    bool open(const std::string& p);
    void write(const void* data, size_t n);
    // Flushes and closes; false when any write failed.
    bool close();
};

struct stream_output {
    kr_bufstream_t s{};  // first, so the library's stream pointer is ours
    output_file file;
    std::vector<uint8_t> buf;
    uint64_t bytes = 0;
    // A Main 10 encode of several layers is one stream a layer: a layer N > 0 whose file is open goes there
    // (layer_files[0] stays closed: layer 0 writes `file`).
    output_file layer_files[KR_VVC_MAX_LAYERS];
    uint64_t layer_bytes[KR_VVC_MAX_LAYERS] = {};
    // Progress of the coded access units, drawn from their information records on the encode thread.
    double frame_rate = 30;
    int layer = 0;
    uint64_t pictures = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), drawn{};

    stream_output();
};

// The file of layer N of a stream written to `path`: the path itself for layer 0, else .LN before its extension
// (out.266 -> out.L1.266; a name without one gets .LN appended).
std::string layer_file_name(const std::string& path, int layer);

// The encoder's reconstruction, each picture as planar 4:2:0 at the coded bit depth.
struct recon_output {
    kr_preview_sink_t sink{};  // first, so the library's sink pointer is ours
    output_file file;
    int bytes_per_sample = 1;
    uint64_t pictures = 0;

    recon_output();
};

}  // namespace kr_host
