// AVX2 luma and chroma ALF filtering for 8- and 16-bit samples: eight samples a step in 32-bit lanes (two 4x4
// blocks, each with its own class and transpose), the same clipped differences, products and rounding as the plain
// form, so every result equals it. Columns past the last whole step take the plain per-sample arithmetic.
#include <immintrin.h>

#include <cstring>

#include "filters/alf_kernels_plain.h"

namespace lib_enc_vvc_common {
namespace {

// Reads exactly 8 bytes, so a load never goes past the eight samples it returns.
inline __m256i load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m256i load8(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight results, already within 0 .. max, stored as samples.
inline void store8(uint8_t* p, __m256i v) {
    // Packing the two 128-bit halves explicitly keeps the samples in order; a 256-bit pack would
    // interleave the lanes. Only the low 8 bytes are stored, so samples after the step are
    // untouched.
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
}
inline void store8(uint16_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The first argument fills the lowest lanes, so lo applies to samples x to x + 3 and hi to x + 4
// to x + 7.
inline __m256i halves(int32_t lo, int32_t hi) { return _mm256_setr_epi32(lo, lo, lo, lo, hi, hi, hi, hi); }

}  // namespace

// The input and output must not overlap, because later rows still read neighbours of rows already
// written. The input needs valid samples around the block as far as the taps reach. The 13th luma
// coefficient is not read, since the centre sample enters through cur.
template <typename T, bool Luma>
void alf_filter_block_avx2(const alf_class_entry_t* map, const void* in_v, void* out_v, int32_t out_stride,
                           int32_t in_stride, const int16_t* coeffs, const uint16_t* clips, int32_t width,
                           int32_t rows, int32_t ctb_height, int32_t bit_depth, int32_t map_stride, int32_t pic_row) {
    using alf_plain::clip3;
    constexpr int taps = Luma ? alf_luma_taps : alf_chroma_taps;
    const T* in = static_cast<const T*>(in_v);
    T* out = static_cast<T*>(out_v);
    const int32_t max_val = (1 << bit_depth) - 1;
    const int32_t vb = ctb_height - (Luma ? 4 : 2);
    const int32_t whole = width & ~7;
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(max_val);
    for (int32_t y = 0; y < rows; ++y) {
        // The mask gives the row inside its CTB and needs ctb_height to be a power of two.
        const int32_t pos = (pic_row + y) & (ctb_height - 1);
        const int32_t reach = Luma ? alf_plain::alf_luma_reach(pos, ctb_height)
                                   : alf_plain::alf_chroma_reach(pos, ctb_height);
        // The rows on either side of the virtual boundary use a larger shift, which weakens the
        // filter by a factor of 8. For luma with a CTB height of 128, vb is 124 and rows 123 and
        // 124 are the ones affected.
        const int32_t shift = (pos == vb - 1 || pos == vb) ? 10 : 7;
        const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
        const __m128i count = _mm_cvtsi32_si128(shift);
        const T* row = in + ptrdiff_t(y) * in_stride;
        T* orow = out + ptrdiff_t(y) * out_stride;
        ptrdiff_t tap_at[taps];  // offset of each tap's first sample; the second mirrors it
        for (int m = 0; m < taps; ++m) {
            const int8_t* o = Luma ? alf_luma_tap_offsets[m] : alf_chroma_tap_offsets[m];
            // Limiting the row offset also limits the mirrored tap, so both stay symmetric: with a
            // reach of 1, a tap two rows down reads one row down and its mirror one row up, each
            // keeping its column offset.
            tap_at[m] = ptrdiff_t(std::min<int32_t>(o[1], reach)) * in_stride + o[0];
        }
        // The map row follows from the band's own row, so a luma band has to start on a 4-row
        // block boundary. Chroma callers may pass a null map, which is not dereferenced.
        const alf_class_entry_t* mrow = Luma ? map + ptrdiff_t(y >> 2) * map_stride : nullptr;
        for (int32_t x = 0; x < whole; x += 8) {
            const __m256i cur = load8(row + x);
            __m256i sum = zero;
            const alf_class_entry_t e0 = Luma ? mrow[x >> 2] : alf_class_entry_t{};
            const alf_class_entry_t e1 = Luma ? mrow[(x >> 2) + 1] : alf_class_entry_t{};
            for (int m = 0; m < taps; ++m) {
                __m256i f, c;
                if constexpr (Luma) {
                    // The transpose permutes which coefficient each tap uses and leaves the sample
                    // positions alone, so both blocks can share the same loads. The clip value
                    // must follow the same permutation as its coefficient.
                    const int k0 = alf_transpose_perm[e0.transpose][m], k1 = alf_transpose_perm[e1.transpose][m];
                    f = halves(coeffs[e0.cls * alf_luma_coeffs + k0], coeffs[e1.cls * alf_luma_coeffs + k1]);
                    c = halves(clips[e0.cls * alf_luma_coeffs + k0], clips[e1.cls * alf_luma_coeffs + k1]);
                } else {
                    f = _mm256_set1_epi32(coeffs[m]);
                    c = _mm256_set1_epi32(clips[m]);
                }
                const __m256i nc = _mm256_sub_epi32(zero, c);
                const __m256i a = _mm256_sub_epi32(load8(row + x + tap_at[m]), cur);
                const __m256i b = _mm256_sub_epi32(load8(row + x - tap_at[m]), cur);
                // Each difference is clipped before the pair is added; clipping the sum instead
                // would give another result.
                const __m256i ca = _mm256_min_epi32(_mm256_max_epi32(a, nc), c);
                const __m256i cb = _mm256_min_epi32(_mm256_max_epi32(b, nc), c);
                sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(f, _mm256_add_epi32(ca, cb)));
            }
            // The arithmetic shift rounds negative sums as the scalar >> does: with shift 7, a sum
            // of -100 gives (-100 + 64) >> 7 = -1.
            const __m256i v = _mm256_add_epi32(cur, _mm256_sra_epi32(_mm256_add_epi32(sum, round), count));
            store8(orow + x, _mm256_min_epi32(_mm256_max_epi32(v, zero), top));
        }
        // For a width of 20 this handles columns 16 to 19, where a full step would store past the
        // block.
        for (int32_t x = whole; x < width; ++x) {
            const alf_class_entry_t e = Luma ? mrow[x >> 2] : alf_class_entry_t{};
            const int32_t cur = row[x];
            int32_t sum = 0;
            for (int m = 0; m < taps; ++m) {
                const int k = Luma ? alf_transpose_perm[e.transpose][m] : m;
                const int32_t f = Luma ? coeffs[e.cls * alf_luma_coeffs + k] : coeffs[m];
                const int32_t c = Luma ? clips[e.cls * alf_luma_coeffs + k] : clips[m];
                sum += f * (clip3(-c, c, row[x + tap_at[m]] - cur) + clip3(-c, c, row[x - tap_at[m]] - cur));
            }
            orow[x] = T(clip3(0, max_val, cur + ((sum + (1 << (shift - 1))) >> shift)));
        }
    }
}

// The header only declares the template, so the instantiations other source files link against
// must be produced here, one for each sample type and plane kind.
#define KR_ALF_FILTER_AVX2(T, L)                                                                              \
    template void alf_filter_block_avx2<T, L>(const alf_class_entry_t*, const void*, void*, int32_t, int32_t, \
                                              const int16_t*, const uint16_t*, int32_t, int32_t, int32_t,     \
                                              int32_t, int32_t, int32_t);
KR_ALF_FILTER_AVX2(uint8_t, true)
KR_ALF_FILTER_AVX2(uint8_t, false)
KR_ALF_FILTER_AVX2(uint16_t, true)
KR_ALF_FILTER_AVX2(uint16_t, false)
#undef KR_ALF_FILTER_AVX2

}  // namespace lib_enc_vvc_common
