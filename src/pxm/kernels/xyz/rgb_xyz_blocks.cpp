/*
 * Widens a stage's scalar XYZ record into the aligned blocks the 128-bit kernels load, repeating
 * each coefficient across a vector and copying only the table pointers, so the tables must outlive
 * the block.
 */
#include <cstring>

#include "pxm/kernels/xyz/xyz_records.h"

void pxm_rgb_to_xyz_flt_params_fill(pxm_rgb_to_xyz_flt_params_t* b, const pxm_rgb_to_xyz_record_t& r) {
    std::memset(b, 0, sizeof *b);
    for (int j = 0; j < 9; j++)
        for (float& v : b->m[j]) v = r.m[j];
    b->decode_lut = r.decode_lut;
    b->encode_lut = r.encode_lut;
    for (uint32_t& v : b->code_limit) v = r.code_limit;
}

void pxm_rgb_to_xyz_fix_params_fill(pxm_rgb_to_xyz_fix_params_t* b, const pxm_rgb_to_xyz_record_t& r) {
    std::memset(b, 0, sizeof *b);
    for (int j = 0; j < 9; j++)
        for (uint16_t& v : b->m[j]) v = r.m16[j];
    b->decode_lut16 = r.decode_lut16;
    b->encode_lut16 = r.encode_lut16;
    // An encode_limit of 32767 gives 0x8000 in every lane.
    for (uint16_t& v : b->limit_complement) v = uint16_t(~r.encode_limit);
    for (int k = 0; k < 3; k++) b->row_shift[k] = r.row_shift[k];
}
