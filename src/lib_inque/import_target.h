// What decides whether host pictures can be imported, tried before the first picture of a FOURCC arrives, and the
// words of a refusal.
#pragma once

#include <cstdint>
#include <string>

#include "lib_inque/src_queue.h"
#include "pxm/pxm.h"

namespace inque::core {

// The internal FOURCC of a queue's coded rows.
uint32_t internal_fourcc(int32_t chroma_format, int32_t bit_depth_luma);

// What decides whether host pictures import: the coded rows' layout and what the settings say of the pictures.
struct import_target_t {
    int32_t chroma_format = 1;
    int32_t bit_depth_luma = 8;
    int32_t deinterlace = 0;
    kr_colorimetry_t input_colorimetry{};
    kr_colorimetry_t output_colorimetry{};
};
// From the encoder's settings or a queue's: both name these fields alike.
template <class Settings>
import_target_t import_target_of(const Settings& s) {
    import_target_t t;
    t.chroma_format = s.chroma_format;
    t.bit_depth_luma = s.bit_depth_luma;
    t.deinterlace = s.deinterlace;
    t.input_colorimetry = s.input_colorimetry;
    t.output_colorimetry = s.output_colorimetry;
    return t;
}
// The converter's deinterlacing method for a `deinterlace` setting.
uint32_t deinterlacing_method_of(int32_t deinterlace);
// Colour blocks, progressive flags and signal ranges of an import's two descriptors.
void describe_import_colours(pxm_frame_t& source, pxm_frame_t& destination, uint32_t host_fourcc,
                             const import_target_t& target);
// Converts a small picture of the FOURCC into the target as an import would: 0 when such pictures import, else the
// converter's code (with the missing step in gap when it is 3). The converter's own findings reach cb.
int32_t probe_import(const kr_callbacks_t& cb, const import_target_t& target, uint32_t host_fourcc,
                     pxm_route_gap_t* gap);
// A FOURCC as its four characters, those that do not print as \xNN.
std::string fourcc_text(uint32_t fourcc);
// The refusal of the pictures the subject names ("'BGRA' pictures"): the target layout and why (the pictures'
// FOURCC, when known, lets a depth the mapping cannot take be named).
std::string import_refusal(const std::string& subject, const import_target_t& target, int32_t code,
                           const pxm_route_gap_t& gap, uint32_t host_fourcc = 0);

}  // namespace inque::core
