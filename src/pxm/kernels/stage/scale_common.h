// Shared pieces of the scaling kernels: sample access, the exact scalar arithmetic, the scalar FIR bodies and the
// horizontal row driver. Everything sits in an anonymous namespace: each instruction-set translation unit includes
// it and keeps its own copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pxm/kernels/stage/scale_kernels.h"
#include "pxm/kernels/stage/sample_access.h"

#define PXM_SCALE_ROW_ARGS uint8_t *const *d, const uint8_t *const *s, int32_t w, const void *p

namespace {

// Sums are exact: a bright window of a 16-bit plane under a reduction's taps passes 2^31, and must reach the upper
// bound rather than wrap to the lower one.
inline int32_t finish(int64_t sum, uint32_t rounding, uint32_t shift, int32_t lo, int32_t hi) {
    const int64_t v = (sum + rounding) >> shift;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return int32_t(v);
}

template <class T>
inline int64_t window_sum(const uint8_t* row, ptrdiff_t start, const int16_t* c, int32_t taps) {
    int64_t acc = 0;
    for (int32_t k = 0; k < taps; k++) acc += int64_t(at<T>(row, start + k)) * c[k];
    return acc;
}

// The general scalar body: from the compact block's phase, with cur the first sample of the current period.
template <class T>
void fir_c(uint8_t* out, const uint8_t* cur, int32_t count, const void* block) {
    const auto* p = static_cast<const pxm_hscale_params_t*>(block);
    int32_t ph = p->phase;
    ptrdiff_t period = 0;
    for (int32_t i = 0; i < count; i++) {
        const int64_t acc = window_sum<T>(cur, period + p->window_offsets[ph], p->coefficients + 8 * ph, p->taps);
        put<T>(out, i, finish(acc, p->rounding, p->shift, p->clamp_lo, p->clamp_hi));
        if (++ph == p->den) {
            ph = 0;
            period += p->num;
        }
    }
}

// The 2:1 scalar body: one row of taps, windows two samples apart from cur + offs[0].
template <class T>
void fir2_c(uint8_t* out, const uint8_t* cur, int32_t count, const void* block) {
    const auto* p = static_cast<const pxm_hscale_params_t*>(block);
    for (int32_t i = 0; i < count; i++) {
        const int64_t acc = window_sum<T>(cur, p->window_offsets[0] + 2 * ptrdiff_t(i), p->coefficients, p->taps);
        put<T>(out, i, finish(acc, p->rounding, p->shift, p->clamp_lo, p->clamp_hi));
    }
}

using fir_fn = void (*)(uint8_t* out, const uint8_t* cur, int32_t count, const void* block);

// The vertical rounding term: 16-bit in the blocks of 8-bit rows, 32-bit in those of deeper rows.
template <class T>
inline uint32_t vscale_rounding(const pxm_vscale_simd_phase_t* b) {
    if constexpr (sizeof(T) == 2) {
        uint32_t r;
        std::memcpy(&r, b->rounding, 4);
        return r;
    } else {
        uint16_t r16;
        std::memcpy(&r16, b->rounding, 2);
        return r16;
    }
}

// Moves the phase index of a SIMD horizontal body on by n outputs; the end of the super-period moves the window
// base on by one source step.
template <class T>
inline void next_phases(int64_t& j, const uint8_t*& base, int64_t n, int64_t period, const pxm_hscale_simd_t* v) {
    j += n;
    if (j == period) {
        j = 0;
        base += v->source_step * int64_t(sizeof(T));
    }
}

// Copies n samples from the row starting at sample `from` (which may lie before the row) into buf, the samples
// outside the row repeating its first or last one.
template <class T>
inline void gather(uint8_t* buf, const uint8_t* row, int64_t from, int64_t n, int64_t len) {
    for (int64_t i = 0; i < n; i++) put<T>(buf, ptrdiff_t(i), at<T>(row, ptrdiff_t(std::clamp<int64_t>(from + i, 0, len - 1))));
}

// The row driver: the ends through the edge buffer with the end body, the middle in the row with the body, in
// whole granules. Every window reads inside the row or inside the buffer, whose samples outside the row repeat
// the row's first or last sample.
template <class T>
void hscale_drive(uint8_t* dst, const uint8_t* src, int32_t width, fir_fn body, const void* body_block, fir_fn end,
                  pxm_hscale_params_t* p, int32_t taps, int32_t granule) {
    if (width <= 0) return;
    const int32_t num = p->num, den = p->den;
    const int64_t in_len = int64_t(width) * num / den;
    if (in_len <= 0) return;
    uint8_t* eb = p->edge_buffer;
    const size_t b = sizeof(T);
    p->phase = 0;
    if (in_len < taps) {
        gather<T>(eb, src, -16, 16 + in_len + taps, in_len);
        end(dst, eb + 16 * b, width, p);
        return;
    }
    const int32_t head = std::min(pxm_hscale_head(num, den, p->window_offsets[0]), width);
    gather<T>(eb, src, -16, 16 + 2 * taps, in_len);
    end(dst, eb + 16 * b, head, p);
    int64_t body_count = (in_len - taps) * den / num - head;
    body_count -= body_count % granule;
    if (body_count > width - head) body_count = (width - head) / granule * granule;
    if (body_count > 0) {
        p->phase = head % den;
        body(dst + size_t(head) * b, src + size_t(head / den) * size_t(num) * b, int32_t(body_count), body_block);
    } else {
        body_count = 0;
    }
    const int32_t done = head + int32_t(body_count);
    if (done >= width) return;
    const int32_t ph = done % den;
    const int64_t start = int64_t(done - ph) * num / den + p->window_offsets[ph];
    // The buffer's first 16 samples give room for a window offset ahead of the period's first sample.
    gather<T>(eb + 16 * b, src, start, in_len - start + taps, in_len);
    p->phase = ph;
    end(dst + size_t(done) * b, eb + (16 - ptrdiff_t(p->window_offsets[ph])) * ptrdiff_t(b), width - done, p);
}

}  // namespace
