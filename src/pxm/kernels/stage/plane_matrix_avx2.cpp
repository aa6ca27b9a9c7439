// The plane-matrix kernels on 256-bit vectors: 32 bytes or 16 words of each plane per step.
#include "pxm/kernels/stage/plane_matrix_simd.h"

namespace {

struct v256 {
    using vi = __m256i;
    using vf = __m256;
    static constexpr int32_t bytes = 32;
    static vi load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static vf loadf(const float* p) { return _mm256_loadu_ps(p); }
    static vi load_half_words(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    template <bool NT>
    static void store(uint8_t* p, vi v) {
        if constexpr (NT)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    template <bool NT>
    static void store_half(uint8_t* p, vi v) {
        if constexpr (NT)
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    }
    static vi zero() { return _mm256_setzero_si256(); }
    static vi unpacklo8(vi a, vi b) { return _mm256_unpacklo_epi8(a, b); }
    static vi unpackhi8(vi a, vi b) { return _mm256_unpackhi_epi8(a, b); }
    static vi unpacklo16(vi a, vi b) { return _mm256_unpacklo_epi16(a, b); }
    static vi unpackhi16(vi a, vi b) { return _mm256_unpackhi_epi16(a, b); }
    static vi add16(vi a, vi b) { return _mm256_add_epi16(a, b); }
    static vi sub16(vi a, vi b) { return _mm256_sub_epi16(a, b); }
    static vi add32(vi a, vi b) { return _mm256_add_epi32(a, b); }
    static vi sub32(vi a, vi b) { return _mm256_sub_epi32(a, b); }
    static vi sll16(vi a, __m128i n) { return _mm256_sll_epi16(a, n); }
    static vi sra16(vi a, __m128i n) { return _mm256_sra_epi16(a, n); }
    static vi sll32(vi a, __m128i n) { return _mm256_sll_epi32(a, n); }
    static vi sra32(vi a, __m128i n) { return _mm256_sra_epi32(a, n); }
    static vi srli64(vi a, int n) { return _mm256_srl_epi64(a, _mm_cvtsi32_si128(n)); }
    static vi mulhi16(vi a, vi b) { return _mm256_mulhi_epi16(a, b); }
    static vi mul32(vi a, vi b) { return _mm256_mul_epi32(a, b); }
    static vi blend_odd(vi even, vi odd) { return _mm256_blend_epi16(even, odd, 0xcc); }
    static vi packus16(vi a, vi b) { return _mm256_packus_epi16(a, b); }
    static vi packus32(vi a, vi b) { return _mm256_packus_epi32(a, b); }
    static vi packs32(vi a, vi b) { return _mm256_packs_epi32(a, b); }
    // Bytes of both halves into the low 16.
    static vi narrow_half_bytes(vi w) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08); }
    static vi maxu8(vi a, vi b) { return _mm256_max_epu8(a, b); }
    static vi minu8(vi a, vi b) { return _mm256_min_epu8(a, b); }
    static vi maxu16(vi a, vi b) { return _mm256_max_epu16(a, b); }
    static vi minu16(vi a, vi b) { return _mm256_min_epu16(a, b); }
    static vf cvt_ps(vi a) { return _mm256_cvtepi32_ps(a); }
    static vi cvt_epi32(vf a) { return _mm256_cvtps_epi32(a); }
    static vf mulf(vf a, vf b) { return _mm256_mul_ps(a, b); }
    static vf addf(vf a, vf b) { return _mm256_add_ps(a, b); }
};

}  // namespace

PXM_PLANE_MATRIX_KERNELS(avx2, v256)
