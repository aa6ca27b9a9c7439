// The plane-matrix kernels on 128-bit vectors: 16 bytes or 8 words of each plane per step.
#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/stage/plane_matrix_simd.h"

namespace {

// Supplies the 128-bit operations that the shared kernels call through their template parameter,
// then instantiates all of those kernels with it. The wrappers hold no state; names end in the
// lane width they work on, and signedness follows the intrinsic chosen. Loads accept any
// alignment, but the non-temporal store does not. The macro at the end must follow the struct,
// since it names it as its argument.
struct v128 {
    using vi = __m128i;
    using vf = __m128;
    static constexpr int32_t bytes = 16;
    static vi load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static vf loadf(const float* p) { return _mm_loadu_ps(p); }
    static vi load_half_words(const uint8_t* p) {
        // Reads exactly 8 bytes, so a half step never touches source bytes beyond the pixels it
        // handles.
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    template <bool NT>
    static void store(uint8_t* p, vi v) {
        // The streaming store needs a 16-byte aligned address and faults otherwise, so the kernels
        // instantiated with NT require aligned destination rows.
        if constexpr (NT)
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    template <bool NT>
    static void store_half(uint8_t* p, vi v) { store8<NT>(p, v); }
    static vi zero() { return _mm_setzero_si128(); }
    static vi unpacklo8(vi a, vi b) { return _mm_unpacklo_epi8(a, b); }
    static vi unpackhi8(vi a, vi b) { return _mm_unpackhi_epi8(a, b); }
    static vi unpacklo16(vi a, vi b) { return _mm_unpacklo_epi16(a, b); }
    static vi unpackhi16(vi a, vi b) { return _mm_unpackhi_epi16(a, b); }
    static vi add16(vi a, vi b) { return _mm_add_epi16(a, b); }
    static vi sub16(vi a, vi b) { return _mm_sub_epi16(a, b); }
    static vi add32(vi a, vi b) { return _mm_add_epi32(a, b); }
    static vi sub32(vi a, vi b) { return _mm_sub_epi32(a, b); }
    static vi sll16(vi a, __m128i n) { return _mm_sll_epi16(a, n); }
    static vi sra16(vi a, __m128i n) { return _mm_sra_epi16(a, n); }
    static vi sll32(vi a, __m128i n) { return _mm_sll_epi32(a, n); }
    static vi sra32(vi a, __m128i n) { return _mm_sra_epi32(a, n); }
    static vi srli64(vi a, int n) { return _mm_srl_epi64(a, _mm_cvtsi32_si128(n)); }
    static vi mulhi16(vi a, vi b) { return _mm_mulhi_epi16(a, b); }
    // Multiplies only 32-bit lanes 0 and 2, as signed values, into two 64-bit products; lanes 1
    // and 3 are ignored.
    static vi mul32(vi a, vi b) { return _mm_mul_epi32(a, b); }
    // Mask 0xcc is 11001100 in binary: words 2, 3, 6 and 7, that is 32-bit lanes 1 and 3, come
    // from odd and the rest from even.
    static vi blend_odd(vi even, vi odd) { return _mm_blend_epi16(even, odd, 0xcc); }
    static vi packus16(vi a, vi b) { return _mm_packus_epi16(a, b); }
    static vi packus32(vi a, vi b) { return _mm_packus_epi32(a, b); }
    static vi packs32(vi a, vi b) { return _mm_packs_epi32(a, b); }
    // The same words fill both halves, so only the low 8 bytes of the result matter to a half
    // store.
    static vi narrow_half_bytes(vi w) { return _mm_packus_epi16(w, w); }
    static vi maxu8(vi a, vi b) { return _mm_max_epu8(a, b); }
    static vi minu8(vi a, vi b) { return _mm_min_epu8(a, b); }
    static vi maxu16(vi a, vi b) { return _mm_max_epu16(a, b); }
    static vi minu16(vi a, vi b) { return _mm_min_epu16(a, b); }
    static vf cvt_ps(vi a) { return _mm_cvtepi32_ps(a); }
    static vi cvt_epi32(vf a) { return _mm_cvtps_epi32(a); }
    static vf mulf(vf a, vf b) { return _mm_mul_ps(a, b); }
    static vf addf(vf a, vf b) { return _mm_add_ps(a, b); }
};

}  // namespace

PXM_PLANE_MATRIX_KERNELS(sse41, v128)
