// Bin traces of the CTU syntax writer, read back with the bit-serial reference decoder.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "writer_trace.h"

using namespace ctu_test;

namespace {

// Each block fills one CTU record by hand, calls one element writer and compares the bins read
// back with a literal list of context and value pairs, where EP marks a bypass bin. The list is in
// bitstream order, so two swapped elements fail even when the number of bins is right. A new
// fixture per block keeps the bins of one block out of the comparison made by the next; the later
// tests build their expectations the same way, from literal rows or from a small model of the
// binarization.
TEST(EntropyWriterBins, MergeMvdAndAmvr) {
    {
        writer_fixture f(2);
        uint8_t mode[4] = {0, mode_merge, 0, 0};
        f.w().cu_mode = mode;
        // Index 5 is the last of six candidates, so its truncated unary code is five ones without
        // a closing zero. The first bin has a context and the other four are bypass bins.
        f.tp->pic.ctus[0].merge_idx[0] = 5;
        f.w().write_merge_data(0, 0, 16, 16);
        f.expect_bins({{ctx_general_merge_flag, 1}, {ctx_merge_idx, 1}, {EP, 1}, {EP, 1}, {EP, 1}, {EP, 1}});
    }
    {
        writer_fixture f(2);
        uint8_t mode[4] = {0, mode_skip | mode_merge, 0, 0};
        f.w().cu_mode = mode;
        f.tp->pic.ctus[0].merge_idx[0] = 0;
        f.w().write_merge_data(0, 0, 16, 16);  // skip: no merge flag; index 0 is one bin
        f.expect_bins({{ctx_merge_idx, 0}});
    }
    {
        writer_fixture f(2);
        // The context-coded flags of both components come first, then the remainder and sign of x,
        // then those of y. For x = 3 the remainder is 3 - 2 = 1, coded 0 1, followed by sign 0.
        // For y = -1 the greater1 flag is 0, so there is no remainder and just the sign 1 follows.
        f.w().write_mvd(3, -1);
        f.expect_bins({{ctx_abs_mvd_greater0_flag, 1}, {ctx_abs_mvd_greater0_flag, 1}, {ctx_abs_mvd_greater1_flag, 1},
                       {ctx_abs_mvd_greater1_flag, 0}, {EP, 0}, {EP, 1}, {EP, 0}, {EP, 1}});
    }
    {
        writer_fixture f(2);
        // The zero x component costs its greater0 flag alone, with no greater1 flag, remainder or
        // sign. The last bypass 0 is the sign of y.
        f.w().write_mvd(0, 9);  // minus2 = 7: first-order Exp-Golomb 110 001
        f.expect_bins({{ctx_abs_mvd_greater0_flag, 0}, {ctx_abs_mvd_greater0_flag, 1}, {ctx_abs_mvd_greater1_flag, 1},
                       {EP, 1}, {EP, 1}, {EP, 0}, {EP, 0}, {EP, 0}, {EP, 1}, {EP, 0}});
    }
    // The stored AMVR value is not in code order: 0 is the flag alone, while 3, 1 and 2 take the
    // precision codes 0, 10 and 11. Each of the two precision bins has its own context.
    struct amvr_row {
        uint8_t amvr;
        int32_t mvd;
        std::vector<bin_t> bins;
    } amvr_rows[] = {
        {0, 1, {{ctx_amvr_flag, 0}}},
        {3, 1, {{ctx_amvr_flag, 1}, {ctx_amvr_precision_idx, 0}}},
        {1, 1, {{ctx_amvr_flag, 1}, {ctx_amvr_precision_idx, 1}, {ctx_amvr_precision_idx + 1, 0}}},
        {2, 1, {{ctx_amvr_flag, 1}, {ctx_amvr_precision_idx, 1}, {ctx_amvr_precision_idx + 1, 1}}},
        {2, 0, {}},  // zero MVDs: no AMVR syntax
    };
    for (const auto& r : amvr_rows) {
        writer_fixture f(1);
        f.tp->pic.ctus[0].amvr[0] = r.amvr;
        // An x difference of 1 is enough to make the AMVR syntax appear. The last row sets it to 0
        // and keeps a nonzero AMVR value, which must then cost no bins at all.
        f.tp->pic.ctus[0].motion[0][0] = {r.mvd, 0, 0};
        f.w().write_amvr(0, 0);
        f.expect_bins(r.bins);
    }
    {
        // Two active references: ref_idx is one context-coded bin; four: a bypass tail.
        writer_fixture f(1);
        f.tp->pic.num_ref_idx_active[0] = 2;
        // The third motion field packs the reference index in its low bits and the MVP flag as 32,
        // so 1 | 32 is index 1 with flag 1. Index 1 is the last of two and needs no closing zero.
        f.w().write_motion(0, {0, 0, 1 | 32});
        f.expect_bins({{ctx_ref_idx, 1}, {ctx_abs_mvd_greater0_flag, 0}, {ctx_abs_mvd_greater0_flag, 0},
                       {ctx_mvp_flag, 1}});
    }
    {
        writer_fixture f(1);
        f.tp->pic.num_ref_idx_active[0] = 5;
        // Index 3 of five references is 1 1 1 0: two context-coded bins, then two bypass bins. The
        // closing zero is needed because index 4 would also start with three ones.
        f.w().write_motion(0, {0, 0, 3});
        f.expect_bins({{ctx_ref_idx, 1}, {ctx_ref_idx + 1, 1}, {EP, 1}, {EP, 0}, {ctx_abs_mvd_greater0_flag, 0},
                       {ctx_abs_mvd_greater0_flag, 0}, {ctx_mvp_flag, 0}});
    }
}

TEST(EntropyWriterBins, IntraModes) {
    const uint8_t ascending[5] = {1, 18, 46, 50, 54};
    // A mode outside the list is coded as its rank among the 61 modes left after planar and the
    // five list entries, in truncated binary: ranks 0 to 2 take 5 bits, and higher ranks take 6
    // bits with 3 added. Mode 2 has planar and 1 below it, giving rank 0; mode 17 gives 15,
    // written as 18; mode 66 has all six below it, giving 60, written as 63. A listed mode is
    // coded by its position, so 46 at position 2 is 1 1 0, and 54 at position 4 is four ones
    // without a closing zero.
    struct row {
        int mode;
        std::vector<bin_t> bins;
    } rows[] = {
        {66, std::vector<bin_t>{{ctx_intra_luma_mpm_flag, 0}} + bypass_bits(63, 6)},
        {0, {{ctx_intra_luma_mpm_flag, 1}, {ctx_intra_luma_not_planar_flag + 1, 0}}},
        {46, {{ctx_intra_luma_mpm_flag, 1}, {ctx_intra_luma_not_planar_flag + 1, 1}, {EP, 1}, {EP, 1}, {EP, 0}}},
        {54, {{ctx_intra_luma_mpm_flag, 1}, {ctx_intra_luma_not_planar_flag + 1, 1}, {EP, 1}, {EP, 1}, {EP, 1},
              {EP, 1}}},
        {2, std::vector<bin_t>{{ctx_intra_luma_mpm_flag, 0}} + bypass_bits(0, 5)},
        {3, std::vector<bin_t>{{ctx_intra_luma_mpm_flag, 0}} + bypass_bits(1, 5)},
        {17, std::vector<bin_t>{{ctx_intra_luma_mpm_flag, 0}} + bypass_bits(15 + 3, 6)},
    };
    for (const auto& r : rows) {
        writer_fixture f;
        // With BDPCM left on, a BDPCM flag would come before the MPM flag at this block size, so
        // the rows switch it off and point the picture at the edited parameter set.
        f.params.sps.sps_bdpcm_enabled_flag = 0;
        f.tp->pic.sps = &f.params.sps;
        uint8_t mode[4] = {1, 0, 0, 0};
        f.w().cu_mode = mode;
        f.w().write_intra_luma(16, 16, r.mode, ascending);
        f.expect_bins(r.bins);
    }
    {
        // BDPCM ends the luma mode syntax; above the transform-skip size no BDPCM flag exists.
        writer_fixture f;
        // The first call passes mode 66, yet its bins end after the BDPCM flag and direction. The
        // second call keeps the same mode bytes but is 64 wide, so its trace starts directly at
        // the MPM flag and codes planar.
        uint8_t mode[4] = {1, mode_bdpcm_luma | mode_bdpcm_luma_ver, 0, 0};
        f.w().cu_mode = mode;
        f.w().write_intra_luma(32, 8, 66, ascending);
        f.w().write_intra_luma(64, 8, 0, ascending);
        f.expect_bins({{ctx_intra_bdpcm_luma_flag, 1}, {ctx_intra_bdpcm_luma_dir_flag, 1}, {ctx_intra_luma_mpm_flag, 1},
                       {ctx_intra_luma_not_planar_flag + 1, 0}});
    }
    // Chroma: the list entry equal to the luma mode is replaced by 66.
    struct chroma_row {
        // The rows follow the candidate order 0, 50, 18, 1, whose position is sent as two bypass
        // bins after a first bin of 1. With luma 50 the second entry becomes 66, so chroma 66 is
        // position 1, coded 0 1. Chroma 70, the mode taken from luma, is the single bin 0. With
        // CCLM allowed a flag comes first: 81 is then 0 and 82 is 1 0, and a flag of 0 falls back
        // to the ordinary syntax.
        int luma, chroma;
        bool cclm;
        std::vector<bin_t> bins;
    } chroma_rows[] = {
        {50, 70, false, {{ctx_intra_chroma_pred_mode, 0}}},
        {50, 66, false, {{ctx_intra_chroma_pred_mode, 1}, {EP, 0}, {EP, 1}}},
        {50, 18, false, {{ctx_intra_chroma_pred_mode, 1}, {EP, 1}, {EP, 0}}},
        {3, 1, false, {{ctx_intra_chroma_pred_mode, 1}, {EP, 1}, {EP, 1}}},
        {3, 82, true, {{ctx_cclm_mode_flag, 1}, {ctx_cclm_mode_idx, 1}, {EP, 0}}},
        {3, 81, true, {{ctx_cclm_mode_flag, 1}, {ctx_cclm_mode_idx, 0}}},
        {3, 0, true, {{ctx_cclm_mode_flag, 0}, {ctx_intra_chroma_pred_mode, 1}, {EP, 0}, {EP, 0}}},
    };
    for (const auto& r : chroma_rows) {
        writer_fixture f;
        uint8_t mode[4] = {1, uint8_t(r.cclm ? mode_cclm : 0), 0, 0};
        f.w().cu_mode = mode;
        // The luma mode is set in the whole CTU record, so the result does not depend on which
        // luma unit the writer consults for this chroma block.
        for (int u = 0; u < 32 * 32; ++u) f.tp->pic.ctus[0].luma_mode[u] = uint8_t(r.luma);
        f.tp->pic.ctus[0].chroma_mode[0] = uint8_t(r.chroma);
        f.w().write_chroma_mode(0, 0, 16, 16);
        f.expect_bins(r.bins);
    }
}

TEST(EntropyWriterBins, QpDeltaWrapsIntoItsRange) {
    // The difference qp - pred is brought into -32..31 at 8 bits and -38..37 at 10 bits by adding
    // or subtracting 64 or 76. At 8 bits, 50 - 10 = 40 becomes 40 - 64 = -24. At 10 bits, 38 - 0 =
    // 38 is one past the top and becomes -38, while 38 - 1 = 37 still fits.
    struct row {
        int bit_depth, pred, qp;
        int value;
    } rows[] = {{8, 10, 50, -24}, {8, 30, 35, 5}, {8, 30, 30, 0}, {10, 0, 38, -38}, {10, 1, 38, 37}, {10, 20, 13, -7}, {10, -5, -12, -7}, {10, -12, 25, 37}};
    for (const auto& r : rows) {
        writer_fixture f(0, r.bit_depth);
        uint8_t* q = f.tp->pic.ctus[0].qp[0];
        // The record holds QPs as bytes, so a negative one is stored modulo 256, for example -5 as
        // 251. The rows with negative QPs check that the writer reads them back as signed values.
        q[0] = uint8_t(r.pred);
        q[1] = uint8_t(r.qp);
        // Byte 3 says whether the record carries a QP; the last block of this test clears it and
        // expects no bins.
        q[3] = 1;
        f.w().write_cu_qp_delta(0, 0, pass_single);
        const int a = std::abs(r.value);
        std::vector<bin_t> bins;
        // The prefix is truncated unary with a maximum of 5. Its first bin has a context of its
        // own and the later ones share the next context. An absolute value of 0 is the single bin
        // 0 on the first context.
        for (int i = 0; i < std::min(a, 5); ++i) bins.push_back({ctx_cu_qp_delta_abs + (i ? 1 : 0), 1});
        if (a < 5) bins.push_back({ctx_cu_qp_delta_abs + (a ? 1 : 0), 0});
        if (a >= 5) {
            // From 5 upwards the excess s follows as a zero-order Exp-Golomb code: n ones, a zero,
            // then n bits of s + 1 - 2^n, where n is the base-2 logarithm of s + 1 rounded down.
            // For an absolute value of 24, s = 19 and s + 1 = 20, so n = 4: the code is 1 1 1 1 0
            // and then 4 in four bits, 0 1 0 0.
            const int s = a - 5;
            int n = 0;
            while ((s + 1) >> (n + 1)) ++n;
            for (int i = 0; i < n; ++i) bins.push_back({EP, 1});
            bins.push_back({EP, 0});
            bins = bins + bypass_bits(uint32_t(s + 1 - (1 << n)), n);
        }
        // Zero has no sign bin; otherwise the sign comes last, after the suffix.
        if (a) bins.push_back({EP, r.value < 0});
        f.expect_bins(bins);
    }
    {
        writer_fixture f;
        uint8_t* q = f.tp->pic.ctus[0].qp[0];
        // This case states the contexts as the numbers 69 and 70, so it also pins the place of
        // this element in the context table, which the symbolic rows above cannot notice. The
        // final bypass 0 is the sign.
        q[0] = 20, q[1] = 25, q[3] = 1;
        f.w().write_cu_qp_delta(0, 0, pass_single);  // abs 5: 1 1 1 1 1, then the suffix 0
        f.expect_bins({{69, 1}, {70, 1}, {70, 1}, {70, 1}, {70, 1}, {EP, 0}, {EP, 0}});
    }
    {
        writer_fixture f;
        f.tp->pic.ctus[0].qp[0][3] = 0;  // no QP in the record: nothing
        f.w().write_cu_qp_delta(0, 0, pass_single);
        f.expect_bins({});
    }
}

TEST(EntropyWriterBins, SaoOffsetsFollowTheBitDepth) {
    for (int bd : {8, 10}) {
        writer_fixture f(0, bd);
        // The largest offset magnitude is 2^(bit depth - 5) - 1, so 7 at 8 bits and 31 at 10 bits.
        // The fourth band offset sits exactly on it to cover the code without a closing zero.
        const int cmax = bd == 8 ? 7 : 31;
        const int8_t band[4] = {1, -2, 0, int8_t(cmax)};
        f.w().write_sao(1, 15, band, 0);
        // Edge offsets have signs fixed by their position, the first two positive and the last two
        // negative, so the expected bins for this call are the four magnitudes alone.
        const int8_t edge[4] = {3, 1, -1, -2};
        f.w().write_sao(2, 2, edge, 2);  // Cr: no type and no class
        std::vector<bin_t> bins = {{ctx_sao_type_idx, 1}, {EP, 0}};
        // Truncated unary in bypass bins: 2 is 1 1 0, 0 is a lone 0, and the maximum is all ones
        // because the reader stops there by count.
        auto unary = [&](int a) {
            for (int i = 0; i < a; ++i) bins.push_back({EP, 1});
            if (a < cmax) bins.push_back({EP, 0});
        };
        // For a band, all four magnitudes come first, then the signs of the nonzero offsets, then
        // the band position in 5 bits. The offsets 1, -2, 0 and the maximum therefore give three
        // signs, 0 1 0, with none for the zero.
        for (int o : band) unary(std::abs(o));
        bins.push_back({EP, 0});
        bins.push_back({EP, 1});
        bins.push_back({EP, 0});
        bins = bins + bypass_bits(15, 5);
        for (int o : edge) unary(std::abs(o));
        f.expect_bins(bins);
    }
}

TEST(EntropyWriterBins, SignHidingAndTheZeroOutRegion) {
    // Levels -1 at scan positions 3 and 8 (or 3 and 6) of one 4 x 4 block; the contexts follow the template of the
    // already coded right and below neighbours.
    const int scan_x[16] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
    // With the x table this gives the up-right diagonal scan from the DC. Position 3 is (0, 2),
    // position 6 is (0, 3) and position 8 is (2, 1). The last-position prefixes follow from these:
    // x = 2 is 1 1 0 and y = 1 is 1 0, while y = 3 is three ones without a closing zero because 3
    // is the largest coordinate.
    const int scan_y[16] = {0, 1, 0, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 3, 2, 3};
    const int sig = ctx_sig_coeff_flag, gtx = ctx_abs_level_gtx_flag;
    const int lx = ctx_last_sig_coeff_x_prefix, ly = ctx_last_sig_coeff_y_prefix;
    // Signs are hidden when the first and last nonzero positions of the block lie more than 3
    // apart: 8 - 3 = 5 hides one, 6 - 3 = 3 does not. Coding runs from the last position down to
    // 0. The last position has no significance bin, since it is known to be nonzero, so its
    // greater-than flag comes directly after the prefixes.
    struct row {
        int pos_a, pos_b;
        bool hides;
        std::vector<bin_t> context_bins;
    } rows[] = {
        {3, 8, true,
         {{lx, 1}, {lx + 1, 1}, {lx + 2, 0}, {ly, 1}, {ly + 1, 0}, {gtx, 0}, {sig + 4, 0}, {sig + 4, 0}, {sig + 5, 0},
          {sig + 5, 0}, {sig + 4, 1}, {gtx + 11, 0}, {sig + 9, 0}, {sig + 9, 0}, {sig + 9, 0}}},
        {3, 6, false,
         {{lx, 0}, {ly, 1}, {ly + 1, 1}, {ly + 2, 1}, {gtx, 0}, {sig + 4, 0}, {sig + 4, 0}, {sig + 5, 1},
          {gtx + 11, 0}, {sig + 8, 0}, {sig + 9, 0}, {sig + 9, 0}}},
    };
    for (const auto& r : rows) {
        // Both rows run with hiding off and on. The context-coded bins must be the same either
        // way; just the number of bypass signs, written after them, may change.
        for (int sdh : {0, 1}) {
            writer_fixture f;
            f.tp->pic.sh_sign_data_hiding_used_flag = uint8_t(sdh);
            int16_t coef[4 * 4] = {};
            coef[scan_y[r.pos_a] * 4 + scan_x[r.pos_a]] = -1;
            coef[scan_y[r.pos_b] * 4 + scan_x[r.pos_b]] = -1;
            f.w().write_residual(coef, 0, 0, 2, 2, 2, 0, false);
            std::vector<bin_t> bins = r.context_bins;
            bins.push_back({EP, 1});
            if (!(sdh && r.hides)) bins.push_back({EP, 1});
            f.expect_bins(bins);
        }
    }
    // A 64 x 64 block codes only its top-left 32 x 32 region with 1792 context-coded bins.
    writer_fixture f;
    // The plane is 128 samples wide, the stride given below as log2 7, while the block is 64 x 64.
    // The block's width and the plane's stride are separate arguments.
    std::vector<int16_t> plane(128 * 128, 0);
    plane[0] = 1;
    f.w().write_residual(plane.data(), 0, 0, 6, 6, 7, 0, false);
    EXPECT_EQ(f.w().last_residual.log2_w, 5);
    // The budget is 32 * 32 * 7 / 4 = 1792 context-coded bins. A lone DC level of 1 takes one of
    // them, its greater-than flag; the last-position prefixes do not count against it.
    EXPECT_EQ(f.w().last_residual.bins_left, 1792 - 1);
}

TEST(EntropyWriterBins, UnsupportedBranchesAndBadIndices) {
    {
        writer_fixture f(2);
        f.tp->pic.num_ref_idx_active[0] = f.tp->pic.num_ref_idx_active[1] = 1;
        uint8_t* m = f.tp->pic.ctus[0].mode[0];
        m[0] = 0;
        m[1] = 0;
        f.tp->pic.ctus[0].motion[0][0] = {0, 0, 0};
        f.tp->pic.ctus[0].motion[1][0] = {0, 0, 31};
        EXPECT_THROW(f.w().write_cu(0, 0, 8, 4, pass_single, mode_type_all, false), std::runtime_error);
        try {
            f.w().write_cu(0, 0, 4, 8, pass_single, mode_type_all, false);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "TODO");
        }
    }
    {
        writer_fixture f;
        // The message is compared as well as the type, so the exception is caught by hand. FAIL()
        // covers the case in which index 1 is accepted.
        try {
            writer_at(f.writers, 1);
            FAIL();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector subscript");
        }
        EXPECT_THROW(write_tile(f.writers, f.tp->pic, 3), std::out_of_range);
    }
}

// One CTB's ALF syntax: the luma set (fixed, or an APS of the slice's list), the chroma flags and alternatives
// and the CC-ALF indices, each only where the slice switches its part on.
TEST(EntropyWriterBins, AlfCtbSyntax) {
    // The numbers after the name are what the slice allows: the count of luma APSs, the Cb and Cr
    // switches, the chroma alternatives and the two CC-ALF filter counts. The next eight are what
    // this CTB chose. Luma sets 0 to 15 are fixed ones, sent in 4 bits, and 16 + i is entry i of
    // the APS list. The use-APS flag exists just when the list is not empty, and the entry index
    // just when it has more than one.
    struct alf_row {
        const char* name;
        uint32_t aps_ids, cb, cr, alts, cc_cb, cc_cr;
        uint32_t luma_on, luma_set, cb_on, cb_alt, cr_on, cr_alt, cc_cb_idx, cc_cr_idx;
        std::vector<bin_t> bins;
    } rows[] = {
        {"fixed set, no APS", 0, 0, 0, 1, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0,
         std::vector<bin_t>{{ctx_alf_ctb_flag, 1}} + bypass_bits(9, 4)},
        {"fixed set, one APS", 1, 0, 0, 1, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0,
         std::vector<bin_t>{{ctx_alf_ctb_flag, 1}, {ctx_alf_use_aps_flag, 0}} + bypass_bits(9, 4)},
        {"the one APS", 1, 0, 0, 1, 0, 0, 1, 16, 0, 0, 0, 0, 0, 0, {{ctx_alf_ctb_flag, 1}, {ctx_alf_use_aps_flag, 1}}},
        {"second of two APS", 2, 0, 0, 1, 0, 0, 1, 17, 0, 0, 0, 0, 0, 0,
         {{ctx_alf_ctb_flag, 1}, {ctx_alf_use_aps_flag, 1}, {EP, 1}}},
        // Truncated binary of three: 0 -> 0, 1 -> 10, 2 -> 11.
        {"first of three APS", 3, 0, 0, 1, 0, 0, 1, 16, 0, 0, 0, 0, 0, 0,
         {{ctx_alf_ctb_flag, 1}, {ctx_alf_use_aps_flag, 1}, {EP, 0}}},
        {"third of three APS", 3, 0, 0, 1, 0, 0, 1, 18, 0, 0, 0, 0, 0, 0,
         {{ctx_alf_ctb_flag, 1}, {ctx_alf_use_aps_flag, 1}, {EP, 1}, {EP, 1}}},
        {"luma off", 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {{ctx_alf_ctb_flag, 0}}},
        // Alternatives in truncated unary with cMax = count - 1, one context per component.
        {"chroma alternatives", 0, 1, 1, 3, 0, 0, 0, 0, 1, 2, 1, 1, 0, 0,
         {{ctx_alf_ctb_flag, 0}, {ctx_alf_ctb_flag + 3, 1}, {ctx_alf_ctb_filter_alt_idx, 1},
          {ctx_alf_ctb_filter_alt_idx, 1}, {ctx_alf_ctb_flag + 6, 1}, {ctx_alf_ctb_filter_alt_idx + 1, 1},
          {ctx_alf_ctb_filter_alt_idx + 1, 0}}},
        {"Cr only, one alternative", 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
         {{ctx_alf_ctb_flag, 0}, {ctx_alf_ctb_flag + 6, 1}}},
        // CC-ALF indices: a context-coded first bin, then truncated unary in bypass bins.
        {"CC-ALF", 0, 0, 0, 1, 3, 2, 0, 0, 0, 0, 0, 0, 2, 2,
         {{ctx_alf_ctb_flag, 0}, {ctx_alf_ctb_cc_cb_idc, 1}, {EP, 1}, {EP, 0}, {ctx_alf_ctb_cc_cr_idc, 1}, {EP, 1}}},
        {"CC-ALF off in a CTB", 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         {{ctx_alf_ctb_flag, 0}, {ctx_alf_ctb_cc_cb_idc, 0}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writer_fixture f;
        // The rows state their choices by name, and the next lines put them in the words of the
        // CTB's record: luma in 0 and 5, Cb in 1 and 7, Cr in 2 and 8, CC-ALF in 11 and 12. A
        // change of that layout has to be followed here.
        std::vector<ctu_alf_words_t> alf(4);
        uint32_t* w = alf[0].w;
        w[0] = r.luma_on, w[5] = r.luma_set, w[1] = r.cb_on, w[7] = r.cb_alt, w[2] = r.cr_on, w[8] = r.cr_alt;
        w[11] = r.cc_cb_idx, w[12] = r.cc_cr_idx;
        coder_picture_t& p = f.tp->pic;
        p.alf = alf.data();
        p.alf_params.luma_filtered = 1;
        // The chroma parameters are shared by Cb and Cr, so one enabled component is enough to
        // mark them as filtered.
        p.alf_params.chroma_filtered = uint8_t(r.cb || r.cr);
        p.alf_params.chroma_alt_count = r.alts;
        p.alf_params.ccalf_count[0] = r.cc_cb, p.alf_params.ccalf_count[1] = r.cc_cr;
        p.sh_num_alf_aps_ids_luma = uint8_t(r.aps_ids);
        p.sh_alf_cb_enabled_flag = uint8_t(r.cb), p.sh_alf_cr_enabled_flag = uint8_t(r.cr);
        // A CC-ALF switch is on exactly when its filter count is nonzero. The count also bounds
        // the index: index 2 of three filters is 1 1 0, while index 2 of two is 1 1 without a
        // closing zero.
        p.sh_alf_cc_cb_enabled_flag = uint8_t(r.cc_cb != 0), p.sh_alf_cc_cr_enabled_flag = uint8_t(r.cc_cr != 0);
        f.w().write_ctb_alf(0, false, false);
        f.expect_bins(r.bins);
    }
}

TEST(EntropyWriterBins, TransformUnitFlagsAndSplits) {
    // An inter CU whose only residual is luma writes no tu_y_coded_flag at depth 0; an intra CU does.
    for (int intra : {0, 1}) {
        writer_fixture f(1);
        uint8_t mode[4] = {uint8_t(intra), 0, 0, 0};
        f.w().cu_mode = mode;
        // Bit 0 of the unit's flags marks coded luma, and the one level is placed at the DC. The
        // flags and the coefficients are filled separately and have to agree.
        f.tp->pic.ctus[0].tu_flags[0] = 1;
        f.tp->pic.ctus[0].coef[0][0] = 1;
        uint8_t coded = 0;
        f.w().write_transform_unit(0, 0, 16, 16, pass_single, false, 0, &coded);
        std::vector<bin_t> bins = {{ctx_tu_cb_coded_flag, 0}, {ctx_tu_cr_coded_flag, 0}};
        // For the inter CU the luma flag can be inferred: both chroma flags are 0 and a residual
        // is known to exist, so luma must be coded. The chroma flags come first for this reason.
        if (intra) bins.push_back({ctx_tu_y_coded_flag, 1});
        bins.push_back({ctx_transform_skip_flag, 0});
        // Residual of a lone DC level 1: last position 0, 0 (prefixes 0, 0), then gtx0 0, then its sign.
        bins = bins + std::vector<bin_t>{{ctx_last_sig_coeff_x_prefix + 6, 0}, {ctx_last_sig_coeff_y_prefix + 6, 0},
                                         {ctx_abs_level_gtx_flag + 0, 0}, {EP, 0}};
        f.expect_bins(bins);
    }
    {
        // A 128 x 128 CU with 64-sample transforms: four units TL, TR, BL, BR.
        writer_fixture f;
        uint8_t mode[4] = {1, 0, 0, 0};
        f.w().cu_mode = mode;
        auto& R = f.tp->pic.ctus[0];
        const int xs[4] = {0, 64, 0, 64}, ys[4] = {0, 0, 64, 64};
        // Flags are indexed in units of 4 samples, 32 to a row, so the top-right unit at x = 64 is
        // entry 16. The coefficients use a plane 128 samples wide, which puts its DC at 64. Only
        // unit 1 is coded, so a wrong visiting order moves the residual in the trace.
        for (int k = 0; k < 4; ++k) R.tu_flags[(ys[k] / 4) * 32 + xs[k] / 4] = uint8_t(k == 1 ? 1 : 0);
        R.coef[0][0 * 128 + 64] = 1;
        uint8_t coded = 0;
        f.w().write_transform_tree(0, 0, 128, 128, pass_single, false, 0, &coded);
        std::vector<bin_t> bins;
        for (int k = 0; k < 4; ++k) {
            // The CU is intra, so each of the four units states its luma flag, coded or not. No
            // transform-skip flag follows for unit 1, because a 64-sample block is above the size
            // that has one.
            bins = bins + std::vector<bin_t>{{ctx_tu_cb_coded_flag, 0}, {ctx_tu_cr_coded_flag, 0},
                                             {ctx_tu_y_coded_flag, k == 1}};
            if (k == 1)
                bins = bins + std::vector<bin_t>{{ctx_last_sig_coeff_x_prefix + 15, 0},
                                                 {ctx_last_sig_coeff_y_prefix + 15, 0},
                                                 {ctx_abs_level_gtx_flag, 0}, {EP, 0}};
        }
        f.expect_bins(bins);
    }
}


// The density is a percentage of nonzero levels, and their magnitudes run from 1 to the given
// limit with a random sign.
std::vector<int16_t> random_block(std::mt19937& rng, int W, int H, int density, int magnitude) {
    std::vector<int16_t> c(size_t(W * H), 0);
    for (auto& v : c) {
        int a = int(rng() % 100) < density ? int(rng() % uint32_t(magnitude)) + 1 : 0;
        v = int16_t((rng() & 1) ? -a : a);
    }
    // One level is forced to 1 so that the block is not all zero even at a density of 2: the
    // residual syntax starts with a last nonzero position and has no form for an empty block.
    c[rng() % c.size()] = 1;
    return c;
}

TEST(EntropyWriterBins, EstimatorTraceMatchesTheWrittenResidual) {
    // The fixed seed makes a failure repeatable. All cases draw from the one generator, so adding
    // a size or density changes the blocks of the cases after it.
    std::mt19937 rng(91);
    for (int comp : {0, 1})
        for (int lw = 2; lw <= (comp ? 5 : 6); ++lw)
            for (int lh = 2; lh <= (comp ? 5 : 6); ++lh)
                for (int density : {2, 25, 95})
                    for (int magnitude : {2, 12, 4000})
                        for (int flags = 0; flags < 4; ++flags) {
                            // A 64-sample side codes just its first 32 coefficients, so the block
                            // is generated at the coded size and its stride is the clamped width.
                            // The unclamped lw and lh still go to both sides, which have to apply
                            // the zero-out themselves.
                            const int lsw = std::min(lw, 5), lsh = std::min(lh, 5);
                            const auto coef = random_block(rng, 1 << lsw, 1 << lsh, density, magnitude);
                            // Bit 0 selects dependent quantization and bit 1 sign hiding, so the
                            // four values cover each alone, neither and both.
                            const bool dq = flags & 1, sdh = flags & 2;
                            writer_fixture f(0, 10);
                            f.tp->pic.sh_sign_data_hiding_used_flag = uint8_t(sdh);
                            f.w().write_residual(coef.data(), 0, 0, lw, lh, lsw, comp, dq);
                            cu_bits_params_t p{};
                            p.slice_type = 0, p.bit_depth = 10;
                            p.dep_quant = dq;
                            p.sign_data_hiding = sdh;
                            cabac_estimator_t e{};
                            cabac_init_slice_contexts<uint16_t>(e.ctx_set, 2, 30, false);
                            // The trace object has to exist before the pricing call whose bins it
                            // is read for afterwards.
                            estimator_trace tr;
                            residual_coding_bits(e, p, coef.data(), lw, lh, comp);
                            const std::string what = std::to_string(1 << lw) + "x" + std::to_string(1 << lh) +
                                                     " comp " + std::to_string(comp) + " density " +
                                                     std::to_string(density) + " magnitude " +
                                                     std::to_string(magnitude) + " flags " + std::to_string(flags);
                            expect_trace_decodes(f, tr, what.c_str());
                        }
    // Transform skip, without BDPCM and with the luma or the chroma BDPCM flag.
    for (int comp : {0, 1})
        for (int lw = 2; lw <= 5; ++lw)
            for (int lh = 2; lh <= 5; ++lh)
                for (int density : {3, 40, 100})
                    for (int magnitude : {2, 14, 3000})
                        for (uint8_t bdpcm_flags : {uint8_t(0), mode_bdpcm_luma, mode_bdpcm_chroma}) {
                            const auto coef = random_block(rng, 1 << lw, 1 << lh, density, magnitude);
                            writer_fixture f(0, 10);
                            const uint8_t mode[2] = {0, bdpcm_flags};
                            f.w().cu_mode = mode;
                            f.w().write_residual_ts(coef.data(), 0, 0, lw, lh, lw, comp);
                            // BDPCM counts only when the flag belongs to the component being
                            // coded. With the luma flag on a chroma block, or the reverse, the
                            // residual must be coded as plain transform skip.
                            const bool bdpcm = bdpcm_flags & (comp ? mode_bdpcm_chroma : mode_bdpcm_luma);
                            cabac_estimator_t e{};
                            cabac_init_slice_contexts<uint16_t>(e.ctx_set, 2, 30, false);
                            estimator_trace tr;
                            residual_ts_coding_bits(e, coef.data(), lw, lh, comp, bdpcm);
                            const std::string what = "ts " + std::to_string(1 << lw) + "x" + std::to_string(1 << lh) +
                                                     " comp " + std::to_string(comp) + " density " +
                                                     std::to_string(density) + " bdpcm " +
                                                     std::to_string(bdpcm_flags);
                            expect_trace_decodes(f, tr, what.c_str());
                        }
}

}  // namespace

namespace {

// The CU-level elements the estimator prices through the same walks as the writer: the priced trace must decode
// against the written bins, escapes and the widest codes included.
TEST(EntropyWriterBins, EstimatorTraceMatchesTheWrittenCuElements) {
    // One case pairs a call on the writer with the matching call on the estimator, so the loop
    // below can treat all elements alike.
    struct row {
        const char* what;
        int bit_depth;
        std::function<void(entropy_writer_c&)> write;
        std::function<void(cabac_estimator_t&, const cu_bits_params_t&)> price;
    };
    const auto mvd = [](int32_t x, int32_t y) {
        // The lambdas capture by value because they run in the loop below, long after the
        // parameters of this helper are gone.
        return row{"mvd", 8, [=](entropy_writer_c& w) { w.write_mvd(x, y); },
                   [=](cabac_estimator_t& e, const cu_bits_params_t&) { mvd_bits(e, x, y); }};
    };
    const auto qp = [](int bd, int d) {
        return row{"qp delta", bd,
                   [=](entropy_writer_c& w) { code_cu_qp_delta(w, cu_qp_delta_value(d, bd - 8)); },
                   [=](cabac_estimator_t& e, const cu_bits_params_t& p) { e.bits += cu_qp_delta_bits(e, p, d); }};
    };
    const auto ref = [](int n, int r) {
        return row{"ref idx", 8, [=](entropy_writer_c& w) { code_ref_idx(w, uint32_t(n), uint32_t(r)); },
                   [=](cabac_estimator_t& e, const cu_bits_params_t&) { ref_idx_bits(e, n, r); }};
    };
    const auto merge = [](int max_cand, int i) {
        return row{"merge idx", 8, [=](entropy_writer_c& w) { code_merge_idx(w, uint32_t(i), uint32_t(max_cand)); },
                   [=](cabac_estimator_t& e, const cu_bits_params_t& p) {
                       // The shared parameters are constant and allow six candidates, so the
                       // case's own limit goes into a copy.
                       cu_bits_params_t q = p;
                       q.max_num_merge_cand = uint8_t(max_cand);
                       merge_idx_bits(e, q, uint32_t(i));
                   }};
    };
    const auto amvr = [](int mode) {
        return row{"amvr", 8, [=](entropy_writer_c& w) { code_amvr(w, mode); },
                   [=](cabac_estimator_t& e, const cu_bits_params_t& p) { e.bits += amvr_bits(e, p, false, mode); }};
    };
    // The values sit on the edges of the codes: -131072 and 131071 are the ends of the 18-bit
    // vector range, -38 and 37 the ends of the 10-bit QP range, and the highest reference and
    // merge indices have no closing zero.
    const row rows[] = {
        mvd(0, 0),       mvd(1, -1),      mvd(2, -3),      mvd(-77, 1000),  mvd(70000, -131072), mvd(131071, 0),
        qp(8, 0),        qp(8, -4),       qp(8, 5),        qp(8, 26),       qp(8, -26),          qp(8, 40),
        qp(10, -38),     qp(10, 37),      qp(10, 63),      ref(2, 1),       ref(3, 2),           ref(5, 2),
        ref(5, 4),       ref(16, 9),      ref(16, 15),     merge(2, 1),     merge(6, 0),         merge(6, 3),
        merge(6, 5),     merge(6, 9),     amvr(0),         amvr(1),         amvr(2),             amvr(3),
    };
    for (const row& r : rows) {
        writer_fixture f(2, r.bit_depth);
        r.write(f.w());
        cu_bits_params_t p{};
        p.slice_type = 2;
        p.bit_depth = uint8_t(r.bit_depth);
        p.amvr_enabled = 1;
        p.max_num_merge_cand = 6;
        cabac_estimator_t e{};
        // The estimator starts from the fixture's own initial contexts, so both sides begin in the
        // same state.
        e.ctx_set = f.start;
        estimator_trace tr;
        r.price(e, p);
        expect_trace_decodes(f, tr, r.what);
    }
}

}  // namespace
