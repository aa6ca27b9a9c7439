// 128-bit Y'CbCr -> XYZ kernels. Float: four pixels a group (Y32F eight, as two halves), R'G'B' clamped in float
// before its conversion, lookups lane by lane. Fixed point: eight pixels in 16-bit lanes, the same words as the
// scalar kernels.
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_simd128.h"

namespace {

// Turns rows of Y'CbCr pixels into three planes of X, Y and Z codes. A row function loads a group
// of pixels into channel vectors, forms clamped R'G'B', decodes it through one table, multiplies
// by a 3x3 matrix and encodes the result through a second table. The loops take whole groups, so
// the width has to be a multiple of the group size or the last group runs past the row. simd_of
// ties a listed scalar row to its vector form, and the macros at the end expand the kernel list
// twice, to define the kernels and then to export them.
struct yuv4 {
    __m128 y, cb, cr;
};

// Four Y32F pixels (Cr, Cb, Y, A) into channel vectors.
inline yuv4 load_y32f4(const uint8_t* q) {
    __m128 cr = _mm_loadu_ps(reinterpret_cast<const float*>(q)), cb = _mm_loadu_ps(reinterpret_cast<const float*>(q + 16)),
           y = _mm_loadu_ps(reinterpret_cast<const float*>(q + 32)), a = _mm_loadu_ps(reinterpret_cast<const float*>(q + 48));
    _MM_TRANSPOSE4_PS(cr, cb, y, a);
    return {y, cb, cr};
}

template <yuv_in S>
inline yuv4 load_yuv4(const uint8_t* const* s, int32_t i) {
    if constexpr (S == yin_vuya || S == yin_ayuv) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[0] + 4 * size_t(i)));
        const __m128i ff = _mm_set1_epi32(0xff);
        // Pixels are little-endian words, so a shift of 8k picks byte k: bytes 10, 20, 30, 40 give
        // 30 for ch(16).
        const auto ch = [&](int shift) { return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, shift), ff)); };
        return S == yin_vuya ? yuv4{ch(16), ch(8), ch(0)} : yuv4{ch(8), ch(16), ch(24)};
    } else if constexpr (S == yin_yv24) {
        const auto ch = [&](int k) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(load4(s[k] + i))); };
        // Plane 1 holds Cr and plane 2 holds Cb, the reverse of the struct's order, hence 2 before
        // 1.
        return {ch(0), ch(2), ch(1)};
    } else if constexpr (S == yin_w4nn) {
        const auto ch = [&](int k) {
            return _mm_cvtepi32_ps(
                _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s[k] + 2 * size_t(i)))));
        };
        return {ch(0), ch(2), ch(1)};
    } else {
        return load_y32f4(s[0] + 16 * size_t(i));
    }
}

// Four pixels to their X, Y, Z codes as 32-bit integers.
template <yuv_in S>
inline void xyz4(const pxm_yuv_to_xyz_flt_params_t& p, yuv4 in, __m128i out[3]) {
    const pxm_yuv_rgb_float_block_t& k = p.yuv;
    __m128 cb = in.cb, cr = in.cr;
    // Y32F chroma is already centred on zero. Integer chroma has to lose its mid-range value
    // first, so that an 8-bit code of 128 adds no colour.
    if constexpr (S != yin_y32f) {
        const __m128 off = S == yin_w4nn ? _mm_loadu_ps(k.chroma_offset) : _mm_set1_ps(128.0f);
        cb = _mm_sub_ps(cb, off), cr = _mm_sub_ps(cr, off);
    }
    const __m128 scale = _mm_loadu_ps(p.rgb_scale), lo = _mm_setzero_ps(), hi = _mm_set1_ps(65535.0f);
    const __m128 rp = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(cr, _mm_loadu_ps(k.k_r_cr)), in.y), scale);
    const __m128 gp = _mm_mul_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(cb, _mm_loadu_ps(k.k_g_cb)), in.y), _mm_mul_ps(cr, _mm_loadu_ps(k.k_g_cr))),
        scale);
    const __m128 bp = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(cb, _mm_loadu_ps(k.k_b_cb)), in.y), scale);
    // maxps with the bound second takes NaN to 0; the clamp comes before the conversion, which would turn a huge
    // value into INT_MIN.
    const auto index = [&](__m128 v) { return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi)); };
    const __m128 r = lookup4(p.decode_lut, index(rp)), g = lookup4(p.decode_lut, index(gp)),
                 b = lookup4(p.decode_lut, index(bp));
    for (int c = 0; c < 3; c++) {
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_loadu_ps(p.m[3 * c])),
                                               _mm_mul_ps(g, _mm_loadu_ps(p.m[3 * c + 1]))),
                                    _mm_mul_ps(b, _mm_loadu_ps(p.m[3 * c + 2])));
        // The inner conversion rounds the matrix sum to an index into encode_lut; the outer one
        // rounds the table's float to the output code.
        out[c] = _mm_cvtps_epi32(lookup4(p.encode_lut, _mm_cvtps_epi32(v)));
    }
}

template <yuv_in S, bool NT>
struct yuv_to_xyz_flt_simd {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_to_xyz_flt_params_t& p) {
        for (int32_t i = 0; i < w; i += S == yin_y32f ? 8 : 4) {
            __m128i a[3];
            xyz4<S>(p, load_yuv4<S>(s, i), a);
            if constexpr (S == yin_y32f) {
                __m128i b[3];
                xyz4<S>(p, load_yuv4<S>(s, i + 4), b);
                for (int c = 0; c < 3; c++) {
                    // Signed saturation to 16 bits followed by unsigned saturation to 8 clamps the
                    // codes without a compare: 300 becomes 255 and -5 becomes 0.
                    const __m128i w16 = _mm_packs_epi32(a[c], b[c]);
                    store8<NT>(d[c] + i, _mm_packus_epi16(w16, w16));
                }
            } else if constexpr (S == yin_w4nn) {
                for (int c = 0; c < 3; c++) store8<NT>(d[c] + 2 * size_t(i), _mm_packus_epi32(a[c], a[c]));
            } else {
                for (int c = 0; c < 3; c++) {
                    const __m128i w16 = _mm_packs_epi32(a[c], a[c]);
                    store4<NT>(d[c] + i, _mm_packus_epi16(w16, w16));
                }
            }
        }
    }
};

struct codes8 {
    __m128i y, cb, cr;  // eight 16-bit lanes
};

// Nominal chroma runs from -0.5 to 0.5, so the added half moves it to 0..1 before scaling. Neutral
// 0.0 becomes 127.5, which rounds to the even 128 and so cancels exactly against the mid value in
// the fixed-point row.
inline __m128i y32f_codes(__m128 a, __m128 b, bool chroma) {
    const __m128 k = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), lo = _mm_setzero_ps();
    const auto code = [&](__m128 v) {
        if (chroma) v = _mm_add_ps(v, half);
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(v, k), lo), k));
    };
    return _mm_packs_epi32(code(a), code(b));
}

// Not for yin_w4nn, which would fall to the last branch and be read as floats.
template <yuv_in S>
inline codes8 load_codes8(const uint8_t* const* s, int32_t i) {
    if constexpr (S == yin_vuya || S == yin_ayuv) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[0] + 4 * size_t(i)));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[0] + 4 * size_t(i) + 16));
        const __m128i ff = _mm_set1_epi32(0xff);
        const auto ch = [&](int shift) {
            return _mm_packus_epi32(_mm_and_si128(_mm_srli_epi32(v0, shift), ff),
                                    _mm_and_si128(_mm_srli_epi32(v1, shift), ff));
        };
        return S == yin_vuya ? codes8{ch(16), ch(8), ch(0)} : codes8{ch(8), ch(16), ch(24)};
    } else if constexpr (S == yin_yv24) {
        const auto ch = [&](int k) { return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s[k] + i))); };
        return {ch(0), ch(2), ch(1)};
    } else {
        const yuv4 a = load_y32f4(s[0] + 16 * size_t(i)), b = load_y32f4(s[0] + 16 * size_t(i) + 64);
        return {y32f_codes(a.y, b.y, false), y32f_codes(a.cb, b.cb, true), y32f_codes(a.cr, b.cr, true)};
    }
}


template <yuv_in S, bool NT>
struct yuv_to_xyz_fix_simd {
    static void row(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_yuv_to_xyz_fix_params_t& p) {
        const pxm_yuv_rgb_fixed_block_t& k = p.yuv;
        const auto vec = [](const void* q) { return _mm_loadu_si128(static_cast<const __m128i*>(q)); };
        const __m128i kr = vec(k.kq_r_cr), kgb = vec(k.kq_g_cb), kgr = vec(k.kq_g_cr), kb = vec(k.kq_b_cb);
        const __m128i rr = vec(k.round_r), rg = vec(k.round_g), rb = vec(k.round_b);
        // The shift instructions take one count from the low 64 bits of the register, so the pre
        // and post blocks have to hold a single count there. A nonzero count repeated in each lane
        // would read as one huge shift.
        const __m128i qr = vec(k.post_r), qg = vec(k.post_g), qb = vec(k.post_b);
        const __m128i pgb = vec(k.pre_g_cb), pb = vec(k.pre_b_cb), pgr = vec(k.pre_g_cr), pr = vec(k.pre_r_cr);
        const __m128i lo = vec(k.min16), hi = vec(k.max16), mid = _mm_set1_epi16(128), top = _mm_set1_epi16(255);
        __m128i c16[9];
        for (int j = 0; j < 9; j++) c16[j] = vec(p.m16[j]);
        const __m128i shift[3] = {_mm_cvtsi32_si128(int32_t(p.row_shift[0])), _mm_cvtsi32_si128(int32_t(p.row_shift[1])),
                                  _mm_cvtsi32_si128(int32_t(p.row_shift[2]))};
        for (int32_t i = 0; i < w; i += 8) {
            const codes8 c = load_codes8<S>(s, i);
            const __m128i u = _mm_sub_epi16(c.cb, mid), v = _mm_sub_epi16(c.cr, mid);
            // Shifting before the high-half multiply keeps fraction bits that it would otherwise
            // drop. With x = 100, pre = 7 and f = 16384, 12800 * 16384 >> 16 is 3200. A pre above
            // 8 could overflow the lane, as x goes down to -128.
            const auto term = [](__m128i x, __m128i pre, __m128i f) { return _mm_mulhi_epi16(_mm_sll_epi16(x, pre), f); };
            const auto finish = [&](__m128i sum, __m128i round, __m128i post) {
                // Rounding goes in before the arithmetic shift and luma after it, since luma is
                // already in code units: with round 16 and post 5, a sum of 3200 gives 100, to
                // which Y is added.
                const __m128i t = _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(sum, round), post), c.y);
                return _mm_min_epi16(_mm_max_epi16(t, lo), hi);
            };
            const __m128i rp = finish(term(v, pr, kr), rr, qr);
            const __m128i gp = finish(_mm_add_epi16(term(u, pgb, kgb), term(v, pgr, kgr)), rg, qg);
            const __m128i bp = finish(term(u, pb, kb), rb, qb);
            // The clamp keeps each code in 0..255; its low byte indexes the 256-entry table.
            const __m128i low = _mm_set1_epi16(0xff);
            const __m128i lr = lookup8_u16(p.decode_lut16, _mm_and_si128(rp, low)),
                          lg = lookup8_u16(p.decode_lut16, _mm_and_si128(gp, low)),
                          lb = lookup8_u16(p.decode_lut16, _mm_and_si128(bp, low));
            for (int r = 0; r < 3; r++) {
                // Saturating adds hold a sum above 65535 at the top: 40000 + 30000 gives 65535
                // instead of wrapping to 4464.
                __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(c16[3 * r], lr), _mm_mulhi_epu16(c16[3 * r + 1], lg));
                sum = _mm_adds_epu16(sum, _mm_mulhi_epu16(c16[3 * r + 2], lb));
                // The unsigned minimum has to come before the pack, which reads lanes as signed
                // and would turn a table value of 40000 into 0.
                const __m128i code = _mm_min_epu16(lookup8_u16(p.encode_lut16, _mm_sll_epi16(sum, shift[r])), top);
                store8<NT>(d[r] + i, _mm_packus_epi16(code, code));
            }
        }
    }
};

// With no general definition, a listed row that has no SIMD counterpart fails to compile.
template <class Row, bool NT>
struct simd_of;
template <yuv_in S, bool NT>
struct simd_of<yuv_to_xyz_flt_row<S>, NT> {
    using type = yuv_to_xyz_flt_simd<S, NT>;
    using block = pxm_yuv_to_xyz_flt_params_t;
};
template <yuv_in S, bool NT>
struct simd_of<yuv_to_xyz_fix_row<S>, NT> {
    using type = yuv_to_xyz_fix_simd<S, NT>;
    using block = pxm_yuv_to_xyz_fix_params_t;
};

// ROW comes in parentheses, so void ROW is a function type from which listed_type recovers the row
// type, commas included. A width of zero or less returns before k is dereferenced.
#define PXM_SIMD_BODY(ROW, NT)                                                                        \
    [](uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {                       \
        using sim = simd_of<listed_type<void ROW>::type, NT>;                                        \
        if (w > 0) sim::type::row(d, s, w, *static_cast<const sim::block*>(k));                      \
    }
#define PXM_DEFINE(ROW, SHAPE, NAME, SRC, DST, PPC) PXM_XYZ_TWINS(ROW, SHAPE, NAME)
PXM_YUV_XYZ_KERNELS(PXM_DEFINE)
#undef PXM_DEFINE

}  // namespace

// These pointers name kernels from the expansion above, so that one has to come first. A const at
// namespace scope has internal linkage unless an earlier declaration makes it extern.
#define PXM_EXPORT(ROW, SHAPE, NAME, SRC, DST, PPC)                                \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41 = NAME##_ns::plain::kernel;      \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41_nt = NAME##_ns::nt::kernel;
PXM_YUV_XYZ_KERNELS(PXM_EXPORT)
#undef PXM_EXPORT
