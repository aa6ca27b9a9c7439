// AVX2 planar, DC, horizontal, vertical, diagonal-copy and [1 2 1] smoothing kernels. Each slot but the smoothing
// dispatches on the block width to a kernel whose rows have a fixed length; short rows go four (or two) per step.
#include <immintrin.h>

#include <cstdint>

#include "dsp/intra/intra_avx2_io.h"

namespace lib_enc_vvc_common {
namespace {

// One row of N copies of v.
template <int N>
inline void fill_row(uint16_t* dst, __m256i v) {
    if constexpr (N == 4) store64(dst, _mm256_castsi256_si128(v));
    else if constexpr (N == 8) store128(dst, _mm256_castsi256_si128(v));
    else
        for (int i = 0; i < N; i += 16) store(dst + i, v);
}

constexpr int log2_of(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : n == 32 ? 5 : 6; }

// ---- planar -----------------------------------------------------------------------------------------------------

// Eight (or four) columns of 32-bit lanes: the column accumulator gains BL - top[x] per row; the row term is
// (left[y] << log2 n) + (x + 1) * (TR - left[y]).
template <int N>
void planar(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_h) {
    constexpr int L = log2_of(N), G = N < 8 ? 1 : N / 8;
    const int32_t h = 1 << log2_h;
    const __m128i sh_h = _mm_cvtsi32_si128(int32_t(log2_h)), sh_n = _mm_cvtsi32_si128(L);
    const __m128i sh_out = _mm_cvtsi32_si128(L + int32_t(log2_h) + 1);
    const __m256i round = _mm256_set1_epi32(1 << (L + log2_h));
    const __m256i bl = _mm256_set1_epi32(left[h]);
    const int16_t tr = int16_t(top[N]);
    __m256i col[G], step[G];
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        const __m256i t = _mm256_cvtepu16_epi32(N < 8 ? load64(top) : load128(top + 8 * g));
        col[g] = _mm256_sll_epi32(t, sh_h);
        step[g] = _mm256_sub_epi32(bl, t);
    }
    const __m128i ramp = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    for (int32_t y = 0; y < h; ++y) {
        const int16_t d = int16_t(tr - int16_t(left[y]));
        __m256i row = _mm256_add_epi32(_mm256_set1_epi32(int32_t(left[y]) << L),
                                       _mm256_cvtepi16_epi32(_mm_mullo_epi16(_mm_set1_epi16(d), ramp)));
        const __m256i next = _mm256_set1_epi32(8 * int32_t(d));
        __m256i out[G];
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            col[g] = _mm256_add_epi32(col[g], step[g]);
            const __m256i s = _mm256_add_epi32(_mm256_sll_epi32(row, sh_h), _mm256_sll_epi32(col[g], sh_n));
            out[g] = _mm256_sra_epi32(_mm256_add_epi32(s, round), sh_out);
            row = _mm256_add_epi32(row, next);
        }
        uint16_t* o = dst + y * S;
        if constexpr (N == 4) {
            store64(o, _mm_packus_epi32(_mm256_castsi256_si128(out[0]), _mm256_castsi256_si128(out[0])));
        } else if constexpr (N == 8) {
            store128(o, _mm_packus_epi32(_mm256_castsi256_si128(out[0]), _mm256_extracti128_si256(out[0], 1)));
        } else {
            #pragma GCC unroll 16
            for (int g = 0; g < G; g += 2)
                store(o + 8 * g, _mm256_permute4x64_epi64(_mm256_packus_epi32(out[g], out[g + 1]), 0xd8));
        }
    }
}

// ---- DC ---------------------------------------------------------------------------------------------------------

// Sum of n samples: 16-bit lane sums (at most four loads a lane), then widened pairwise.
inline uint32_t side_sum(const uint16_t* p, int n) {
    __m128i acc;
    if (n == 4) {
        acc = load64(p);
    } else if (n == 8) {
        acc = load128(p);
    } else {
        __m256i a = load(p);
        for (int i = 16; i < n; i += 16) a = _mm256_add_epi16(a, load(p + i));
        acc = _mm_add_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    }
    __m128i s = _mm_madd_epi16(acc, _mm_set1_epi16(1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return uint32_t(_mm_cvtsi128_si32(s));
}

template <int N>
void dc(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t h) {
    constexpr int L = log2_of(N);
    uint32_t v;
    if (h == uint32_t(N)) {
        v = (side_sum(top, N) + side_sum(left, N) + N) >> (L + 1);
    } else if (h < uint32_t(N)) {
        v = (side_sum(top, N) + N / 2) >> L;
    } else {
        v = (side_sum(left, int(h)) + (h >> 1)) >> (31 - __builtin_clz(h));
    }
    const __m256i fill = _mm256_set1_epi16(int16_t(v));
    for (uint32_t y = 0; y < h; y += 4)
        #pragma GCC unroll 16
        for (uint32_t k = 0; k < 4; ++k) fill_row<N>(dst + (y + k) * S, fill);
}

// ---- horizontal, vertical, diagonal copies ----------------------------------------------------------------------

template <int N>
void hor(uint16_t* dst, const uint16_t* left, uint32_t h) {
    for (uint32_t y = 0; y < h; y += 4)
        #pragma GCC unroll 16
        for (uint32_t k = 0; k < 4; ++k) fill_row<N>(dst + (y + k) * S, _mm256_set1_epi16(int16_t(left[y + k])));
}

// The top row stays in registers: reloading it after each store would wait on the store's address check.
template <int N>
void ver(uint16_t* dst, const uint16_t* top, uint32_t h) {
    if constexpr (N <= 8) {
        const __m128i v = N == 4 ? load64(top) : load128(top);
        for (uint32_t y = 0; y < h; y += 4)
            #pragma GCC unroll 16
            for (uint32_t k = 0; k < 4; ++k) {
                if constexpr (N == 4) store64(dst + (y + k) * S, v);
                else store128(dst + (y + k) * S, v);
            }
    } else {
        __m256i v[N / 16];
        #pragma GCC unroll 16
        for (int i = 0; i < N / 16; ++i) v[i] = load(top + 16 * i);
        for (uint32_t y = 0; y < h; y += 4)
            #pragma GCC unroll 16
            for (uint32_t k = 0; k < 4; ++k)
                #pragma GCC unroll 16
                for (int i = 0; i < N / 16; ++i) store(dst + (y + k) * S + 16 * i, v[i]);
    }
}

// Four rows a step for widths 4 and 8, two for wider rows.
template <int N, int Dir>
void copy_diag(uint16_t* dst, const uint16_t* src, uint32_t h) {
    constexpr uint32_t step = N <= 8 ? 4 : 2;
    for (uint32_t y = 0; y < h; y += step)
        #pragma GCC unroll 16
        for (uint32_t k = 0; k < step; ++k) {
            uint16_t* d = dst + (y + k) * S;
            const uint16_t* q = src + Dir * int32_t(y + k);
            if constexpr (N == 4) store64(d, load64(q));
            else if constexpr (N == 8) store128(d, load128(q));
            else
                for (int i = 0; i < N; i += 16) store(d + i, load(q + i));
        }
}

// Elements K..K + 15 of the 32 elements a, b.
template <int K>
inline __m256i window16(__m256i a, __m256i b, __m256i a_hi_b_lo) {
    if constexpr (K == 0) return a;
    else if constexpr (K < 8) return _mm256_alignr_epi8(a_hi_b_lo, a, 2 * K);
    else if constexpr (K == 8) return a_hi_b_lo;
    else return _mm256_alignr_epi8(b, a_hi_b_lo, 2 * (K - 8));
}

// Rows whose window offset o (y forward, H - 1 - y backward) is K modulo 16.
template <int Dir, int H, int K>
inline void copy64_rows(uint16_t* dst, const __m256i* r, const __m256i* t) {
    if constexpr (K < H) {
#pragma GCC unroll 4
        for (int o = K; o < H; o += 16) {
            uint16_t* d = dst + (Dir > 0 ? o : H - 1 - o) * S;
            const int j = o >> 4;
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) store(d + 16 * i, window16<K>(r[j + i], r[j + i + 1], t[j + i]));
        }
    }
}

// 64-wide copies hold the whole source run (64 + H - 1 samples) in registers and shift each row out of it: loads
// interleaved with the row stores would keep matching the low address bits of stores still in flight (rows are
// 256 bytes apart) and wait on them.
template <int Dir, int H>
void copy64(uint16_t* dst, const uint16_t* src) {
    const uint16_t* b = Dir > 0 ? src : src - (H - 1);
    constexpr int full = (64 + H - 1) / 16, tail = (64 + H - 1) % 16;
    static_assert(tail != 0);
    __m256i r[full + 2], t[full + 1];
#pragma GCC unroll 8
    for (int j = 0; j < full; ++j) r[j] = load(b + 16 * j);
    // The last partial vector is loaded ending at the run's last sample and moved down into place.
    const __m256i last = load(b + 64 + H - 1 - 16), zero = _mm256_setzero_si256();
    r[full] = window16<16 - tail>(last, zero, _mm256_permute2x128_si256(last, zero, 0x21));
    r[full + 1] = zero;
#pragma GCC unroll 8
    for (int j = 0; j <= full; ++j) t[j] = _mm256_permute2x128_si256(r[j], r[j + 1], 0x21);
    copy64_rows<Dir, H, 0>(dst, r, t);
    copy64_rows<Dir, H, 1>(dst, r, t);
    copy64_rows<Dir, H, 2>(dst, r, t);
    copy64_rows<Dir, H, 3>(dst, r, t);
    copy64_rows<Dir, H, 4>(dst, r, t);
    copy64_rows<Dir, H, 5>(dst, r, t);
    copy64_rows<Dir, H, 6>(dst, r, t);
    copy64_rows<Dir, H, 7>(dst, r, t);
    copy64_rows<Dir, H, 8>(dst, r, t);
    copy64_rows<Dir, H, 9>(dst, r, t);
    copy64_rows<Dir, H, 10>(dst, r, t);
    copy64_rows<Dir, H, 11>(dst, r, t);
    copy64_rows<Dir, H, 12>(dst, r, t);
    copy64_rows<Dir, H, 13>(dst, r, t);
    copy64_rows<Dir, H, 14>(dst, r, t);
    copy64_rows<Dir, H, 15>(dst, r, t);
}

template <int Dir>
void copy_diag64(uint16_t* dst, const uint16_t* src, uint32_t h) {
    switch (h) {
        case 4: copy64<Dir, 4>(dst, src); break;
        case 8: copy64<Dir, 8>(dst, src); break;
        case 16: copy64<Dir, 16>(dst, src); break;
        case 32: copy64<Dir, 32>(dst, src); break;
        case 64: copy64<Dir, 64>(dst, src); break;
        default: copy_diag<64, Dir>(dst, src, h); break;
    }
}

using two_side_k = void (*)(uint16_t*, const uint16_t*, const uint16_t*, uint32_t);
using one_side_k = void (*)(uint16_t*, const uint16_t*, uint32_t);
constexpr two_side_k planar_k[5] = {planar<4>, planar<8>, planar<16>, planar<32>, planar<64>};
constexpr two_side_k dc_k[5] = {dc<4>, dc<8>, dc<16>, dc<32>, dc<64>};
constexpr one_side_k hor_k[5] = {hor<4>, hor<8>, hor<16>, hor<32>, hor<64>};
constexpr one_side_k ver_k[5] = {ver<4>, ver<8>, ver<16>, ver<32>, ver<64>};
constexpr one_side_k fwd_k[5] = {copy_diag<4, 1>, copy_diag<8, 1>, copy_diag<16, 1>, copy_diag<32, 1>,
                                 copy_diag64<1>};
constexpr one_side_k back_k[5] = {copy_diag<4, -1>, copy_diag<8, -1>, copy_diag<16, -1>, copy_diag<32, -1>,
                                  copy_diag64<-1>};

// ---- smoothing --------------------------------------------------------------------------------------------------

// Sixteen results per step from element 1 on, while below 2n; a 4-long side keeps only the first eight. Reads up to
// element 17 (n = 4) or 2n + 1.
inline void smooth_side(uint16_t* dst, const uint16_t* src, uint32_t n) {
    const __m256i two = _mm256_set1_epi16(2);
    for (uint32_t i = 1; i < 2 * n; i += 16) {
        const __m256i a = load(src + i - 1), b = load(src + i), c = load(src + i + 1);
        const __m256i v = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(_mm256_add_epi16(b, b), two)), 2);
        if (n == 4) store128(dst + i, _mm256_castsi256_si128(v));
        else store(dst + i, v);
    }
    dst[2 * n] = src[2 * n];
}

}  // namespace

void intra_pred_planar_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w,
                            uint32_t log2_h) {
    planar_k[log2_w - 2](dst, left, top, log2_h);
}
void intra_pred_dc_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h) {
    dc_k[log2_w - 2](dst, left, top, 1u << log2_h);
}
void intra_pred_angular_int_a_avx2(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h) {
    fwd_k[log2_w - 2](dst, src, 1u << log2_h);
}
void intra_pred_angular_int_b_avx2(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h) {
    back_k[log2_w - 2](dst, src, 1u << log2_h);
}
void intra_pred_hor_avx2(uint16_t* dst, const uint16_t* left, uint32_t log2_w, uint32_t log2_h) {
    hor_k[log2_w - 2](dst, left, 1u << log2_h);
}
void intra_pred_ver_avx2(uint16_t* dst, const uint16_t* top, uint32_t log2_w, uint32_t log2_h) {
    ver_k[log2_w - 2](dst, top, 1u << log2_h);
}

void intra_ref_filter_121_avx2(uint16_t* dst_left, uint16_t* dst_top, const uint16_t* src_left,
                               const uint16_t* src_top, uint32_t width, uint32_t height) {
    smooth_side(dst_top, src_top, width);
    smooth_side(dst_left, src_left, height);
    const uint16_t corner = uint16_t((uint32_t(src_top[1]) + src_left[1] + src_left[0] + src_top[0] + 2) >> 2);
    dst_left[0] = corner;
    dst_top[0] = corner;
}

}  // namespace lib_enc_vvc_common
