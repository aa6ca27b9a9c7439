// The 128-bit float Y'CbCr -> RGB kernels: 16 pixels a pass for 8-bit samples, 8 for 16-bit words, four f32 lanes
// at a time with the scalar form's operations in its order, reading lanes 0-3 of the replicated block. The twins
// differ only in their stores; every pass writes whole 16-byte blocks, so a destination that starts aligned stays
// aligned.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/matrix/yuv_rgb_simd128.h"

namespace {

// The block in registers for the length of one call. The aligned loads need every array they read
// on a 16-byte boundary. The clamp bounds stay integers in 32-bit lanes, because codes() compares
// them after the conversion to integer.
struct consts_t {
    __m128 kr, kgb, kgr, kb, offset;
    __m128i lo, hi;
    explicit consts_t(const pxm_yuv_rgb_float_block_t& k)
        : kr(_mm_load_ps(k.k_r_cr)),
          kgb(_mm_load_ps(k.k_g_cb)),
          kgr(_mm_load_ps(k.k_g_cr)),
          kb(_mm_load_ps(k.k_b_cb)),
          offset(_mm_load_ps(k.chroma_offset)),
          lo(_mm_load_si128(reinterpret_cast<const __m128i*>(k.clamp_min))),
          hi(_mm_load_si128(reinterpret_cast<const __m128i*>(k.clamp_max))) {}
};

// Three sums of four pixels, neither rounded nor clamped; codes() or the float branch of yuv8_rows
// does that.
struct rgb_ps {
    __m128 r, g, b;
};

// Luma and centred chroma in, the three sums out.
inline rgb_ps sums(const consts_t& k, __m128 y, __m128 cb, __m128 cr) {
    // Float addition is not associative, so the grouping is part of the result: green is (cb * kgb
    // + y) + cr * kgr, with luma added between the two chroma products. Regrouping can change the
    // last bit and, near a tie, the final code.
    return {_mm_add_ps(_mm_mul_ps(cr, k.kr), y), _mm_add_ps(_mm_add_ps(_mm_mul_ps(cb, k.kgb), y), _mm_mul_ps(cr, k.kgr)),
            _mm_add_ps(_mm_mul_ps(cb, k.kb), y)};
}

// Rounds first, to nearest with ties to even in the default rounding mode, then clamps as
// integers. With an upper bound of 235, a sum of 235.5 becomes 236 and is then cut to 235.
inline __m128i codes(const consts_t& k, __m128 v) { return _mm_max_epi32(_mm_min_epi32(_mm_cvtps_epi32(v), k.hi), k.lo); }

// Bytes 4k to 4k + 3 of v as floats, k = 0..3. The byte shift takes only an immediate count, hence
// a chain of constant shifts instead of one shift by 4 * k.
inline __m128 bytes_ps(__m128i v, int k) {
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(k == 0 ? v : k == 1 ? _mm_srli_si128(v, 4) : k == 2 ? _mm_srli_si128(v, 8)
                                                                                                  : _mm_srli_si128(v, 12)));
}

// 8-bit sources; DF is an 8-bit layout, or with B32 the float layout.
template <yuv8_fmt SF, rgb8_fmt DF, bool B32, bool NT>
void yuv8_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    // An empty or negative width returns before the block or any plane is touched.
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    const __m128 one = _mm_set1_ps(1.0f), zero_ps = _mm_setzero_ps(), full = _mm_set1_ps(255.0f);
    // There is no tail loop: a width of 17 takes two passes and writes 32 pixels. Each destination
    // row therefore needs room up to the next multiple of 16 pixels.
    for (int32_t x = 0; x < width; x += 16) {
        const size_t at = size_t(x);
        const yuv_bytes_t p = read_yuv_bytes<SF>(s, at);
        __m128i r4[4], g4[4], b4[4];
        // Each turn takes pixels 4q to 4q + 3 of the 16. The offset is subtracted from both chroma
        // values here because sums() expects them centred.
        for (int q = 0; q < 4; q++) {
            const rgb_ps f = sums(k, bytes_ps(p.y, q), _mm_sub_ps(bytes_ps(p.cb, q), k.offset),
                                  _mm_sub_ps(bytes_ps(p.cr, q), k.offset));
            if constexpr (B32) {
                // One divisor with the scalar form: 255, whatever the record's bounds.
                __m128 rb = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.b, full), one), zero_ps);
                __m128 rg = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.g, full), one), zero_ps);
                __m128 rr = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.r, full), one), zero_ps);
                // Alpha needs no clamp, as a byte over 255 already lies in 0 to 1. Sources other
                // than PLYUVA8 get an opaque 1.0.
                __m128 ra = SF == yfmt_plyuva8 ? _mm_div_ps(bytes_ps(p.a, q), full) : one;
                // Before this step each register holds one channel of four pixels; after it each
                // holds one whole pixel in the order B, G, R, A, whatever its name says.
                _MM_TRANSPOSE4_PS(rb, rg, rr, ra);
                // A float pixel takes 16 bytes, so a pass fills 256. For at = 16 and q = 1 the
                // offset is 16 * (16 + 4) = 320, the start of pixel 20.
                uint8_t* o = d[0] + 16 * (at + 4 * size_t(q));
                store_ps<NT>(o, rb), store_ps<NT>(o + 16, rg), store_ps<NT>(o + 32, rr), store_ps<NT>(o + 48, ra);
            } else {
                r4[q] = codes(k, f.r), g4[q] = codes(k, f.g), b4[q] = codes(k, f.b);
            }
        }
        // Narrows the 32-bit codes to 16-bit lanes, with pixels 0 to 7 in l and 8 to 15 in h. The
        // layout writer gets both halves and the source's alpha vector.
        if constexpr (!B32) {
            const rgb_half_t l{_mm_packus_epi32(r4[0], r4[1]), _mm_packus_epi32(g4[0], g4[1]),
                               _mm_packus_epi32(b4[0], b4[1])};
            const rgb_half_t h{_mm_packus_epi32(r4[2], r4[3]), _mm_packus_epi32(g4[2], g4[3]),
                               _mm_packus_epi32(b4[2], b4[3])};
            write_rgb_bytes<DF, NT>(d, at, l, h, p.a);
        }
    }
}

// 16-bit planes Y, Cr, Cb (A) to R, G, B (A) words or, with DPX, big-endian DPX10 words.
template <int SP, bool DPX, bool NT>
void deep_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    // Keeps a code above 1023 from spilling into the neighbouring field when the three are joined.
    const __m128i field = _mm_set1_epi32(1023);
    // Reverses the bytes of each 32-bit lane, which turns the little-endian words built here into
    // big-endian ones.
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int32_t x = 0; x < width; x += 8) {
        // Samples are two bytes wide, so this is a byte offset into each plane. Every load and
        // store covers eight words, and a width of 9 reads and writes 16 pixels.
        const size_t at = 2 * size_t(x);
        const __m128i y = load(s[0] + at), cr = load(s[1] + at), cb = load(s[2] + at);
        __m128i r2[2], g2[2], b2[2];
        for (int h = 0; h < 2; h++) {
            const auto wide = [h](__m128i v) {
                return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(h ? _mm_srli_si128(v, 8) : v));
            };
            const rgb_ps f = sums(k, wide(y), _mm_sub_ps(wide(cb), k.offset), _mm_sub_ps(wide(cr), k.offset));
            r2[h] = codes(k, f.r), g2[h] = codes(k, f.g), b2[h] = codes(k, f.b);
        }
        if constexpr (DPX) {
            for (int h = 0; h < 2; h++) {
                // Blue lands in bits 31-22, green in 21-12 and red in 11-2, with bits 1-0 zero.
                // Blue 1023, green 0 and red 1 give 0xFFC00004, stored as the bytes FF C0 00 04.
                const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(b2[h], field), 22),
                                                            _mm_slli_epi32(_mm_and_si128(g2[h], field), 12)),
                                               _mm_slli_epi32(_mm_and_si128(r2[h], field), 2));
                // One 32-bit word a pixel and four a store: x = 8 with h = 1 writes at byte 32 +
                // 16 = 48.
                store<NT>(d[0] + 4 * size_t(x) + 16 * size_t(h), _mm_shuffle_epi8(w, swap));
            }
        } else {
            // The pack saturates as unsigned, so codes from 32768 to 65535 survive; a signed pack
            // would cut them to 32767.
            store<NT>(d[0] + at, _mm_packus_epi32(r2[0], r2[1]));
            store<NT>(d[1] + at, _mm_packus_epi32(g2[0], g2[1]));
            store<NT>(d[2] + at, _mm_packus_epi32(b2[0], b2[1]));
            // Alpha words are copied as they are, without the matrix or the clamp bounds.
            if constexpr (SP == 4) store<NT>(d[3] + at, load(s[3] + at));
        }
    }
}

}  // namespace

// Each use leaves its template argument list open, and the macro closes it with the store policy,
// false for the plain twin and true for _nt. The parentheses keep the commas of that list inside
// one macro argument. The _nt twins store with _mm_stream_si128, which needs 16-byte aligned
// destinations.
#define PXM_FLT_SSE41(shape, name, ...)                                                   \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41, (__VA_ARGS__, false>))            \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41_nt, (__VA_ARGS__, true>))
// The last argument of a yuv8_rows entry is B32. Where it is true the layout before it has no
// effect, since the float branch never looks at DF. For deep_rows the arguments are the plane
// count, where 4 adds the alpha copy, and the DPX switch.
PXM_FLT_SSE41(1_1, vuya_to_bgra, yuv8_rows<yfmt_vuya, fmt_bgra, false)
PXM_FLT_SSE41(1_1, vuya_to_argb, yuv8_rows<yfmt_vuya, fmt_argb, false)
PXM_FLT_SSE41(1_1, ayuv_to_bgra, yuv8_rows<yfmt_ayuv, fmt_bgra, false)
PXM_FLT_SSE41(1_1, ayuv_to_argb, yuv8_rows<yfmt_ayuv, fmt_argb, false)
PXM_FLT_SSE41(1_3, yv24_to_bgra, yuv8_rows<yfmt_yv24, fmt_bgra, false)
PXM_FLT_SSE41(1_3, yv24_to_argb, yuv8_rows<yfmt_yv24, fmt_argb, false)
PXM_FLT_SSE41(1_3, yv24_to_rgba, yuv8_rows<yfmt_yv24, fmt_rgba, false)
PXM_FLT_SSE41(1_3, yv24_to_bgr4, yuv8_rows<yfmt_yv24, fmt_bgr4, false)
PXM_FLT_SSE41(3_3, yv24_to_r24p, yuv8_rows<yfmt_yv24, fmt_r24p, false)
PXM_FLT_SSE41(1_3, yv24_to_bgr3, yuv8_rows<yfmt_yv24, fmt_bgr3, false)
PXM_FLT_SSE41(1_3, yv24_to_rgb3, yuv8_rows<yfmt_yv24, fmt_rgb3, false)
PXM_FLT_SSE41(1_3, yv24_to_r555, yuv8_rows<yfmt_yv24, fmt_r555, false)
PXM_FLT_SSE41(1_3, yv24_to_r565, yuv8_rows<yfmt_yv24, fmt_r565, false)
PXM_FLT_SSE41(1_4, plyuva8_to_bgra, yuv8_rows<yfmt_plyuva8, fmt_bgra, false)
PXM_FLT_SSE41(1_4, plyuva8_to_argb, yuv8_rows<yfmt_plyuva8, fmt_argb, false)
PXM_FLT_SSE41(1_4, plyuva8_to_rgba, yuv8_rows<yfmt_plyuva8, fmt_rgba, false)
PXM_FLT_SSE41(4_4, plyuva8_to_plrgba8, yuv8_rows<yfmt_plyuva8, fmt_plrgba8, false)
PXM_FLT_SSE41(1_4, plyuva8_to_b32f, yuv8_rows<yfmt_plyuva8, fmt_bgra, true)
PXM_FLT_SSE41(1_3, yv24_to_b32f, yuv8_rows<yfmt_yv24, fmt_bgra, true)
PXM_FLT_SSE41(3_3, w409_to_r27p, deep_rows<3, false)
PXM_FLT_SSE41(4_4, plyuva10_to_plrgba10, deep_rows<4, false)
PXM_FLT_SSE41(1_3, w410_to_dpx10, deep_rows<3, true)
