#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/kernels/fixed_shift.h"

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

// The maximum wins over the minimum, as in the vector forms' max-then-min.
template <class T>
void store(uint8_t* row, int32_t x, int32_t v, int32_t k, const pxm_mat3x3_params_t& p) {
    const T out = T(std::min(std::max(v, p.min[k]), p.max[k]));
    std::memcpy(row + size_t(x) * sizeof(T), &out, sizeof(T));
}

// Both forms read a pixel's three samples before writing any output, so a row converted in place stays sound.
template <class T>
void run_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t w, const void* params) {
    const auto& p = *static_cast<const pxm_mat3x3_params_t*>(params);
    for (int32_t x = 0; x < w; x++) {
        int32_t d[3], out[3];
        for (int j = 0; j < 3; j++) d[j] = int32_t(load<T>(src[j], x)) - p.offset[j];
        for (int k = 0; k < 3; k++) {
            int32_t t[3];
            for (int j = 0; j < 3; j++) t[j] = term<T>(d[j], p, 3 * k + j);
            out[k] = int32_t(uint32_t(t[0]) + uint32_t(t[2]) + uint32_t(t[1]) + uint32_t(p.offset[k]));
        }
        for (int k = 0; k < 3; k++) store<T>(dst[k], x, out[k], k, p);
    }
}

template <class T>
void run_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t w, const void* params) {
    const auto& p = *static_cast<const pxm_mat3x3_params_t*>(params);
    for (int32_t x = 0; x < w; x++) {
        float d[3];
        int32_t out[3];
        for (int j = 0; j < 3; j++) d[j] = float(int32_t(load<T>(src[j], x)) - p.offset[j]);
        for (int k = 0; k < 3; k++) {
            const float v = ((d[0] * p.coef[3 * k] + d[1] * p.coef[3 * k + 1]) + d[2] * p.coef[3 * k + 2]) +
                            float(p.offset[k]);
            // As a vector conversion does: ties to even, and anything out of range the integer indefinite value.
            const float r = std::nearbyint(v);
            out[k] = r >= -2147483648.0f && r < 2147483648.0f ? int32_t(r) : INT32_MIN;
        }
        for (int k = 0; k < 3; k++) store<T>(dst[k], x, out[k], k, p);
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

bool pxm_mat3x3_symmetric(const pxm_mat3x3_params_t& p) {
    if (p.depth < 8 || p.depth > 16) return false;
    const int32_t top = p.depth <= 8 ? 255 : 65535;
    if (p.offset[0] != 0 || p.offset[1] != p.offset[2] || p.max[1] != p.max[2]) return false;
    for (int k = 0; k < 3; k++)
        if (p.min[k] != p.min[0] || p.min[k] < 0 || p.min[k] > p.max[k] || p.max[k] > top) return false;
    const int32_t pre_top = p.depth <= 8 ? 7 : 15;
    for (int i = 0; i < 9; i++)
        if (p.post_shift[i] < 1 || p.pre_shift[i] < 0 || p.pre_shift[i] > pre_top) return false;
    return true;
}

namespace {

template <class T>
void fill_lanes(uint8_t* lane, T v) {
    for (size_t i = 0; i < 32 / sizeof(T); i++) std::memcpy(lane + i * sizeof(T), &v, sizeof(T));
}

// Sample-sized lanes of a bound: bytes for 8-bit samples, words above.
void fill_bound(uint8_t* lane, int32_t v, bool narrow) {
    if (narrow)
        fill_lanes(lane, uint8_t(v));
    else
        fill_lanes(lane, uint16_t(v));
}

}  // namespace

void pxm_mat3x3_float_block_fill(pxm_mat3x3_float_block_t* b, const pxm_mat3x3_params_t& p) {
    std::memset(b, 0, sizeof(*b));
    const bool narrow = p.depth <= 8;
    for (int i = 0; i < 9; i++)
        for (float& v : b->coef_vec[i]) v = p.coef[i];
    for (int k = 0; k < 3; k++) {
        for (float& v : b->offset_vec[k]) v = float(p.offset[k]);
        fill_bound(b->max_vec[k], p.max[k], narrow);
    }
    fill_bound(b->min_vec, p.min[0], narrow);
}

void pxm_mat3x3_fixed_block_fill(pxm_mat3x3_fixed_block_t* b, const pxm_mat3x3_params_t& p) {
    std::memset(b, 0, sizeof(*b));
    const bool narrow = p.depth <= 8;
    const auto word = [narrow](uint8_t* lane, int32_t v) {
        if (narrow)
            fill_lanes(lane, int16_t(v));
        else
            fill_lanes(lane, v);
    };
    for (int i = 0; i < 9; i++) {
        word(b->mult_vec[i], p.mult[i]);
        word(b->rounding_vec[i], p.rounding[i]);
        b->pre_shift[i] = p.pre_shift[i];
        b->post_shift[i] = p.post_shift[i];
    }
    for (int k = 0; k < 3; k++) {
        word(b->offset_vec[k], p.offset[k]);
        fill_bound(b->max_vec[k], p.max[k], narrow);
    }
    fill_bound(b->min_vec, p.min[0], narrow);
}

void pxm_register_plane_matrix_c(pxm_kernel_table_t* table) {
    const pxm_k_bank_fn fix[2] = {pxm_k_mat3x3_u8_fix_c, pxm_k_mat3x3_u16_fix_c};
    const pxm_k_bank_fn flt[2] = {pxm_k_mat3x3_u8_flt_c, pxm_k_mat3x3_u16_flt_c};
    for (uint32_t b = 0; b < 2; b++) {
        pxm_kernel_entry_t& e = table->bank[PXM_BANK_PLANE_MATRIX + b];
        e.c_fix = {pxm_erase(fix[b]), nullptr, 1};
        e.c_flt = {pxm_erase(flt[b]), nullptr, 1};
        e.has_kernel = 1;
    }
}

// The vector kernels live in the files built for their level.
#define PXM_DECLARE_PLANE_MATRIX(LEVEL)                                                                        \
    void pxm_k_mat3x3_u8_fix_##LEVEL(uint8_t* const*, const uint8_t* const*, int32_t, const void*);           \
    void pxm_k_mat3x3_u8_fix_##LEVEL##_nt(uint8_t* const*, const uint8_t* const*, int32_t, const void*);      \
    void pxm_k_mat3x3_u8_flt_##LEVEL(uint8_t* const*, const uint8_t* const*, int32_t, const void*);           \
    void pxm_k_mat3x3_u8_flt_##LEVEL##_nt(uint8_t* const*, const uint8_t* const*, int32_t, const void*);      \
    void pxm_k_mat3x3_u16_fix_##LEVEL(uint8_t* const*, const uint8_t* const*, int32_t, const void*);          \
    void pxm_k_mat3x3_u16_fix_##LEVEL##_nt(uint8_t* const*, const uint8_t* const*, int32_t, const void*);     \
    void pxm_k_mat3x3_u16_flt_##LEVEL(uint8_t* const*, const uint8_t* const*, int32_t, const void*);          \
    void pxm_k_mat3x3_u16_flt_##LEVEL##_nt(uint8_t* const*, const uint8_t* const*, int32_t, const void*);
PXM_DECLARE_PLANE_MATRIX(sse41)
PXM_DECLARE_PLANE_MATRIX(avx2)
#undef PXM_DECLARE_PLANE_MATRIX

namespace {

pxm_kernel_slot_t simd_slot(pxm_k_bank_fn k, pxm_k_bank_fn nt, int32_t ppc) {
    return {pxm_erase(k), pxm_erase(nt), ppc};
}

}  // namespace

void pxm_register_plane_matrix_sse41(pxm_kernel_table_t* table) {
    pxm_kernel_entry_t* e = table->bank + PXM_BANK_PLANE_MATRIX;
    e[0].sse41_fix = simd_slot(pxm_k_mat3x3_u8_fix_sse41, pxm_k_mat3x3_u8_fix_sse41_nt, 16);
    e[0].sse41_flt = simd_slot(pxm_k_mat3x3_u8_flt_sse41, pxm_k_mat3x3_u8_flt_sse41_nt, 8);
    e[1].sse41_fix = simd_slot(pxm_k_mat3x3_u16_fix_sse41, pxm_k_mat3x3_u16_fix_sse41_nt, 8);
    e[1].sse41_flt = simd_slot(pxm_k_mat3x3_u16_flt_sse41, pxm_k_mat3x3_u16_flt_sse41_nt, 8);
}

void pxm_register_plane_matrix_avx2(pxm_kernel_table_t* table) {
    pxm_kernel_entry_t* e = table->bank + PXM_BANK_PLANE_MATRIX;
    e[0].avx2_fix = simd_slot(pxm_k_mat3x3_u8_fix_avx2, pxm_k_mat3x3_u8_fix_avx2_nt, 32);
    e[0].avx2_flt = simd_slot(pxm_k_mat3x3_u8_flt_avx2, pxm_k_mat3x3_u8_flt_avx2_nt, 16);
    e[1].avx2_fix = simd_slot(pxm_k_mat3x3_u16_fix_avx2, pxm_k_mat3x3_u16_fix_avx2_nt, 16);
    e[1].avx2_flt = simd_slot(pxm_k_mat3x3_u16_flt_avx2, pxm_k_mat3x3_u16_flt_avx2_nt, 16);
}
