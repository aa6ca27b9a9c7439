// Range and depth map of one plane row: fixed-point and float forms of the four container pairs.
#include "pxm/kernels/stage/range_map.h"

#include <cmath>
#include <cstring>

namespace {

// Maps one row of 8-bit or 16-bit samples linearly to another range, in plain C++, and enters
// these forms in the kernel table. Every kernel is a thin instance of range_fix or range_flt,
// which loads a sample, scales it in wide or float arithmetic, clamps it and stores it. Each uses
// only src[0], dst[0] and a pxm_range_params_t, and handles any width one sample at a time.
template <class T>
inline T load(const uint8_t* row, int32_t i) {
    T v;
    std::memcpy(&v, row + size_t(i) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
inline void store(uint8_t* row, int32_t i, int64_t v) {
    // The conversion simply drops high bits, so the clamp bounds must fit T.
    const T t = T(v);
    std::memcpy(row + size_t(i) * sizeof(T), &t, sizeof(T));
}

inline int64_t clamp(int64_t v, const pxm_range_params_t* p) {
    if (v > p->clamp_hi) return p->clamp_hi;
    if (v < p->clamp_lo) return p->clamp_lo;
    return v;
}

// The byte-to-byte form does not extrapolate below in_lo; the others do until the result reaches 0.
template <class S, class D>
void range_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_range_params_t*>(params);
    const uint32_t sh = p->shift & 0xff;
    for (int32_t i = 0; i < width; i++) {
        const uint32_t x = load<S>(src[0], i);
        int64_t v;
        if constexpr (sizeof(S) == 1 && sizeof(D) == 1) {
            // Testing first avoids unsigned wrap-around below in_lo. With in_lo 16, mul 19077,
            // rounding 8192, shift 14 and out_lo 0, sample 235 gives (219 * 19077 + 8192) >> 14 =
            // 255, and sample 10 gives 0.
            const uint32_t d = x < p->in_lo ? 0u : x - p->in_lo;
            v = int64_t(((d * p->mul + p->rounding) >> sh) + p->out_lo);
        } else {
            // Wide arithmetic: the 32-bit sum of the row contract, without its signed overflow.
            v = int64_t(x) * p->mul + p->add;
            // Zeroing comes before the shift, as in the vector forms, whose shift is logical and
            // would turn a negative sum into a large positive one.
            if (v < 0) v = 0;
            v >>= sh;
        }
        store<D>(dst[0], i, clamp(v, p));
    }
}

template <class S, class D>
void range_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_range_params_t*>(params);
    const float scale = p->scale;
    const float lo_scaled = float(p->in_lo) * scale;
    // Folding both range starts into one constant leaves a multiply and an add per sample: (x -
    // in_lo) * scale + out_lo equals x * scale + bias, up to float rounding.
    const float bias = float(p->out_lo) - lo_scaled;
    for (int32_t i = 0; i < width; i++) {
        const float prod = float(load<S>(src[0], i)) * scale;
        // In the test below, 2147483647.0f is really 2^31, the nearest float, so lrint gets
        // nothing larger than 2147483520. It rounds by the current mode; by default 2.5 gives 2
        // and 3.5 gives 4.
        const float y = prod + bias;
        // Out-of-range floats saturate before the clamp, as the vector forms' narrowing does.
        const int64_t v = y >= 2147483647.0f ? 2147483647 : y <= -2147483648.0f ? -2147483647 - 1 : std::lrint(y);
        store<D>(dst[0], i, clamp(v, p));
    }
}

}  // namespace

// Names give the source container first, then the destination. Only this fixed-point pair takes
// the branch that stops at in_lo.
void pxm_k_range_u8_u8_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_fix<uint8_t, uint8_t>(d, s, w, p);
}
void pxm_k_range_u8_u16_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_fix<uint8_t, uint16_t>(d, s, w, p);
}
void pxm_k_range_u16_u8_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_fix<uint16_t, uint8_t>(d, s, w, p);
}
void pxm_k_range_u16_u16_fix_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_fix<uint16_t, uint16_t>(d, s, w, p);
}
void pxm_k_range_u8_u8_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_flt<uint8_t, uint8_t>(d, s, w, p);
}
void pxm_k_range_u8_u16_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_flt<uint8_t, uint16_t>(d, s, w, p);
}
void pxm_k_range_u16_u8_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_flt<uint16_t, uint8_t>(d, s, w, p);
}
void pxm_k_range_u16_u16_flt_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    range_flt<uint16_t, uint16_t>(d, s, w, p);
}

void pxm_register_range_c(pxm_kernel_table_t* table) {
    // Index b is 2 for a 16-bit source plus 1 for a 16-bit destination. The order must match the
    // bank order used by the vector registrations, or one entry would mix kernels of different
    // containers.
    const pxm_k_bank_fn fix[4] = {pxm_k_range_u8_u8_fix_c, pxm_k_range_u8_u16_fix_c, pxm_k_range_u16_u8_fix_c,
                                  pxm_k_range_u16_u16_fix_c};
    const pxm_k_bank_fn flt[4] = {pxm_k_range_u8_u8_flt_c, pxm_k_range_u8_u16_flt_c, pxm_k_range_u16_u8_flt_c,
                                  pxm_k_range_u16_u16_flt_c};
    for (uint32_t b = 0; b < 4; b++) {
        pxm_kernel_entry_t& e = table->bank[PXM_BANK_RANGE + b];
        // There is no non-temporal twin, and one pixel per call means any width is accepted.
        e.c_fix = {pxm_erase(fix[b]), nullptr, 1};
        e.c_flt = {pxm_erase(flt[b]), nullptr, 1};
        // The vector registration in range_simd.h fills its slots without setting this flag, so an
        // entry is marked as present only here.
        e.has_kernel = 1;
    }
}
