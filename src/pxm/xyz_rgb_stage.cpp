// Stage 0 from XYZ to RGB and from Y'CbCr to XYZ: the fixed matrices, the instance's transfer tables and the record
// and block of the stage. A table group is built by the first stage of an initialisation that needs it (every
// slice builds the same stage) and its flag keeps the later slices from building it again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pxm/colour_matrix.h"
#include "pxm/converter.h"
#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/pipeline.h"

namespace {

constexpr int32_t kFormatR555 = 45, kFormatR565 = 46, kFormatB32F = 54, kFormatY32F = 53;

template <class R>
R* take(kr_malloc_fn allocate, void* context, void** slot) {
    void* p = pxm_aligned_alloc(allocate, context, uint32_t(sizeof(R)), 32);
    *slot = p;
    if (p) std::memset(p, 0, sizeof(R));
    return static_cast<R*>(p);
}

// The largest k whose 2^k * v, rounded half up, fits a signed 16-bit word; in double, so that no power of two
// overflows an integer.
uint32_t fixed_shift(double v) {
    uint32_t k = 0;
    while (k < 62) {
        const double t = std::trunc(std::ldexp(v, int(k + 1)) + 0.5);
        if (t > 32767.0 || t < -32768.0) break;
        k++;
    }
    return k;
}

// The linear RGB -> XYZ part of the record; the fixed-point form scales each row by its own power of two and
// brings the rows to the largest one with left shifts.
void rgb_to_xyz_part(pxm_rgb_to_xyz_record_t& x, const pxm_convert_desc_t& d, uint32_t& common_shift) {
    std::memcpy(x.m, kPxmRgbToXyz, sizeof x.m);
    uint32_t k[3], s = 0;
    for (int r = 0; r < 3; r++) {
        float pos = 0, neg = 0;
        for (int c = 0; c < 3; c++) (kPxmRgbToXyz[3 * r + c] >= 0 ? pos : neg) += kPxmRgbToXyz[3 * r + c];
        k[r] = fixed_shift(double(std::max(pos, -neg)));
        s = std::max(s, k[r]);
    }
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            x.m16[3 * r + c] = uint16_t(round_even(std::ldexp(1.0f, int(k[r])) * kPxmRgbToXyz[3 * r + c]));
        x.row_shift[r] = s - k[r];
    }
    x.encode_limit = (1u << s) - 1;
    common_shift = s;
    auto* tab = d.transfer_tables;
    x.decode_lut = static_cast<const float*>(tab[PXM_XYZ_TAB_RGB_DECODE]);
    x.decode_lut16 = static_cast<const uint16_t*>(tab[PXM_XYZ_TAB_RGB_DECODE16]);
    x.encode_lut = static_cast<const float*>(tab[PXM_XYZ_TAB_XYZ_ENCODE]);
    x.encode_lut16 = static_cast<const uint16_t*>(tab[PXM_XYZ_TAB_XYZ_ENCODE16]);
}

}  // namespace

int32_t pxm_xyz_to_rgb_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    uint32_t depth = d.depth;
    float lower = float(d.dst_black[0]), upper = float(d.dst_white[0]);
    // The 5- and 6-bit fields of R555 and R565 keep the top bits of 8-bit codes.
    if (d.dst_format == kFormatR555 || d.dst_format == kFormatR565 || depth < 8) depth = 8, lower = 0, upper = 255;
    if (depth > 16) return PXM_ERR_UNSUPPORTED;
    const int32_t top = (1 << depth) - 1;
    auto* tab = d.transfer_tables;
    auto* encode = static_cast<float*>(tab[PXM_XYZ_TAB_RGB_ENCODE]);
    auto* decode = static_cast<float*>(tab[PXM_XYZ_TAB_XYZ_DECODE]);
    if (!d.transfer_built[PXM_XYZ_BUILT_RGB_ENCODE]) {
        const bool unit = d.is_float && d.dst_format == kFormatB32F && depth <= 8;
        pxm_rgb_encode_table(encode, lower, upper, 65536, d.companding, unit ? 1.0f : float(top));
        d.transfer_built[PXM_XYZ_BUILT_RGB_ENCODE] = 1;
    }
    if (!d.transfer_built[PXM_XYZ_BUILT_XYZ_DECODE]) {
        pxm_xyz_degamma26_table(decode, top + 1, d.white_luminance);
        // A 16-bit container can hold codes past the depth: they read the top code's light, not what an earlier,
        // deeper conversion left in the table.
        std::fill(decode + top + 1, decode + 65536, decode[top]);
        d.transfer_built[PXM_XYZ_BUILT_XYZ_DECODE] = 1;
    }
    auto* rec = take<pxm_xyz_to_rgb_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    rec->encode_lut = encode;
    rec->decode_lut = decode;
    std::memcpy(rec->m, kPxmXyzToRgb, sizeof rec->m);
    rec->white = upper;
    auto* blk = take<pxm_xyz_to_rgb_params_t>(allocate, context, &st->block);
    if (!blk) return PXM_ERR_ALLOC;
    pxm_xyz_to_rgb_block_fill(blk, *rec);
    return PXM_OK;
}

int32_t pxm_yuv_to_xyz_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    if (d.depth < 8 || d.depth > 16 || (!d.is_float && d.depth != 8)) return PXM_ERR_UNSUPPORTED;
    const int32_t top = (1 << d.depth) - 1;
    pxm_yuv_to_xyz_record_t p{};
    // The weights as for an RGB target of the XYZ frame's primaries, which the fixed matrix then takes to XYZ.
    const int32_t r = pxm_yuv_rgb_record(d, &p.yuv);
    if (r != PXM_OK) return r;
    // R'G'B' stays full range whatever the target's levels: it only indexes the decode table.
    p.yuv.min = 0;
    p.yuv.max = top;
    uint32_t s = 0;
    rgb_to_xyz_part(p.xyz, d, s);
    p.rgb_scale = d.src_format == kFormatY32F ? 65535.0f : 65535.0f / float(top);
    if (!d.transfer_built[PXM_XYZ_BUILT_RGB_DECODE]) {
        auto* tab = d.transfer_tables;
        auto* decode = static_cast<float*>(tab[PXM_XYZ_TAB_RGB_DECODE]);
        auto* decode16 = static_cast<uint16_t*>(tab[PXM_XYZ_TAB_RGB_DECODE16]);
        // Float stages decode R'G'B' at the 65535 scale; fixed-point ones index by the 8-bit code.
        const int32_t count = d.is_float ? 65536 : top + 1;
        pxm_rgb_decode_table(decode, count, d.companding);
        pxm_xyz_gamma26_table(static_cast<float*>(tab[PXM_XYZ_TAB_XYZ_ENCODE]),
                              static_cast<uint16_t*>(tab[PXM_XYZ_TAB_XYZ_ENCODE16]), d.is_float ? 65536u : 1u << s,
                              d.white_luminance, float(top));
        for (int32_t i = 0; i < count; i++) {
            if (d.is_float)
                decode[i] *= 65535.0f;
            else
                decode16[i] = uint16_t(round_even(decode[i] * 65535.0f));
        }
        d.transfer_built[PXM_XYZ_BUILT_RGB_DECODE] = d.transfer_built[PXM_XYZ_BUILT_XYZ_ENCODE] = 1;
    }
    auto* rec = take<pxm_yuv_to_xyz_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    *rec = p;
    if (d.is_float) {
        auto* blk = take<pxm_yuv_to_xyz_flt_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_yuv_to_xyz_flt_block_fill(blk, p, d.depth);
    } else {
        auto* blk = take<pxm_yuv_to_xyz_fix_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_yuv_to_xyz_fix_block_fill(blk, p);
    }
    return PXM_OK;
}
