// Stage 0 from XYZ to RGB and from Y'CbCr to XYZ: the fixed matrices, the instance's transfer tables and the record
// and block of the stage. A table group is built by the first stage of an initialisation that needs it (every
// slice builds the same stage) and its flag keeps the later slices from building it again.
#include <algorithm>
#include <cstring>

#include "pxm/colour_matrix.h"
#include "pxm/host_callbacks.h"
#include "pxm/kernels/float_convert.h"
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/pipeline.h"
#include "pxm/rgb_xyz_stage.h"

namespace {

constexpr int32_t kFormatR555 = 45, kFormatR565 = 46, kFormatB32F = 54, kFormatY32F = 53;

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
    auto* rec = pxm_take_zeroed<pxm_xyz_to_rgb_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    rec->encode_lut = encode;
    rec->decode_lut = decode;
    std::memcpy(rec->m, kPxmXyzToRgb, sizeof rec->m);
    rec->white = upper;
    auto* blk = pxm_take_zeroed<pxm_xyz_to_rgb_params_t>(allocate, context, &st->block);
    if (!blk) return PXM_ERR_ALLOC;
    pxm_xyz_to_rgb_block_fill(blk, *rec);
    return PXM_OK;
}

int32_t pxm_yuv_to_xyz_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d,
                             const pxm_rgb_xyz_tables_t& t) {
    if (d.depth < 8 || d.depth > 16 || (!d.is_float && d.depth != 8)) return PXM_ERR_UNSUPPORTED;
    const int32_t top = (1 << d.depth) - 1;
    pxm_yuv_to_xyz_record_t p{};
    // The weights as for an RGB target of the XYZ frame's primaries, which the fixed matrix then takes to XYZ.
    const int32_t r = pxm_yuv_rgb_record(d, &p.yuv);
    if (r != PXM_OK) return r;
    // R'G'B' stays full range whatever the target's levels: it only indexes the decode table.
    p.yuv.min = 0;
    p.yuv.max = top;
    // The linear RGB -> XYZ half, with the decode and encode tables, as an RGB source's.
    pxm_rgb_xyz_record(d, t, &p.xyz);
    p.rgb_scale = d.src_format == kFormatY32F ? 65535.0f : 65535.0f / float(top);
    auto* rec = pxm_take_zeroed<pxm_yuv_to_xyz_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    *rec = p;
    if (d.is_float) {
        auto* blk = pxm_take_zeroed<pxm_yuv_to_xyz_flt_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_yuv_to_xyz_flt_block_fill(blk, p, d.depth);
    } else {
        auto* blk = pxm_take_zeroed<pxm_yuv_to_xyz_fix_params_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_yuv_to_xyz_fix_block_fill(blk, p);
    }
    return PXM_OK;
}
