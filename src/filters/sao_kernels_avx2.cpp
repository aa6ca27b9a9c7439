#include <immintrin.h>

#include "filters/sao_kernels.h"

namespace lib_enc_vvc_common {

namespace {
inline int sign_of(int v) { return (v > 0) - (v < 0); }
}  // namespace

// Samples of up to 10 bits (8-bit rows widened on load): signed 16-bit compares are exact.
inline __m256i load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <typename T>
void sao_edge_class_avx2(int8_t* map, const void* p_v, intptr_t off_a, intptr_t off_b, int32_t stride, int32_t width,
                         int32_t height) {
    const T* p = static_cast<const T*>(p_v);
    for (int y = 0; y < height; ++y) {
        const T* row = p + intptr_t(y) * stride;
        int8_t* out = map + y * sao_block_pitch;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m256i c = load16(row + x);
            const __m256i a = load16(row + x + off_a);
            const __m256i b = load16(row + x + off_b);
            const __m256i sa = _mm256_sub_epi16(_mm256_cmpgt_epi16(a, c), _mm256_cmpgt_epi16(c, a));
            const __m256i sb = _mm256_sub_epi16(_mm256_cmpgt_epi16(b, c), _mm256_cmpgt_epi16(c, b));
            const __m256i sum = _mm256_add_epi16(sa, sb);
            const __m128i packed = _mm_packs_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
        }
        for (; x < width; ++x) {
            const int c = row[x];
            out[x] = int8_t(sign_of(c - row[x + off_a]) + sign_of(c - row[x + off_b]));
        }
    }
}

template void sao_edge_class_avx2<uint8_t>(int8_t*, const void*, intptr_t, intptr_t, int32_t, int32_t, int32_t);
template void sao_edge_class_avx2<uint16_t>(int8_t*, const void*, intptr_t, intptr_t, int32_t, int32_t, int32_t);

void sao_class_stats_avx2(const int8_t* map, const int16_t* diff, int32_t width, int32_t height, uint16_t counts[4],
                          int32_t sums[4]) {
    static const int8_t classes[4] = {-2, -1, 1, 2};
    __m256i acc[4];
    uint32_t n[4] = {};
    for (auto& v : acc) v = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    int32_t tail_sum[4] = {};
    for (int y = 0; y < height; ++y) {
        const int8_t* m = map + y * sao_block_pitch;
        const int16_t* d = diff + y * sao_block_pitch;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m256i k = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)));
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + x));
            for (int c = 0; c < 4; ++c) {
                const __m256i hit = _mm256_cmpeq_epi16(k, _mm256_set1_epi16(classes[c]));
                n[c] += uint32_t(__builtin_popcount(uint32_t(_mm256_movemask_epi8(hit)))) >> 1;
                acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(_mm256_and_si256(hit, dv), ones));
            }
        }
        for (; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                if (m[x] == classes[c]) {
                    ++n[c];
                    tail_sum[c] += d[x];
                }
    }
    for (int c = 0; c < 4; ++c) {
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[c]);
        int32_t s = tail_sum[c];
        for (int i = 0; i < 8; ++i) s += lanes[i];
        counts[c] = uint16_t(n[c]);
        sums[c] = s;
    }
}

}  // namespace lib_enc_vvc_common
