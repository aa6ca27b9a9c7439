// The prediction syntax of every CU kind, written from the stored maps and priced the way the search prices a
// candidate: the estimator's trace must decode against the written bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/intra/intra_chroma.h"
#include "search/intra/intra_mpm.h"
#include "writer_trace.h"

using namespace ctu_test;

namespace {

constexpr int no_ref = -1;

// One candidate as the search holds it; the test stores it the way the CTU completion does.
struct cu_case {
    const char* what;
    int slice, tree, w, h;
    bool left_skip, above_intra;
    uint8_t flags;  // dec_*
    uint8_t merge_idx = 0;
    int ref[2] = {no_ref, no_ref};
    int active_refs[2] = {1, 1};
    motion_vector_t mvd[2] = {};
    uint8_t mvp[2] = {};
    uint8_t amvr = 0;
    bool coded = true;
    uint8_t luma = 0, chroma = 70;
    uint8_t bdpcm = 0;        // luma BDPCM: bit 0 on, bit 1 vertical
    bool cclm = false;
    int log2_max_ts = 2;      // BDPCM size limit
};

cu_case inter_case(const char* what, int slice, int w, int h, uint8_t flags) {
    cu_case c{};
    c.what = what;
    c.slice = slice;
    c.tree = pass_single;
    c.w = w;
    c.h = h;
    c.flags = flags;
    return c;
}

cu_case intra_case(const char* what, int slice, int tree, int w, int h, uint8_t luma, uint8_t chroma) {
    cu_case c = inter_case(what, slice, w, h, dec_coded | dec_intra);
    c.tree = tree;
    c.luma = luma;
    c.chroma = chroma;
    return c;
}

std::vector<cu_case> cases() {
    std::vector<cu_case> v;
    {
        cu_case c = inter_case("P skip", 1, 16, 16, dec_coded | dec_skip | dec_merge);
        c.left_skip = true;
        c.merge_idx = 2;
        v.push_back(c);
    }
    {
        cu_case c = inter_case("B merge with a residual", 2, 16, 16, dec_coded | dec_merge);
        c.above_intra = true;
        c.merge_idx = 5;
        v.push_back(c);
    }
    {
        cu_case c = inter_case("B list 0, integer AMVR", 2, 16, 16, dec_coded);
        c.left_skip = true;
        c.ref[0] = 1;
        c.active_refs[0] = 2;
        c.mvd[0] = {3, -1};
        c.mvp[0] = 1;
        c.amvr = 1;
        v.push_back(c);
    }
    {
        cu_case c = inter_case("B list 1, zero MVD, no residual", 2, 32, 16, dec_coded);
        c.ref[1] = 0;
        c.coded = false;
        c.amvr = 0;
        v.push_back(c);
    }
    {
        cu_case c = inter_case("B bi, half-sample AMVR", 2, 16, 32, dec_coded | dec_alt_hpel);
        c.ref[0] = 2;
        c.ref[1] = 3;
        c.active_refs[0] = 3;
        c.active_refs[1] = 5;
        c.mvd[0] = {-5, 7};
        c.mvd[1] = {0, 1};
        c.mvp[1] = 1;
        c.amvr = 3;
        v.push_back(c);
    }
    {
        cu_case c = inter_case("P list 0, four-sample AMVR", 1, 8, 8, dec_coded);
        c.ref[0] = 0;
        c.mvd[0] = {1, 0};
        c.amvr = 2;
        v.push_back(c);
    }
    v.push_back(intra_case("P intra, listed mode, DM chroma", 1, pass_single, 16, 16, 18, 70));
    {
        cu_case c = intra_case("B intra, remainder mode, CCLM", 2, pass_single, 16, 16, 33, 82);
        c.left_skip = c.above_intra = true;
        c.cclm = true;
        v.push_back(c);
    }
    v.push_back(intra_case("P intra planar, chroma vertical", 1, pass_single, 16, 8, 0, 50));
    v.push_back(intra_case("I intra, remainder 66, chroma mode 66", 0, pass_single, 16, 16, 66, 66));
    {
        cu_case c = intra_case("I luma tree, BDPCM vertical", 0, pass_luma, 8, 8, 18, 70);
        c.bdpcm = 3;
        c.log2_max_ts = 3;
        v.push_back(c);
    }
    {
        cu_case c = intra_case("I luma tree, BDPCM allowed, remainder", 0, pass_luma, 8, 8, 2, 70);
        c.log2_max_ts = 3;
        v.push_back(c);
    }
    {
        cu_case c = intra_case("I chroma tree, CCLM", 0, pass_chroma, 16, 16, 50, 81);
        c.cclm = true;
        v.push_back(c);
    }
    v.push_back(intra_case("I chroma tree, DC", 0, pass_chroma, 16, 16, 50, 1));
    return v;
}

TEST(CuSyntax, PricedTraceDecodesAgainstTheWrittenCuOfEveryKind) {
    constexpr int x = 16, y = 16;
    const auto unit = [](int ux, int uy) { return (uy / 4) * 32 + ux / 4; };
    for (const cu_case& k : cases()) {
        writer_fixture f(k.slice);
        sps_t& sps = f.params.sps;
        sps.sps_log2_transform_skip_max_size_minus2 = uint32_t(k.log2_max_ts - 2);
        sps.sps_six_minus_max_num_merge_cand = 0;
        f.tp->pic.sps = &sps;
        for (int l = 0; l < 2; ++l) f.tp->pic.num_ref_idx_active[l] = uint32_t(k.active_refs[l]);
        const bool intra = k.flags & dec_intra, skip = k.flags & dec_skip, merge = k.flags & dec_merge;

        // The neighbours, then the candidate as the completion stores it.
        ctu_record_t& R = f.tp->pic.ctus[0];
        const int left = unit(x - 1, y), above = unit(x, y - 1), u = unit(x, y);
        R.mode[left][1] = k.left_skip ? mode_skip | mode_merge : 0;
        R.mode[above][0] = k.above_intra ? 1 : 0;
        R.mode[u][0] = intra ? 1 : 0;
        R.mode[u][1] = uint8_t((skip ? mode_skip : 0) | (merge ? mode_merge : 0) | (k.cclm ? mode_cclm : 0) |
                               (k.bdpcm & 1 ? mode_bdpcm_luma : 0) | (k.bdpcm & 2 ? mode_bdpcm_luma_ver : 0));
        R.merge_idx[u] = k.merge_idx;
        R.amvr[u] = k.amvr;
        R.shape[0][u] = shape_entry(0, 0, __builtin_ctz(uint32_t(k.w)), __builtin_ctz(uint32_t(k.h)), k.coded);
        cu_decision_t d{};
        d.flags = k.flags;
        d.amvr_idx = k.amvr;
        for (int l = 0; l < 2; ++l) {
            d.ref_idx[l] = k.ref[l] < 0 ? ref_idx_none : k.ref[l];
            d.mvd[l] = k.mvd[l];
            d.mvp_flag[l] = k.mvp[l];
            R.motion[l][u] = {k.mvd[l].x, k.mvd[l].y,
                              k.ref[l] < 0 ? uint32_t(ref_idx_none) : uint32_t(k.ref[l]) | uint32_t(k.mvp[l]) << 5};
        }
        uint8_t mpm[10];
        build_mpm_list(mpm, 18, 50);
        const bool listed = k.luma == 0 || std::find(mpm + 5, mpm + 10, k.luma) != mpm + 10;
        std::copy_n(listed ? mpm + 5 : mpm, 5, R.mpm + 5 * u);
        for (int yy = y; yy < y + k.h; yy += 4)
            for (int xx = x; xx < x + k.w; xx += 4) R.luma_mode[unit(xx, yy)] = k.luma;
        R.chroma_mode[u] = k.chroma;
        f.w().left_ctu = f.w().above_ctu = nullptr;
        f.w().cu_mode = R.mode[u];
        const bool tree_follows = f.w().write_cu_prediction(x, y, k.w, k.h, k.tree, mode_type_all);
        EXPECT_EQ(tree_follows, !skip && k.coded) << k.what;

        // The search's pricing of the same candidate.
        cu_bits_params_t p{};
        p.slice_type = k.slice;
        p.amvr_enabled = 1;
        p.max_num_merge_cand = 6;
        p.bit_depth = 8;
        p.bdpcm_enabled = 1;
        p.log2_max_ts_size = uint8_t(k.log2_max_ts);
        const cu_bits_node_t node{__builtin_ctz(uint32_t(k.w)), __builtin_ctz(uint32_t(k.h)), 1, 1,
                                  uint8_t(k.left_skip), 0, 0, uint8_t(k.above_intra)};
        cabac_estimator_t e{};
        e.ctx_set = f.start;
        estimator_trace tr;
        if (intra) {
            if (k.slice != 0) skip_pred_mode_bits(e, p, node, k.flags, k.tree);
            if (k.tree != pass_chroma) intra_luma_mode_bits(e, p, k.w, k.h, k.luma, mpm + 5, mpm, k.bdpcm);
            if (k.tree != pass_luma) intra_chroma_mode_bits(e, k.chroma, k.luma, k.cclm);
        } else if (skip) {
            skip_pred_mode_bits(e, p, node, k.flags, pass_single);
            merge_idx_bits(e, p, k.merge_idx);
        } else if (merge) {
            merge_header_bits(e, p, node, k.flags);
            merge_idx_bits(e, p, k.merge_idx);
        } else {
            cu_pred_syntax_t syn = candidate_syntax(p, node, k.flags, pass_single);
            syn.idc = uint8_t(k.ref[0] < 0 ? 1 : k.ref[1] < 0 ? 0 : 2);
            for (int l = 0; l < 2; ++l) {
                syn.active_refs[l] = uint8_t(k.active_refs[l]);
                syn.motion[l] = decision_motion(d, l);
            }
            syn.amvr_mode = k.amvr;
            syn.coded = k.coded;
            inter_prediction_bits(e, syn);
        }
        expect_trace_decodes(f, tr, k.what);
        EXPECT_FALSE(tr.bins.empty()) << k.what;
    }
}

}  // namespace
