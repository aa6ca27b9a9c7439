// The 128-bit RGB -> planar XYZ kernels. The level has no gather, so every table lookup is made lane by lane:
// each lane's code is read from the source and its decode entry put into that lane, each lane's encode index is
// taken out of the index vector in turn. Float groups are 4 pixels (B32F 8, as two halves), fixed-point groups
// 8 pixels in 16-bit lanes. The twins differ only in their stores.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/xyz/rgb_xyz_kernels.h"
#include "pxm/kernels/xyz/rgb_xyz_layouts.h"

namespace {

// The nine coefficient vectors, loaded once per call rather than once per group. The aligned loads
// rely on the block's alignas(16), so a copy of it at a lesser alignment would fault.
struct flt_consts_t {
    __m128 m[9];
    explicit flt_consts_t(const pxm_rgb_to_xyz_flt_params_t& k) {
        for (int j = 0; j < 9; j++) m[j] = _mm_load_ps(k.m[j]);
    }
};

// The sum order (r + g) + b matches rx_flt_row. Regrouping it, or fusing a product into a sum,
// could round differently and make vector pixels disagree with the scalar tail of the same row.
inline __m128 matrix_row(const flt_consts_t& k, int row, __m128 r, __m128 g, __m128 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, k.m[3 * row]), _mm_mul_ps(g, k.m[3 * row + 1])),
                      _mm_mul_ps(b, k.m[3 * row + 2]));
}

// The encoded codes of four pixels as 32-bit integers.
inline __m128i encode4(const float* enc, __m128 v) {
    // The indexes go to the table unchecked, so it has to cover every value the matrix can
    // produce. The Z coefficients sum to about 1.0888: full-scale white of 65535 in all three
    // channels lands near index 71,356, past 65535.
    alignas(16) int32_t ix[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvtps_epi32(v));
    return _mm_cvtps_epi32(_mm_setr_ps(enc[ix[0]], enc[ix[1]], enc[ix[2]], enc[ix[3]]));
}

// Works in whole groups of 4: a width of 6 would read and write 8 pixels, so w has to be a
// multiple of 4 unless the planes have room for the excess.
template <rx_src S, bool NT>
void flt_rows(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_to_xyz_flt_params_t& k) {
    const flt_consts_t c(k);
    const float *dec = k.decode_lut, *enc = k.encode_lut;
    for (int32_t i = 0; i < w; i += 4) {
        rx_codes q[4];
        // All lanes of code_limit are equal, so the first one stands for all. Only the deep layout
        // uses it; 8-bit codes cannot exceed 255.
        for (int l = 0; l < 4; l++) q[l] = rx_read<S>(s, i + l, k.code_limit[0]);
        const __m128 r = _mm_setr_ps(dec[q[0].r], dec[q[1].r], dec[q[2].r], dec[q[3].r]);
        const __m128 g = _mm_setr_ps(dec[q[0].g], dec[q[1].g], dec[q[2].g], dec[q[3].g]);
        const __m128 b = _mm_setr_ps(dec[q[0].b], dec[q[1].b], dec[q[2].b], dec[q[3].b]);
        for (int row = 0; row < 3; row++) {
            // The packs do the clamping that rx_flt_row does with top. Deep codes saturate to
            // 0..65535 in one step; byte codes go through signed 16 bits, so 70000 becomes 32767
            // and then 255, and -5 becomes 0.
            const __m128i code = encode4(enc, matrix_row(c, row, r, g, b));
            if constexpr (rx_deep(S))
                store8<NT>(d[row] + 2 * size_t(i), _mm_packus_epi32(code, code));
            else
                store4<NT>(d[row] + size_t(i), _mm_packus_epi16(_mm_packs_epi32(code, code), code));
        }
    }
}

// Four B32F pixels: B, G and R as decode-table codes, clamped in float before the conversion.
inline void b32f_codes(const uint8_t* p, int32_t (&b)[4], int32_t (&g)[4], int32_t (&r)[4]) {
    __m128 v0 = _mm_loadu_ps(reinterpret_cast<const float*>(p)), v1 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 16));
    __m128 v2 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 32)), v3 = _mm_loadu_ps(reinterpret_cast<const float*>(p + 48));
    // Turns four pixels into one vector per component: v0 holds B, v1 G and v2 R. The fourth
    // component ends up in v3 and is ignored.
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    const __m128 scale = _mm_set1_ps(65535.0f), lo = _mm_setzero_ps();
    // max takes its second operand when the first is NaN.
    const auto code = [&](__m128 v, int32_t(&out)[4]) {
        // v has to stay the first operand of max, or a NaN would pass through. A component of 2.0
        // scales to 131070 and is cut to 65535; -0.5 becomes 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(v, scale), lo), scale)));
    };
    code(v0, b), code(v1, g), code(v2, r);
}

// Float lanes hold 4 pixels, so each step of 8 runs two halves and keeps their codes until both
// are ready. The width has to be a multiple of 8 for the same reason as in flt_rows.
template <bool NT>
void b32f_rows(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_to_xyz_flt_params_t& k) {
    const flt_consts_t c(k);
    const float *dec = k.decode_lut, *enc = k.encode_lut;
    for (int32_t i = 0; i < w; i += 8) {
        __m128i code[2][3];
        for (int h = 0; h < 2; h++) {
            int32_t qb[4], qg[4], qr[4];
            // A pixel takes 16 bytes, so the second half starts 64 bytes after the first.
            b32f_codes(s[0] + 16 * size_t(i + 4 * h), qb, qg, qr);
            const __m128 r = _mm_setr_ps(dec[qr[0]], dec[qr[1]], dec[qr[2]], dec[qr[3]]);
            const __m128 g = _mm_setr_ps(dec[qg[0]], dec[qg[1]], dec[qg[2]], dec[qg[3]]);
            const __m128 b = _mm_setr_ps(dec[qb[0]], dec[qb[1]], dec[qb[2]], dec[qb[3]]);
            for (int row = 0; row < 3; row++) code[h][row] = encode4(enc, matrix_row(c, row, r, g, b));
        }
        // Joining the halves here fills all 8 output bytes of a plane with one store.
        for (int row = 0; row < 3; row++) {
            const __m128i words = _mm_packs_epi32(code[0][row], code[1][row]);
            store8<NT>(d[row] + size_t(i), _mm_packus_epi16(words, words));
        }
    }
}

// The vector counterpart of rx_fix_row, step for step, so that both give the same bytes. It takes
// whole groups of 8 pixels.
template <rx_src S, bool NT>
void fix_rows(uint8_t* const* d, const uint8_t* const* s, int32_t w, const pxm_rgb_to_xyz_fix_params_t& k) {
    __m128i m[9], shift[3];
    for (int j = 0; j < 9; j++) m[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(k.m[j]));
    // The 16-bit shift takes its count from the low 64 bits of the vector, which this move
    // zero-extends. A count above 15 clears the lanes, the case rx_fix_row spells out by hand.
    for (int row = 0; row < 3; row++) shift[row] = _mm_cvtsi32_si128(int32_t(k.row_shift[row]));
    // Without this cap an entry of 40000 would look negative to the pack and come out as 0, where
    // the scalar row gives 255.
    const __m128i byte_max = _mm_set1_epi16(255);
    const uint16_t *dec = k.decode_lut16, *enc = k.encode_lut16;
    for (int32_t i = 0; i < w; i += 8) {
        rx_codes q[8];
        for (int l = 0; l < 8; l++) q[l] = rx_read<S>(s, i + l, 255);
        // Gathers one channel of the eight pixels, chosen by member pointer. The int16_t casts
        // only satisfy the intrinsic: the bits stay, and the later arithmetic treats them as
        // unsigned.
        const auto lanes = [&](uint32_t rx_codes::*ch) {
            return _mm_setr_epi16(int16_t(dec[q[0].*ch]), int16_t(dec[q[1].*ch]), int16_t(dec[q[2].*ch]),
                                  int16_t(dec[q[3].*ch]), int16_t(dec[q[4].*ch]), int16_t(dec[q[5].*ch]),
                                  int16_t(dec[q[6].*ch]), int16_t(dec[q[7].*ch]));
        };
        const __m128i r = lanes(&rx_codes::r), g = lanes(&rx_codes::g), b = lanes(&rx_codes::b);
        for (int row = 0; row < 3; row++) {
            // With the kPxmRgbToXyzFixed coefficients and 65535 in every channel, the Y row gives
            // 3483 + 11716 + 1182 = 16381, and its shift of 1 makes the index 32762. Each product
            // is truncated before the sum, so adding first would change results.
            const __m128i sum = _mm_adds_epu16(
                _mm_adds_epu16(_mm_mulhi_epu16(r, m[3 * row]), _mm_mulhi_epu16(g, m[3 * row + 1])),
                _mm_mulhi_epu16(b, m[3 * row + 2]));
            alignas(16) uint16_t ix[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_sll_epi16(sum, shift[row]));
            __m128i e = _mm_setr_epi16(int16_t(enc[ix[0]]), int16_t(enc[ix[1]]), int16_t(enc[ix[2]]),
                                       int16_t(enc[ix[3]]), int16_t(enc[ix[4]]), int16_t(enc[ix[5]]),
                                       int16_t(enc[ix[6]]), int16_t(enc[ix[7]]));
            // Entries are unsigned: bring them under 256 before the signed-input pack.
            e = _mm_min_epu16(e, byte_max);
            store8<NT>(d[row] + size_t(i), _mm_packus_epi16(e, e));
        }
    }
}

// The block type behind k follows from FLT alone: a fixed-point kernel handed the float block, or
// the scalar record, would misread it without any diagnostic.
template <rx_src S, bool FLT, bool NT>
void body(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* k) {
    if (w <= 0) return;
    if constexpr (!FLT)
        fix_rows<S, NT>(d, s, w, *static_cast<const pxm_rgb_to_xyz_fix_params_t*>(k));
    else if constexpr (S == rx_b32f)
        b32f_rows<NT>(d, s, w, *static_cast<const pxm_rgb_to_xyz_flt_params_t*>(k));
    else
        flt_rows<S, NT>(d, s, w, *static_cast<const pxm_rgb_to_xyz_flt_params_t*>(k));
}

// ppc has to equal the loop step of the row function that body picks, as it is published in the
// slot as the kernel's pixel group.
#define PXM_RX_DEFINE(SRC, SHAPE, NAME, FLT)                                       \
    namespace NAME##_ns {                                                          \
    constexpr int32_t ppc = !FLT ? 8 : SRC == rx_b32f ? 8 : 4;                     \
    constexpr auto plain = body<SRC, FLT, false>;                                  \
    constexpr auto nt = body<SRC, FLT, true>;                                      \
    PXM_MATRIX_SHAPE_##SHAPE(kernel, plain)                                        \
    PXM_MATRIX_SHAPE_##SHAPE(kernel_nt, nt)                                        \
    }
PXM_RGB_XYZ_KERNELS(PXM_RX_DEFINE)
#undef PXM_RX_DEFINE

}  // namespace

#define PXM_RX_EXPORT(SRC, SHAPE, NAME, FLT)                                 \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41 = NAME##_ns::kernel;       \
    const pxm_k_##SHAPE##_fn pxm_k_##NAME##_sse41_nt = NAME##_ns::kernel_nt;
PXM_RGB_XYZ_KERNELS(PXM_RX_EXPORT)
#undef PXM_RX_EXPORT

#define PXM_RX_SLOT(NAME) {pxm_erase(pxm_k_##NAME##_sse41), pxm_erase(pxm_k_##NAME##_sse41_nt), NAME##_ns::ppc}
#define PXM_RX_FIX_0(STEM) pxm_kernel_slot_t{}
#define PXM_RX_FIX_1(STEM) pxm_kernel_slot_t PXM_RX_SLOT(STEM##_fix)

void pxm_register_rgb_xyz_sse41(pxm_kernel_table_t* table) {
// An entry without a fixed-point form gets an empty slot here. float_only and has_kernel are not
// written; the scalar registration sets them.
#define PXM_RX_PUT(SRC, DST, STEM, FIX)                      \
    {                                                        \
        pxm_kernel_entry_t& e = table->conversion[SRC][DST]; \
        e.sse41_flt = PXM_RX_SLOT(STEM##_flt);               \
        e.sse41_fix = PXM_RX_FIX_##FIX(STEM);                \
    }
    PXM_RGB_XYZ_ENTRIES(PXM_RX_PUT)
#undef PXM_RX_PUT
}
