// The sample host's pictures: raw files in a FOURCC layout, Y4M files read by their header, or the built-in pattern.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kr_enc_vvc.h"

namespace kr_host {

// A FOURCC's layout in a file: its planes one after another, rows without padding.
struct picture_format {
    std::string name;  // as --format takes it
    uint32_t fourcc;
    int bits;
    int plane_count;
    struct plane_t {
        int hsub, vsub;  // the plane has width / hsub samples in height / vsub rows
        int bytes;       // bytes of one plane sample (a pair or a packed pixel counts as one)
    } planes[3];
};

// A whole decimal number in [lo, hi]; false for anything else.
bool parse_number(const std::string& text, long long lo, long long hi, long long& out);

// Null when the name is no layout the host reads.
const picture_format* find_format(const std::string& name);
// The deep layouts by family ("X0", "X2", "X4", "Y") and depth 9..16.
const picture_format* deep_format(const char* family, int bits);
std::string format_names();  // the names find_format knows, for the help text

struct source {
    std::string path;  // empty: the pattern
    FILE* f = nullptr;
    bool y4m = false;
    int width = 0, height = 0;
    int fps_num = 30, fps_den = 1;
    const picture_format* format = nullptr;
    uint64_t pictures_read = 0;

    size_t frame_bytes() const;
    int bits() const { return format->bits; }
};

// What the command line says about raw pictures; zero or null where it says nothing.
struct raw_options {
    int width = 0, height = 0;
    const picture_format* format = nullptr;
};

// Opens path (or, when path is empty, the pattern, 352x288 unless the options give a size); false after printing
// why it cannot be read.
bool open_source(source& src, const std::string& path, const raw_options& raw);
void close_source(source& src);

// Reads picture index into pic (sized frame_bytes()); false at the end of the input, with a warning when the input
// ends inside a picture.
bool read_picture(source& src, std::vector<uint8_t>& pic, int index);

// The planes of a picture read into pic.
void describe_picture(const source& src, uint8_t* pic, kr_frame_desc_t& fd);

}  // namespace kr_host
