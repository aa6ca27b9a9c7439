// Colour science of the conversions between Y'CbCr and RGB: matrices from primaries, white points and Kr/Kb,
// the level ratio of a Y'CbCr side, and the kernel records of the two directions built from a pair of frames.
// Matrices are 3x3, row-major, single precision.
#pragma once

#include <cstdint>

#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/pxm_records.h"

struct pxm_convert_desc_t;

// RGB -> XYZ of eight chromaticities (red, green, blue, white; x then y): its Y row weighs linear R, G, B by their
// luminance and it maps (1, 1, 1) to the white point. False, out untouched, when the primaries are collinear, a
// y is 0 or anything is not finite: such a matrix has no inverse.
bool pxm_npm_from_primaries(const float xy[8], float out[9]);

// Expansion along the first row; n is 1, 2 or 3.
float pxm_determinant(const float* m, int32_t n);
// The transposed cofactors over the determinant; false, out untouched, for a singular or non-finite matrix.
bool pxm_invert3(const float m[9], float out[9]);
void pxm_multiply3(const float a[9], const float b[9], float out[9]);
void pxm_normalise_rows(float* out, const float* in, int32_t columns, int32_t rows);
// R'G'B' in [0, 1] to Y' in [0, 1] and Cb, Cr in [-0.5, 0.5].
void pxm_ycbcr_matrix(float kr, float kb, float out[9]);

// The clip levels a level ratio is taken from: the node's own, or for frames whose range is short without clipping
// (their nodes carry the full range) the nominal short levels of the depth.
struct pxm_levels_t {
    uint32_t black[3], white[3];
};
pxm_levels_t pxm_ratio_levels(const uint32_t* black, const uint32_t* white, int32_t signal_range, uint32_t depth);

// The records of stage 0 from its description; PXM_ERR_INVALID when either frame's primaries have no inverse.
// Fixed-point fields are for 16-bit words up to 8 bits and 32-bit words above.
int32_t pxm_rgb_yuv_record(const pxm_convert_desc_t& d, pxm_rgb_yuv_params_t* out);
int32_t pxm_yuv_rgb_record(const pxm_convert_desc_t& d, pxm_yuv_rgb_params_t* out);
