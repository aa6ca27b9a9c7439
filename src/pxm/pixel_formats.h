// The FOURCC catalogue and the frame descriptor helpers built on it.
#pragma once

#include <cstdint>

#include "pxm/pxm_records.h"

// FOURCC from its four characters, lowest byte first; the last may be a bit depth instead of a character.
constexpr uint32_t pxm_fourcc(char a, char b, char c, uint32_t d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | (d & 0xff) << 24;
}
constexpr uint32_t pxm_fourcc(const char (&s)[5]) { return pxm_fourcc(s[0], s[1], s[2], uint8_t(s[3])); }

enum pxm_colour_model_code_e : uint32_t { PXM_CM_YCBCR = 1, PXM_CM_RGB = 2, PXM_CM_XYZ = 3 };

// Chroma codes of the catalogue.
enum pxm_chroma_code_e : uint32_t {
    PXM_CHROMA_GREY = 0,
    PXM_CHROMA_420 = 1,
    PXM_CHROMA_422 = 2,
    PXM_CHROMA_444 = 3,
    PXM_CHROMA_211 = 4,
    PXM_CHROMA_QUARTER_HALF = 5,
    PXM_CHROMA_411 = 6,
    PXM_CHROMA_QUARTER_QUARTER = 7,
};

struct pixel_format_desc_t {
    uint32_t fourcc;
    uint32_t colour_model;
    uint32_t bit_depth;
    uint32_t chroma;
    uint32_t alpha;
    uint32_t bits_per_pixel;
    uint32_t granule;
    char name[12];
    char alias[12];
};

constexpr int PXM_PIXEL_FORMAT_ROWS = 147;
extern const pixel_format_desc_t pixel_format_table[PXM_PIXEL_FORMAT_ROWS];

struct pxm_fourcc_index_t {
    uint32_t fourcc;
    uint32_t index;
};
extern const pxm_fourcc_index_t pxm_fourcc_index_list[PXM_PIXEL_FORMAT_ROWS];

// Row of the catalogue for a FOURCC (first match), or null.
const pixel_format_desc_t* pxm_find_format(uint32_t fourcc);
// Internal index of a FOURCC, or PXM_FORMAT_NONE.
uint32_t pxm_index_from_fourcc(uint32_t fourcc);

uint32_t pxm_fourcc_from_index(uint32_t index);
// Rows of the format per chroma row: 2 when its chroma is halved vertically, 4 when quartered, else 1.
int32_t pxm_vertical_class(uint32_t format);
int32_t pxm_frame_from_fourcc(pxm_frame_t* frame, const fourcc_frame_t* picture);
const char* pxm_format_name(uint32_t fourcc);
uint32_t pxm_format_granule(uint32_t fourcc);
int32_t pxm_check_dimensions(uint32_t width, uint32_t height, uint32_t fourcc);
int32_t pxm_frame_layout(pxm_frame_layout_t* out, uint32_t width, uint32_t height, uint32_t fourcc,
                         const int32_t* strides);
