// AVX2 classification and statistics for 8- and 16-bit samples (8-bit rows are widened on load). Both produce the
// plain forms' results exactly: gradients fit 16 bits, block decisions run in 32-bit lanes, and the statistics'
// block sums stay exact in 32 bits for samples of up to 10 bits before they reach the same float additions in the
// same order.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "filters/alf_kernels_plain.h"

namespace lib_enc_vvc_common {
namespace {

constexpr int max_cols = 176;  // band width (<= 128) + 10 context columns, rounded up to whole vectors

inline __m256i load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Gradient sums of up to eight blocks decided at once.
void decide8(const uint32_t* sv, const uint32_t* sh, const uint32_t* sd0, const uint32_t* sd1, int32_t ac,
             int32_t bit_depth, alf_class_entry_t* out, int count) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sv));
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sh));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sd0));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sd1));
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2), three = _mm256_set1_epi32(3);
    const __m256i hv1 = _mm256_max_epu32(v, h), hv0 = _mm256_min_epu32(v, h);
    const __m256i d1 = _mm256_max_epu32(a, b), d0 = _mm256_min_epu32(a, b);
    const __m256i dir_hv = _mm256_blendv_epi8(three, one, _mm256_cmpgt_epi32(v, h));
    const __m256i dir_d = _mm256_blendv_epi8(two, _mm256_setzero_si256(), _mm256_cmpgt_epi32(a, b));
    const __m256i bias = _mm256_set1_epi32(int32_t(0x80000000u));
    const __m256i diag = _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_mullo_epi32(d1, hv0), bias),
                                            _mm256_xor_si256(_mm256_mullo_epi32(hv1, d0), bias));
    const __m256i mx = _mm256_blendv_epi8(hv1, d1, diag), mn = _mm256_blendv_epi8(hv0, d0, diag);
    const __m256i dir1 = _mm256_blendv_epi8(dir_hv, dir_d, diag), dir2 = _mm256_blendv_epi8(dir_d, dir_hv, diag);
    const __m256i strong = _mm256_cmpgt_epi32(_mm256_add_epi32(mx, mx), _mm256_mullo_epi32(mn, _mm256_set1_epi32(9)));
    const __m256i weak = _mm256_cmpgt_epi32(mx, _mm256_add_epi32(mn, mn));
    const __m256i dir_s = _mm256_blendv_epi8(_mm256_and_si256(weak, one), two, strong);
    __m256i var = _mm256_srl_epi32(_mm256_mullo_epi32(_mm256_add_epi32(v, h), _mm256_set1_epi32(ac)),
                                   _mm_cvtsi32_si128(bit_depth + 4));
    var = _mm256_min_epu32(var, _mm256_set1_epi32(15));
    __m256i act = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_cmpgt_epi32(var, _mm256_setzero_si256()));
    act = _mm256_sub_epi32(act, _mm256_cmpgt_epi32(var, one));
    act = _mm256_sub_epi32(act, _mm256_cmpgt_epi32(var, _mm256_set1_epi32(6)));
    act = _mm256_sub_epi32(act, _mm256_cmpgt_epi32(var, _mm256_set1_epi32(14)));
    const __m256i dirx = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(dir1, one), _mm256_and_si256(dir1, one)),
                                          dir_s);
    const __m256i dir_add = _mm256_and_si256(_mm256_mullo_epi32(dirx, _mm256_set1_epi32(5)),
                                             _mm256_cmpgt_epi32(dir_s, _mm256_setzero_si256()));
    const __m256i cls = _mm256_add_epi32(act, dir_add);
    const __m256i tsel = _mm256_add_epi32(_mm256_add_epi32(dir1, dir1), _mm256_srli_epi32(dir2, 1));
    const __m256i ttab = _mm256_setr_epi32(alf_transpose_from_dirs[0], alf_transpose_from_dirs[1],
                                           alf_transpose_from_dirs[2], alf_transpose_from_dirs[3],
                                           alf_transpose_from_dirs[4], alf_transpose_from_dirs[5],
                                           alf_transpose_from_dirs[6], alf_transpose_from_dirs[7]);
    const __m256i tr = _mm256_permutevar8x32_epi32(ttab, tsel);
    alignas(32) int32_t c[8], t[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), cls);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), tr);
    for (int i = 0; i < count; ++i) out[i] = alf_class_entry_t{uint8_t(c[i]), uint8_t(t[i])};
}

// Copies the samples of x = -3 .. width + 2 of a row into a zero-tailed buffer (index = x + 3). The last block's
// window ends at x = width + 1, so nothing further is used; reading further would reach into the margin of the
// next tile column (or row), which another row task may be padding.
inline void copy_row(uint16_t* dst, const uint16_t* row, int32_t width) {
    std::memcpy(dst, row - 3, sizeof(uint16_t) * (width + 6));
    std::memset(dst + width + 6, 0, sizeof(uint16_t) * (max_cols + 16 - (width + 6)));
}

inline void copy_row(uint16_t* dst, const uint8_t* row, int32_t width) {
    const uint8_t* s = row - 3;
    const int32_t n = width + 6;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
    for (; i < n; ++i) dst[i] = s[i];
    std::memset(dst + n, 0, sizeof(uint16_t) * (max_cols + 16 - n));
}

// Four samples as the low four 16-bit lanes.
inline __m128i load4(const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(v));
}

}  // namespace

template <typename T>
void alf_classify_avx2(alf_class_entry_t* map, const void* in_v, int32_t in_stride, int32_t width, int32_t rows,
                       int32_t ctb_size, int32_t bit_depth, int32_t map_stride, int32_t pic_row) {
    const T* in = static_cast<const T*>(in_v);
    const int32_t n = width + 8;  // gradient columns x = -2 .. width + 5, index k = x + 2
    const int32_t nv = (n + 15) / 16;
    alignas(32) uint16_t up[max_cols + 16], cur[max_cols + 16], dn[max_cols + 16];
    alignas(32) uint16_t col[4][max_cols];
    // Lanes whose column index k has even parity (x = k - 2 has the same parity).
    const __m256i even = _mm256_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
    const __m256i odd = _mm256_xor_si256(even, _mm256_set1_epi16(-1));
    for (int32_t by = 0; by < rows / 4; ++by) {
        const int32_t r0 = by * 4;
        const alf_plain::alf_block_row_window_t w = alf_plain::alf_window_for((pic_row + r0) & (ctb_size - 1),
                                                                              ctb_size);
        std::memset(col, 0, sizeof(col));
        for (int32_t j = w.min_y; j <= w.max_y; ++j) {
            const T* row = in + ptrdiff_t(r0 + j) * in_stride;
            copy_row(cur, row, width);
            copy_row(up, j == w.clamp_up_at ? row : row - in_stride, width);
            copy_row(dn, j == w.clamp_down_at ? row : row + in_stride, width);
            const __m256i mask = (j & 1) ? odd : even;  // (x + j) even
            for (int32_t v = 0; v < nv; ++v) {
                const int32_t k = v * 16;
                const __m256i c = load16(cur + k + 1);
                const __m256i c2 = _mm256_add_epi16(c, c);
                const __m256i gv = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_sub_epi16(c2, load16(up + k + 1)),
                                                                     load16(dn + k + 1)));
                const __m256i gh = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_sub_epi16(c2, load16(cur + k)),
                                                                     load16(cur + k + 2)));
                const __m256i g0 = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_sub_epi16(c2, load16(up + k)),
                                                                     load16(dn + k + 2)));
                const __m256i g1 = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_sub_epi16(c2, load16(up + k + 2)),
                                                                     load16(dn + k)));
                const __m256i* g[4] = {&gv, &gh, &g0, &g1};
                for (int d = 0; d < 4; ++d) {
                    __m256i* p = reinterpret_cast<__m256i*>(col[d] + k);
                    _mm256_store_si256(p, _mm256_add_epi16(_mm256_load_si256(p), _mm256_and_si256(*g[d], mask)));
                }
            }
        }
        const int32_t blocks = width / 4;
        for (int32_t b0 = 0; b0 < blocks; b0 += 8) {
            alignas(32) uint32_t s[4][8] = {};
            const int cnt = std::min<int32_t>(8, blocks - b0);
            for (int i = 0; i < cnt; ++i) {
                const int32_t k0 = (b0 + i) * 4;
                for (int d = 0; d < 4; ++d) {
                    uint32_t acc = 0;
                    for (int q = 0; q < 8; ++q) acc += col[d][k0 + q];
                    s[d][i] = acc;
                }
            }
            decide8(s[0], s[1], s[2], s[3], w.ac, bit_depth, map + ptrdiff_t(by) * map_stride + b0, cnt);
        }
    }
}

template <typename T>
void alf_accumulate_stats_avx2(int32_t width, int32_t rows, alf_class_stats_t* stats, const alf_class_entry_t* map,
                               int32_t map_stride, const void* src_v, int32_t src_stride, const void* in_v,
                               int32_t in_stride, int32_t ctb_size, int32_t pic_row) {
    const T* src = static_cast<const T*>(src_v);
    const T* in = static_cast<const T*>(in_v);
    for (int32_t by = 0; by < rows / 4; ++by) {
        int32_t reach[4];
        for (int r = 0; r < 4; ++r) reach[r] = alf_plain::alf_luma_reach((pic_row + by * 4 + r) & (ctb_size - 1),
                                                                         ctb_size);
        for (int32_t bx = 0; bx < width / 4; ++bx) {
            const alf_class_entry_t ce = map[ptrdiff_t(by) * map_stride + bx];
            const T* p0 = in + ptrdiff_t(by * 4) * in_stride + bx * 4;
            const T* s0 = src + ptrdiff_t(by * 4) * src_stride + bx * 4;
            // e[k] for the 16 samples, rows of 4 lanes.
            __m256i e[13];
            __m128i lo, hi;
            auto rows4 = [&](auto&& get) {
                lo = _mm_unpacklo_epi64(get(0), get(1));
                hi = _mm_unpacklo_epi64(get(2), get(3));
                return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
            };
            const __m256i cur = rows4([&](int r) { return load4(p0 + ptrdiff_t(r) * in_stride); });
            const __m256i cur2 = _mm256_add_epi16(cur, cur);
            for (int k = 0; k < alf_luma_taps; ++k) {
                const int m = alf_transpose_perm[ce.transpose][k];
                const int32_t dx = alf_luma_tap_offsets[m][0], dy0 = alf_luma_tap_offsets[m][1];
                const __m256i pair = rows4([&](int r) {
                    const int32_t dy = std::min(dy0, reach[r]);
                    const T* p = p0 + ptrdiff_t(r) * in_stride;
                    return _mm_add_epi16(load4(p + ptrdiff_t(dy) * in_stride + dx),
                                         load4(p - ptrdiff_t(dy) * in_stride - dx));
                });
                e[k] = _mm256_sub_epi16(pair, cur2);
            }
            e[12] = cur;
            const __m256i srcv = rows4([&](int r) { return load4(s0 + ptrdiff_t(r) * src_stride); });
            const __m256i d = _mm256_sub_epi16(srcv, cur);
            auto hsum = [](__m256i x) {
                __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
                s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
                s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
                return int64_t(_mm_cvtsi128_si32(s));
            };
            int64_t se[13][13], sy[13];
            for (int i = 0; i < 13; ++i) {
                for (int j = i; j < 13; ++j) se[i][j] = hsum(_mm256_madd_epi16(e[i], e[j]));
                sy[i] = hsum(_mm256_madd_epi16(e[i], d));
            }
            const int64_t sd = hsum(_mm256_madd_epi16(d, d));
            alf_plain::alf_stats_add_block(stats[ce.cls], se, sy, sd);
        }
    }
}

template void alf_classify_avx2<uint8_t>(alf_class_entry_t*, const void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t);
template void alf_classify_avx2<uint16_t>(alf_class_entry_t*, const void*, int32_t, int32_t, int32_t, int32_t,
                                         int32_t, int32_t, int32_t);
template void alf_accumulate_stats_avx2<uint8_t>(int32_t, int32_t, alf_class_stats_t*, const alf_class_entry_t*,
                                                int32_t, const void*, int32_t, const void*, int32_t, int32_t,
                                                int32_t);
template void alf_accumulate_stats_avx2<uint16_t>(int32_t, int32_t, alf_class_stats_t*, const alf_class_entry_t*,
                                                 int32_t, const void*, int32_t, const void*, int32_t, int32_t,
                                                 int32_t);

}  // namespace lib_enc_vvc_common
