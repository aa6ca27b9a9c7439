#include "ctu/cabac_contexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace lib_enc_vvc_common;

namespace {

uint8_t init_value(uint16_t first, int type, int i) {
    for (const auto& g : cabac_ctx_groups)
        if (g.first == first) return cabac_init_values[size_t(cabac_table_index(g, type, i))];
    ADD_FAILURE() << "no group at " << first;
    return 0;
}
uint8_t shift_idx(uint16_t first, int type, int i) {
    for (const auto& g : cabac_ctx_groups)
        if (g.first == first) return cabac_shift_idx[size_t(cabac_table_index(g, type, i))];
    ADD_FAILURE() << "no group at " << first;
    return 0;
}
int group_count(uint16_t first) {
    for (const auto& g : cabac_ctx_groups)
        if (g.first == first) return g.count;
    return -1;
}

TEST(CabacContexts, StateFromInitValueAndQp) {
    struct row {
        unsigned char init_value, qp;
        uint16_t state0, state1;
    } rows[] = {
        {35, 32, 440, 7040},
        {0, 51, 8, 128},      // preCtxState clipped up to 1
        {63, 0, 824, 13184},  // m 3, n 127
        {35, 0, 440, 7040},   // slope 0: the same at every QP
        {7, 63, 264, 4224},
        {63, 63, 1016, 16256},  // clipped down to 127
    };
    for (const auto& r : rows) {
        const ctx_state_t s = ctx_state_from_init(r.init_value, r.qp);
        EXPECT_EQ(s.state0, r.state0) << int(r.init_value) << " @ " << int(r.qp);
        EXPECT_EQ(s.state1, r.state1) << int(r.init_value) << " @ " << int(r.qp);
    }
}

TEST(CabacContexts, InitTypeAndWindowShifts) {
    // sh_slice_type 0 B, 1 P, 2 I.
    EXPECT_EQ(cabac_init_type(2, false), 0);
    EXPECT_EQ(cabac_init_type(2, true), 0);
    EXPECT_EQ(cabac_init_type(1, false), 1);
    EXPECT_EQ(cabac_init_type(1, true), 2);
    EXPECT_EQ(cabac_init_type(0, false), 2);
    EXPECT_EQ(cabac_init_type(0, true), 1);
    EXPECT_EQ(sh_slice_type_of(0), 2);
    EXPECT_EQ(sh_slice_type_of(1), 1);
    EXPECT_EQ(sh_slice_type_of(2), 0);

    for (int s = 0; s < 16; ++s) {
        const ctx_shifts_t r = ctx_shifts_from_idx(static_cast<unsigned char>(s));
        EXPECT_EQ(r.rate0, 2 + s / 4) << s;
        EXPECT_EQ(r.rate1, r.rate0 + 3 + s % 4) << s;
    }
    EXPECT_EQ(ctx_shifts_from_idx(0).rate0, 2);
    EXPECT_EQ(ctx_shifts_from_idx(0).rate1, 5);
    EXPECT_EQ(ctx_shifts_from_idx(15).rate0, 5);
    EXPECT_EQ(ctx_shifts_from_idx(15).rate1, 11);
    // The engine reads the record as one word, rate0 low.
    const ctx_shifts_t w = ctx_shifts_from_idx(7);
    uint16_t word;
    std::memcpy(&word, &w, 2);
    EXPECT_EQ(word & 0xFF, w.rate0);
}

TEST(CabacContexts, GroupLayoutAndRecommendationValues) {
    struct group_row {
        uint16_t first;
        int count;
    } groups[] = {{ctx_split_cu_flag, 9}, {ctx_sig_coeff_flag, 63}, {ctx_coeff_sign_flag, 6},
                  {ctx_abs_level_gtx_flag, 72}, {ctx_par_level_flag, 33}, {ctx_alf_ctb_filter_alt_idx, 2},
                  {ctx_alf_use_aps_flag, 1},
                  {ctx_last_sig_coeff_y_prefix, 23}, {ctx_inter_pred_idc, 6}};
    for (const auto& g : groups) EXPECT_EQ(group_count(g.first), g.count) << g.first;
    EXPECT_EQ(cabac_ctx_groups.back().first + cabac_ctx_groups.back().count, cabac_num_ctx);

    // Spot values of the initValue and shiftIdx tables.
    struct value_row {
        uint16_t first;
        int type, i;
        uint8_t init_value, shift_idx;
    } values[] = {
        {ctx_split_cu_flag, 0, 0, 19, 12},        {ctx_split_cu_flag, 2, 8, 23, 9},
        {ctx_split_qt_flag, 1, 5, 6, 8},          {ctx_cu_skip_flag, 2, 1, 60, 4},
        {ctx_cu_skip_flag, 0, 0, 0, 5},           {ctx_inter_pred_idc, 1, 5, 40, 0},
        {ctx_mvp_flag, 0, 0, 42, 12},             {ctx_amvr_precision_idx, 2, 1, 26, 5},
        {ctx_tu_cr_coded_flag, 2, 0, 9, 2},       {ctx_cu_qp_delta_abs, 1, 1, 35, 8},
        {ctx_last_sig_coeff_x_prefix, 0, 19, 42, 0}, {ctx_last_sig_coeff_y_prefix, 2, 19, 41, 0},
        {ctx_sb_coded_flag, 1, 3, 45, 8},         {ctx_sig_coeff_flag, 0, 32, 0, 0},
        {ctx_sig_coeff_flag, 2, 4, 1, 9},         {ctx_sig_coeff_flag, 1, 62, 44, 8},
        {ctx_coeff_sign_flag, 1, 2, 53, 4},       {ctx_abs_level_gtx_flag, 0, 71, 3, 1},
        {ctx_abs_level_gtx_flag, 1, 0, 0, 9},     {ctx_par_level_flag, 1, 32, 3, 6},
        {ctx_sao_merge_flag, 2, 0, 2, 0},         {ctx_alf_ctb_flag, 1, 3, 4, 4},
        {ctx_alf_ctb_cc_cr_idc, 2, 1, 28, 1},     {ctx_alf_ctb_filter_alt_idx, 1, 0, 20, 0},
        {ctx_alf_use_aps_flag, 0, 0, 46, 0},      {ctx_alf_use_aps_flag, 2, 0, 46, 0},
    };
    for (const auto& v : values) {
        EXPECT_EQ(init_value(v.first, v.type, v.i), v.init_value) << v.first << " t" << v.type << " +" << v.i;
        EXPECT_EQ(shift_idx(v.first, v.type, v.i), v.shift_idx) << v.first << " t" << v.type << " +" << v.i;
    }
}

TEST(CabacContexts, TypeZeroRowsOfElementsIntraSlicesNeverCode) {
    const uint16_t no_type0[] = {ctx_non_inter_flag, ctx_pred_mode_flag, ctx_inter_pred_idc, ctx_ref_idx,
                                 ctx_amvr_flag};
    const uint16_t zero_type0_shifts[] = {ctx_non_inter_flag, ctx_pred_mode_flag, ctx_inter_pred_idc, ctx_ref_idx};
    for (uint16_t f : no_type0)
        for (int i = 0; i < group_count(f); ++i) {
            EXPECT_EQ(init_value(f, 0, i), 0) << f;
            EXPECT_NE(init_value(f, 1, i), 0) << f;
        }
    for (const auto& g : cabac_ctx_groups) {
        const bool zeroed = std::find(std::begin(zero_type0_shifts), std::end(zero_type0_shifts), g.first) !=
                            std::end(zero_type0_shifts);
        for (int i = 0; i < g.count; ++i) {
            EXPECT_EQ(shift_idx(g.first, 1, i), shift_idx(g.first, 2, i)) << g.first;
            const uint8_t want = zeroed ? 0 : shift_idx(g.first, 1, i);
            EXPECT_EQ(shift_idx(g.first, 0, i), want) << g.first;
        }
    }
}

TEST(CabacContexts, SliceInitialisationPicksRowsAndBuildTable) {
    // cu_skip_flag + 1 has initValue 26 / 59 / 60 in types 0 / 1 / 2: at QP 32 states 232, 632 and 776.
    struct row {
        int sh_slice_type;
        bool cabac_init_flag;
        uint16_t state0;
        int type;
    } rows[] = {{2, false, 232, 0}, {2, true, 232, 0}, {1, false, 632, 1},
                {1, true, 776, 2},  {0, false, 776, 2}, {0, true, 632, 1}};
    for (const auto& r : rows) {
        cabac_ctx_set_t set{};
        cabac_init_slice_contexts<uint16_t>(set, r.sh_slice_type, 32, r.cabac_init_flag);
        EXPECT_EQ(set[ctx_cu_skip_flag + 1].state0, r.state0) << r.sh_slice_type << r.cabac_init_flag;
        EXPECT_EQ(set[ctx_cu_skip_flag + 1].state1, r.state0 << 4);
        EXPECT_EQ(set.shifts, ctx_shift_table<uint16_t>(r.type));
        for (const auto& g : cabac_ctx_groups)
            for (int i = 0; i < g.count; ++i) {
                const ctx_state_t want =
                    ctx_state_from_init(cabac_init_values[size_t(cabac_table_index(g, r.type, i))], 32);
                ASSERT_EQ(set[g.first + i].state0, want.state0) << g.first + i;
                const ctx_shifts_t sh =
                    ctx_shifts_from_idx(cabac_shift_idx[size_t(cabac_table_index(g, r.type, i))]);
                ASSERT_EQ(set.shifts[g.first + i].rate0, sh.rate0);
                ASSERT_EQ(set.shifts[g.first + i].rate1, sh.rate1);
            }
    }
    // Each sample build has its own table with the same content.
    cabac_ctx_set_t a{}, b{};
    cabac_init_slice_contexts<uint8_t>(a, 1, 30, false);
    cabac_init_slice_contexts<uint16_t>(b, 1, 30, false);
    EXPECT_NE(a.shifts, b.shifts);
    EXPECT_EQ(0, std::memcmp(a.shifts, b.shifts, sizeof(ctx_shifts_t) * cabac_num_ctx));
    EXPECT_EQ(0, std::memcmp(a.ctx, b.ctx, sizeof a.ctx));
}

TEST(CabacContexts, NegativeSliceQpClipsToZero) {
    cabac_ctx_set_t neg{}, zero{}, top{};
    cabac_init_slice_contexts<uint16_t>(neg, 0, -6, false);
    cabac_init_slice_contexts<uint16_t>(zero, 0, 0, false);
    cabac_init_slice_contexts<uint16_t>(top, 0, 63, false);
    EXPECT_EQ(0, std::memcmp(neg.ctx, zero.ctx, sizeof neg.ctx));
    EXPECT_NE(0, std::memcmp(neg.ctx, top.ctx, sizeof neg.ctx));
}

TEST(CabacContexts, WavefrontLoadMovesStatesOnly) {
    cabac_ctx_set_t above{}, row{};
    cabac_init_slice_contexts<uint8_t>(above, 0, 37, false);
    above[5] = {123, 4567};
    cabac_init_slice_contexts<uint16_t>(row, 0, 22, true);
    const ctx_shifts_t* own = row.shifts;
    row.load_states(above);
    EXPECT_EQ(0, std::memcmp(row.ctx, above.ctx, sizeof row.ctx));
    EXPECT_EQ(row.shifts, own);
    cabac_ctx_set_t store = above;  // a store is the whole set
    EXPECT_EQ(store.shifts, above.shifts);
}

}  // namespace
