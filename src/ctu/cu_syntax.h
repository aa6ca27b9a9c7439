// CU-level syntax walked once for every bin engine, like the residual walk: the CU's prediction syntax (skip and
// prediction mode flags, merge data, inter prediction direction, motion, AMVR, the coded flag, the intra modes), the
// transform units' coded flags and the CU QP delta. The writer codes through these walks and the estimator prices
// through them, so a candidate is priced with exactly the bins it is written with. A sink gives bin(ctx, value),
// bypass_bins(value, n) and exp_golomb(value, k).
#pragma once

#include <cstdint>

#include "ctu/cabac_contexts.h"
#include "ctu/ctu_types.h"
#include "ctu/split_rules.h"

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

// ---- prediction syntax of a CU ----------------------------------------------------------------------------------

// What the prediction syntax of a CU depends on: the writer fills it from the stored maps, the search from a
// candidate's decision and the node's neighbours.
struct cu_pred_syntax_t {
    int8_t slice_type;         // 0 I, 1 P, 2 B
    int8_t tree;               // pass_*
    int8_t mode_type;          // mode_type_* of the region holding the CU
    int8_t log2_w, log2_h;
    uint8_t skip_ctx;          // available neighbours that are skipped, 0 to 2
    uint8_t intra_ctx;         // 1 when an available neighbour is intra
    bool skip, intra, merge;
    uint8_t merge_idx, max_merge_cand;
    uint8_t idc;               // inter_pred_idc: 0 list 0, 1 list 1, 2 both
    uint8_t active_refs[2];
    coded_motion_t motion[2];  // of the lists idc uses
    bool amvr_enabled;
    uint8_t amvr_mode;         // 0 quarter, 1 integer, 2 four, 3 half sample
    bool coded;                // cu_coded_flag of a non-merge inter CU
};

// Reference index of coded motion: five-bit two's complement, negative for an unused list.
constexpr int coded_motion_ref(const coded_motion_t& m) { return int32_t(m.flags << 27) >> 27; }

// cu_skip_flag and pred_mode_flag. 4x4 blocks and I slices carry neither; an intra-only region no skip flag; only a
// region open to both kinds a prediction mode flag.
template <class Sink>
void code_skip_pred_mode(Sink& s, const cu_pred_syntax_t& c) {
    if (c.slice_type == 0 || (c.log2_w == 2 && c.log2_h == 2)) return;
    if (c.tree != pass_chroma && c.mode_type != mode_type_intra) s.bin(ctx_cu_skip_flag + c.skip_ctx, c.skip);
    if (!c.skip && c.mode_type == mode_type_all) s.bin(ctx_pred_mode_flag + c.intra_ctx, c.intra);
}

// general_merge_flag; a skipped CU is merged without it.
template <class Sink>
void code_general_merge_flag(Sink& s, const cu_pred_syntax_t& c) {
    if (!c.skip) s.bin(ctx_general_merge_flag, c.merge);
}

template <class Sink>
void code_merge_data(Sink& s, const cu_pred_syntax_t& c) {
    code_general_merge_flag(s, c);
    if (c.merge) code_merge_idx(s, c.merge_idx, c.max_merge_cand);
}

// inter_pred_idc of a B-slice CU (0 list 0, 1 list 1, 2 both); 8x4 and 4x8 blocks are never bi-predicted and code
// only the list bin.
template <class Sink>
void code_inter_pred_idc(Sink& s, int log2_w, int log2_h, int idc) {
    if ((1 << log2_w) + (1 << log2_h) > 12) s.bin(ctx_inter_pred_idc + 7 - ((1 + log2_w + log2_h) >> 1), idc == 2);
    if (idc != 2) s.bin(ctx_inter_pred_idc + 5, idc == 1);
}

// ref_idx_lX, mvd_coding and mvp_lX_flag of one list.
template <class Sink>
void code_list_motion(Sink& s, uint32_t active_refs, const coded_motion_t& m) {
    const int ref = coded_motion_ref(m);
    code_ref_idx(s, active_refs, uint32_t(ref < 0 ? 0 : ref));
    code_mvd(s, m.mvd_x, m.mvd_y);
    s.bin(ctx_mvp_flag, (m.flags >> 5) & 1);
}

template <class Sink>
void code_cu_coded_flag(Sink& s, bool coded) {
    s.bin(ctx_cu_coded_flag, coded);
}

// The motion of a non-merge inter CU: direction, each used list's motion, AMVR when any MVD is not zero, and the
// coded flag.
template <class Sink>
void code_amvp_motion(Sink& s, const cu_pred_syntax_t& c) {
    if (c.slice_type == 2) code_inter_pred_idc(s, c.log2_w, c.log2_h, c.idc);
    bool any_mvd = false;
    for (int l = 0; l < 2; ++l) {
        if (c.idc == 1 - l) continue;
        code_list_motion(s, c.active_refs[l], c.motion[l]);
        any_mvd = any_mvd || c.motion[l].mvd_x || c.motion[l].mvd_y;
    }
    if (c.amvr_enabled && any_mvd) code_amvr(s, c.amvr_mode);
    code_cu_coded_flag(s, c.coded);
}

// The inter part of a CU's prediction syntax after its prediction mode. True when a transform tree follows.
template <class Sink>
bool code_inter_prediction(Sink& s, const cu_pred_syntax_t& c) {
    code_merge_data(s, c);
    if (c.merge) return !c.skip;
    code_amvp_motion(s, c);
    return c.coded;
}

// intra_bdpcm_luma flags when BDPCM may be used (bdpcm bit 0 on, bit 1 vertical), else the MPM flag, the not-planar
// flag and the MPM index, or the remainder in truncated binary. list is the MPM list in its order, sorted the same
// modes ascending.
template <class Sink>
void code_intra_luma_mode(Sink& s, bool bdpcm_allowed, uint8_t bdpcm, int mode, const uint8_t* list,
                          const uint8_t* sorted) {
    if (bdpcm_allowed) {
        s.bin(ctx_intra_bdpcm_luma_flag, bdpcm & 1);
        if (bdpcm & 1) {
            s.bin(ctx_intra_bdpcm_luma_dir_flag, (bdpcm >> 1) & 1);
            return;
        }
    }
    int pos = -1;
    if (mode != 0)
        for (int i = 0; i < 5 && pos < 0; ++i)
            if (list[i] == mode) pos = i;
    const bool mpm = mode == 0 || pos >= 0;
    s.bin(ctx_intra_luma_mpm_flag, mpm);
    if (mpm) {
        s.bin(ctx_intra_luma_not_planar_flag + 1, mode != 0);
        if (mode != 0) s.bypass_bins(((1u << pos) - 1) << (pos < 4 ? 1 : 0), uint32_t(pos + (pos < 4 ? 1 : 0)));
        return;
    }
    int r = mode;
    for (int i = 4; i >= 0; --i)
        if (r > sorted[i]) --r;
    --r;  // planar has its own flag
    if (r < 3)
        s.bypass_bins(uint32_t(r), 5);
    else
        s.bypass_bins(uint32_t(r + 3), 6);
}

// The chroma mode of an intra CU: CCLM flag and index when CCLM may be used (modes 81 to 83), else DM (70) or the
// position in {planar, vertical, horizontal, DC}, where the entry equal to the luma mode stands for mode 66.
template <class Sink>
void code_intra_chroma_mode(Sink& s, bool cclm_allowed, int chroma_mode, int luma_mode) {
    if (cclm_allowed) {
        const bool cclm = chroma_mode >= 81;
        s.bin(ctx_cclm_mode_flag, cclm);
        if (cclm) {
            s.bin(ctx_cclm_mode_idx, chroma_mode != 81);
            if (chroma_mode != 81) s.bypass_bins(chroma_mode != 82, 1);
            return;
        }
    }
    s.bin(ctx_intra_chroma_pred_mode, chroma_mode != 70);
    if (chroma_mode == 70) return;
    int list[4] = {0, 50, 18, 1};
    for (int& e : list)
        if (e == luma_mode) e = 66;
    int pos = 0;
    for (int i = 0; i < 4; ++i)
        if (list[i] == chroma_mode) pos = i;
    s.bypass_bins(uint32_t(pos), 2);
}

// intra_bdpcm_chroma flags when BDPCM may be used (bdpcm bit 0 on, bit 1 vertical), else the chroma mode.
template <class Sink>
void code_intra_chroma_pred(Sink& s, bool bdpcm_allowed, uint8_t bdpcm, bool cclm_allowed, int chroma_mode,
                            int luma_mode) {
    if (bdpcm_allowed) {
        s.bin(ctx_intra_bdpcm_chroma_flag, bdpcm & 1);
        if (bdpcm & 1) {
            s.bin(ctx_intra_bdpcm_chroma_dir_flag, (bdpcm >> 1) & 1);
            return;
        }
    }
    code_intra_chroma_mode(s, cclm_allowed, chroma_mode, luma_mode);
}

// ---- transform unit coded flags -------------------------------------------------------------------------------

// An inter CU coded as one transform unit with neither chroma flag set must have luma coefficients: the decoder
// infers the luma flag.
constexpr bool tu_y_coded_flag_inferred(bool inter_cu, bool whole_cu, bool cb, bool cr, bool y) {
    return inter_cu && whole_cu && !cb && !cr && y;
}

template <class Sink>
void code_tu_y_coded_flag(Sink& s, bool bdpcm, bool inferred, bool y) {
    if (!inferred) s.bin(ctx_tu_y_coded_flag + (bdpcm ? 1 : 0), y);
}
template <class Sink>
void code_tu_cb_coded_flag(Sink& s, bool bdpcm, bool cb) {
    s.bin(ctx_tu_cb_coded_flag + (bdpcm ? 1 : 0), cb);
}
template <class Sink>
void code_tu_cr_coded_flag(Sink& s, bool bdpcm, bool cb, bool cr) {
    s.bin(ctx_tu_cr_coded_flag + (bdpcm ? 2 : (cb ? 1 : 0)), cr);
}

}  // namespace lib_enc_vvc_common
