/*
 * Expands the scalar RGB -> Y'CbCr record into the fixed-point and float blocks, in which a value
 * is repeated across a 16-byte vector. Each fill clears its block, then derives the lane or bound
 * width from depth, with 8 itself still on the narrow side. Both write their bounds through the
 * same helper, which keeps the element widths of the two blocks alike.
 */
#include "pxm/kernels/matrix/colour_records.h"

#include <cstring>

namespace {

// Copies of v, cut to an element of bytes bytes, over one 16-byte vector.
void repeat(void* vec, uint32_t v, int bytes) {
    // bytes must be 1, 2 or 4. The copy takes the low bytes of v first on x86, so 0x07E0 with a
    // width of 2 gives E0 07 eight times.
    uint8_t* p = static_cast<uint8_t*>(vec);
    for (int i = 0; i < 16; i += bytes) std::memcpy(p + i, &v, size_t(bytes));
}

// Bounds and headrooms are bytes up to 8 bits, 16-bit words above.
void bound(void* vec, uint32_t v, bool wide) { repeat(vec, wide ? v & 0xFFFFu : v & 0xFFu, wide ? 2 : 1); }

}  // namespace

void pxm_rgb_yuv_fixed_block_fill(pxm_rgb_yuv_fixed_block_t* b, const pxm_rgb_yuv_params_t& p, uint32_t depth) {
    // The shift vectors rely on this: only their first word is set below, and a vector shift reads
    // the low 64 bits as its count.
    std::memset(b, 0, sizeof(*b));
    const bool wide = depth > 8;
    const int lane = wide ? 4 : 2;
    // Cutting to 16 bits keeps the sign of a value that fits: -5 becomes 0xFFFB.
    const auto number = [lane](void* vec, int32_t v) { repeat(vec, uint32_t(v), lane); };
    number(b->weight_r, p.kq_y_r);
    number(b->weight_g, p.kq_y_g);
    number(b->weight_b, p.kq_y_b);
    number(b->scale_cb, p.kq_cb);
    number(b->scale_cr, p.kq_cr);
    b->shift_r[0] = p.pre_y_r;
    b->shift_g[0] = p.pre_y_g;
    b->shift_b[0] = p.pre_y_b;
    b->luma_shift[0] = uint16_t(p.post_y);
    b->shift_cb[0] = p.pre_cb;
    b->shift_cr[0] = p.pre_cr;
    b->chroma_shift[0] = uint16_t(p.post_c);
    number(b->luma_rounding, p.round_y);
    number(b->chroma_rounding, p.round_c);
    repeat(b->mask_g565, 0x07E0, 2);
    const uint32_t top = wide ? 65535 : 255;
    bound(b->lower_sat, uint32_t(p.min), wide);
    // The distance from the upper bound to the top of the element: a maximum of 235 gives 20 in
    // bytes, and 940 gives 64595 in words.
    bound(b->luma_headroom, top - uint32_t(p.luma_max), wide);
    bound(b->chroma_headroom, top - uint32_t(p.chroma_max), wide);
    // Unlike the bounds, the offset has the width of the arithmetic lanes, 32 bits above 8-bit
    // depth.
    repeat(b->chroma_offset, uint32_t(p.chroma_mid), wide ? 4 : 2);
    bound(b->lower, uint32_t(p.min), wide);
    bound(b->luma_upper, uint32_t(p.luma_max), wide);
    bound(b->chroma_upper, uint32_t(p.chroma_max), wide);
}

void pxm_rgb_yuv_float_block_fill(pxm_rgb_yuv_float_block_t* b, const pxm_rgb_yuv_params_t& p, uint32_t depth) {
    std::memset(b, 0, sizeof(*b));
    const bool wide = depth > 8;
    // Float lanes are four at any depth; only the bounds below change width.
    for (int i = 0; i < 4; i++) {
        b->weight_r[i] = p.k_y_r;
        b->weight_g[i] = p.k_y_g;
        b->weight_b[i] = p.k_y_b;
        b->scale_cr[i] = p.k_cr;
        b->scale_cb[i] = p.k_cb;
        b->lower_norm[i] = p.min_norm;
        b->luma_upper_norm[i] = p.luma_max_norm;
        b->chroma_upper_norm[i] = p.chroma_max_norm;
        b->chroma_offset[i] = p.chroma_mid;
    }
    const uint32_t top = wide ? 65535 : 255;
    bound(b->lower_sat, uint32_t(p.min), wide);
    bound(b->luma_headroom, top - uint32_t(p.luma_max), wide);
    bound(b->chroma_headroom, top - uint32_t(p.chroma_max), wide);
    bound(b->lower, uint32_t(p.min), wide);
    bound(b->luma_upper, uint32_t(p.luma_max), wide);
    bound(b->chroma_upper, uint32_t(p.chroma_max), wide);
}
