// Stage 0: repacks and changes of float form inside one colour model carry only the largest code value;
// Y'CbCr <-> RGB carries the matrix of the two frames' colour descriptions.
#include <cstring>

#include "pxm/colour_matrix.h"
#include "pxm/host_callbacks.h"
#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/pipeline.h"

namespace {

// The scalar kernels of both arithmetics read the record, the vector kernels the block of the stage's arithmetic.
int32_t cross_model(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    if (d.src_model == PXM_MODEL_RGB && d.dst_model == PXM_MODEL_YCBCR) {
        pxm_rgb_yuv_params_t p;
        const int32_t r = pxm_rgb_yuv_record(d, &p);
        if (r != PXM_OK) return r;
        auto* rec = pxm_take_zeroed<pxm_rgb_yuv_params_t>(allocate, context, &st->record);
        if (!rec) return PXM_ERR_ALLOC;
        *rec = p;
        if (d.is_float) {
            auto* blk = pxm_take_zeroed<pxm_rgb_yuv_float_block_t>(allocate, context, &st->block);
            if (!blk) return PXM_ERR_ALLOC;
            pxm_rgb_yuv_float_block_fill(blk, p, d.depth);
        } else {
            auto* blk = pxm_take_zeroed<pxm_rgb_yuv_fixed_block_t>(allocate, context, &st->block);
            if (!blk) return PXM_ERR_ALLOC;
            pxm_rgb_yuv_fixed_block_fill(blk, p, d.depth);
        }
        return PXM_OK;
    }
    if (d.src_model == PXM_MODEL_YCBCR && d.dst_model == PXM_MODEL_RGB) {
        pxm_yuv_rgb_params_t p;
        const int32_t r = pxm_yuv_rgb_record(d, &p);
        if (r != PXM_OK) return r;
        auto* rec = pxm_take_zeroed<pxm_yuv_rgb_params_t>(allocate, context, &st->record);
        if (!rec) return PXM_ERR_ALLOC;
        *rec = p;
        if (d.is_float) {
            auto* flt = pxm_take_zeroed<pxm_yuv_rgb_float_block_t>(allocate, context, &st->block);
            if (!flt) return PXM_ERR_ALLOC;
            pxm_yuv_rgb_float_block_fill(flt, p, d.depth);
            return PXM_OK;
        }
        if (d.depth > 8) return PXM_OK;
        auto* blk = pxm_take_zeroed<pxm_yuv_rgb_fixed_block_t>(allocate, context, &st->block);
        if (!blk) return PXM_ERR_ALLOC;
        pxm_yuv_rgb_fixed_block_fill8(blk, p);
        return PXM_OK;
    }
    return PXM_ERR_UNSUPPORTED;
}

}  // namespace

int32_t pxm_convert_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d) {
    const uint32_t outs = st->output_count, ins = st->input_count;
    pxm_run_fn run;
    if (ins == 1)
        run = outs == 1 ? pxm_run_1_1 : outs == 4 ? pxm_run_4_1 : pxm_run_3_1;
    else if (outs == 1)
        run = ins == 4 ? pxm_run_1_4 : pxm_run_1_3;
    else
        run = ins < 4 ? pxm_run_3_3 : pxm_run_4_4;
    int32_t r = pxm_stage_init(st, allocate, context, run, outs == 1 ? pxm_advance_out_one : pxm_advance_out_all,
                               ins == 1 ? pxm_advance_in_one : pxm_advance_in_all, 1, 1, outs, ins, 1, 1, 1);
    if (r != PXM_OK) return r;
    if (d.src_model != d.dst_model)
        return d.src_model == PXM_MODEL_XYZ || d.dst_model == PXM_MODEL_XYZ ? pxm_xyz_stage(st, allocate, context, d)
                                                                              : cross_model(st, allocate, context, d);
    if (d.dst_model == PXM_MODEL_XYZ) return PXM_OK;
    const uint32_t max = d.depth >= 32 ? 0xffffffffu : (1u << d.depth) - 1;
    void* rec = pxm_aligned_alloc(allocate, context, 32, 32);
    void* blk = pxm_aligned_alloc(allocate, context, 32, 32);
    st->record = rec;
    st->block = blk;
    if (!rec || !blk) return PXM_ERR_ALLOC;
    std::memset(rec, 0, 32);
    std::memset(blk, 0, 32);
    const float fmax = float(max);
    if (d.dst_model == PXM_MODEL_YCBCR) {
        std::memcpy(rec, &fmax, 4);
        pxm_fill_elements(blk, 8, max, 4);
    } else {
        std::memcpy(rec, &max, 4);
        uint32_t bits;
        std::memcpy(&bits, &fmax, 4);
        pxm_fill_elements(blk, 4, bits, 4);
    }
    return PXM_OK;
}
