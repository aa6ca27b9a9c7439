// HDR stage, 128-bit path: float matrices with separate multiplies and adds, 4 pixels a step, and the 20-bit
// table transfer with entries fetched one by one.
#include <immintrin.h>

#include <cstring>

#include "pxm/kernels/stage/hdr_simd.h"

namespace {

inline __m128 load4(const uint8_t* row, uint32_t i) {
    return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * size_t(i)))));
}
// Rounded to nearest (ties to even) and saturated to 0..65535.
inline void store4(uint8_t* row, uint32_t i, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * size_t(i)), _mm_packus_epi32(v, v));
}

void to_rgb(const uint8_t* const* src, uint8_t* const* dst, uint32_t count, const pxm_hdr_to_rgb_float_t& f) {
    const __m128 f0 = _mm_loadu_ps(f.r_cr), f1 = _mm_loadu_ps(f.g_y), f2 = _mm_loadu_ps(f.g_cb),
                 f3 = _mm_loadu_ps(f.g_cr), f4 = _mm_loadu_ps(f.b_cb), o = _mm_loadu_ps(f.offset);
    for (uint32_t i = 0; i < count; i += 4) {
        const __m128 y = load4(src[0], i), u = _mm_sub_ps(load4(src[1], i), o), v = _mm_sub_ps(load4(src[2], i), o);
        const __m128 r = _mm_add_ps(y, _mm_mul_ps(v, f0)), b = _mm_add_ps(y, _mm_mul_ps(u, f4));
        const __m128 g = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v, f3), _mm_mul_ps(y, f1)), _mm_mul_ps(u, f2));
        store4(dst[0], i, _mm_cvtps_epi32(r));
        store4(dst[1], i, _mm_cvtps_epi32(g));
        store4(dst[2], i, _mm_cvtps_epi32(b));
    }
}

// In place: each group's R, G and B are loaded before its Y', Cb and Cr are stored.
void to_yuv(uint8_t* const* dst, uint32_t count, const pxm_hdr_to_yuv_float_t& k) {
    const __m128 kr = _mm_loadu_ps(k.k_y_r), kg = _mm_loadu_ps(k.k_y_g), kb = _mm_loadu_ps(k.k_y_b),
                 kcr = _mm_loadu_ps(k.k_cr), kcb = _mm_loadu_ps(k.k_cb);
    const __m128i mid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.chroma_mid));
    for (uint32_t i = 0; i < count; i += 4) {
        const __m128 r = load4(dst[0], i), g = load4(dst[1], i), b = load4(dst[2], i);
        const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(g, kg), _mm_mul_ps(r, kr)), _mm_mul_ps(b, kb));
        const __m128i cr = _mm_add_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_sub_ps(r, y), kcr)), mid);
        const __m128i cb = _mm_add_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_sub_ps(b, y), kcb)), mid);
        store4(dst[0], i, _mm_cvtps_epi32(y));
        store4(dst[1], i, cb);
        store4(dst[2], i, cr);
    }
}

// Rounded index, clamped as an unsigned value: a negative or overflowing conversion ends at the top entry. Small
// values take the fine entries.
inline __m128i index_of(__m128 v) {
    const __m128i fine = _mm_min_epu32(_mm_cvtps_epi32(_mm_mul_ps(v, _mm_set1_ps(PXM_HDR_FINE_SCALE))),
                                       _mm_set1_epi32(PXM_HDR_FINE_COUNT - 1));
    const __m128i coarse = _mm_add_epi32(_mm_min_epu32(_mm_cvtps_epi32(v), _mm_set1_epi32(PXM_HDR_INDEX_MAX)),
                                         _mm_set1_epi32(PXM_HDR_FINE_COUNT));
    const __m128 small = _mm_cmplt_ps(v, _mm_set1_ps(PXM_HDR_FINE_LIMIT));
    return _mm_blendv_epi8(coarse, fine, _mm_castps_si128(small));
}

void tables_128(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    const __m128 wr = _mm_set1_ps(float(t->weight_r)), wg = _mm_set1_ps(float(t->weight_g)),
                 wb = _mm_set1_ps(float(t->weight_b));
    const float* decode = t->decode_table.data();
    const float* gain = t->gain_table.data();
    const uint16_t* encode = t->encode_table.data();
    for (uint32_t i = 0; i < count; i += 4) {
        alignas(16) float l[3][4];
        for (int c = 0; c < 3; c++)
            for (int j = 0; j < 4; j++) l[c][j] = decode[rows[c][i + j]];
        const __m128 lr = _mm_load_ps(l[0]), lg = _mm_load_ps(l[1]), lb = _mm_load_ps(l[2]);
        alignas(16) uint32_t n[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(n),
                        index_of(_mm_add_ps(_mm_add_ps(_mm_mul_ps(lr, wr), _mm_mul_ps(lg, wg)), _mm_mul_ps(lb, wb))));
        alignas(16) float g[4];
        for (int j = 0; j < 4; j++) g[j] = gain[n[j]];
        const __m128 gv = _mm_load_ps(g);
        const __m128 lc[3] = {lr, lg, lb};
        for (int c = 0; c < 3; c++) {
            alignas(16) uint32_t k[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(k), index_of(_mm_mul_ps(lc[c], gv)));
            for (int j = 0; j < 4; j++) rows[c][i + j] = encode[k[j]];
        }
    }
}

void body(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst, uint32_t count,
          const pxm_hdr_params_t* p) {
    to_rgb(src, dst, count, p->to_rgb_float);
    uint16_t* rows[3];
    for (int k = 0; k < 3; k++) rows[k] = reinterpret_cast<uint16_t*>(dst[k]);
    lut->row_fn_128(lut, rows, count);
    to_yuv(dst, count, p->to_yuv_float);
}

}  // namespace

void pxm_hdr_row_tables_128(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) { tables_128(t, rows, count); }

void pxm_k_hdr_body_sse41(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst, uint32_t count,
                          const pxm_hdr_params_t* p) {
    body(lut, src, dst, count, p);
}

void pxm_k_hdr_sse41(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    pxm_hdr_vector_row(dst, src, width, params, pxm_k_hdr_body_sse41);
}

void pxm_register_hdr_sse41(pxm_kernel_table_t* table) {
    table->bank[PXM_BANK_HDR].sse41_rep = {pxm_erase(&pxm_k_hdr_sse41), nullptr, 1};
}
