// Scaling stages: Lanczos-3 polyphase coefficients and the horizontal and vertical stage builders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pxm/converter.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/pipeline.h"

namespace {

constexpr double pi = 3.14159265358979323846;

template <class T>
T* alloc_zeroed(kr_malloc_fn allocate, void* context, uint32_t size) {
    void* p = pxm_aligned_alloc(allocate, context, size, 32);
    if (p) std::memset(p, 0, size);
    return static_cast<T*>(p);
}

// One phase of the vertical scaler: the kernel with that phase's record, then the window moves on by the rows
// the phase consumes.
void scale_v_run(pxm_stage_t* st) {
    const auto* records = static_cast<const pxm_vscale_phase_t*>(st->record);
    const uint32_t phase = st->pattern_pos < st->pattern_length ? st->pattern_pos : 0;
    const int32_t consumed = st->pattern[phase].consumed;
    for (pxm_call_t* c : {&st->main, &st->tail}) {
        if (!c->width) continue;
        const pxm_kernel_ptr k = c == &st->main ? st->main_kernel : st->tail_kernel;
        pxm_unerase<pxm_k_bank_fn>(k)(c->dst, const_cast<const uint8_t* const*>(c->src), int32_t(c->width),
                                      &records[phase]);
        st->advance_out(st, c);
        if (consumed > 0) {
            c->advance_count = uint32_t(consumed);
            pxm_advance_in_window(st, c);
        }
    }
}

}  // namespace

double pxm_weight_lanczos3(double x) {
    if (x == 0) return 1.0;
    if (x >= 3) return 0.0;
    const double a = pi * x, b = pi * x / 3;
    return std::sin(a) / a * (std::sin(b) / b);
}

int32_t pxm_gcd(int32_t a, int32_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void pxm_fix_coef_sum(int16_t* taps, int32_t sum, int32_t target, int32_t count, int32_t /*phase*/) {
    bool marked[16];
    for (int32_t i = 0; i < count && i < 16; i++) marked[i] = true;
    int32_t d = sum - target;
    for (int32_t guard = 0; d != 0 && guard < 1024; guard++) {
        if (d & 1) {
            int32_t m = 0;
            for (int32_t i = 1; i < count; i++)
                if (taps[i] > taps[m]) m = i;
            taps[m]--;
            d--;
            continue;
        }
        int32_t lo = -1, hi = -1;
        for (int32_t i = 0; i < count; i++)
            if (marked[i] && taps[i]) {
                if (lo < 0) lo = i;
                hi = i;
            }
        if (lo < 0 || lo == hi) {
            // Every outer tap has moved once: start again from the outside.
            if (lo < 0) {
                for (int32_t i = 0; i < count; i++) marked[i] = true;
                continue;
            }
            taps[lo] += d > 0 ? -1 : 1;
            d += d > 0 ? -1 : 1;
            marked[lo] = false;
            continue;
        }
        const int32_t step = d > 0 ? -1 : 1;
        taps[lo] = int16_t(taps[lo] + step);
        taps[hi] = int16_t(taps[hi] + step);
        marked[lo] = marked[hi] = false;
        d += 2 * step;
    }
}

void pxm_scale_coefs(int32_t P, int32_t Q, int32_t T, int32_t* first, int32_t* shift, int16_t* taps, float* w,
                     int32_t B) {
    const double c = (Q - P) * 0.5;
    const double limit = std::ldexp(1.0, B - 3);
    int32_t common = 16;
    for (int32_t j = 0; j < P; j++) {
        first[j] = int32_t(std::trunc((double(j) * Q + c) / P - T / 2.0 + 1.0));
        float* wj = w + size_t(j) * T;
        float sum = 0;
        for (int32_t i = 0; i < T; i++) {
            const double distance = (double(first[j]) * P - (double(j) * Q + c) + double(i) * P) / std::max(P, Q);
            wj[i] = float(pxm_weight_lanczos3(std::fabs(distance)));
            sum += wj[i];
        }
        float m = 0;
        for (int32_t i = 0; i < T; i++) {
            wj[i] /= sum;
            if (std::fabs(wj[i]) > std::fabs(m)) m = wj[i];
        }
        common = std::min(common, pxm_fixed_shift(m, limit - 1, -limit));
    }
    if (common < 0) common = 0;
    *shift = common;
    const double scale = std::ldexp(1.0, common);
    for (int32_t j = 0; j < P; j++) {
        int16_t* tj = taps + size_t(j) * T;
        int32_t sum = 0;
        for (int32_t i = 0; i < T; i++) {
            const double v = double(w[size_t(j) * T + i]) * scale;
            tj[i] = int16_t(std::trunc(v + (v < 0 ? -0.5 : v > 0 ? 0.5 : 0.0)));
            sum += tj[i];
        }
        pxm_fix_coef_sum(tj, sum, 1 << common, T, j);
    }
}

int32_t pxm_scale_h_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d) {
    if (d.src_size <= 0 || d.dst_size <= 0) return PXM_ERR_UNSUPPORTED;
    int32_t r = pxm_stage_init(st, allocate, context, pxm_run_arrays, pxm_advance_out_one, pxm_advance_in_one, 1, 1, 1,
                               1, 1, 1, 1);
    if (r != PXM_OK) return r;
    const int32_t g = pxm_gcd(d.src_size, d.dst_size);
    const int32_t P = d.dst_size / g, Q = d.src_size / g, T = 8;
    const int32_t B = d.depth <= 8 ? 8 : 16;
    const uint32_t sample = d.depth <= 8 ? 1 : 2;
    // One block: the record, the taps, the window starts and a weight work area.
    const uint64_t size = sizeof(pxm_hscale_params_t) + uint64_t(P) * (16 + 4 + 32);
    if (size > UINT32_MAX / 2) return PXM_ERR_ALLOC;
    auto* base = alloc_zeroed<uint8_t>(allocate, context, uint32_t(size));
    if (!base) return PXM_ERR_ALLOC;
    st->record = st->block = base;
    auto* rec = reinterpret_cast<pxm_hscale_params_t*>(base);
    auto* taps = reinterpret_cast<int16_t*>(base + sizeof(pxm_hscale_params_t));
    auto* first = reinterpret_cast<int32_t*>(taps + size_t(P) * T);
    auto* weights = reinterpret_cast<float*>(first + P);
    int32_t shift = 0;
    pxm_scale_coefs(P, Q, T, first, &shift, taps, weights, B);
    rec->coefficients = taps;
    rec->window_offsets = first;
    rec->shift = uint32_t(shift);
    rec->rounding = shift > 0 ? 1u << (shift - 1) : 0;
    rec->num = Q;
    rec->den = P;
    rec->taps = T;
    rec->clamp_lo = int32_t(d.clip_black);
    rec->clamp_hi = int32_t(d.clip_white);
    (void)sample;
    return PXM_OK;
}

int32_t pxm_scale_v_stage(pxm_stage_t* st, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d) {
    if (d.src_size <= 0 || d.dst_size <= 0) return PXM_ERR_UNSUPPORTED;
    // Fields scaled apart are not built: such sources are refused rather than mixed.
    if (d.field) return PXM_ERR_UNSUPPORTED;
    const int32_t g = pxm_gcd(d.src_size, d.dst_size);
    const int32_t P = d.dst_size / g, Q = d.src_size / g, T = 8;
    const int32_t B = d.depth <= 8 ? 8 : 16;
    if (uint64_t(P) * (sizeof(pxm_vscale_phase_t) + 52) > UINT32_MAX / 2) return PXM_ERR_ALLOC;
    int32_t r = pxm_stage_init(st, allocate, context, scale_v_run, pxm_advance_out_one, pxm_advance_in_window, 1,
                               uint32_t(T), 1, 1, uint32_t(P), 0, 1);
    if (r != PXM_OK) return r;
    auto* work = alloc_zeroed<uint8_t>(allocate, context, uint32_t(P) * (16 + 4 + 32));
    auto* rec = alloc_zeroed<pxm_vscale_phase_t>(allocate, context, uint32_t(P * sizeof(pxm_vscale_phase_t)));
    st->record = st->block = rec;
    st->extra = work;
    if (!work || !rec) return PXM_ERR_ALLOC;
    auto* taps = reinterpret_cast<int16_t*>(work);
    auto* first = reinterpret_cast<int32_t*>(taps + size_t(P) * T);
    auto* weights = reinterpret_cast<float*>(first + P);
    int32_t shift = 0;
    pxm_scale_coefs(P, Q, T, first, &shift, taps, weights, B);
    // Windows below the current row are not built (reductions beyond about 6:1 in one step).
    if (first[0] > 0) return PXM_ERR_UNSUPPORTED;
    for (int32_t j = 0; j < P; j++) {
        std::memcpy(rec[j].coefficients, taps + size_t(j) * T, sizeof(rec[j].coefficients));
        rec[j].rounding = shift > 0 ? 1u << (shift - 1) : 0;
        rec[j].shift = uint32_t(shift);
        rec[j].taps = T;
        rec[j].clamp_lo = int32_t(d.clip_black);
        rec[j].clamp_hi = int32_t(d.clip_white);
    }
    for (int32_t i = 0; i < T; i++) st->window_offset[i] = first[0] + i;
    st->edge_rows = 1;
    // Each phase consumes the rows up to the next phase's first row; a full cycle consumes Q rows.
    for (int32_t j = 0; j < P; j++) {
        const int32_t consumed = j + 1 < P ? first[j + 1] - first[j] : Q - (first[P - 1] - first[0]);
        st->pattern[j] = {consumed, j + 1 < P ? j + 1 : 0};
    }
    return PXM_OK;
}
