// Stage 0 to and from XYZ: fixed matrices and the instance's transfer tables. Each table group is built once
// per initialisation, by the first stage that needs it (every slice builds the same stage); releasing the
// pipeline clears the flags, so that a new configuration (depth, white luminance, companding) rebuilds them.
#include <cstring>

#include "pxm/colour_matrix.h"
#include "pxm/host_callbacks.h"
#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/kernels/xyz/xyz_yuv_blocks.h"
#include "pxm/pipeline.h"
#include "pxm/rgb_xyz_stage.h"

namespace {

constexpr uint32_t kTableBytes[6] = {4 * kPxmXyzTableEntries, 4 * kPxmXyzTableEntries, 2 * kPxmXyzTableEntries,
                                     4 * kPxmXyzTableEntries, 4 * kPxmXyzTableEntries, 2 * kPxmXyzTableEntries + 2};

// Allocated on first need, zeroed, kept for the instance's life.
bool tables_ready(void** tables, kr_malloc_fn allocate, void* context) {
    for (int i = 0; i < 6; i++) {
        if (tables[i]) continue;
        tables[i] = pxm_aligned_alloc(allocate, context, kTableBytes[i], 32);
        if (!tables[i]) return false;
        std::memset(tables[i], 0, kTableBytes[i]);
    }
    return true;
}

// The buffers and flags that the conversions into XYZ read and build.
pxm_rgb_xyz_tables_t rgb_xyz_tables(const pxm_convert_desc_t& d) {
    void** tab = d.transfer_tables;
    return {static_cast<float*>(tab[PXM_XYZ_TAB_RGB_DECODE]), static_cast<uint16_t*>(tab[PXM_XYZ_TAB_RGB_DECODE16]),
            static_cast<float*>(tab[PXM_XYZ_TAB_XYZ_ENCODE]), static_cast<uint16_t*>(tab[PXM_XYZ_TAB_XYZ_ENCODE16]),
            &d.transfer_built[PXM_XYZ_BUILT_RGB_DECODE],      &d.transfer_built[PXM_XYZ_BUILT_XYZ_ENCODE]};
}

int32_t xyz_to_yuv(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    if (d.depth < 8 || d.depth > 16) return PXM_ERR_UNSUPPORTED;
    const int32_t top = (1 << d.depth) - 1;
    auto* tab = d.transfer_tables;
    auto* encode = static_cast<float*>(tab[PXM_XYZ_TAB_RGB_ENCODE]);
    auto* decode = static_cast<float*>(tab[PXM_XYZ_TAB_XYZ_DECODE]);
    if (!d.transfer_built[PXM_XYZ_BUILT_RGB_ENCODE]) {
        pxm_rgb_encode_table(encode, 0.0f, float(top), 65536, d.companding, d.is_float ? 1.0f : float(top));
        pxm_xyz_degamma26_table(decode, top + 1, d.white_luminance);
        d.transfer_built[PXM_XYZ_BUILT_RGB_ENCODE] = d.transfer_built[PXM_XYZ_BUILT_XYZ_DECODE] = 1;
    }
    // The Y'CbCr weights as for an RGB source; the primaries play no part, the XYZ matrix being fixed.
    pxm_frame_t src = *d.dst_frame;
    src.colour.signal_range = d.src_frame->colour.signal_range;
    pxm_convert_desc_t rgb = d;
    rgb.src_frame = &src;
    pxm_xyz_to_yuv_record_t p{};
    const int32_t r = pxm_rgb_yuv_record(rgb, &p.rgb);
    if (r != PXM_OK) return r;
    p.encode_lut = encode;
    p.decode_lut = decode;
    std::memcpy(p.m, kPxmXyzToRgb, sizeof p.m);
    p.full_scale = float(top);
    auto* rec = pxm_take_zeroed<pxm_xyz_to_yuv_record_t>(allocate, context, &st->record);
    if (!rec) return PXM_ERR_ALLOC;
    *rec = p;
    // The vector kernels read the block of the stage's arithmetic; every fixed-point entry is 8-bit.
    if (d.is_float) {
        auto* blk = pxm_take_zeroed<pxm_xyz_yuv_float_block_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_xyz_yuv_float_block_fill(blk, p, d.depth);
    } else {
        auto* blk = pxm_take_zeroed<pxm_xyz_yuv_fixed_block_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_xyz_yuv_fixed_block_fill(blk, p);
    }
    return PXM_OK;
}

}  // namespace

int32_t pxm_xyz_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    if (d.src_model == d.dst_model) return PXM_OK;  // XYZ -> XYZ repacks carry no record
    if (!d.transfer_tables || !d.transfer_built) return PXM_ERR_UNSUPPORTED;
    if (!tables_ready(d.transfer_tables, allocate, context)) return PXM_ERR_ALLOC;
    if (d.src_model == PXM_MODEL_XYZ && d.dst_model == PXM_MODEL_YCBCR) return xyz_to_yuv(st, allocate, context, d);
    if (d.src_model == PXM_MODEL_RGB && d.dst_model == PXM_MODEL_XYZ)
        return pxm_rgb_xyz_stage(st, allocate, context, d, rgb_xyz_tables(d));
    if (d.src_model == PXM_MODEL_XYZ && d.dst_model == PXM_MODEL_RGB) return pxm_xyz_to_rgb_stage(st, allocate, context, d);
    if (d.src_model == PXM_MODEL_YCBCR && d.dst_model == PXM_MODEL_XYZ)
        return pxm_yuv_to_xyz_stage(st, allocate, context, d, rgb_xyz_tables(d));
    return PXM_ERR_UNSUPPORTED;
}
