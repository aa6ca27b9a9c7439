#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "ctu/cabac_contexts.h"
#include "quant/quant_kernels.h"
#include "search/intra/intra_recode.h"
#include "search/intra/intra_search.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr int S = int(intra_block_stride);

struct tu_ctx_t {
    qp_param_inputs_t qp_inputs{};
    qp_caches_t caches{};
    xform_kernel_table_t xform{};
    quant_kernel_table_t quant{};
};

// A 16x16 CU at (16, 16) of a 64x64 CTU whose left and above neighbours are reconstructed. The quantiser stand-in
// reconstructs by the prediction (no residual), so a candidate's distortion is its prediction error; every call
// is logged with the decision's modes.
struct search_coder {
    intra_picture_view_t<uint16_t> view{};
    std::vector<uint16_t> pic[3];
    cabac_estimator_t est{};
    intra_ref_arrays_t refs{};
    intra_kernel_table_t kernels{};
    dist_kernel_table_t dist{};
    ctu_stat_helper_c stat_helper;
    tu_ctx_t tu;
    coding_params_t cp;  // 64-sample CTUs, transform skip up to 32
    cu_bits_params_t bits{};
    uint8_t mpm[10]{};
    std::vector<uint8_t> rd_list;
    cu_node_t node{};
    cu_decision_t dec[4]{};
    tu_node_t tus[4]{};
    std::vector<uint16_t> planes[4][3];
    std::vector<int16_t> coeffs[4][3];
    std::vector<uint16_t> src[3];
    std::vector<std::pair<uint8_t, uint8_t>> quantized;  // (luma mode, chroma mode) per chroma quantisation
    int no_split_calls = 0;
    uint8_t centre_mode = 18;

    static int sample(int x, int y, int comp) { return 200 + ((x * (3 + comp) + y * 7) % 97) * 5; }

    search_coder() {
        intra_kernels_init(&kernels, &cpu_features_plain);
        dist_kernels_init(&dist, &cpu_features_plain);
        quant_kernels_init(&tu.quant, &cpu_features_plain);
        xform_kernels_init(&tu.xform, &cpu_features_plain);
        tu.qp_inputs.bit_depth_minus8 = 2;
        cabac_init_slice_contexts<uint16_t>(est.ctx_set, 2, 32, false);
        bits.slice_type = 0;
        bits.bit_depth = 10;
        bits.log2_max_ts_size = 5;
        cp.chroma_intra_mode_search = 1;
        cp.extra_full_rd_intra_cands = 1;
        cp.fast_intra_search_2 = 1;
        cp.sps.sps_log2_transform_skip_max_size_minus2 = 3;
        view.bit_depth = 10;
        for (int c = 0; c < 2; ++c) {
            view.ctu_width[c] = view.ctu_height[c] = 64 >> c;
            view.tile_right[c] = view.tile_bottom[c] = view.picture_height[c] = 128 >> c;
        }
        for (int c = 0; c < 3; ++c) {
            const int n = c ? 64 : 128;
            pic[c].resize(size_t(n * n));
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) pic[c][size_t(y * n + x)] = uint16_t(sample(x, y, c));
            view.recon[c] = pic[c].data();
            view.recon_stride[c] = n;
            src[c].assign(16 * S, 0);
        }
        // The column left of the CU repeats the corner, so vertical prediction needs no PDPC correction; the
        // source continues the picture's row above the CU.
        for (int c = 0; c < 3; ++c) {
            const int n = c ? 64 : 128, o = c ? 8 : 16;
            for (int y = o; y < 3 * o; ++y) pic[c][size_t(y * n + o - 1)] = pic[c][size_t((o - 1) * n + o - 1)];
        }
        for (int c = 0; c < 3; ++c) {
            const int n = c ? 8 : 16, o = c ? 8 : 16;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) src[c][size_t(y * S + x)] = pic[c][size_t((o - 1) * (c ? 64 : 128) + o + x)];
        }
        node.x = node.y = 16, node.x_c = node.y_c = 8;
        node.pic_x = node.pic_y = 16, node.pic_x_c = node.pic_y_c = 8;
        node.w = node.h = 16, node.w_c = node.h_c = 8;
        node.log2_w = node.log2_h = 4, node.log2_w_c = node.log2_h_c = 3;
        node.luma_lambda = node.chroma_lambda = 60 << 15;
        node.me_lambda = 8 << 15;
        for (int c = 0; c < 3; ++c) node.src[c] = src[c].data();
        for (int i = 0; i < 4; ++i) {
            tu_node_t& t = tus[i];
            t.width[0] = t.height[0] = t.coded_width[0] = t.coded_height[0] = 16;
            t.log2_width[0] = t.log2_height[0] = t.log2_coded_width[0] = t.log2_coded_height[0] = 4;
            t.width[1] = t.height[1] = t.coded_width[1] = t.coded_height[1] = 8;
            t.log2_width[1] = t.log2_height[1] = t.log2_coded_width[1] = t.log2_coded_height[1] = 3;
            for (int c = 0; c < 3; ++c) {
                planes[i][c].assign(16 * S, 0);
                coeffs[i][c].assign(256, 0);
                t.src[c] = dec[i].src[c] = src[c].data();
                t.pred[c] = t.recon[c] = dec[i].pred[c] = dec[i].recon[c] = planes[i][c].data();
                t.coeffs[c] = coeffs[i][c].data();
            }
            t.decision = &dec[i];
            dec[i].tu_root = &t;
        }
    }

    // Intra references: everything outside the CU is reconstructed picture.
    const intra_picture_view_t<uint16_t>& intra_view() const { return view; }
    const uint16_t* recon_at(int x, int y, int comp) const {
        return &pic[comp][size_t(y * (comp ? 64 : 128) + x)];
    }
    int copy_recon_above(uint16_t* d, int x, int y, int count, int comp) const {
        for (int i = 0; i < count; ++i) d[i] = *recon_at(x + i, y, comp);
        return count;
    }
    int copy_recon_left(uint16_t* d, int x, int y, int count, int comp) const {
        for (int i = 0; i < count; ++i) d[i] = *recon_at(x, y + i, comp);
        return count;
    }
    bool above_in_tile(const intra_block_geom_t&, int) const { return true; }
    bool left_in_tile(const intra_block_geom_t&, int) const { return true; }
    intra_ref_arrays_t& intra_refs() { return refs; }
    const intra_kernel_table_t& intra_kernels() const { return kernels; }
    int neighbour_luma_mode(const cu_node_t&, int, int) const { return 50; }
    // CTU (0, 0) coordinates equal picture ones here; everything outside the CU counts as reconstructed.
    int copy_recon_rows(uint16_t* d, int stride, int x, int y, int count, int comp, int lines) {
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < count; ++i) d[l * stride + i] = *recon_at(x + i, y + l, comp);
        return count;
    }
    int copy_recon_cols(uint16_t* d, int stride, int x, int y, int count, int comp, int columns) {
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < columns; ++k) d[i * stride + k] = *recon_at(x + k, y + i, comp);
        return count;
    }

    cu_decision_t* acquire_cu_decision(cu_node_t*, int first) {
        for (int i = first; i < 4; ++i)
            if (!dec[i].in_use) {
                dec[i].in_use = 1;
                return &dec[i];
            }
        throw std::bad_alloc();
    }
    void release_cu_decision(cu_decision_t*& d) {
        d->in_use = 0;
        d = nullptr;
    }
    cabac_estimator_t* estimator() { return &est; }
    tu_ctx_t& tu_context() { return tu; }
    uint64_t cu_distortion(const cu_decision_t& d, int comp) {
        const int n = comp ? 8 : 16;
        return sse_by_width(&dist, d.src[comp], d.recon[comp], uint32_t(n), uint32_t(n));
    }
    int log2_ctu_size() const { return 6; }
    const coding_params_t& params() const { return cp; }
    const cu_bits_params_t& cu_bits_params() const { return bits; }
    intra_pred_setup_t intra_pred_setup() const { return {1023, 0, 0}; }
    const dist_kernel_table_t& dist_kernels() const { return dist; }
    ctu_stat_helper_c& stats() { return stat_helper; }
    uint8_t* mpm_buffer() { return mpm; }
    std::vector<uint8_t>& full_rd_list() { return rd_list; }
    int collect_intra_candidates(uint8_t*, const cu_node_t*, int, int) const { return 0; }
    void quantize_tu(tu_node_t* t, int comp) {
        if (comp) quantized.push_back({t->decision->luma_mode, t->decision->chroma_mode});
        if (!comp && code_luma) {  // one luma coefficient, left out of the reconstruction
            t->coeffs[0][0] = 1;
            t->coded_flags |= 1;
        }
    }
    bool code_luma = false;
    void add_no_split_cost(cu_decision_t*, int) { ++no_split_calls; }
    uint8_t sps_cclm = 0;
    cclm_state_t cclm{};
    cclm_permission_t cclm_permission(const cu_node_t&, int) const { return {sps_cclm, 1, 0, 6, 1, 0, 0, 0, 0, 0, 0, 0}; }
    uint8_t centre_luma_mode(const cu_node_t&) const { return centre_mode; }
    cclm_state_t* cclm_state() { return sps_cclm ? &cclm : nullptr; }
    bool chroma_vertical_collocated() const { return false; }
    const uint16_t* cclm_luma_source(const cu_node_t& n, const cu_decision_t* best_luma, intra_block_geom_t* g) {
        *g = intra_geom_of(n, 0);
        return best_luma->recon[0];
    }

    int in_use() const {
        int n = 0;
        for (const cu_decision_t& d : dec) n += d.in_use;
        return n;
    }
};

TEST(IntraSearch, FullSearchPicksTheSourceModeAndTriesTheChromaList) {
    search_coder c;
    c.cp.single_full_rd_intra_cand = 1;  // one luma candidate: no chroma result to reuse
    const cabac_ctx_set_t start = c.est.ctx_set;
    intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 0);
    ASSERT_NE(c.node.best, nullptr);
    EXPECT_EQ(c.quantized.size(), 2u + 8u);
    // The source continues the row above: vertical prediction is exact for luma and chroma.
    EXPECT_EQ(c.node.best->luma_mode, 50);
    EXPECT_EQ(c.node.best->dist, 0u);
    EXPECT_EQ(c.no_split_calls, 1);
    EXPECT_EQ(c.in_use(), 1);  // only the node's decision stays
    // The writer's mode list: 50 is the first MPM (both neighbours 50).
    EXPECT_EQ(c.node.best->mpm[0], 50);
    // After the luma candidates (DM chroma each), the chroma list without CCLM: 0, 66 (for 50), 18, 1; each
    // chroma mode is coded with the best luma mode as DM.
    std::vector<std::pair<uint8_t, uint8_t>> chroma_stage(c.quantized.end() - 8, c.quantized.end());
    const std::vector<std::pair<uint8_t, uint8_t>> expect = {{50, 0},  {50, 0},  {50, 66}, {50, 66},
                                                             {50, 18}, {50, 18}, {50, 1},  {50, 1}};
    EXPECT_EQ(chroma_stage, expect);
}

TEST(IntraSearch, CclmModesComeFirstWhenAllowed) {
    search_coder c;
    c.sps_cclm = 1;
    c.cp.single_full_rd_intra_cand = 1;
    const cabac_ctx_set_t start = c.est.ctx_set;
    intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 0);
    ASSERT_EQ(c.quantized.size(), 2u + 14u);
    const std::vector<uint8_t> order = {81, 82, 83, 0, 66, 18, 1};
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(c.quantized[2 + 2 * i].second, order[i]) << i;
        EXPECT_EQ(c.quantized[3 + 2 * i].second, order[i]) << i;
    }
    EXPECT_TRUE(c.node.best->flags & dec_cclm);
}

TEST(IntraSearch, FixedModeAndChromaTree) {
    {
        search_coder c;
        c.cp.fixed_intra_mode = 50;
        c.rd_list = {50};
        const cabac_ctx_set_t start = c.est.ctx_set;
        intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 1);
        ASSERT_NE(c.node.best, nullptr);
        EXPECT_EQ(c.node.best->luma_mode, 50);
        EXPECT_EQ(c.node.best->chroma_mode, intra_mode_dm);
        EXPECT_EQ(c.quantized.size(), 2u);  // Cb and Cr of the one candidate, no chroma search
        EXPECT_EQ(c.no_split_calls, 0);     // skip-no-split
    }
    {
        search_coder c;
        c.cp.fixed_intra_mode = 50;
        c.cp.sps.sps_qtbtt_dual_tree_intra_flag = 1;
        const cabac_ctx_set_t start = c.est.ctx_set;
        intra_search_cu(c, &c.node, pass_chroma, start, ~uint64_t(0), 0);
        ASSERT_NE(c.node.best, nullptr);
        EXPECT_EQ(c.node.best->chroma_mode, intra_mode_dm);
        EXPECT_EQ(c.node.best->luma_mode, c.centre_mode);
        EXPECT_EQ(c.quantized.size(), 2u);
    }
}

// In P and B slices with fast_type_decision 3 the first completed candidate ends the search, planar comes last in
// the list, and without a best luma decision there is no chroma stage.
TEST(IntraSearch, FastTypeDecisionStopsAtFirstCandidate) {
    search_coder c;
    c.cp.fast_type_decision = 3;
    c.bits.slice_type = 1;
    const cabac_ctx_set_t start = c.est.ctx_set;
    intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 0);
    ASSERT_NE(c.node.best, nullptr);
    ASSERT_FALSE(c.rd_list.empty());
    EXPECT_EQ(c.rd_list.back(), 0);
    EXPECT_EQ(c.node.best->luma_mode, c.rd_list.front());
    EXPECT_EQ(c.quantized.size(), 2u);
    EXPECT_EQ(c.node.best->chroma_mode, intra_mode_dm);
}

TEST(IntraSearch, HeldDecisionAndBoundsWin) {
    // A node decision that costs no more than anything intra can reach stays, and every slot is given back.
    search_coder c;
    cu_decision_t held{};
    held.cost = 0;
    held.in_use = 1;
    c.node.best = &held;
    const cabac_ctx_set_t start = c.est.ctx_set;
    intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 0);
    EXPECT_EQ(c.node.best, &held);
    EXPECT_EQ(c.in_use(), 0);
    // A bound of 0 abandons every candidate: nothing replaces the node's (absent) decision.
    search_coder d;
    const cabac_ctx_set_t start2 = d.est.ctx_set;
    d.src[0][0] ^= 1;  // no candidate is free of distortion
    intra_search_cu(d, &d.node, pass_single, start2, 0, 0);
    EXPECT_EQ(d.node.best, nullptr);
    EXPECT_EQ(d.in_use(), 0);
}

// A quantisation group signals its QP delta once, in its first CU with a coded residual.
TEST(IntraSearch, QpDeltaIsChargedOncePerQuantisationGroup) {
    auto best_bits = [](bool delta_enabled, bool group_coded, int delta) {
        search_coder c;
        c.code_luma = true;
        c.cp.single_full_rd_intra_cand = 1;
        c.cp.pps.pps_cu_qp_delta_enabled_flag = delta_enabled;
        c.node.qp = int8_t(30 + delta);
        c.node.qp_pred = 30;
        c.node.qg_delta_coded = uint8_t(group_coded);
        const cabac_ctx_set_t start = c.est.ctx_set;
        intra_search_cu(c, &c.node, pass_single, start, ~uint64_t(0), 0);
        EXPECT_NE(c.node.best, nullptr);
        return c.node.best ? c.node.best->bits : 0;
    };
    const uint64_t plain = best_bits(false, false, 0);
    for (int delta : {0, 7}) {
        SCOPED_TRACE(delta);
        EXPECT_EQ(best_bits(true, true, delta), plain);
        search_coder fresh;
        EXPECT_EQ(best_bits(true, false, delta), plain + cu_qp_delta_bits(fresh.est, fresh.bits, delta));
    }
}

}  // namespace

namespace {

// The stored modes a re-coded intra CU takes: DM and the angular modes as stored, a CCLM mode only where this
// layer may code one, and nothing the prediction cannot serve.
TEST(IntraRecode, StoredModesAsThisLayerCanCodeThem) {
    struct case_t {
        const char* name;
        uint8_t luma, chroma;
        bool cclm_ok;
        uint8_t want_chroma;
        bool refused;
    } cases[] = {
        {"DM keeps the stored luma mode", 34, intra_mode_dm, true, intra_mode_dm, false},
        {"angular chroma as stored", 0, 50, false, 50, false},
        {"CCLM where this layer allows it", 18, 82, true, 82, false},
        {"CCLM where it may not be coded becomes DM", 18, 83, false, intra_mode_dm, false},
        {"luma past the angular modes", 67, intra_mode_dm, true, 0, true},
        {"chroma between DM and CCLM", 2, 75, true, 0, true},
        {"unset chroma mode", 2, 255, true, 0, true},
    };
    for (const case_t& k : cases) {
        SCOPED_TRACE(k.name);
        uint8_t mode[4][4] = {};
        uint8_t luma[4] = {0, k.luma, 0, 0}, chroma[4] = {0, k.chroma, 0, 0};
        ctu_record_t r{};
        r.mode = mode;
        r.luma_mode = luma;
        r.chroma_mode = chroma;
        if (k.refused) {
            EXPECT_THROW(stored_intra_modes(r, 1, k.cclm_ok), std::runtime_error);
            continue;
        }
        const stored_intra_modes_t m = stored_intra_modes(r, 1, k.cclm_ok);
        EXPECT_EQ(m.luma, k.luma);
        EXPECT_EQ(m.chroma, k.want_chroma);
    }
}

}  // namespace
