#include <cmath>
#include <cstdint>
#include <cstring>

#include "pxm/host_callbacks.h"
#include "pxm/kernels/fixed_shift.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/pipeline.h"

namespace {

template <class T>
T* alloc_zeroed(kr_malloc_fn allocate, void* context, uint32_t size = sizeof(T)) {
    void* p = pxm_aligned_alloc(allocate, context, size, 32);
    if (p) std::memset(p, 0, size);
    return static_cast<T*>(p);
}

// Field swap: an odd input row first, then the even one, so each pair leaves in swapped order.
void field_swap_run(pxm_stage_t* st) {
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        if (!c->width) continue;
        const pxm_kernel_ptr k = c == &st->tail ? st->tail_kernel : st->main_plain;
        const uint8_t* row = c->src[0];
        if (st->phase == 0)
            row = c->in_row[0] + 1 >= int32_t(st->in_ring_rows[0]) ? c->in_first[0] : c->src[0] + st->in_stride[0];
        pxm_unerase<pxm_k_copy_fn>(k)(c->dst[0], row, int32_t(c->width), nullptr);
        st->advance_out(st, c);
        if (st->phase == 1) {
            st->advance_in(st, c);
            st->advance_in(st, c);
        }
    }
    st->phase ^= 1;
}

bool any_misaligned(const pxm_call_t& c) {
    for (uint8_t* p : c.dst)
        if (reinterpret_cast<uintptr_t>(p) & 31) return true;
    return false;
}

void copy_run(pxm_stage_t* st) {
    if (st->main.width) {
        const pxm_kernel_ptr k = any_misaligned(st->main) ? st->main_plain : st->main_kernel;
        pxm_unerase<pxm_k_copy_fn>(k)(st->main.dst[0], st->main.src[0], int32_t(st->main.width), nullptr);
        st->advance_out(st, &st->main);
        st->advance_in(st, &st->main);
    }
    if (st->tail.width) {
        pxm_unerase<pxm_k_copy_fn>(st->tail_kernel)(st->tail.dst[0], st->tail.src[0], int32_t(st->tail.width), nullptr);
        st->advance_out(st, &st->tail);
        st->advance_in(st, &st->tail);
    }
}

void sharpen_run(pxm_stage_t* st) {
    if (st->main.width) {
        const pxm_kernel_ptr k = any_misaligned(st->main) ? st->main_plain : st->main_kernel;
        pxm_unerase<pxm_k_bank_fn>(k)(st->main.dst, const_cast<const uint8_t* const*>(st->main.src),
                                      int32_t(st->main.width), st->main.params);
        pxm_advance_in_window(st, &st->main);
        st->advance_out(st, &st->main);
    }
    if (st->tail.width) {
        pxm_unerase<pxm_k_bank_fn>(st->tail_kernel)(st->tail.dst, const_cast<const uint8_t* const*>(st->tail.src),
                                                    int32_t(st->tail.width), st->tail.params);
        pxm_advance_in_window(st, &st->tail);
        st->advance_out(st, &st->tail);
    }
}

void overlay_run(pxm_stage_t* st) {
    auto* record = static_cast<pxm_overlay_params_t*>(st->record);
    record->row = int32_t(st->rows_produced);
    pxm_run_arrays(st);
}

void fill_run(pxm_stage_t* st) {
    static const uint8_t* const no_source[8] = {};
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        if (!c->width) continue;
        const pxm_kernel_ptr k = c == &st->tail       ? st->tail_kernel
                                 : any_misaligned(*c) ? st->main_plain
                                                      : st->main_kernel;
        pxm_unerase<pxm_k_bank_fn>(k)(c->dst, no_source, int32_t(c->width), c->params);
        st->advance_out(st, c);
    }
}

}  // namespace

void pxm_fill_elements(void* destination, uint32_t count, uint32_t value, uint32_t element_size) {
    auto* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; i++) std::memcpy(d + size_t(i) * element_size, &value, element_size);
}

int32_t pxm_range_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_range_desc_t& d) {
    // Equal source levels leave no ratio to map by; such a stage is never planned for valid levels.
    if (d.src_white <= d.src_black || d.dst_white < d.dst_black) return PXM_ERR_UNSUPPORTED;
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_one, pxm_advance_in_window, 1, 1,
                               1, 1, 1, 1, 1);
    if (r != PXM_OK) return r;
    st->window_offset[0] = 0;
    const double ratio = double(d.dst_white - d.dst_black) / double(d.src_white - d.src_black);
    int32_t k = pxm_fixed_shift(ratio, 32767, 0);
    if (k < 0) k = 0;
    if (k > 30) k = 30;
    uint32_t m = uint32_t(std::round(ratio * std::ldexp(1.0, k)));  // halves away from zero
    // Chroma scales about its mid-range value, so neutral stays neutral: pivoting at black would turn 10-bit 512
    // into 32800 at 16 bits. The byte-to-byte kernels cannot go below their pivot and keep black, where the
    // neutral point already lands on neutral.
    const bool mid_pivot = d.is_chroma && (d.src_depth > 8 || d.dst_depth > 8) && d.src_depth >= 1 &&
                           d.src_depth <= 16 && d.dst_depth >= 1 && d.dst_depth <= 16;
    const uint32_t in_pivot = mid_pivot ? 1u << (d.src_depth - 1) : d.src_black;
    const uint32_t out_pivot = mid_pivot ? 1u << (d.dst_depth - 1) : d.dst_black;
    // add is a 32-bit field: a high destination black (32768 at 16 bits) would wrap it, so give up fraction bits.
    auto add_of = [&](int32_t s, uint32_t mul) {
        return (int64_t(out_pivot) << s) - int64_t(in_pivot) * mul + (s > 0 ? int64_t(1) << (s - 1) : 0);
    };
    while (k > 0 && (add_of(k, m) > INT32_MAX || add_of(k, m) < INT32_MIN)) {
        k--;
        m = uint32_t(std::round(ratio * std::ldexp(1.0, k)));
    }
    auto* rec = alloc_zeroed<pxm_range_params_t>(allocate, context);
    if (!rec) return PXM_ERR_ALLOC;
    st->record = rec;
    rec->in_lo = uint16_t(in_pivot);
    rec->out_lo = uint16_t(out_pivot);
    rec->clamp_lo = uint16_t(d.dst_clip_black);
    rec->clamp_hi = uint16_t(d.dst_clip_white);
    rec->mul = uint16_t(m);
    rec->shift = uint16_t(k);
    rec->rounding = k > 0 ? 1u << (k - 1) : 0u;
    rec->add = int32_t(add_of(k, m));
    rec->scale = float(ratio);
    if (d.is_float) {
        auto* b = alloc_zeroed<pxm_range_flt_block_t>(allocate, context);
        if (!b) return PXM_ERR_ALLOC;
        st->block = b;
        pxm_fill_elements(b->clamp_lo, 16, rec->clamp_lo, 2);
        pxm_fill_elements(b->clamp_hi, 16, rec->clamp_hi, 2);
        const float off = float(out_pivot) - float(in_pivot) * rec->scale;
        for (int i = 0; i < 8; i++) {
            b->scale[i] = rec->scale;
            b->offset[i] = off;
        }
    } else {
        auto* b = alloc_zeroed<pxm_range_fix_block_t>(allocate, context);
        if (!b) return PXM_ERR_ALLOC;
        st->block = b;
        pxm_fill_elements(b->in_lo, 16, rec->in_lo, 2);
        pxm_fill_elements(b->out_lo, 16, rec->out_lo, 2);
        pxm_fill_elements(b->clamp_lo, 16, rec->clamp_lo, 2);
        pxm_fill_elements(b->clamp_hi, 16, rec->clamp_hi, 2);
        pxm_fill_elements(b->mul, 16, rec->mul, 2);
        pxm_fill_elements(b->rounding, 16, rec->rounding & 0xffff, 2);
        b->shift[0] = rec->shift;
        pxm_fill_elements(b->add, 8, uint32_t(rec->add), 4);
    }
    return PXM_OK;
}

int32_t pxm_brightness_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, int8_t brightness, uint8_t depth,
                             uint8_t plane) {
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1,
                               1, 1, 1, 1);
    if (r != PXM_OK) return r;
    const uint32_t max = (1u << depth) - 1;
    pxm_brightness_params_t p{};
    p.offset = int16_t(std::trunc(float(max >> 1) * (float(brightness) / 100.0f)));
    p.plane = 0;  // the stage's row arrays hold its one plane in slot 0
    p.max = uint16_t(max);
    (void)plane;
    auto* rec = alloc_zeroed<pxm_brightness_params_t>(allocate, context);
    auto* blk = alloc_zeroed<pxm_brightness_params_t>(allocate, context);
    st->record = rec;
    st->block = blk;
    if (!rec || !blk) return PXM_ERR_ALLOC;
    *rec = *blk = p;
    return PXM_OK;
}

int32_t pxm_sharpen_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, int16_t strength, uint8_t depth,
                          uint8_t plane) {
    int32_t r = pxm_stage_init(st, allocate, context, sharpen_run, pxm_advance_out_one, pxm_advance_in_window, 1, 4, 1,
                               1, 1, 1, 1);
    if (r != PXM_OK) return r;
    (void)plane;
    static const int32_t offsets[4] = {-1, 0, 1, 2};
    std::memcpy(st->window_offset, offsets, sizeof(offsets));
    st->edge_rows = 1;
    auto* rec = alloc_zeroed<pxm_sharpen_params_t>(allocate, context);
    auto* blk = alloc_zeroed<pxm_sharpen_block_t>(allocate, context);
    st->record = rec;
    st->block = blk;
    if (!rec || !blk) return PXM_ERR_ALLOC;
    rec->strength = int16_t(std::trunc(float(strength) * 0.32f + 0.5f));
    rec->shift = 8;
    rec->row_index = 0;
    rec->max = uint16_t((1u << depth) - 1);
    pxm_fill_elements(blk->strength, 4, uint32_t(int32_t(rec->strength)), 4);
    pxm_fill_elements(blk->high_mask, 8, uint32_t(uint16_t(-(1 << depth))), 2);
    blk->params = rec;
    return PXM_OK;
}

int32_t pxm_overlay_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_overlay_desc_t& d) {
    int32_t r = pxm_stage_init(st, allocate, context, overlay_run, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1, 1,
                               1, 1, 1);
    if (r != PXM_OK) return r;
    auto* rec = alloc_zeroed<pxm_overlay_params_t>(allocate, context);
    st->record = rec;
    if (!rec) return PXM_ERR_ALLOC;
    rec->overlays = d.overlays;
    rec->depth = d.depth;
    rec->is_luma = d.is_luma;
    rec->is_alpha = d.is_alpha;
    rec->h_factor = d.h_factor ? d.h_factor : 1;
    rec->v_factor = d.v_factor ? d.v_factor : 1;
    return PXM_OK;
}

int32_t pxm_copy_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context) {
    return pxm_stage_init(st, allocate, context, copy_run, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1, 1, 1, 1,
                          1);
}

int32_t pxm_field_swap_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context) {
    int32_t r = pxm_stage_init(st, allocate, context, field_swap_run, pxm_advance_out_one, pxm_advance_in_one, 1, 2, 1,
                               1, 2, 0, 1);
    if (r != PXM_OK) return r;
    st->pattern[0] = {0, 1};
    st->pattern[1] = {2, 0};
    st->rows_per_step = 2;
    return PXM_OK;
}

int32_t pxm_fill_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, uint8_t depth) {
    int32_t r = pxm_stage_init(st, allocate, context, fill_run, pxm_advance_out_one, nullptr, 1, 0, 1, 0, 1, 0, 1);
    if (r != PXM_OK) return r;
    auto* rec = alloc_zeroed<pxm_fill_params_t>(allocate, context);
    st->record = rec;
    if (!rec) return PXM_ERR_ALLOC;
    rec->value = uint16_t((1u << depth) - 1);
    return PXM_OK;
}
