// SSE2 forms of the 16-bit 8x8 predictors; equal to the plain ones for samples of up to 10 bits, whose filtered
// sums fit unsigned 16-bit lanes.
#include <emmintrin.h>

#include "dsp/intra_pred8x8.h"
#include "dsp/transpose_sse2.h"

namespace lib_enc_vvc_common {

namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

void dc_sse(uint16_t* dst, const uint16_t* above, const uint16_t* left, int32_t) {
    __m128i s = _mm_madd_epi16(_mm_add_epi16(load(above), load(left)), _mm_set1_epi16(1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i v = _mm_set1_epi16(short((_mm_cvtsi128_si32(s) + 8) >> 4));
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, v);
}

void hor_sse(uint16_t* dst, const uint16_t*, const uint16_t* left, int32_t) {
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, _mm_set1_epi16(short(left[y])));
}

void ver_sse(uint16_t* dst, const uint16_t* above, const uint16_t*, int32_t) {
    const __m128i v = load(above);
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, v);
}

// Main reference as 16-bit samples, m[0] at index 8.
void main_reference16(uint16_t* m16, const uint16_t* above, const uint16_t* left, int32_t mode) {
    int32_t buf[27];
    intra8::main_reference(buf + 8, above, left, mode);
    for (int i = 0; i < 27; ++i) m16[i] = uint16_t(buf[i]);
    for (int i = 27; i < 32; ++i) m16[i] = uint16_t(buf[26]);
}

// Eight filtered samples along the main array from m[at + 1] on.
inline __m128i filter_run(const uint16_t* m, int32_t at, int32_t p) {
    int32_t f[4];
    intra8::gauss_taps(p, f);
    __m128i s = _mm_mullo_epi16(load(m + at + 1), _mm_set1_epi16(short(f[0])));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(m + at + 2), _mm_set1_epi16(short(f[1]))));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(m + at + 3), _mm_set1_epi16(short(f[2]))));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(m + at + 4), _mm_set1_epi16(short(f[3]))));
    return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(s, 1), _mm_set1_epi16(16)), 5);
}

void ang_v_sse(uint16_t* dst, const uint16_t* above, const uint16_t* left, int32_t mode) {
    uint16_t m[32];
    main_reference16(m, above, left, mode);
    const int32_t angle = intra8::pred_angle(mode);
    for (int y = 0; y < 8; ++y) {
        const int32_t pos = (y + 1) * angle;
        store(dst + 16 * y, filter_run(m + 8, pos >> 5, pos & 31));
    }
}

// Columns are computed as runs along the main array and transposed into place.
void ang_h_sse(uint16_t* dst, const uint16_t* above, const uint16_t* left, int32_t mode) {
    uint16_t m[32];
    main_reference16(m, above, left, mode);
    const int32_t angle = intra8::pred_angle(mode);
    __m128i c[8];
    for (int x = 0; x < 8; ++x) {
        const int32_t pos = (x + 1) * angle;
        c[x] = filter_run(m + 8, pos >> 5, pos & 31);
    }
    transpose8x8_epi16(c, c);
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, c[y]);
}

void diag_sse(uint16_t* dst, const uint16_t* above, const uint16_t* left, int32_t mode) {
    const uint16_t* ref = mode >= 34 ? above : left;
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, load(ref + y + 1));
}

void diag2_sse(uint16_t* dst, const uint16_t* above, const uint16_t* left, int32_t) {
    uint16_t m[32];
    main_reference16(m, above, left, 34);
    for (int y = 0; y < 8; ++y) store(dst + 16 * y, load(m + 8 - y));
}

}  // namespace

const intra_pred8x8_fn<uint16_t> intra_pred8x8_table_16_sse[8] = {nullptr,   dc_sse,    hor_sse,  ver_sse,
                                                                   ang_h_sse, ang_v_sse, diag_sse, diag2_sse};

}  // namespace lib_enc_vvc_common
