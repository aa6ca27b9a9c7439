// HDR stage, 256-bit path: float matrices and the luminance sum with fused multiply-adds in the stated nesting,
// 8 pixels a step, the 20-bit tables read with gathers. Built with FMA (this file only) and without contraction
// of the separate multiplies.
#include <immintrin.h>

#include "pxm/kernels/stage/hdr_simd.h"

namespace {

inline __m256 load8(const uint8_t* row, uint32_t i) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * size_t(i)))));
}
inline __m256i load8i(const uint16_t* row, uint32_t i) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
}
// Saturated to 0..65535; the pack works per 128-bit half, the quarter order 0, 2 puts the samples in order.
inline __m128i narrow(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
}
inline void store8(uint8_t* row, uint32_t i, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * size_t(i)), narrow(v));
}

void to_rgb(const uint8_t* const* src, uint8_t* const* dst, uint32_t count, const pxm_hdr_to_rgb_float_t& f) {
    const __m256 f0 = _mm256_loadu_ps(f.r_cr), f1 = _mm256_loadu_ps(f.g_y), f2 = _mm256_loadu_ps(f.g_cb),
                 f3 = _mm256_loadu_ps(f.g_cr), f4 = _mm256_loadu_ps(f.b_cb), o = _mm256_loadu_ps(f.offset);
    for (uint32_t i = 0; i < count; i += 8) {
        const __m256 y = load8(src[0], i), u = _mm256_sub_ps(load8(src[1], i), o),
                     v = _mm256_sub_ps(load8(src[2], i), o);
        const __m256 r = _mm256_fmadd_ps(v, f0, y), b = _mm256_fmadd_ps(u, f4, y);
        const __m256 g = _mm256_fmadd_ps(u, f2, _mm256_fmadd_ps(y, f1, _mm256_mul_ps(v, f3)));
        store8(dst[0], i, _mm256_cvtps_epi32(r));
        store8(dst[1], i, _mm256_cvtps_epi32(g));
        store8(dst[2], i, _mm256_cvtps_epi32(b));
    }
}

// In place: each group's R, G and B are loaded before its Y', Cb and Cr are stored.
void to_yuv(uint8_t* const* dst, uint32_t count, const pxm_hdr_to_yuv_float_t& k) {
    const __m256 kr = _mm256_loadu_ps(k.k_y_r), kg = _mm256_loadu_ps(k.k_y_g), kb = _mm256_loadu_ps(k.k_y_b),
                 kcr = _mm256_loadu_ps(k.k_cr), kcb = _mm256_loadu_ps(k.k_cb);
    const __m256i mid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.chroma_mid));
    for (uint32_t i = 0; i < count; i += 8) {
        const __m256 r = load8(dst[0], i), g = load8(dst[1], i), b = load8(dst[2], i);
        const __m256 y = _mm256_fmadd_ps(b, kb, _mm256_fmadd_ps(r, kr, _mm256_mul_ps(g, kg)));
        const __m256i cr = _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_sub_ps(r, y), kcr)), mid);
        const __m256i cb = _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_sub_ps(b, y), kcb)), mid);
        store8(dst[0], i, _mm256_cvtps_epi32(y));
        store8(dst[1], i, cb);
        store8(dst[2], i, cr);
    }
}

inline __m256i index_of(__m256 v) {
    const __m256i fine = _mm256_min_epu32(_mm256_cvtps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(PXM_HDR_FINE_SCALE))),
                                          _mm256_set1_epi32(PXM_HDR_FINE_COUNT - 1));
    const __m256i coarse = _mm256_add_epi32(_mm256_min_epu32(_mm256_cvtps_epi32(v), _mm256_set1_epi32(PXM_HDR_INDEX_MAX)),
                                            _mm256_set1_epi32(PXM_HDR_FINE_COUNT));
    const __m256 small = _mm256_cmp_ps(v, _mm256_set1_ps(PXM_HDR_FINE_LIMIT), _CMP_LT_OQ);
    return _mm256_blendv_epi8(coarse, fine, _mm256_castps_si256(small));
}

// The encode table is read as 32-bit words at 2-byte steps: the word of the last index covers the spare entry.
void tables_256(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    const __m256 wr = _mm256_set1_ps(float(t->weight_r)), wg = _mm256_set1_ps(float(t->weight_g)),
                 wb = _mm256_set1_ps(float(t->weight_b));
    const float* decode = t->decode_table.data();
    const float* gain = t->gain_table.data();
    const int* encode = reinterpret_cast<const int*>(t->encode_table.data());
    const __m256i low = _mm256_set1_epi32(0xffff);
    for (uint32_t i = 0; i < count; i += 8) {
        __m256 l[3];
        for (int c = 0; c < 3; c++) l[c] = _mm256_i32gather_ps(decode, load8i(rows[c], i), 4);
        const __m256 y = _mm256_fmadd_ps(wb, l[2], _mm256_fmadd_ps(wg, l[1], _mm256_mul_ps(wr, l[0])));
        const __m256 g = _mm256_i32gather_ps(gain, index_of(y), 4);
        for (int c = 0; c < 3; c++) {
            const __m256i code = _mm256_and_si256(_mm256_i32gather_epi32(encode, index_of(_mm256_mul_ps(l[c], g)), 2), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[c] + i), narrow(code));
        }
    }
}

}  // namespace

void pxm_hdr_row_tables_256(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) { tables_256(t, rows, count); }

void pxm_k_hdr_body_avx2(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst, uint32_t count,
                         const pxm_hdr_params_t* p) {
    to_rgb(src, dst, count, p->to_rgb_float);
    uint16_t* rows[3];
    for (int k = 0; k < 3; k++) rows[k] = reinterpret_cast<uint16_t*>(dst[k]);
    lut->row_fn_256(lut, rows, count);
    to_yuv(dst, count, p->to_yuv_float);
}

void pxm_k_hdr_avx2(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    pxm_hdr_vector_row(dst, src, width, params, pxm_k_hdr_body_avx2);
}

// The slot is chosen by the AVX2 bit alone; a processor with AVX2 but without FMA keeps the 128-bit form.
void pxm_register_hdr_avx2(pxm_kernel_table_t* table) {
    if (!cpu_fma_usable()) return;
    table->bank[PXM_BANK_HDR].avx2_rep = {pxm_erase(&pxm_k_hdr_avx2), nullptr, 1};
}
