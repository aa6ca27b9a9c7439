// Pieces of the 128-bit linear-light kernels: the lane-by-lane table lookups (SSE4.1 has no gather). The stores
// and the 4-byte load are the colour-matrix kernels'.
#pragma once

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "pxm/kernels/matrix/matrix_simd128.h"

namespace {

// Four float entries at the four 32-bit indices of i.
inline __m128 lookup4(const float* t, __m128i i) {
    return _mm_setr_ps(t[uint32_t(_mm_extract_epi32(i, 0))], t[uint32_t(_mm_extract_epi32(i, 1))],
                       t[uint32_t(_mm_extract_epi32(i, 2))], t[uint32_t(_mm_extract_epi32(i, 3))]);
}
// Four float entries at the first four 16-bit indices of i.
inline __m128 lookup4_u16(const float* t, __m128i i) {
    return _mm_setr_ps(t[_mm_extract_epi16(i, 0)], t[_mm_extract_epi16(i, 1)], t[_mm_extract_epi16(i, 2)],
                       t[_mm_extract_epi16(i, 3)]);
}
// Eight 16-bit entries at the eight 16-bit indices of i.
inline __m128i lookup8_u16(const uint16_t* t, __m128i i) {
    return _mm_setr_epi16(int16_t(t[_mm_extract_epi16(i, 0)]), int16_t(t[_mm_extract_epi16(i, 1)]),
                          int16_t(t[_mm_extract_epi16(i, 2)]), int16_t(t[_mm_extract_epi16(i, 3)]),
                          int16_t(t[_mm_extract_epi16(i, 4)]), int16_t(t[_mm_extract_epi16(i, 5)]),
                          int16_t(t[_mm_extract_epi16(i, 6)]), int16_t(t[_mm_extract_epi16(i, 7)]));
}

}  // namespace

// A kernel and its non-temporal twin from one row body: the including file defines PXM_SIMD_BODY(ROW, NT).
#define PXM_XYZ_TWIN_CALL(d, s, w, k) body(d, s, w, k)
#define PXM_XYZ_TWINS(ROW, SHAPE, NAME)                         \
    namespace NAME##_ns {                                       \
    namespace plain {                                           \
    constexpr auto body = PXM_SIMD_BODY(ROW, false);            \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, PXM_XYZ_TWIN_CALL)         \
    }                                                           \
    namespace nt {                                              \
    constexpr auto body = PXM_SIMD_BODY(ROW, true);             \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, PXM_XYZ_TWIN_CALL)         \
    }                                                           \
    }
