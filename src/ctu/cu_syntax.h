// CU-level syntax elements walked once for every bin engine, like the residual walk: merge index, reference index,
// motion vector difference, AMVR precision and the CU QP delta. A sink gives bin(ctx, value), bypass_bins(value, n)
// and exp_golomb(value, k).
#pragma once

#include <cstdint>

#include "ctu/cabac_contexts.h"

namespace lib_enc_vvc_common {

// Exp-Golomb code of order k: n ones and a zero, then n + k bits of value - ((2^n - 1) << k).
inline uint32_t exp_golomb_prefix_ones(uint32_t value, uint32_t k) {
    uint32_t n = 0;
    while (((value >> k) + 1) >> (n + 1)) ++n;
    return n;
}

// merge_idx below max_cand candidates: one context bin, then truncated unary in bypass bins.
template <class Sink>
void code_merge_idx(Sink& s, uint32_t index, uint32_t max_cand) {
    if (max_cand <= 1) return;
    const uint32_t cmax = max_cand - 1;
    const uint32_t i = index < cmax ? index : cmax;
    s.bin(ctx_merge_idx, i != 0);
    if (i == 0) return;
    const uint32_t end = i < cmax ? 1 : 0;
    s.bypass_bins(((1u << (i - 1)) - 1) << end, i - 1 + end);
}

// ref_idx_lX of active_refs references: two context bins, then truncated unary in bypass bins.
template <class Sink>
void code_ref_idx(Sink& s, uint32_t active_refs, uint32_t ref, int ctx_offset = 0) {
    if (active_refs <= 1) return;
    s.bin(ctx_ref_idx + ctx_offset, ref != 0);
    if (ref == 0 || active_refs <= 2) return;
    s.bin(ctx_ref_idx + 1 + ctx_offset, ref >= 2);
    if (ref < 2 || active_refs <= 3) return;
    const uint32_t end = ref < active_refs - 1 ? 1 : 0;
    s.bypass_bins(((1u << (ref - 2)) - 1) << end, ref - 2 + end);
}

// mvd_coding: both greater-than-0 flags, both greater-than-1 flags, then per component the first-order
// Exp-Golomb remainder and the sign.
template <class Sink>
void code_mvd(Sink& s, int32_t x, int32_t y) {
    const uint32_t ax = uint32_t(x < 0 ? -int64_t(x) : x), ay = uint32_t(y < 0 ? -int64_t(y) : y);
    s.bin(ctx_abs_mvd_greater0_flag, ax > 0);
    s.bin(ctx_abs_mvd_greater0_flag, ay > 0);
    if (ax) s.bin(ctx_abs_mvd_greater1_flag, ax > 1);
    if (ay) s.bin(ctx_abs_mvd_greater1_flag, ay > 1);
    const auto rest = [&](uint32_t a, bool neg) {
        if (a > 1) s.exp_golomb(a - 2, 1);
        if (a) s.bypass_bins(neg ? 1 : 0, 1);
    };
    rest(ax, x < 0);
    rest(ay, y < 0);
}

// amvr_flag and amvr_precision_idx of an AMVR mode (0 quarter, 1 integer, 2 four, 3 half sample).
template <class Sink>
void code_amvr_precision(Sink& s, int mode) {
    s.bin(ctx_amvr_precision_idx, mode < 3);
    if (mode == 1 || mode == 2) s.bin(ctx_amvr_precision_idx + 1, mode == 2);
}
template <class Sink>
void code_amvr(Sink& s, int mode) {
    s.bin(ctx_amvr_flag, mode != 0);
    if (mode != 0) code_amvr_precision(s, mode);
}

// The QP difference as signalled: wrapped into the range the bit depth allows.
inline int cu_qp_delta_value(int delta, int bitdepth_minus8) {
    const int b = 6 * bitdepth_minus8;
    const int half = 32 + b / 2, range = 64 + b;
    return ((delta + half) % range + range) % range - half;
}

// cu_qp_delta_abs (prefix of five context bins, zero-order Exp-Golomb suffix) and its sign.
template <class Sink>
void code_cu_qp_delta(Sink& s, int value) {
    const uint32_t a = uint32_t(value < 0 ? -value : value);
    const uint32_t prefix = a < 5 ? a : 5;
    for (uint32_t i = 0; i < prefix; ++i) s.bin(ctx_cu_qp_delta_abs + (i ? 1 : 0), 1);
    if (prefix < 5) s.bin(ctx_cu_qp_delta_abs + (prefix ? 1 : 0), 0);
    if (a >= 5) s.exp_golomb(a - 5, 0);
    if (a > 0) s.bypass_bins(value < 0 ? 1 : 0, 1);
}

}  // namespace lib_enc_vvc_common
