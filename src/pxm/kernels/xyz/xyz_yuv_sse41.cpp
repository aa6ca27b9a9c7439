// The 128-bit XYZ -> Y'CbCr kernels. Four pixels share each float vector: the table lookups go lane by lane (this
// level has no gather), the matrices run on whole vectors in the scalar form's order (no contraction). Float stages
// finish in float, four pixels a group; fixed-point stages take two float groups and finish in the 16-bit lanes of
// the RGB -> Y'CbCr kernels, eight pixels a group. The twins differ only in their stores.
#include <immintrin.h>

#include <cstring>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/matrix/rgb_yuv_lanes128.h"
#include "pxm/kernels/xyz/xyz_yuv_blocks.h"
#include "pxm/kernels/xyz/xyz_yuv_kernels.h"

namespace {

enum xyz_src { xsrc_planar8, xsrc_packed8, xsrc_planar16 };

// ---- XYZ codes to encoded R'G'B' ----

struct head_t {
    __m128 m[9];
    const float* encode;
    const float* decode;
    uint32_t top;

    explicit head_t(const pxm_xyz_yuv_head_t& h) : encode(h.encode_lut), decode(h.decode_lut) {
        for (int k = 0; k < 9; k++) m[k] = _mm_load_ps(h.m[k]);
        top = uint32_t(h.full_scale[0]);
    }
};

// Three channels of four pixels: X, Y, Z or R, G, B.
struct rgb4_t {
    __m128 r, g, b;
};

// The decode table's entries at the X, Y and Z codes of pixels at .. at + 3.
template <xyz_src S>
inline rgb4_t decoded(const head_t& k, const uint8_t* const* s, size_t at) {
    const float* t = k.decode;
    if constexpr (S == xsrc_packed8) {
        const uint8_t* p = s[0] + 3 * at;
        return {_mm_setr_ps(t[p[0]], t[p[3]], t[p[6]], t[p[9]]), _mm_setr_ps(t[p[1]], t[p[4]], t[p[7]], t[p[10]]),
                _mm_setr_ps(t[p[2]], t[p[5]], t[p[8]], t[p[11]])};
    } else if constexpr (S == xsrc_planar8) {
        const auto plane = [t](const uint8_t* p) { return _mm_setr_ps(t[p[0]], t[p[1]], t[p[2]], t[p[3]]); };
        return {plane(s[0] + at), plane(s[1] + at), plane(s[2] + at)};
    } else {
        // A container code past the conversion's depth reads the last entry the conversion built.
        const __m128i top = _mm_set1_epi16(int16_t(uint16_t(k.top)));
        const auto plane = [t, top](const uint8_t* p) {
            const __m128i c = _mm_min_epu16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), top);
            return _mm_setr_ps(t[_mm_extract_epi16(c, 0)], t[_mm_extract_epi16(c, 1)], t[_mm_extract_epi16(c, 2)],
                               t[_mm_extract_epi16(c, 3)]);
        };
        return {plane(s[0] + 2 * at), plane(s[1] + 2 * at), plane(s[2] + 2 * at)};
    }
}

inline __m128 row_of(const head_t& k, int r, const rgb4_t& v) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.m[3 * r], v.r), _mm_mul_ps(k.m[3 * r + 1], v.g)),
                      _mm_mul_ps(k.m[3 * r + 2], v.b));
}

// The encode table's entries at the rounded R, G, B, clamped to 0..65535 by an unsigned-saturating pack (an
// overflowed conversion's INT_MIN lands on 0).
template <xyz_src S>
inline rgb4_t encoded(const head_t& k, const uint8_t* const* s, size_t at) {
    const rgb4_t xyz = decoded<S>(k, s, at);
    const __m128i rg = _mm_packus_epi32(_mm_cvtps_epi32(row_of(k, 0, xyz)), _mm_cvtps_epi32(row_of(k, 1, xyz)));
    const __m128i bi = _mm_cvtps_epi32(row_of(k, 2, xyz));
    const __m128i b = _mm_packus_epi32(bi, bi);
    const float* t = k.encode;
    return {_mm_setr_ps(t[_mm_extract_epi16(rg, 0)], t[_mm_extract_epi16(rg, 1)], t[_mm_extract_epi16(rg, 2)],
                        t[_mm_extract_epi16(rg, 3)]),
            _mm_setr_ps(t[_mm_extract_epi16(rg, 4)], t[_mm_extract_epi16(rg, 5)], t[_mm_extract_epi16(rg, 6)],
                        t[_mm_extract_epi16(rg, 7)]),
            _mm_setr_ps(t[_mm_extract_epi16(b, 0)], t[_mm_extract_epi16(b, 1)], t[_mm_extract_epi16(b, 2)],
                        t[_mm_extract_epi16(b, 3)])};
}

// ---- float stages ----

struct yuv_consts_t {
    __m128 wr, wg, wb, scr, scb;
    __m128i lo, luma_hi, chroma_hi;
    float luma_scale, chroma_scale;

    template <bool Wide>
    static yuv_consts_t of(const pxm_rgb_yuv_float_block_t& b) {
        yuv_consts_t c;
        c.wr = _mm_load_ps(b.weight_r), c.wg = _mm_load_ps(b.weight_g), c.wb = _mm_load_ps(b.weight_b);
        c.scr = _mm_load_ps(b.scale_cr), c.scb = _mm_load_ps(b.scale_cb);
        c.lo = vec(b.lower), c.luma_hi = vec(b.luma_upper), c.chroma_hi = vec(b.chroma_upper);
        if constexpr (Wide) {
            uint16_t l, ch;
            std::memcpy(&l, b.luma_upper, 2);
            std::memcpy(&ch, b.chroma_upper, 2);
            c.luma_scale = float(l), c.chroma_scale = float(ch);
        } else {
            c.luma_scale = c.chroma_scale = 255.0f;
        }
        return c;
    }
};

struct yuvf4_t {
    __m128 y, cb, cr;  // Y' in 0..1, chroma centred on 0
};

inline yuvf4_t yuv_of(const yuv_consts_t& k, const rgb4_t& c) {
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.wg, c.g), _mm_mul_ps(k.wr, c.r)), _mm_mul_ps(k.wb, c.b));
    return {y, _mm_mul_ps(_mm_sub_ps(c.b, y), k.scb), _mm_mul_ps(_mm_sub_ps(c.r, y), k.scr)};
}

// Codes of four pixels as 32-bit lanes: Y' times the luma scale, chroma plus one half times the chroma scale.
struct codes4_t {
    __m128i y, cb, cr;
};

inline codes4_t codes_of(const yuv_consts_t& k, const yuvf4_t& f) {
    const __m128 half = _mm_set1_ps(0.5f), ls = _mm_set1_ps(k.luma_scale), cs = _mm_set1_ps(k.chroma_scale);
    return {_mm_cvtps_epi32(_mm_mul_ps(ls, f.y)), _mm_cvtps_epi32(_mm_mul_ps(cs, _mm_add_ps(f.cb, half))),
            _mm_cvtps_epi32(_mm_mul_ps(cs, _mm_add_ps(f.cr, half)))};
}

// Bytes 0-3 Y', 4-7 Cb, 8-11 Cr (12-15 Cr again), saturated to bytes and clamped to the bounds.
inline __m128i bytes_of(const yuv_consts_t& k, const codes4_t& c) {
    const __m128i v = _mm_packus_epi16(_mm_packs_epi32(c.y, c.cb), _mm_packs_epi32(c.cr, c.cr));
    const __m128i hi = _mm_blend_epi16(k.chroma_hi, k.luma_hi, 0x03);
    return _mm_min_epu8(_mm_max_epu8(v, k.lo), hi);
}

template <xyz_src S, yuv8_fmt DF, bool NT>
void run_flt8(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const auto& blk = *static_cast<const pxm_xyz_yuv_float_block_t*>(params);
    const head_t h(blk.head);
    const yuv_consts_t k = yuv_consts_t::of<false>(blk.rgb);
    const int32_t groups = ((width - 1) >> 2) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = 4 * size_t(n);
        const __m128i b = bytes_of(k, codes_of(k, yuv_of(k, encoded<S>(h, s, at))));
        if constexpr (DF == yfmt_ayuv) {
            const __m128i order = _mm_setr_epi8(-1, 0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11);
            store<NT>(d[0] + 4 * at, _mm_or_si128(_mm_shuffle_epi8(b, order), _mm_set1_epi32(0xFF)));
        } else if constexpr (DF == yfmt_vuya) {
            const __m128i order = _mm_setr_epi8(8, 4, 0, -1, 9, 5, 1, -1, 10, 6, 2, -1, 11, 7, 3, -1);
            store<NT>(d[0] + 4 * at, _mm_or_si128(_mm_shuffle_epi8(b, order), _mm_set1_epi32(int32_t(0xFF000000u))));
        } else {
            store4<NT>(d[0] + at, b);
            store4<NT>(d[1] + at, _mm_srli_si128(b, 8));
            store4<NT>(d[2] + at, _mm_srli_si128(b, 4));
        }
    }
}

// W409..W416: planes Y', Cr, Cb of 16-bit words, scaled by the upper bounds.
template <bool NT>
void run_w4nn(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const auto& blk = *static_cast<const pxm_xyz_yuv_float_block_t*>(params);
    const head_t h(blk.head);
    const yuv_consts_t k = yuv_consts_t::of<true>(blk.rgb);
    const __m128i hi = _mm_blend_epi16(k.chroma_hi, k.luma_hi, 0x0F);
    const int32_t groups = ((width - 1) >> 2) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = 8 * size_t(n);  // bytes into each plane
        const codes4_t c = codes_of(k, yuv_of(k, encoded<xsrc_planar16>(h, s, 4 * size_t(n))));
        const __m128i ycb = _mm_min_epu16(_mm_max_epu16(_mm_packus_epi32(c.y, c.cb), k.lo), hi);
        const __m128i cr = _mm_min_epu16(_mm_max_epu16(_mm_packus_epi32(c.cr, c.cr), k.lo), k.chroma_hi);
        store8<NT>(d[0] + at, ycb);
        store8<NT>(d[1] + at, cr);
        store8<NT>(d[2] + at, _mm_srli_si128(ycb, 8));
    }
}

// VUYA32F: Cr, Cb, Y', 1.0 a pixel, clamped to [-0.5, 0.5] and [0, 1] as the scalar form clamps them (NaN gives
// the lower bound in both).
template <bool NT>
void run_y32f(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const auto& blk = *static_cast<const pxm_xyz_yuv_float_block_t*>(params);
    const head_t h(blk.head);
    const yuv_consts_t k = yuv_consts_t::of<false>(blk.rgb);
    const __m128 lo = _mm_set1_ps(-0.5f), hi = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const int32_t groups = ((width - 1) >> 2) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = 4 * size_t(n);
        const yuvf4_t f = yuv_of(k, encoded<xsrc_planar8>(h, s, at));
        __m128 cr = _mm_min_ps(_mm_max_ps(f.cr, lo), hi), cb = _mm_min_ps(_mm_max_ps(f.cb, lo), hi);
        __m128 y = _mm_min_ps(_mm_max_ps(f.y, zero), one), a = one;
        _MM_TRANSPOSE4_PS(cr, cb, y, a);
        uint8_t* p = d[0] + 16 * at;
        store_ps<NT>(p, cr);
        store_ps<NT>(p + 16, cb);
        store_ps<NT>(p + 32, y);
        store_ps<NT>(p + 48, a);
    }
}

// ---- fixed-point stages ----

// R'G'B' of 8 pixels (0..255 from the encode table) rounded into 16-bit lanes.
template <xyz_src S>
inline trio_t rgb8_of(const head_t& h, const uint8_t* const* s, size_t at) {
    const rgb4_t lo = encoded<S>(h, s, at), hi = encoded<S>(h, s, at + 4);
    return {_mm_packs_epi32(_mm_cvtps_epi32(lo.r), _mm_cvtps_epi32(hi.r)),
            _mm_packs_epi32(_mm_cvtps_epi32(lo.g), _mm_cvtps_epi32(hi.g)),
            _mm_packs_epi32(_mm_cvtps_epi32(lo.b), _mm_cvtps_epi32(hi.b))};
}

template <xyz_src S, yuv8_fmt DF, bool NT>
void run_fix8(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const auto& blk = *static_cast<const pxm_xyz_yuv_fixed_block_t*>(params);
    const head_t h(blk.head);
    const consts_t k(blk.rgb);
    const int32_t groups = ((width - 1) >> 3) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = 8 * size_t(n);
        const trio_t c = rgb8_of<S>(h, s, at);
        const trio_t v = matrix16(k, c.a, c.b, c.c);
        // Bytes 0-7 of each: eight pixels.
        const __m128i y = narrow8(v.a, v.a, k.lo, k.luma_hi);
        const __m128i cb = narrow8(v.b, v.b, k.lo, k.chroma_hi), cr = narrow8(v.c, v.c, k.lo, k.chroma_hi);
        if constexpr (DF == yfmt_ayuv || DF == yfmt_vuya) {
            const __m128i alpha = _mm_set1_epi8(-1);
            const __m128i p01 = DF == yfmt_ayuv ? _mm_unpacklo_epi8(alpha, y) : _mm_unpacklo_epi8(cr, cb);
            const __m128i p23 = DF == yfmt_ayuv ? _mm_unpacklo_epi8(cb, cr) : _mm_unpacklo_epi8(y, alpha);
            store<NT>(d[0] + 4 * at, _mm_unpacklo_epi16(p01, p23));
            store<NT>(d[0] + 4 * at + 16, _mm_unpackhi_epi16(p01, p23));
        } else {
            store8<NT>(d[0] + at, y);
            store8<NT>(d[1] + at, cr);
            store8<NT>(d[2] + at, cb);
        }
    }
}

template <bool NT>
constexpr auto plxyz8_ayuv_fix = run_fix8<xsrc_planar8, yfmt_ayuv, NT>;
template <bool NT>
constexpr auto plxyz8_ayuv_flt = run_flt8<xsrc_planar8, yfmt_ayuv, NT>;
template <bool NT>
constexpr auto plxyz8_vuya_fix = run_fix8<xsrc_planar8, yfmt_vuya, NT>;
template <bool NT>
constexpr auto plxyz8_vuya_flt = run_flt8<xsrc_planar8, yfmt_vuya, NT>;
template <bool NT>
constexpr auto plxyz8_yv24_fix = run_fix8<xsrc_planar8, yfmt_yv24, NT>;
template <bool NT>
constexpr auto plxyz8_yv24_flt = run_flt8<xsrc_planar8, yfmt_yv24, NT>;
template <bool NT>
constexpr auto xyz8_yv24_fix = run_fix8<xsrc_packed8, yfmt_yv24, NT>;
template <bool NT>
constexpr auto xyz8_yv24_flt = run_flt8<xsrc_packed8, yfmt_yv24, NT>;

}  // namespace

#define PXM_XYZ_SSE41(SHAPE, NAME, BODY)                                 \
    PXM_MATRIX_SHAPE_##SHAPE(pxm_k_##NAME##_sse41, (BODY<false>))         \
        PXM_MATRIX_SHAPE_##SHAPE(pxm_k_##NAME##_sse41_nt, (BODY<true>))

PXM_XYZ_SSE41(1_3, plxyz8_to_ayuv_fix, plxyz8_ayuv_fix)
PXM_XYZ_SSE41(1_3, plxyz8_to_ayuv_flt, plxyz8_ayuv_flt)
PXM_XYZ_SSE41(1_3, plxyz8_to_vuya_fix, plxyz8_vuya_fix)
PXM_XYZ_SSE41(1_3, plxyz8_to_vuya_flt, plxyz8_vuya_flt)
PXM_XYZ_SSE41(3_3, plxyz8_to_yv24_fix, plxyz8_yv24_fix)
PXM_XYZ_SSE41(3_3, plxyz8_to_yv24_flt, plxyz8_yv24_flt)
PXM_XYZ_SSE41(1_3, plxyz8_to_y32f_flt, run_y32f)
PXM_XYZ_SSE41(3_1, xyz8_to_yv24_fix, xyz8_yv24_fix)
PXM_XYZ_SSE41(3_1, xyz8_to_yv24_flt, xyz8_yv24_flt)
PXM_XYZ_SSE41(3_3, plxyz10_to_w410_flt, run_w4nn)
#undef PXM_XYZ_SSE41

void pxm_register_xyz_yuv_sse41(pxm_kernel_table_t* table) {
    const auto put = [table](uint32_t src, uint32_t dst, bool flt, pxm_kernel_ptr k, pxm_kernel_ptr nt) {
        pxm_kernel_entry_t& e = table->conversion[src][dst];
        // Float groups of four; fixed-point groups of eight, the packed source's entry taking two a call.
        const int32_t ppc = flt ? 4 : src == 55 ? 16 : 8;
        (flt ? e.sse41_flt : e.sse41_fix) = {k, nt, ppc};
    };
#define PXM_XYZ_PUT(ROW, SHAPE, NAME, SRC, DST, FLT) \
    put(SRC, DST, FLT, pxm_erase(pxm_k_##NAME##_sse41), pxm_erase(pxm_k_##NAME##_sse41_nt));
    PXM_XYZ_YUV_KERNELS(PXM_XYZ_PUT)
#undef PXM_XYZ_PUT
    for (const auto& p : kPxmXyzDeepPairs)
        put(p[0], p[1], true, pxm_erase(pxm_k_plxyz10_to_w410_flt_sse41), pxm_erase(pxm_k_plxyz10_to_w410_flt_sse41_nt));
}
