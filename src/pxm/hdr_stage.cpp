// The HDR stage: its record (both matrix records for full-scale 16-bit samples, their float blocks, the shared
// transfer object) and the transfer object's range, weights and tables kept up to date for the source.
#include <cstring>

#include "pxm/colour_matrix.h"
#include "pxm/format_nodes.h"
#include "pxm/hdr_mapping.h"
#include "pxm/host_callbacks.h"
#include "pxm/pipeline.h"

namespace {

// The planes between the matrix steps use the whole 16-bit scale, whatever range the frames carry.
pxm_frame_t full_range(const pxm_frame_t& f) {
    pxm_frame_t c = f;
    c.colour.signal_range = PXM_RANGE_FULL;
    return c;
}

}  // namespace

int32_t pxm_hdr_stage(pxm_stage_t* st, kr_malloc_fn allocate, kr_free_fn release, void* context,
                      const pxm_convert_desc_t& desc, uint32_t mode, pxm_hdr_lut_t** slot, const pxm_colour_t& source_colour, const int32_t* component) {
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_all, pxm_advance_in_all, 1, 1, 3,
                               3, 1, 1, 1);
    if (r != PXM_OK) return r;
    auto* p = static_cast<pxm_hdr_params_t*>(pxm_aligned_alloc(allocate, context, sizeof(pxm_hdr_params_t), 32));
    st->record = p;
    if (!p) return PXM_ERR_ALLOC;
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    if (!*slot && !(*slot = pxm_hdr_luts_create(allocate, release, context))) return PXM_ERR_ALLOC;

    const pxm_frame_t src = full_range(*desc.src_frame);
    pxm_convert_desc_t d = desc;
    d.depth = 16;
    for (int i = 0; i < 4; i++) d.src_black[i] = d.dst_black[i] = 0, d.src_white[i] = d.dst_white[i] = 65535;
    // Both directions keep the source's matrix: a matrix step after this one changes the primaries and weights.
    d.src_frame = d.dst_frame = &src;
    if ((r = pxm_yuv_rgb_record(d, &p->to_rgb)) != PXM_OK) return r;
    if ((r = pxm_rgb_yuv_record(d, &p->to_yuv)) != PXM_OK) return r;

    double black = 0, white = 0;
    pxm_hdr_luminance(source_colour, &black, &white);
    if ((r = pxm_hdr_prepare(*slot, mode, black, white, double(p->to_yuv.k_y_r), double(p->to_yuv.k_y_b))) != PXM_OK)
        return r;

    for (int i = 0; i < 8; i++) {
        pxm_hdr_to_rgb_float_t& f = p->to_rgb_float;
        f.r_cr[i] = p->to_rgb.k_r_cr, f.g_y[i] = 1.0f, f.g_cb[i] = p->to_rgb.k_g_cb, f.g_cr[i] = p->to_rgb.k_g_cr;
        f.b_cb[i] = p->to_rgb.k_b_cb, f.offset[i] = p->to_rgb.chroma_offset;
        pxm_hdr_to_yuv_float_t& b = p->to_yuv_float;
        b.k_y_r[i] = p->to_yuv.k_y_r, b.k_y_g[i] = p->to_yuv.k_y_g, b.k_y_b[i] = p->to_yuv.k_y_b;
        b.k_cr[i] = p->to_yuv.k_cr, b.k_cb[i] = p->to_yuv.k_cb, b.chroma_mid[i] = p->to_yuv.chroma_mid;
    }
    p->lut = *slot;
    // Between steps the chroma planes may hold Cr before Cb: the kernels find each component by this map.
    bool seen[3] = {};
    for (uint8_t i = 0; i < 3; i++) {
        const int32_t id = component ? component[i] : int32_t(i);
        const int k = id == PXM_C_Y ? 0 : id == PXM_C_CB ? 1 : id == PXM_C_CR ? 2 : -1;
        if (k < 0 || seen[k]) return PXM_ERR_INVALID;
        seen[k] = true;
        p->plane[k] = i;
    }
    return PXM_OK;
}
