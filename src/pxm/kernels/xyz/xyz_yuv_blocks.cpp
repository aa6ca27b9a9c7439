/*
 * Builds the XYZ to Y'CbCr vector blocks in two parts: a shared linear-light head, then the RGB to
 * Y'CbCr block for the chosen arithmetic.
 */
#include "pxm/kernels/xyz/xyz_yuv_blocks.h"

#include <cstring>

namespace {

void fill_head(pxm_xyz_yuv_head_t* h, const pxm_xyz_to_yuv_record_t& r) {
    // Clears the head alone; the rest of the block is left to the second fill.
    std::memset(h, 0, sizeof(*h));
    for (int k = 0; k < 9; k++)
        for (int lane = 0; lane < 4; lane++) h->m[k][lane] = r.m[k];
    h->encode_lut = r.encode_lut;
    h->decode_lut = r.decode_lut;
    for (float& f : h->full_scale) f = r.full_scale;
}

}  // namespace

void pxm_xyz_yuv_float_block_fill(pxm_xyz_yuv_float_block_t* b, const pxm_xyz_to_yuv_record_t& r, uint32_t depth) {
    fill_head(&b->head, r);
    pxm_rgb_yuv_float_block_fill(&b->rgb, r.rgb, depth);
}

void pxm_xyz_yuv_fixed_block_fill(pxm_xyz_yuv_fixed_block_t* b, const pxm_xyz_to_yuv_record_t& r) {
    fill_head(&b->head, r);
    pxm_rgb_yuv_fixed_block_fill(&b->rgb, r.rgb, 8);
}
