// Brightness and sharpening, 128-bit forms; one source for both sample sizes.
#include <immintrin.h>

#include "pxm/kernels/matrix/matrix_simd128.h"
#include "pxm/kernels/stage/adjust.h"

namespace {

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The sign of the offset picks a saturating add or subtract once per call.
template <class T, bool NT>
void brightness(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_brightness_params_t*>(params);
    const uint8_t* s = src[p->plane];
    uint8_t* d = dst[p->plane];
    const bool up = p->offset > 0;
    const int32_t step = int32_t(16 / sizeof(T));
    if constexpr (sizeof(T) == 1) {
        const __m128i o = _mm_set1_epi8(char(up ? p->offset : -p->offset));
        const __m128i max = _mm_set1_epi8(char(p->max & 0xff));
        for (int32_t i = 0; i < width; i += step) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            store<NT>(d + i, _mm_min_epu8(up ? _mm_adds_epu8(v, o) : _mm_subs_epu8(v, o), max));
        }
    } else {
        const __m128i o = _mm_set1_epi16(short(up ? p->offset : -p->offset));
        const __m128i max = _mm_set1_epi16(short(p->max));
        for (int32_t i = 0; i < width; i += step) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
            store<NT>(d + 2 * i, _mm_min_epu16(up ? _mm_adds_epu16(v, o) : _mm_subs_epu16(v, o), max));
        }
    }
}

// 8c - n of the pixels whose centres are at p in the middle row, in 16-bit lanes (8-bit samples) or 32-bit lanes.
template <class Load, class Widen>
inline __m128i laplacian(const uint8_t* const* r, size_t at, size_t one, Load load, Widen widen, __m128i* centre,
                         bool wide) {
    auto sample = [&](int row, int dx) { return widen(load(r[row] + at + size_t(int64_t(dx) * int64_t(one)))); };
    const __m128i c = sample(1, 0);
    __m128i n;
    if (!wide) {
        n = _mm_add_epi16(_mm_add_epi16(sample(0, -1), sample(0, 0)), _mm_add_epi16(sample(0, 1), sample(1, -1)));
        n = _mm_add_epi16(n, _mm_add_epi16(_mm_add_epi16(sample(1, 1), sample(2, -1)),
                                           _mm_add_epi16(sample(2, 0), sample(2, 1))));
        *centre = c;
        return _mm_sub_epi16(_mm_slli_epi16(c, 3), n);
    }
    n = _mm_add_epi32(_mm_add_epi32(sample(0, -1), sample(0, 0)), _mm_add_epi32(sample(0, 1), sample(1, -1)));
    n = _mm_add_epi32(n, _mm_add_epi32(_mm_add_epi32(sample(1, 1), sample(2, -1)),
                                       _mm_add_epi32(sample(2, 0), sample(2, 1))));
    *centre = c;
    return _mm_sub_epi32(_mm_slli_epi32(c, 3), n);
}

// 8-bit samples: the Laplacian in 16-bit lanes, its full product with the strength from the two 16-bit halves.
template <bool NT>
inline __m128i sharpen8(const uint8_t* const* r, size_t at, bool eight, __m128i strength, __m128i shift,
                        __m128i max) {
    __m128i c;
    const auto widen = [](__m128i v) { return _mm_cvtepu8_epi16(v); };
    const __m128i lap = eight ? laplacian(r, at, 1, load8, widen, &c, false)
                              : laplacian(r, at, 1, load4, widen, &c, false);
    const __m128i lo = _mm_mullo_epi16(lap, strength), hi = _mm_mulhi_epi16(lap, strength);
    const __m128i p0 = _mm_sra_epi32(_mm_unpacklo_epi16(lo, hi), shift);
    const __m128i p1 = _mm_sra_epi32(_mm_unpackhi_epi16(lo, hi), shift);
    const __m128i v = _mm_add_epi16(_mm_packs_epi32(p0, p1), c);
    return _mm_min_epu8(_mm_packus_epi16(v, v), max);
}

template <class T, bool NT>
void sharpen_body(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params) {
    const pxm_sharpen_params_t* p = static_cast<const pxm_sharpen_block_t*>(params)->params;
    const __m128i shift = _mm_cvtsi32_si128(p->shift);
    uint8_t* d = dst[0];
    int32_t x = 0;
    if constexpr (sizeof(T) == 1) {
        const __m128i strength = _mm_set1_epi16(p->strength);
        const __m128i max = _mm_set1_epi8(char(p->max & 0xff));
        for (; x + 8 <= width; x += 8) store8<NT>(d + x, sharpen8<NT>(rows, size_t(x), true, strength, shift, max));
        if (x < width) store4<NT>(d + x, sharpen8<NT>(rows, size_t(x), false, strength, shift, max));
    } else {
        const __m128i strength = _mm_set1_epi32(p->strength);
        const __m128i max = _mm_set1_epi16(short(p->max));
        const auto widen = [](__m128i v) { return _mm_cvtepu16_epi32(v); };
        for (; x < width; x += 4) {
            __m128i c;
            const __m128i lap = laplacian(rows, size_t(x) * 2, 2, load8, widen, &c, true);
            const __m128i v = _mm_add_epi32(_mm_sra_epi32(_mm_mullo_epi32(lap, strength), shift), c);
            store8<NT>(d + size_t(x) * 2, _mm_min_epu16(_mm_packus_epi32(v, v), max));
        }
    }
}

template <class T, bool NT>
void sharpen(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params) {
    const pxm_sharpen_params_t* rec = static_cast<const pxm_sharpen_block_t*>(params)->params;
    if constexpr (sizeof(T) == 1)
        pxm_k_sharpen_drv_u8(dst, rows, width, params, rec, sharpen_body<T, NT>, pxm_k_sharpen_row_u8_c);
    else
        pxm_k_sharpen_drv_u16(dst, rows, width, params, rec, sharpen_body<T, NT>, pxm_k_sharpen_row_u16_c);
}

void slot(pxm_kernel_slot_t& s, pxm_k_bank_fn k, pxm_k_bank_fn nt, int32_t ppc) {
    s = {pxm_erase(k), pxm_erase(nt), ppc};
}

}  // namespace

void pxm_register_adjust_sse41(pxm_kernel_table_t* table) {
    pxm_kernel_entry_t* e = table->bank + PXM_BANK_BRIGHTNESS;
    slot(e[0].sse41_rep, brightness<uint8_t, false>, brightness<uint8_t, true>, 16);
    slot(e[1].sse41_rep, brightness<uint16_t, false>, brightness<uint16_t, true>, 8);
    slot(e[2].sse41_rep, sharpen<uint8_t, false>, sharpen<uint8_t, true>, 1);
    slot(e[3].sse41_rep, sharpen<uint16_t, false>, sharpen<uint16_t, true>, 1);
}
