// The plain motion-search plane kernels (slots 21-26) as templates, for the plain build and for the AVX2 build that
// lets the compiler vectorise the same loops (the anonymous namespace keeps each file's instances its own).
#pragma once

#include <algorithm>

#include "dsp/interp/interp_table.h"

namespace lib_enc_vvc_common {
namespace {

// Half sample, and a quarter sample before (minus) and after (plus) the centre tap.
constexpr int32_t k_half[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
// Like the half-sample row, these taps sum to 64, so flat input keeps its level after the shift by
// 6. Index 3 is the centre in both quarter rows; the second largest tap, 17, sits before it here
// and after it in k_qplus, which is this row reversed.
constexpr int32_t k_qminus[7] = {1, -5, 17, 58, -10, 4, -1};
constexpr int32_t k_qplus[7] = {-1, 4, -10, 58, 17, -5, 1};

template <typename T>
inline T clip_to(int32_t v, int32_t bd) {
    return T(std::clamp(v, 0, (1 << bd) - 1));
}

// Reads forward only, from s[0] to s[(N - 1) * step], so s has to stand at the first tap; the
// centre tap of the quarter filters falls on s[3 * step].
template <int N, typename S>
inline int32_t tap_sum(const int32_t (&c)[N], const S* s, ptrdiff_t step) {
    int32_t sum = 0;
    for (int k = 0; k < N; ++k) sum += c[k] * int32_t(s[k * step]);
    return sum;
}

inline int32_t pel_of_samples(int32_t s) { return (s + 32) >> 6; }
// Needs bd of at least 8. Nothing is rounded or clipped here: the low bits go by a plain shift,
// and pel_of_mids rounds once after the second filter. At 10 bits a flat 100 sums to 6400 and
// leaves 1600 less the offset.
inline int16_t mid_of_samples(int32_t s, int32_t bd) {
    return int16_t((s - (interp_mid_offset << (bd - 8))) >> (bd - 8));
}
// The second filter multiplies the offset held in the intermediates by 64, and 524288 = 64 * 8192
// adds back an offset of 8192. Flat 100 at 10 bits: 64 * (1600 - 8192) = -421888, plus 512 and
// 524288 is 102912, and >> 10 gives 100.
inline int32_t pel_of_mids(int32_t s, int32_t bd) { return (s + (1 << (19 - bd)) + 524288) >> (20 - bd); }

template <typename T>
void hpel_h(T* plane, int16_t* mid, const T* src, int32_t w, int32_t h, int32_t stride, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t s = tap_sum(k_half, src + ptrdiff_t(r) * stride + x, 1);
            plane[r * me_plane_stride + x] = clip_to<T>(pel_of_samples(s), bd);
            mid[r * me_plane_stride + x] = mid_of_samples(s, bd);
        }
}

template <typename T>
void hpel_v(T* plane, const T* src, int32_t w, int32_t h, int32_t stride, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x)
            plane[r * me_plane_stride + x] =
                clip_to<T>(pel_of_samples(tap_sum(k_half, src + ptrdiff_t(r) * stride + x, stride)), bd);
}

// Filters down intermediates of the kind hpel_h writes, so those have to exist first: h output
// rows read h + 7 rows of mid.
template <typename T>
void hpel_hv(T* plane, const int16_t* mid, int32_t w, int32_t h, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x)
            plane[r * me_plane_stride + x] =
                clip_to<T>(pel_of_mids(tap_sum(k_half, mid + r * me_plane_stride + x, me_plane_stride), bd), bd);
}

// Two planes at once: the quarter before the centre tap into the first, the one after into the second.
template <typename T>
void qpel_h(T* planes, int16_t* mids, const T* src, int32_t w, int32_t h, int32_t stride, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            const T* s = src + ptrdiff_t(r) * stride + x;
            const int32_t a = tap_sum(k_qminus, s, 1), b = tap_sum(k_qplus, s, 1);
            const int32_t i = r * me_plane_stride + x;
            planes[i] = clip_to<T>(pel_of_samples(a), bd);
            planes[i + me_plane_size] = clip_to<T>(pel_of_samples(b), bd);
            mids[i] = mid_of_samples(a, bd);
            mids[i + me_plane_size] = mid_of_samples(b, bd);
        }
}

template <typename T>
void qpel_v(T* planes, const T* src, int32_t w, int32_t h, int32_t stride, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            const T* s = src + ptrdiff_t(r) * stride + x;
            const int32_t i = r * me_plane_stride + x;
            planes[i] = clip_to<T>(pel_of_samples(tap_sum(k_qminus, s, stride)), bd);
            planes[i + me_plane_size] = clip_to<T>(pel_of_samples(tap_sum(k_qplus, s, stride)), bd);
        }
}

// Takes one plane of intermediates, so covering both planes from qpel_h needs two calls, the
// second with mid moved on by me_plane_size. It reads h + 6 rows of mid.
template <typename T>
void qpel_hv(T* planes, const int16_t* mid, int32_t w, int32_t h, int32_t bd) {
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            const int16_t* s = mid + r * me_plane_stride + x;
            const int32_t i = r * me_plane_stride + x;
            planes[i] = clip_to<T>(pel_of_mids(tap_sum(k_qminus, s, me_plane_stride), bd), bd);
            planes[i + me_plane_size] = clip_to<T>(pel_of_mids(tap_sum(k_qplus, s, me_plane_stride), bd), bd);
        }
}

}  // namespace
}  // namespace lib_enc_vvc_common
