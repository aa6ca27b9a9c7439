#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"

void pxm_mat3x3_fixed_fields(pxm_mat3x3_params_t* p) {
    const bool narrow = p->depth <= 8;
    const double L = narrow ? 32767.0 : 2147483647.0;
    const int32_t W = narrow ? 31 : 63, H = narrow ? 8 : 16;
    for (int i = 0; i < 9; i++) {
        const float c = p->coef[i];
        // Zero reaches no shift at all: the cap keeps its pre-shift at 0 instead of far below.
        const int32_t s = std::clamp(pxm_fixed_shift(double(c), L, -L - 1), 0, W - H);
        p->mult[i] = int32_t(std::clamp(std::trunc(double(std::ldexp(1.0f, s) * c)), -L - 1, L));
        const int32_t t = W - s, e = t - H > H - 1 ? t - 2 * H + 1 : 0;
        p->pre_shift[i] = t - e - H;
        p->post_shift[i] = (W - 2 * H) - e - H;
        p->rounding[i] = p->post_shift[i] >= 1 ? int32_t(1) << (p->post_shift[i] - 1) : 0;
    }
}

namespace {

// A post-shift below 1 comes only from weights far outside any colour matrix; it scales up instead of failing.
int32_t shift_down(int32_t v, int32_t n) {
    return n >= 0 ? v >> std::min(n, 31) : int32_t(uint32_t(v) << std::min(-n, 31));
}

template <class T>
int32_t term(int32_t d, const pxm_mat3x3_params_t& p, int i) {
    int32_t product;
    if constexpr (sizeof(T) == 1) {
        const int16_t a = int16_t(uint16_t(uint32_t(d) << p.pre_shift[i]));
        product = int16_t((int32_t(a) * p.mult[i]) >> 16);
    } else {
        const int32_t a = int32_t(uint32_t(d) << p.pre_shift[i]);
        product = int32_t((int64_t(a) * int64_t(p.mult[i])) >> 32);
    }
    return shift_down(int32_t(uint32_t(product) + uint32_t(p.rounding[i])), p.post_shift[i]);
}

template <class T>
T load(const uint8_t* row, int32_t x) {
    T v;
    std::memcpy(&v, row + size_t(x) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void store(uint8_t* row, int32_t x, int32_t v, int32_t k, const pxm_mat3x3_params_t& p) {
    const T out = T(v > p.max[k] ? p.max[k] : v < p.min[k] ? p.min[k] : v);
    std::memcpy(row + size_t(x) * sizeof(T), &out, sizeof(T));
}

template <class T>
void run_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t w, const void* params) {
    const auto& p = *static_cast<const pxm_mat3x3_params_t*>(params);
    for (int k = 0; k < 3; k++)
        for (int32_t x = 0; x < w; x++) {
            int32_t t[3];
            for (int j = 0; j < 3; j++) t[j] = term<T>(int32_t(load<T>(src[j], x)) - p.offset[j], p, 3 * k + j);
            const int32_t sum = int32_t(uint32_t(t[0]) + uint32_t(t[2]) + uint32_t(t[1]) + uint32_t(p.offset[k]));
            store<T>(dst[k], x, sum, k, p);
        }
}

template <class T>
void run_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t w, const void* params) {
    const auto& p = *static_cast<const pxm_mat3x3_params_t*>(params);
    for (int k = 0; k < 3; k++)
        for (int32_t x = 0; x < w; x++) {
            float d[3];
            for (int j = 0; j < 3; j++) d[j] = float(int32_t(load<T>(src[j], x)) - p.offset[j]);
            const float v = ((d[0] * p.coef[3 * k] + d[1] * p.coef[3 * k + 1]) + d[2] * p.coef[3 * k + 2]) +
                            float(p.offset[k]);
            // As a vector conversion does: ties to even, and anything out of range the integer indefinite value.
            const float r = std::nearbyint(v);
            const int32_t i = r >= -2147483648.0f && r < 2147483648.0f ? int32_t(r) : INT32_MIN;
            store<T>(dst[k], x, i, k, p);
        }
}

}  // namespace

void pxm_k_mat3x3_u8_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    run_fix<uint8_t>(d, s, w, p);
}
void pxm_k_mat3x3_u8_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    run_flt<uint8_t>(d, s, w, p);
}
void pxm_k_mat3x3_u16_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    run_fix<uint16_t>(d, s, w, p);
}
void pxm_k_mat3x3_u16_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    run_flt<uint16_t>(d, s, w, p);
}

void pxm_register_plane_matrix_c(pxm_kernel_entry_t* table) {
    const pxm_k_bank_fn fix[2] = {pxm_k_mat3x3_u8_fix_c, pxm_k_mat3x3_u16_fix_c};
    const pxm_k_bank_fn flt[2] = {pxm_k_mat3x3_u8_flt_c, pxm_k_mat3x3_u16_flt_c};
    for (uint32_t b = 0; b < 2; b++) {
        pxm_kernel_entry_t& e = table[PXM_STAGE_BANK_START + PXM_BANK_PLANE_MATRIX + b];
        e.c_fix = {pxm_erase(fix[b]), nullptr, 1};
        e.c_flt = {pxm_erase(flt[b]), nullptr, 1};
        e.has_kernel = 1;
    }
}
