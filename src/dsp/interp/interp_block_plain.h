// The plain block interpolation, averaging and bi-prediction kernels (slots 0-20) as templates. Included by the
// plain build and by the AVX2 build that lets the compiler vectorise the same loops; the anonymous namespace keeps
// each file's instances its own, so neither build's code can stand in for the other's at link time.
#pragma once

#include <algorithm>
#include <type_traits>

#include "dsp/interp/interp_table.h"

namespace lib_enc_vvc_common {

namespace {

inline uint16_t clip_pel(int32_t v, int32_t bd) { return uint16_t(std::clamp(v, 0, (1 << bd) - 1)); }

template <int Taps>
const int16_t* filter_row(int32_t phase) {
    if constexpr (Taps == 8)
        return luma_filter_table[0][phase];
    else
        return chroma_filter_table[0][phase];
}

// A sum over samples: sample = rounded sum / 64; intermediate = sum at 14 bits minus the offset.
template <int Form>
inline void store_from_samples(uint16_t* pel, int16_t* mid, int32_t x, int32_t s, int32_t bd) {
    if constexpr (Form != interp_mid) pel[x] = clip_pel((s + 32) >> 6, bd);
    if constexpr (Form != interp_pel) mid[x] = int16_t((s - (interp_mid_offset << (bd - 8))) >> (bd - 8));
}

// A sum over intermediates: the offset of the 64 weighted intermediates is 8192 * 64 = 524288.
template <int Form>
inline void store_from_mids(uint16_t* pel, int16_t* mid, int32_t x, int32_t s, int32_t bd) {
    if constexpr (Form != interp_mid) pel[x] = clip_pel((s + (1 << (19 - bd)) + 524288) >> (20 - bd), bd);
    if constexpr (Form != interp_pel) mid[x] = int16_t(s >> 6);
}

// Largest sum of positive taps over the regular filters of the block kernels.
constexpr int32_t largest_positive_sum() {
    int32_t most = 0;
    for (int p = 0; p < interp_luma_phases; ++p) {
        int32_t s = 0;
        for (int k = 0; k < 8; ++k) s += luma_filter_table[0][p][k] > 0 ? luma_filter_table[0][p][k] : 0;
        most = s > most ? s : most;
    }
    for (int p = 0; p < interp_chroma_phases; ++p) {
        int32_t s = 0;
        for (int k = 0; k < 4; ++k) s += chroma_filter_table[0][p][k] > 0 ? chroma_filter_table[0][p][k] : 0;
        most = s > most ? s : most;
    }
    return most;
}
static_assert(255 * largest_positive_sum() + 32 <= 32767, "8-bit sums must stay exact in 16 bits");

// One output at a time with the taps in registers, so that the compiler can vectorise the columns. Over 8-bit
// samples the sums are exact in 16 bits (no filter of these tables has positive taps summing above 128), which lets
// the columns go twice as wide; wrapping partial sums end at the exact total.
template <int Taps, int Form, bool FromMids, typename S>
void filter_block(uint16_t* pel, int16_t* mid, const S* src, int32_t dst_stride, int32_t src_stride, ptrdiff_t step,
                  int32_t log2_width, int32_t height, int32_t phase, int32_t bd) {
    using acc_t = std::conditional_t<sizeof(S) == 1, uint16_t, int32_t>;
    acc_t c[Taps];
    for (int k = 0; k < Taps; ++k) c[k] = acc_t(filter_row<Taps>(phase)[k]);
    const int32_t w = 1 << log2_width;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            acc_t sum = 0;
            for (int k = 0; k < Taps; ++k) sum = acc_t(sum + c[k] * acc_t(src[x + k * step]));
            const int32_t acc = std::is_same_v<acc_t, uint16_t> ? int32_t(int16_t(sum)) : int32_t(sum);
            if constexpr (FromMids)
                store_from_mids<Form>(pel, mid, x, acc, bd);
            else
                store_from_samples<Form>(pel, mid, x, acc, bd);
        }
        src += src_stride;
        if constexpr (Form != interp_mid) pel += dst_stride;
        if constexpr (Form != interp_pel) mid += dst_stride;
    }
}

template <typename T, int Taps, int Form>
void h_block(uint16_t* pel, int16_t* mid, const T* src, int32_t dst_stride, int32_t src_stride, int32_t log2_width,
             int32_t height, int32_t phase, int32_t bd) {
    filter_block<Taps, Form, false>(pel, mid, src, dst_stride, src_stride, 1, log2_width, height, phase, bd);
}

template <typename T, int Taps, int Form>
void v_block(uint16_t* pel, int16_t* mid, const T* src, int32_t dst_stride, int32_t src_stride, int32_t log2_width,
             int32_t height, int32_t phase, int32_t bd) {
    filter_block<Taps, Form, false>(pel, mid, src, dst_stride, src_stride, src_stride, log2_width, height, phase, bd);
}

template <int Taps, int Form>
void vmid_block(uint16_t* pel, int16_t* mid, const int16_t* src, int32_t dst_stride, int32_t src_stride,
                int32_t log2_width, int32_t height, int32_t phase, int32_t bd) {
    filter_block<Taps, Form, true>(pel, mid, src, dst_stride, src_stride, src_stride, log2_width, height, phase, bd);
}

template <typename T>
void pred_avg(uint16_t* dst, const T* a, const T* b, int32_t src_stride, int32_t log2_width, int32_t height) {
    const int32_t w = 1 << log2_width;
    for (int32_t y = 0; y < height; ++y, dst += interp_block_stride, a += src_stride, b += src_stride)
        for (int32_t x = 0; x < w; ++x) dst[x] = uint16_t((a[x] + b[x] + 1) >> 1);
}

// Both predictions at 14 bits, as the default weighted bi-prediction combines them.
template <typename T>
void bipred_pel_mid(uint16_t* dst, const T* pel, const int16_t* mid, int32_t pel_stride, int32_t mid_stride,
                    int32_t log2_width, int32_t height, int32_t bd) {
    const int32_t s = std::max(14 - bd, 2);
    const int32_t w = 1 << log2_width;
    for (int32_t y = 0; y < height; ++y, dst += interp_block_stride, pel += pel_stride, mid += mid_stride)
        for (int32_t x = 0; x < w; ++x)
            dst[x] = clip_pel((mid[x] + (int32_t(pel[x]) << s) + (1 << s) + interp_mid_offset) >> (s + 1), bd);
}

void bipred_mid_mid(uint16_t* dst, const int16_t* a, const int16_t* b, int32_t mid_stride, int32_t log2_width,
                    int32_t height, int32_t bd) {
    const int32_t s = std::max(14 - bd, 2);
    const int32_t w = 1 << log2_width;
    for (int32_t y = 0; y < height; ++y, dst += interp_block_stride, a += mid_stride, b += mid_stride)
        for (int32_t x = 0; x < w; ++x)
            dst[x] = clip_pel((a[x] + b[x] + (1 << s) + 2 * interp_mid_offset) >> (s + 1), bd);
}

template <typename T, int Taps>
void fill_family(interp_block_fn<T>* h, interp_block_fn<int16_t>* vmid, interp_block_fn<T>* v) {
    h[interp_pel] = h_block<T, Taps, interp_pel>;
    h[interp_mid] = h_block<T, Taps, interp_mid>;
    h[interp_both] = h_block<T, Taps, interp_both>;
    vmid[interp_pel] = vmid_block<Taps, interp_pel>;
    vmid[interp_mid] = vmid_block<Taps, interp_mid>;
    vmid[interp_both] = vmid_block<Taps, interp_both>;
    v[interp_pel] = v_block<T, Taps, interp_pel>;
    v[interp_mid] = v_block<T, Taps, interp_mid>;
    v[interp_both] = v_block<T, Taps, interp_both>;
}

}  // namespace

}  // namespace lib_enc_vvc_common
