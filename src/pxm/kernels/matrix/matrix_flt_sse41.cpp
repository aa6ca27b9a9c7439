// The 128-bit float Y'CbCr -> RGB kernels: 16 pixels a pass for 8-bit samples, 8 for 16-bit words, four f32 lanes
// at a time with the scalar form's operations in its order, reading lanes 0-3 of the replicated block. The twins
// differ only in their stores; every pass writes whole 16-byte blocks, so a destination that starts aligned stays
// aligned.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"

namespace {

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

struct rgb_ps {
    __m128 r, g, b;
};

// Luma and centred chroma in, the three sums out.
inline rgb_ps sums(const consts_t& k, __m128 y, __m128 cb, __m128 cr) {
    return {_mm_add_ps(_mm_mul_ps(cr, k.kr), y), _mm_add_ps(_mm_add_ps(_mm_mul_ps(cb, k.kgb), y), _mm_mul_ps(cr, k.kgr)),
            _mm_add_ps(_mm_mul_ps(cb, k.kb), y)};
}

inline __m128i codes(const consts_t& k, __m128 v) { return _mm_max_epi32(_mm_min_epi32(_mm_cvtps_epi32(v), k.hi), k.lo); }

inline __m128 bytes_ps(__m128i v, int k) {
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(k == 0 ? v : k == 1 ? _mm_srli_si128(v, 4) : k == 2 ? _mm_srli_si128(v, 8)
                                                                                                  : _mm_srli_si128(v, 12)));
}

template <rgb8_fmt DF>
inline __m128i pack_word(__m128i r, __m128i g, __m128i b) {
    r = _mm_srli_epi16(r, 3), b = _mm_srli_epi16(b, 3);
    if constexpr (DF == fmt_r555)
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 10), _mm_slli_epi16(_mm_srli_epi16(g, 3), 5)), b);
    else
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(_mm_srli_epi16(g, 2), 5)), b);
}

// 8-bit sources; DF is an 8-bit layout, or with B32 the float layout.
template <yuv8_fmt SF, rgb8_fmt DF, bool B32, bool NT>
void yuv8_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    const __m128 one = _mm_set1_ps(1.0f), zero_ps = _mm_setzero_ps(), full = _mm_set1_ps(255.0f);
    for (int32_t x = 0; x < width; x += 16) {
        const size_t at = size_t(x);
        __m128i y, cb, cr, a;
        if constexpr (SF == yfmt_vuya || SF == yfmt_ayuv) {
            __m128i c[4];
            gather4(s[0] + 4 * at, c);
            if constexpr (SF == yfmt_vuya)
                cr = c[0], cb = c[1], y = c[2], a = c[3];
            else
                a = c[0], y = c[1], cb = c[2], cr = c[3];
        } else {
            y = load(s[0] + at), cr = load(s[1] + at), cb = load(s[2] + at);
            a = SF == yfmt_plyuva8 ? load(s[3] + at) : opaque;
        }
        __m128i r4[4], g4[4], b4[4];
        for (int q = 0; q < 4; q++) {
            const rgb_ps f = sums(k, bytes_ps(y, q), _mm_sub_ps(bytes_ps(cb, q), k.offset),
                                  _mm_sub_ps(bytes_ps(cr, q), k.offset));
            if constexpr (B32) {
                // One divisor with the scalar form: 255, whatever the record's bounds.
                __m128 rb = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.b, full), one), zero_ps);
                __m128 rg = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.g, full), one), zero_ps);
                __m128 rr = _mm_max_ps(_mm_min_ps(_mm_div_ps(f.r, full), one), zero_ps);
                __m128 ra = SF == yfmt_plyuva8 ? _mm_div_ps(bytes_ps(a, q), full) : one;
                _MM_TRANSPOSE4_PS(rb, rg, rr, ra);
                uint8_t* p = d[0] + 16 * (at + 4 * size_t(q));
                store_ps<NT>(p, rb), store_ps<NT>(p + 16, rg), store_ps<NT>(p + 32, rr), store_ps<NT>(p + 48, ra);
            } else {
                r4[q] = codes(k, f.r), g4[q] = codes(k, f.g), b4[q] = codes(k, f.b);
            }
        }
        if constexpr (!B32) {
            const __m128i rl = _mm_packus_epi32(r4[0], r4[1]), rh = _mm_packus_epi32(r4[2], r4[3]);
            const __m128i gl = _mm_packus_epi32(g4[0], g4[1]), gh = _mm_packus_epi32(g4[2], g4[3]);
            const __m128i bl = _mm_packus_epi32(b4[0], b4[1]), bh = _mm_packus_epi32(b4[2], b4[3]);
            if constexpr (DF == fmt_r555 || DF == fmt_r565) {
                store<NT>(d[0] + 2 * at, pack_word<DF>(rl, gl, bl));
                store<NT>(d[0] + 2 * at + 16, pack_word<DF>(rh, gh, bh));
            } else {
                const __m128i r = _mm_packus_epi16(rl, rh), g = _mm_packus_epi16(gl, gh), b = _mm_packus_epi16(bl, bh);
                uint8_t* p = d[0] + at * size_t(rgb8_bytes(DF));
                if constexpr (DF == fmt_argb) scatter4<NT>(p, a, r, g, b);
                if constexpr (DF == fmt_bgra) scatter4<NT>(p, b, g, r, a);
                if constexpr (DF == fmt_rgba) scatter4<NT>(p, r, g, b, a);
                if constexpr (DF == fmt_bgr4) scatter4<NT>(p, b, g, r, zero);
                if constexpr (DF == fmt_bgr3) scatter3<NT>(p, b, g, r);
                if constexpr (DF == fmt_rgb3) scatter3<NT>(p, r, g, b);
                if constexpr (DF == fmt_r24p || DF == fmt_plrgba8) {
                    store<NT>(d[0] + at, r), store<NT>(d[1] + at, g), store<NT>(d[2] + at, b);
                    if constexpr (DF == fmt_plrgba8) store<NT>(d[3] + at, a);
                }
            }
        }
    }
}

// 16-bit planes Y, Cr, Cb (A) to R, G, B (A) words or, with DPX, big-endian DPX10 words.
template <int SP, bool DPX, bool NT>
void deep_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    const __m128i field = _mm_set1_epi32(1023);
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int32_t x = 0; x < width; x += 8) {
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
                const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(b2[h], field), 22),
                                                            _mm_slli_epi32(_mm_and_si128(g2[h], field), 12)),
                                               _mm_slli_epi32(_mm_and_si128(r2[h], field), 2));
                store<NT>(d[0] + 4 * size_t(x) + 16 * size_t(h), _mm_shuffle_epi8(w, swap));
            }
        } else {
            store<NT>(d[0] + at, _mm_packus_epi32(r2[0], r2[1]));
            store<NT>(d[1] + at, _mm_packus_epi32(g2[0], g2[1]));
            store<NT>(d[2] + at, _mm_packus_epi32(b2[0], b2[1]));
            if constexpr (SP == 4) store<NT>(d[3] + at, load(s[3] + at));
        }
    }
}

}  // namespace

#define PXM_FLT_SSE41(shape, name, ...)                                                   \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41, (__VA_ARGS__, false>))            \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41_nt, (__VA_ARGS__, true>))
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
