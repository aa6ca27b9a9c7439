// The 128-bit float RGB -> Y'CbCr kernels: four pixels per float vector, in groups of 4 (4-byte pixels to AYUV or
// VUYA), 16 (8-bit planar targets) or 8 (16-bit targets). Every result is clamped in float to the block's bounds
// before it is rounded, so that infinities and values beyond 32 bits land on a bound (NaN on the lower one) rather
// than on the integer that a failed conversion gives. The twins differ only in their stores.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/rgb_simd128.h"
#include "pxm/kernels/matrix/colour_records.h"

namespace {

// Reads the first element alone, since the block repeats one value across the vector. The wide
// form joins two bytes, low one first: AC 03 gives 0x03AC = 940.
template <bool Wide>
inline float bound_of(const uint8_t (&v)[16]) {
    return Wide ? float(uint32_t(v[0]) | uint32_t(v[1]) << 8) : float(v[0]);
}

// The block in registers; the bounds are read at the element width of the target.
struct consts_t {
    // All floats, the bounds included, because to_code clamps before it converts.
    __m128 wr, wg, wb, scr, scb, offset, lo, luma_hi, chroma_hi;

    // Wide must agree with the depth the block was filled for. Reading a 16-bit bound of 940 as a
    // byte would give 172, its low byte.
    template <bool Wide>
    static consts_t of(const pxm_rgb_yuv_float_block_t& k) {
        consts_t c;
        c.wr = _mm_load_ps(k.weight_r), c.wg = _mm_load_ps(k.weight_g), c.wb = _mm_load_ps(k.weight_b);
        c.scr = _mm_load_ps(k.scale_cr), c.scb = _mm_load_ps(k.scale_cb);
        // The block holds this one as 32-bit integers, unlike the weights and scales, so it is
        // converted rather than loaded as float.
        c.offset = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(k.chroma_offset)));
        c.lo = _mm_set1_ps(bound_of<Wide>(k.lower));
        c.luma_hi = _mm_set1_ps(bound_of<Wide>(k.luma_upper));
        c.chroma_hi = _mm_set1_ps(bound_of<Wide>(k.chroma_upper));
        return c;
    }
};

// max takes its second operand when the first is NaN.
inline __m128i to_code(__m128 v, __m128 lo, __m128 hi) { return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi)); }

// Y', Cb, Cr of four pixels as clamped 32-bit integers.
struct yuv4_t {
    __m128i y, cb, cr;
};

// Chroma is taken from the luma sum before that is rounded or clamped, so a luma bound never
// shifts the colour. With weights that add up to 1, a grey of r = g = b = 100 gives y = 100, both
// differences vanish up to float rounding, and Cb and Cr fall on the offset. Luma and chroma share
// the lower bound but have separate upper ones.
inline yuv4_t matrix(const consts_t& k, __m128 r, __m128 g, __m128 b) {
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k.wr, r), _mm_mul_ps(k.wg, g)), _mm_mul_ps(k.wb, b));
    const __m128 cb = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, y), k.scb), k.offset);
    const __m128 cr = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(r, y), k.scr), k.offset);
    return {to_code(y, k.lo, k.luma_hi), to_code(cb, k.lo, k.chroma_hi), to_code(cr, k.lo, k.chroma_hi)};
}

inline __m128 as_float(__m128i v) { return _mm_cvtepi32_ps(v); }

// Bytes 4q .. 4q + 3 of a byte vector as floats.
template <int Q>
inline __m128 quarter(__m128i v) {
    // The shift count must be an immediate, which is why the quarter is a template parameter and
    // callers spell out the four cases.
    return as_float(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4 * Q)));
}

// Four vectors of four codes in 0..255 as 16 bytes.
inline __m128i bytes_of(const __m128i q[4]) {
    // The signed first pack leaves codes of 0..255 unchanged, and the order of q is kept: q[0]
    // fills bytes 0 to 3 and q[3] bytes 12 to 15.
    return _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
}

// ---- 4-byte pixels to AYUV or VUYA, four at a time ----

template <rgb8_fmt SF, yuv8_fmt DF, bool NT>
void run_packed(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    // An empty or negative width returns before the block or the rows are touched; the group count
    // below relies on a width of at least 1.
    if (width < 1) return;
    const consts_t k = consts_t::of<false>(*static_cast<const pxm_rgb_yuv_float_block_t*>(params));
    const __m128i low = _mm_set1_epi32(255);
    const auto byte = [low](__m128i v, int at) { return _mm_and_si128(_mm_srli_epi32(v, 8 * at), low); };
    // Byte positions of the channels inside a pixel, fixed at compile time. Any source other than
    // ARGB and RGBA is read in the order B, G, R, A.
    constexpr int r_at = SF == fmt_argb ? 1 : SF == fmt_rgba ? 0 : 2, b_at = SF == fmt_argb ? 3 : SF == fmt_rgba ? 2 : 0;
    constexpr int g_at = SF == fmt_argb ? 2 : 1, a_at = SF == fmt_argb ? 0 : 3;
    // Width divided by 4, rounded up, without the overflow that width + 3 could meet. A width of 5
    // gives (4 >> 2) + 1 = 2 groups, so eight whole pixels are read and written.
    const int32_t groups = ((width - 1) >> 2) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const __m128i px = load(s[0] + 16 * size_t(n));
        const yuv4_t c = matrix(k, as_float(byte(px, r_at)), as_float(byte(px, g_at)), as_float(byte(px, b_at)));
        // Alpha bypasses the matrix and its bounds and goes out as it came in.
        const __m128i a = byte(px, a_at);
        __m128i out;
        // The parts can be joined without masks because every one fits in a byte. In memory AYUV
        // is A, Y, Cb, Cr and VUYA is Cr, Cb, Y, A. For AYUV, alpha 255, luma 16 and both chroma
        // values 128 make 0x808010FF, stored as FF 10 80 80.
        if constexpr (DF == yfmt_ayuv)
            out = _mm_or_si128(_mm_or_si128(a, _mm_slli_epi32(c.y, 8)),
                               _mm_or_si128(_mm_slli_epi32(c.cb, 16), _mm_slli_epi32(c.cr, 24)));
        else
            out = _mm_or_si128(_mm_or_si128(c.cr, _mm_slli_epi32(c.cb, 8)),
                               _mm_or_si128(_mm_slli_epi32(c.y, 16), _mm_slli_epi32(a, 24)));
        store<NT>(d[0] + 16 * size_t(n), out);
    }
}

// ---- 8-bit planar targets, 16 pixels at a time ----

template <yuv8_fmt DF, bool NT>
inline void store_planes(uint8_t* const* d, size_t at, const yuv4_t c[4], __m128i alpha) {
    const __m128i y[4] = {c[0].y, c[1].y, c[2].y, c[3].y}, cb[4] = {c[0].cb, c[1].cb, c[2].cb, c[3].cb},
                  cr[4] = {c[0].cr, c[1].cr, c[2].cr, c[3].cr};
    store<NT>(d[0] + at, bytes_of(y));
    // Cr goes to the second plane and Cb to the third, the reverse of their order in yuv4_t.
    store<NT>(d[1] + at, bytes_of(cr));
    store<NT>(d[2] + at, bytes_of(cb));
    // Only PLYUVA8 touches d[3], so other targets need just three plane pointers.
    if constexpr (DF == yfmt_plyuva8) store<NT>(d[3] + at, alpha);
}

// Unpacks 16 pixels into one byte vector per channel, runs the matrix on each quarter and lets
// store_planes pack the four results again.
template <rgb8_fmt SF, yuv8_fmt DF, bool NT>
void run_planar(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k = consts_t::of<false>(*static_cast<const pxm_rgb_yuv_float_block_t*>(params));
    // Rounded up to whole groups of 16: a width of 17 gives two, and 32 pixels are written to each
    // plane.
    const int32_t groups = ((width - 1) >> 4) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = size_t(n) * 16;
        rgb_bytes_t px;
        // The words are two bytes a pixel and arrive as two halves of eight lanes. Their fields
        // reach at most 31 * 8 = 248, or 63 * 4 = 252 for the green of R565, so the pack to bytes
        // never saturates. Alpha is set to zero.
        if constexpr (SF == fmt_r555 || SF == fmt_r565) {
            const rgb_words_t w = word_fields<SF>(s[0] + 2 * at);
            px = {_mm_packus_epi16(w.r[0], w.r[1]), _mm_packus_epi16(w.g[0], w.g[1]),
                  _mm_packus_epi16(w.b[0], w.b[1]), _mm_setzero_si128()};
        } else {
            px = read_rgb_bytes<SF>(s, at);
        }
        const yuv4_t c[4] = {matrix(k, quarter<0>(px.r), quarter<0>(px.g), quarter<0>(px.b)),
                             matrix(k, quarter<1>(px.r), quarter<1>(px.g), quarter<1>(px.b)),
                             matrix(k, quarter<2>(px.r), quarter<2>(px.g), quarter<2>(px.b)),
                             matrix(k, quarter<3>(px.r), quarter<3>(px.g), quarter<3>(px.b))};
        store_planes<DF, NT>(d, at, c, px.a);
    }
}

// B32F: four floats B, G, R, A a pixel, nominally 0 to 1; alpha is clamped to 0..255 whatever the bounds.
template <yuv8_fmt DF, bool NT>
void run_b32f(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k = consts_t::of<false>(*static_cast<const pxm_rgb_yuv_float_block_t*>(params));
    const __m128 scale = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
    const int32_t groups = ((width - 1) >> 4) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = size_t(n) * 16;
        // Four floats a pixel make 64 floats a group. Within it, 16 * q steps over four pixels.
        const float* p = reinterpret_cast<const float*>(s[0]) + 4 * at;
        yuv4_t c[4];
        __m128i a[4];
        for (int q = 0; q < 4; q++) {
            __m128 b = _mm_loadu_ps(p + 16 * q), g = _mm_loadu_ps(p + 16 * q + 4), r = _mm_loadu_ps(p + 16 * q + 8),
                   al = _mm_loadu_ps(p + 16 * q + 12);
            // Each register was loaded with one whole pixel; the transpose leaves one channel of
            // four pixels in each, matching the names.
            _MM_TRANSPOSE4_PS(b, g, r, al);
            // Brings the nominal 0 to 1 range to that of 8-bit samples, so the block serves float
            // and byte sources alike. Values outside it pass through the matrix and are clamped
            // only in its results.
            c[q] = matrix(k, _mm_mul_ps(r, scale), _mm_mul_ps(g, scale), _mm_mul_ps(b, scale));
            // An alpha of 0.5 gives 127.5, which rounds to the even 128; 1.5 gives 382.5 and is
            // cut to 255.
            a[q] = to_code(_mm_mul_ps(al, scale), zero, scale);
        }
        store_planes<DF, NT>(d, at, c, DF == yfmt_plyuva8 ? bytes_of(a) : _mm_setzero_si128());
    }
}

// ---- 16-bit targets, eight pixels at a time ----

enum deep_src { deep_planar3, deep_planar4, deep_dpx10 };

// Widens eight pixels to two sets of four 32-bit lanes, whichever source they come from, then runs
// the matrix on both and packs the results to words. The block must have been filled for a depth
// above 8, since its bounds are read as 16-bit words.
template <deep_src SF, bool NT>
void run_deep(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k = consts_t::of<true>(*static_cast<const pxm_rgb_yuv_float_block_t*>(params));
    const __m128i zero = _mm_setzero_si128();
    const int32_t groups = ((width - 1) >> 3) + 1;
    for (int32_t n = 0; n < groups; n++) {
        const size_t at = size_t(n) * 16;  // bytes into each 16-bit plane
        rgb_lanes_t h[2];
        if constexpr (SF == deep_dpx10) {
            // A DPX10 pixel takes four bytes against two in a plane, hence the doubled offset:
            // group 1 has at = 16 and reads the source at bytes 32 and 48.
            h[0] = dpx10_fields(load(s[0] + 2 * at)), h[1] = dpx10_fields(load(s[0] + 2 * at + 16));
        } else {
            const __m128i r = load(s[0] + at), g = load(s[1] + at), b = load(s[2] + at);
            // Both halves are zero-extended, the low one by conversion and the high one by
            // interleaving with zero, so words above 32767 stay positive. Each 16-bit value is
            // exact as a float.
            h[0] = {_mm_cvtepu16_epi32(r), _mm_cvtepu16_epi32(g), _mm_cvtepu16_epi32(b)};
            h[1] = {_mm_unpackhi_epi16(r, zero), _mm_unpackhi_epi16(g, zero), _mm_unpackhi_epi16(b, zero)};
        }
        const yuv4_t lo = matrix(k, as_float(h[0].r), as_float(h[0].g), as_float(h[0].b));
        const yuv4_t hi = matrix(k, as_float(h[1].r), as_float(h[1].g), as_float(h[1].b));
        // The pack must be the unsigned one, as codes may reach 65535.
        store<NT>(d[0] + at, _mm_packus_epi32(lo.y, hi.y));
        store<NT>(d[1] + at, _mm_packus_epi32(lo.cr, hi.cr));
        store<NT>(d[2] + at, _mm_packus_epi32(lo.cb, hi.cb));
        // Alpha words are copied unchanged, outside the matrix and the bounds.
        if constexpr (SF == deep_planar4) store<NT>(d[3] + at, load(s[3] + at));
    }
}

// Chooses the loop by the target alone. The packed loop reads four bytes a pixel, so AYUV and VUYA
// may be paired only with 4-byte sources.
template <rgb8_fmt SF, yuv8_fmt DF, bool NT>
void run8(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if constexpr (DF == yfmt_ayuv || DF == yfmt_vuya)
        run_packed<SF, DF, NT>(d, s, width, params);
    else
        run_planar<SF, DF, NT>(d, s, width, params);
}

}  // namespace

// Turns one entry of the kernel list into the plain and the _nt kernel; si and di are taken but
// not used here. The _nt twin streams whole vectors and needs every destination plane aligned to
// 16 bytes.
#define PXM_DEFINE_FLT_SSE41(sf, df, shape, name, si, di)                         \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41, (run8<sf, df, false>)) \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_sse41_nt, (run8<sf, df, true>))
// The pairs written out after the list call run_b32f and run_deep directly, because their sources
// are not rgb8_fmt layouts that run8 could take.
PXM_RGB_YUV8_KERNELS(PXM_DEFINE_FLT_SSE41)
PXM_MATRIX_SHAPE_3_1(pxm_k_b32f_to_yv24_flt_sse41, (run_b32f<yfmt_yv24, false>))
PXM_MATRIX_SHAPE_3_1(pxm_k_b32f_to_yv24_flt_sse41_nt, (run_b32f<yfmt_yv24, true>))
PXM_MATRIX_SHAPE_4_1(pxm_k_b32f_to_plyuva8_flt_sse41, (run_b32f<yfmt_plyuva8, false>))
PXM_MATRIX_SHAPE_4_1(pxm_k_b32f_to_plyuva8_flt_sse41_nt, (run_b32f<yfmt_plyuva8, true>))
PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_flt_sse41, (run_deep<deep_dpx10, false>))
PXM_MATRIX_SHAPE_3_1(pxm_k_dpx10_to_w410_flt_sse41_nt, (run_deep<deep_dpx10, true>))
PXM_MATRIX_SHAPE_3_3(pxm_k_r48p_to_w416_flt_sse41, (run_deep<deep_planar3, false>))
PXM_MATRIX_SHAPE_3_3(pxm_k_r48p_to_w416_flt_sse41_nt, (run_deep<deep_planar3, true>))
PXM_MATRIX_SHAPE_4_4(pxm_k_plrgba10_to_plyuva10_flt_sse41, (run_deep<deep_planar4, false>))
PXM_MATRIX_SHAPE_4_4(pxm_k_plrgba10_to_plyuva10_flt_sse41_nt, (run_deep<deep_planar4, true>))
