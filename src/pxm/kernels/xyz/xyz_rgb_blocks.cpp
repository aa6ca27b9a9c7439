/*
 * Copies a stage's scalar record into the layout the vector kernels load, repeating each
 * coefficient across all lanes of its vector. Clearing comes first, so padding and zero vectors
 * stay zero and the nested colour block is filled afterwards. Tables are held by pointer and must
 * outlive the block.
 */
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"

#include <cstring>

void pxm_xyz_to_rgb_block_fill(pxm_xyz_to_rgb_params_t* b, const pxm_xyz_to_rgb_record_t& r) {
    std::memset(b, 0, sizeof(*b));
    for (int k = 0; k < 9; k++)
        for (int l = 0; l < 4; l++) b->m[k][l] = r.m[k];
    b->encode_lut = r.encode_lut;
    b->decode_lut = r.decode_lut;
    for (float& w : b->white) w = r.white;
}

void pxm_yuv_to_xyz_flt_block_fill(pxm_yuv_to_xyz_flt_params_t* b, const pxm_yuv_to_xyz_record_t& r, uint32_t depth) {
    std::memset(b, 0, sizeof(*b));
    pxm_yuv_rgb_float_block_fill(&b->yuv, r.yuv, depth);
    for (int k = 0; k < 9; k++)
        for (int l = 0; l < 4; l++) b->m[k][l] = r.xyz.m[k];
    b->decode_lut = r.xyz.decode_lut;
    b->encode_lut = r.xyz.encode_lut;
    for (float& s : b->rgb_scale) s = r.rgb_scale;
}

void pxm_yuv_to_xyz_fix_block_fill(pxm_yuv_to_xyz_fix_params_t* b, const pxm_yuv_to_xyz_record_t& r) {
    std::memset(b, 0, sizeof(*b));
    pxm_yuv_rgb_fixed_block_fill8(&b->yuv, r.yuv);
    for (int k = 0; k < 9; k++)
        for (int l = 0; l < 8; l++) b->m16[k][l] = r.xyz.m16[k];
    b->decode_lut16 = r.xyz.decode_lut16;
    b->encode_lut16 = r.xyz.encode_lut16;
    // The cast keeps the low 16 bits of the complement: a limit of 4095 gives 0xF000.
    for (uint16_t& c : b->limit_complement) c = uint16_t(~r.xyz.encode_limit);
    for (int k = 0; k < 3; k++) b->row_shift[k] = r.xyz.row_shift[k];
}
