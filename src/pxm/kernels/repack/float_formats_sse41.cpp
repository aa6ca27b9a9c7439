// The 128-bit float-layout repacks: four lanes of single precision with the scalar form's operations in its
// order, 4 x 4 transposes between component vectors and float pixels. The Y32F kernels take their scale as one
// u32, the B32F kernels as four f32 in an aligned vector. Every step writes whole 16-byte blocks, so the twins'
// non-temporal stores stay aligned on a destination that starts so.
#include <immintrin.h>

#include <cstring>

#include "pxm/kernels/matrix/matrix8_layouts.h"

namespace {

template <bool NT>
inline void put(uint8_t* p, __m128i v) {
    if constexpr (NT)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
template <bool NT>
inline void put(uint8_t* p, __m128 v) {
    put<NT>(p, _mm_castps_si128(v));
}
inline __m128i get(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Samples k*4 .. k*4+3 of a loaded vector as floats.
template <class T>
inline __m128 widen(__m128i v, int k) {
    if constexpr (sizeof(T) == 1) {
        switch (k) {
            case 0: return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v));
            case 1: return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
            case 2: return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
            default: return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)));
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        return _mm_cvtepi32_ps(k == 0 ? _mm_unpacklo_epi16(v, zero) : _mm_unpackhi_epi16(v, zero));
    }
}

inline __m128 clamp_ps(__m128 v, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(v, lo), hi); }

// Pixels per pass: 16 bytes of each integer plane.
template <class T>
constexpr int32_t pass_pixels = 16 / int32_t(sizeof(T));

// Packs codes already within 0..max to the sample type: four vectors of 4 for bytes, two for words.
template <class T>
inline __m128i narrow(const __m128i* c) {
    if constexpr (sizeof(T) == 1)
        return _mm_packus_epi16(_mm_packus_epi32(c[0], c[1]), _mm_packus_epi32(c[2], c[3]));
    else
        return _mm_packus_epi32(c[0], c[1]);
}

template <class T, int P, bool NT>
void ints_to_y32f(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w < 1) return;
    uint32_t max;
    std::memcpy(&max, params, 4);
    const __m128 scale = _mm_set1_ps(float(max)), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    constexpr int32_t n = pass_pixels<T>;
    for (int32_t x = 0; x < w; x += n) {
        const size_t at = size_t(x) * sizeof(T);
        const __m128i y = get(s[0] + at), cr = get(s[1] + at), cb = get(s[2] + at);
        const __m128i a = P == 4 ? get(s[3] + at) : _mm_setzero_si128();
        // Samples are unsigned, so the quotients never fall below the lower bounds: only the upper ones clamp.
        for (int k = 0; k < n / 4; k++) {
            __m128 v = _mm_min_ps(_mm_sub_ps(_mm_div_ps(widen<T>(cr, k), scale), half), half);
            __m128 u = _mm_min_ps(_mm_sub_ps(_mm_div_ps(widen<T>(cb, k), scale), half), half);
            __m128 l = _mm_min_ps(_mm_div_ps(widen<T>(y, k), scale), one);
            __m128 al = P == 4 ? _mm_min_ps(_mm_div_ps(widen<T>(a, k), scale), one) : one;
            _MM_TRANSPOSE4_PS(v, u, l, al);
            uint8_t* o = d[0] + 16 * (size_t(x) + 4 * size_t(k));
            put<NT>(o, v), put<NT>(o + 16, u), put<NT>(o + 32, l), put<NT>(o + 48, al);
        }
    }
}

// Four float pixels at p, transposed into component vectors c0..c3 (float 0 .. float 3 of each pixel).
inline void gather_pixels(const uint8_t* p, __m128& c0, __m128& c1, __m128& c2, __m128& c3) {
    c0 = _mm_loadu_ps(reinterpret_cast<const float*>(p));
    c1 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
    c2 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 32));
    c3 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 48));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
}

inline __m128i code(__m128 v, __m128 scale) {
    return _mm_cvtps_epi32(clamp_ps(v, _mm_setzero_ps(), scale));
}

template <class T, int P, bool NT>
void y32f_to_ints(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w < 1) return;
    uint32_t max;
    std::memcpy(&max, params, 4);
    const __m128 scale = _mm_set1_ps(float(max)), half = _mm_set1_ps(0.5f);
    constexpr int32_t n = pass_pixels<T>;
    for (int32_t x = 0; x < w; x += n) {
        __m128i y[4], cr[4], cb[4], a[4];
        for (int k = 0; k < n / 4; k++) {
            __m128 v, u, l, al;
            gather_pixels(s[0] + 16 * (size_t(x) + 4 * size_t(k)), v, u, l, al);
            y[k] = code(_mm_mul_ps(l, scale), scale);
            cr[k] = code(_mm_mul_ps(_mm_add_ps(v, half), scale), scale);
            cb[k] = code(_mm_mul_ps(_mm_add_ps(u, half), scale), scale);
            a[k] = code(_mm_mul_ps(al, scale), scale);
        }
        const size_t at = size_t(x) * sizeof(T);
        put<NT>(d[0] + at, narrow<T>(y)), put<NT>(d[1] + at, narrow<T>(cr)), put<NT>(d[2] + at, narrow<T>(cb));
        if constexpr (P == 4) put<NT>(d[3] + at, narrow<T>(a));
    }
}

// Four samples of a plane as floats.
template <class T>
inline __m128 four(const uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    } else {
        return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
}

template <class T, int P, bool NT>
void ints_to_b32f(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w < 1) return;
    const __m128 scale = _mm_load_ps(static_cast<const float*>(params));
    for (int32_t x = 0; x < w; x += 4) {
        const size_t at = size_t(x) * sizeof(T);
        __m128 b = _mm_div_ps(four<T>(s[2] + at), scale), g = _mm_div_ps(four<T>(s[1] + at), scale);
        __m128 r = _mm_div_ps(four<T>(s[0] + at), scale);
        __m128 a = P == 4 ? _mm_div_ps(four<T>(s[3] + at), scale) : _mm_set1_ps(1.0f);
        _MM_TRANSPOSE4_PS(b, g, r, a);
        uint8_t* o = d[0] + 16 * size_t(x);
        put<NT>(o, b), put<NT>(o + 16, g), put<NT>(o + 32, r), put<NT>(o + 48, a);
    }
}

template <class T, int P, bool NT>
void b32f_to_ints(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* params) {
    if (w < 1) return;
    const __m128 scale = _mm_load_ps(static_cast<const float*>(params));
    constexpr int32_t n = pass_pixels<T>;
    for (int32_t x = 0; x < w; x += n) {
        __m128i r[4], g[4], b[4], a[4];
        for (int k = 0; k < n / 4; k++) {
            __m128 cb, cg, cr, ca;
            gather_pixels(s[0] + 16 * (size_t(x) + 4 * size_t(k)), cb, cg, cr, ca);
            r[k] = code(_mm_mul_ps(cr, scale), scale), g[k] = code(_mm_mul_ps(cg, scale), scale);
            b[k] = code(_mm_mul_ps(cb, scale), scale), a[k] = code(_mm_mul_ps(ca, scale), scale);
        }
        const size_t at = size_t(x) * sizeof(T);
        put<NT>(d[0] + at, narrow<T>(r)), put<NT>(d[1] + at, narrow<T>(g)), put<NT>(d[2] + at, narrow<T>(b));
        if constexpr (P == 4) put<NT>(d[3] + at, narrow<T>(a));
    }
}

}  // namespace

#define PXM_FF_SSE41(fn, T, P, shape, name)                                                 \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_rep_sse41, (fn<T, P, false>))                  \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_rep_sse41_nt, (fn<T, P, true>))
PXM_FF_SSE41(ints_to_y32f, uint8_t, 4, 1_4, plyuva8_to_y32f)
PXM_FF_SSE41(ints_to_y32f, uint8_t, 3, 1_3, yv24_to_y32f)
PXM_FF_SSE41(ints_to_y32f, uint16_t, 4, 1_4, plyuva16_to_y32f)
PXM_FF_SSE41(ints_to_y32f, uint16_t, 3, 1_3, w409_to_y32f)
PXM_FF_SSE41(y32f_to_ints, uint8_t, 4, 4_1, y32f_to_plyuva8)
PXM_FF_SSE41(y32f_to_ints, uint8_t, 3, 3_1, y32f_to_yv24)
PXM_FF_SSE41(y32f_to_ints, uint16_t, 4, 4_1, y32f_to_plyuva16)
PXM_FF_SSE41(y32f_to_ints, uint16_t, 3, 3_1, y32f_to_w409)
PXM_FF_SSE41(ints_to_b32f, uint8_t, 4, 1_4, plrgba8_to_b32f)
PXM_FF_SSE41(ints_to_b32f, uint8_t, 3, 1_3, r24p_to_b32f)
PXM_FF_SSE41(ints_to_b32f, uint16_t, 4, 1_4, plrgba16_to_b32f)
PXM_FF_SSE41(ints_to_b32f, uint16_t, 3, 1_3, r48p_to_b32f)
PXM_FF_SSE41(b32f_to_ints, uint8_t, 4, 4_1, b32f_to_plrgba8)
PXM_FF_SSE41(b32f_to_ints, uint8_t, 3, 3_1, b32f_to_r24p)
PXM_FF_SSE41(b32f_to_ints, uint16_t, 4, 4_1, b32f_to_plrgba16)
PXM_FF_SSE41(b32f_to_ints, uint16_t, 3, 3_1, b32f_to_r48p)
