// The 256-bit float Y'CbCr -> RGB kernels: 32 pixels a pass for 8-bit samples, 16 for 16-bit words, eight f32
// lanes with the scalar form's operations in its order. Samples widen and results narrow inside each 128-bit half
// (pixels 0-3 travel with 16-19), so the packs restore pixel order without a cross-half permute; only the packed
// targets join two 128-bit results per store.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"

namespace {

// Turns rows of 4:4:4 Y'CbCr into RGB in single precision. yuv8_rows and deep_rows load whole
// vectors, widen them to 32-bit integers by unpacking with zero, run matrix on eight pixels at a
// time and narrow the codes with saturating packs; packed targets then go through scatter4. The
// constants are built once per call with aligned 32-byte loads, so the float arrays of the block
// must be 32-byte aligned, while the clamp bounds are broadcast from element 0.
struct consts_t {
    __m256 kr, kgb, kgr, kb, offset;
    __m256i lo, hi;
    explicit consts_t(const pxm_yuv_rgb_float_block_t& k)
        : kr(_mm256_load_ps(k.k_r_cr)),
          kgb(_mm256_load_ps(k.k_g_cb)),
          kgr(_mm256_load_ps(k.k_g_cr)),
          kb(_mm256_load_ps(k.k_b_cb)),
          offset(_mm256_load_ps(k.chroma_offset)),
          lo(_mm256_set1_epi32(k.clamp_min[0])),
          hi(_mm256_set1_epi32(k.clamp_max[0])) {}
};

// Eight 32-bit codes per channel; narrow in yuv8_rows picks the channel through a member pointer.
struct rgb_v {
    __m256i r, g, b;
};

// Eight pixels of luma and uncentred chroma as 32-bit integers in, clamped codes out.
inline rgb_v matrix(const consts_t& k, __m256i yi, __m256i cbi, __m256i cri) {
    const __m256 y = _mm256_cvtepi32_ps(yi);
    const __m256 cb = _mm256_sub_ps(_mm256_cvtepi32_ps(cbi), k.offset);
    const __m256 cr = _mm256_sub_ps(_mm256_cvtepi32_ps(cri), k.offset);
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(cr, k.kr), y);
    // Float addition is not associative, so this keeps the grouping of the scalar yuv_to_rgbf: the
    // cb term plus luma, then the cr term. Regrouping, or fusing a product into a sum, could
    // change the last bit and so the rounded code.
    const __m256 g = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cb, k.kgb), y), _mm256_mul_ps(cr, k.kgr));
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(cb, k.kb), y);
    // The conversion rounds in the current mode, by default to nearest even, so 2.5 becomes 2 and
    // 3.5 becomes 4. Clamping follows in integers: 261.7 becomes 262, then 255 when hi is 255.
    const auto code = [&k](__m256 v) { return _mm256_max_epi32(_mm256_min_epi32(_mm256_cvtps_epi32(v), k.hi), k.lo); };
    return {code(r), code(g), code(b)};
}

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

template <bool NT>
inline void store(uint8_t* p, __m256i v) {
    // The streaming store faults unless p is 32-byte aligned; the other branch takes any address.
    if constexpr (NT)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 32 packed 4-byte pixels from the byte vectors of their positions 0..3, each in pixel order.
template <bool NT>
inline void scatter4(uint8_t* p, __m256i c0, __m256i c1, __m256i c2, __m256i c3) {
    // Bytes interleave to pairs here and pairs to whole pixels below, each step staying inside its
    // 128-bit half.
    const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), lo23 = _mm256_unpacklo_epi8(c2, c3);
    const __m256i hi01 = _mm256_unpackhi_epi8(c0, c1), hi23 = _mm256_unpackhi_epi8(c2, c3);
    const __m256i p0 = _mm256_unpacklo_epi16(lo01, lo23), p4 = _mm256_unpackhi_epi16(lo01, lo23);  // 0-3|16-19, 4-7|20-23
    const __m256i p8 = _mm256_unpacklo_epi16(hi01, hi23), p12 = _mm256_unpackhi_epi16(hi01, hi23);
    // Selector 0x20 joins the low halves, so p0 and p4 give pixels 0-3 and 4-7 here; 0x31 joins
    // the high halves, pixels 16-19 and 20-23, which belong at byte 64. p8 and p12 fill the other
    // two blocks the same way.
    store<NT>(p, _mm256_permute2x128_si256(p0, p4, 0x20));
    store<NT>(p + 32, _mm256_permute2x128_si256(p8, p12, 0x20));
    store<NT>(p + 64, _mm256_permute2x128_si256(p0, p4, 0x31));
    store<NT>(p + 96, _mm256_permute2x128_si256(p8, p12, 0x31));
}

template <yuv8_fmt SF, rgb8_fmt DF, bool NT>
void yuv8_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi8(-1);
    // The last pass is a full one: width 33 runs x = 0 and x = 32 and touches 64 pixels, so source
    // and destination rows must extend to a multiple of 32.
    for (int32_t x = 0; x < width; x += 32) {
        const size_t at = size_t(x);
        // The planes come in the order Y, Cr, Cb, while matrix takes cb before cr.
        const __m256i y = load(s[0] + at), cr = load(s[1] + at), cb = load(s[2] + at);
        // The fourth plane is read only for PLYUVA8; YV24 has three, and its alpha is 255.
        const __m256i a = SF == yfmt_plyuva8 ? load(s[3] + at) : opaque;
        // Words 0-7|16-23 and 8-15|24-31, then dwords 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
        const auto dwords = [zero](__m256i v, int q) {
            // Bit 1 of q picks the byte half and bit 0 the word half: q = 1 takes the low bytes,
            // then the high words, which are pixels 4-7 and 20-23.
            const __m256i w = q < 2 ? _mm256_unpacklo_epi8(v, zero) : _mm256_unpackhi_epi8(v, zero);
            return q % 2 == 0 ? _mm256_unpacklo_epi16(w, zero) : _mm256_unpackhi_epi16(w, zero);
        };
        rgb_v c[4];
        for (int q = 0; q < 4; q++) c[q] = matrix(k, dwords(y, q), dwords(cb, q), dwords(cr, q));
        const auto narrow = [&c](__m256i rgb_v::*m) {
            // The packs undo the unpacks in reverse: c[0] and c[1] give words 0-7|16-23, c[2] and
            // c[3] give 8-15|24-31, and the byte pack yields 0-31 in order.
            return _mm256_packus_epi16(_mm256_packus_epi32(c[0].*m, c[1].*m), _mm256_packus_epi32(c[2].*m, c[3].*m));
        };
        const __m256i r = narrow(&rgb_v::r), g = narrow(&rgb_v::g), b = narrow(&rgb_v::b);
        uint8_t* p = d[0] + at * size_t(rgb8_bytes(DF));
        if constexpr (DF == fmt_argb) scatter4<NT>(p, a, r, g, b);
        if constexpr (DF == fmt_bgra) scatter4<NT>(p, b, g, r, a);
        if constexpr (DF == fmt_rgba) scatter4<NT>(p, r, g, b, a);
        // The fourth byte of BGR4 is written as zero, not as alpha.
        if constexpr (DF == fmt_bgr4) scatter4<NT>(p, b, g, r, zero);
        if constexpr (DF == fmt_r24p || DF == fmt_plrgba8) {
            store<NT>(d[0] + at, r), store<NT>(d[1] + at, g), store<NT>(d[2] + at, b);
            if constexpr (DF == fmt_plrgba8) store<NT>(d[3] + at, a);
        }
    }
}

// One body serves several depths, because the chroma offset and the clamp bounds come from the
// block. SP is the plane count.
template <int SP, bool NT>
void deep_rows(uint8_t* const* d, const uint8_t* const* s, int32_t width, const void* params) {
    if (width < 1) return;
    const consts_t k(*static_cast<const pxm_yuv_rgb_float_block_t*>(params));
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t x = 0; x < width; x += 16) {
        // A byte offset, two per sample: x = 16 starts at byte 32.
        const size_t at = 2 * size_t(x);
        const __m256i y = load(s[0] + at), cr = load(s[1] + at), cb = load(s[2] + at);
        // Pixels 0-3|8-11, then 4-7|12-15.
        const rgb_v l = matrix(k, _mm256_unpacklo_epi16(y, zero), _mm256_unpacklo_epi16(cb, zero),
                               _mm256_unpacklo_epi16(cr, zero));
        const rgb_v h = matrix(k, _mm256_unpackhi_epi16(y, zero), _mm256_unpackhi_epi16(cb, zero),
                               _mm256_unpackhi_epi16(cr, zero));
        // The unsigned pack is needed for 16-bit codes: a signed one would cap them at 32767.
        store<NT>(d[0] + at, _mm256_packus_epi32(l.r, h.r));
        store<NT>(d[1] + at, _mm256_packus_epi32(l.g, h.g));
        store<NT>(d[2] + at, _mm256_packus_epi32(l.b, h.b));
        // Alpha words are copied unchanged, with no clamp.
        if constexpr (SP == 4) store<NT>(d[3] + at, load(s[3] + at));
    }
}

}  // namespace

// The caller passes a template name with its argument list left open, such as deep_rows<3, and the
// macro closes it with the NT flag. The variadic parameter rejoins lists that contain commas.
#define PXM_FLT_AVX2(shape, name, ...)                                                   \
    PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_avx2, (__VA_ARGS__, false>))            \
        PXM_MATRIX_SHAPE_##shape(pxm_k_##name##_flt_avx2_nt, (__VA_ARGS__, true>))
PXM_FLT_AVX2(1_3, yv24_to_argb, yuv8_rows<yfmt_yv24, fmt_argb)
PXM_FLT_AVX2(1_3, yv24_to_bgra, yuv8_rows<yfmt_yv24, fmt_bgra)
PXM_FLT_AVX2(1_3, yv24_to_bgr4, yuv8_rows<yfmt_yv24, fmt_bgr4)
PXM_FLT_AVX2(1_3, yv24_to_rgba, yuv8_rows<yfmt_yv24, fmt_rgba)
PXM_FLT_AVX2(3_3, yv24_to_r24p, yuv8_rows<yfmt_yv24, fmt_r24p)
PXM_FLT_AVX2(1_4, plyuva8_to_argb, yuv8_rows<yfmt_plyuva8, fmt_argb)
PXM_FLT_AVX2(1_4, plyuva8_to_bgra, yuv8_rows<yfmt_plyuva8, fmt_bgra)
PXM_FLT_AVX2(1_4, plyuva8_to_rgba, yuv8_rows<yfmt_plyuva8, fmt_rgba)
PXM_FLT_AVX2(4_4, plyuva8_to_plrgba8, yuv8_rows<yfmt_plyuva8, fmt_plrgba8)
PXM_FLT_AVX2(3_3, w409_to_r27p, deep_rows<3)
PXM_FLT_AVX2(4_4, plyuva10_to_plrgba10, deep_rows<4)
