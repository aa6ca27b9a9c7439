// initValue and shiftIdx of every context, by syntax element. Rows of initialisation type 0 hold 0 for the
// elements that I slices never code (no value exists for them there).
#include "ctu/cabac_contexts.h"

#include <cstddef>

namespace lib_enc_vvc_common {

namespace {
constexpr ctx_group_t groups[cabac_num_groups] = {
    {0, 9},   {9, 6},    {15, 5},   {20, 4},   {24, 2},   {26, 3},   {29, 2},   {31, 1},   {32, 1},   {33, 1},
    {34, 2},  {36, 1},   {37, 1},   {38, 1},   {39, 1},   {40, 1},   {41, 1},   {42, 6},   {48, 2},   {50, 1},
    {51, 2},  {53, 3},   {56, 1},   {57, 1},   {58, 1},   {59, 1},   {60, 4},   {64, 2},   {66, 3},   {69, 2},
    {71, 1},  {72, 1},   {73, 2},   {75, 23},  {98, 23},  {121, 7},  {128, 63}, {191, 6},  {197, 72}, {269, 33},
    {302, 1}, {303, 1},  {304, 9},  {313, 3},  {316, 3},  {319, 2},  {321, 1},
};

constexpr bool groups_tile_the_set() {
    int next = 0;
    for (const auto& g : groups) {
        if (g.first != next) return false;
        next += g.count;
    }
    return next == cabac_num_ctx;
}
static_assert(groups_tile_the_set());
}  // namespace

constinit const std::array<ctx_group_t, cabac_num_groups> cabac_ctx_groups = std::to_array(groups);

namespace {
// clang-format off
constexpr uint8_t init_values_src[] = {
    // split_cu_flag
    19, 28, 38, 27, 29, 38, 20, 30, 31,
    11, 35, 53, 12,  6, 30, 13, 15, 31,
    18, 27, 15, 18, 28, 45, 26,  7, 23,
    // split_qt_flag
    27,  6, 15, 25, 19, 37,
    20, 14, 23, 18, 19,  6,
    26, 36, 38, 18, 34, 21,
    // mtt_split_cu_vertical_flag
    43, 42, 29, 27, 44,
    43, 35, 37, 34, 52,
    43, 42, 37, 42, 44,
    // mtt_split_cu_binary_flag
    36, 45, 36, 45,
    43, 37, 21, 22,
    28, 29, 28, 29,
    // non_inter_flag
     0,  0,
    25, 12,
    25, 20,
    // cu_skip_flag
     0, 26, 28,
    57, 59, 45,
    57, 60, 46,
    // pred_mode_flag
     0,  0,
    40, 35,
    40, 35,
    // intra_bdpcm_luma_flag
    19, 40, 19,
    // intra_bdpcm_luma_dir_flag
    35, 36, 21,
    // intra_luma_mpm_flag
    45, 36, 44,
    // intra_luma_not_planar_flag
    13, 28,
    12, 20,
    13,  6,
    // intra_bdpcm_chroma_flag
     1,  0,  0,
    // intra_bdpcm_chroma_dir_flag
    27, 13, 28,
    // cclm_mode_flag
    59, 34, 26,
    // cclm_mode_idx
    27, 27, 27,
    // intra_chroma_pred_mode
    34, 25, 25,
    // general_merge_flag
    26, 21,  6,
    // inter_pred_idc
     0,  0,  0,  0,  0,  0,
     7,  6,  5, 12,  4, 40,
    14, 13,  5,  4,  3, 40,
    // ref_idx_l0, ref_idx_l1
     0,  0,
    20, 35,
     5, 35,
    // mvp_l0_flag, mvp_l1_flag
    42, 34, 34,
    // amvr_flag
     0,  0,
    59, 58,
    59, 50,
    // amvr_precision_idx
    35, 34, 35,
    60, 48, 60,
    38, 26, 60,
    // cu_coded_flag
     6,  5, 12,
    // merge_idx
    34, 20, 18,
    // abs_mvd_greater0_flag
    14, 44, 51,
    // abs_mvd_greater1_flag
    45, 43, 36,
    // tu_y_coded_flag
    15, 12,  5,  7,
    23,  5, 20,  7,
    15,  6,  5, 14,
    // tu_cb_coded_flag
    12, 21,
    25, 28,
    25, 37,
    // tu_cr_coded_flag
    33, 28, 36,
    25, 29, 45,
     9, 36, 45,
    // cu_qp_delta_abs
    35, 35,
    35, 35,
    35, 35,
    // cu_chroma_qp_offset_flag
    35, 35, 35,
    // cu_chroma_qp_offset_idx
    35, 35, 35,
    // transform_skip_flag
    25,  9,
    25,  9,
    25, 17,
    // last_sig_coeff_x_prefix
    13,  5,  4, 21, 14,  4,  6, 14, 21, 11, 14,  7, 14,  5, 11, 21, 30, 22, 13, 42, 12,  4,  3,
     6, 13, 12,  6,  6, 12, 14, 14, 13, 12, 29,  7,  6, 13, 36, 28, 14, 13,  5, 26, 12,  4, 18,
     6,  6, 12, 14,  6,  4, 14,  7,  6,  4, 29,  7,  6,  6, 12, 28,  7, 13, 13, 35, 19,  5,  4,
    // last_sig_coeff_y_prefix
    13,  5,  4,  6, 13, 11, 14,  6,  5,  3, 14, 22,  6,  4,  3,  6, 22, 29, 20, 34, 12,  4,  3,
     5,  5, 12,  6,  6,  4,  6, 14,  5, 12, 14,  7, 13,  5, 13, 21, 14, 20, 12, 34, 11,  4, 18,
     5,  5, 20, 13, 13, 19, 21,  6, 12, 12, 14, 14,  5,  4, 12, 13,  7, 13, 12, 41, 11,  5, 27,
    // sb_coded_flag
    18, 31, 25, 15, 18, 20, 38,
    25, 30, 25, 45, 18, 12, 29,
    25, 45, 25, 14, 18, 35, 45,
    // sig_coeff_flag
    25, 19, 28, 14, 25, 20, 29, 30, 19, 37, 30, 38, 11, 38, 46, 54, 27, 39, 39, 39, 44, 39, 39, 39, 18, 39, 39, 39,
    27, 39, 39, 39,  0, 39, 39, 39, 25, 27, 28, 37, 34, 53, 53, 46, 19, 46, 38, 39, 52, 39, 39, 39, 11, 39, 39, 39,
    19, 39, 39, 39, 25, 28, 38,
    17, 41, 42, 29, 25, 49, 43, 37, 33, 58, 51, 30, 19, 38, 38, 46, 34, 54, 54, 39,  6, 39, 39, 39, 19, 39, 54, 39,
    19, 39, 39, 39, 56, 39, 39, 39, 17, 34, 35, 21, 41, 59, 60, 38, 35, 45, 53, 54, 44, 39, 39, 39, 34, 38, 62, 39,
    26, 39, 39, 39, 40, 35, 44,
    17, 41, 49, 36,  1, 49, 50, 37, 48, 51, 58, 45, 26, 45, 53, 46, 49, 54, 61, 39, 35, 39, 39, 39, 19, 54, 39, 39,
    50, 39, 39, 39,  0, 39, 39, 39,  9, 49, 50, 36, 48, 59, 59, 38, 34, 45, 38, 31, 58, 39, 39, 39, 34, 38, 54, 39,
    41, 39, 39, 39, 25, 50, 37,
    // coeff_sign_flag
    12, 17, 46, 28, 25, 46,
     5, 10, 53, 43, 25, 46,
    35, 25, 46, 28, 33, 38,
    // abs_level_gtx_flag
    25, 25, 11, 27, 20, 21, 33, 12, 28, 21, 22, 34, 28, 29, 29, 30, 36, 29, 45, 30, 23, 40, 33, 27,
    28, 21, 37, 36, 37, 45, 38, 46, 25,  1, 40, 25, 33, 11, 17, 25, 25, 18,  4, 17, 33, 26, 19, 13,
    33, 19, 20, 28, 22, 40,  9, 25, 18, 26, 35, 25, 26, 35, 28, 37, 11,  5,  5, 14, 10,  3,  3,  3,
     0, 17, 26, 19, 35, 21, 25, 34, 20, 28, 29, 33, 27, 28, 29, 22, 34, 28, 44, 37, 38,  0, 25, 19,
    20, 13, 14, 57, 44, 30, 30, 23, 17,  0,  1, 17, 25, 18,  0,  9, 25, 33, 34,  9, 25, 18, 26, 20,
    25, 18, 19, 27, 29, 17,  9, 25, 10, 18,  4, 17, 33, 19, 20, 29, 18, 11,  4, 28,  2, 10,  3,  3,
     0,  0, 33, 34, 35, 21, 25, 34, 35, 28, 29, 40, 42, 43, 29, 30, 49, 36, 37, 45, 38,  0, 40, 34,
    43, 36, 37, 57, 52, 45, 38, 46, 25,  0,  0, 17, 25, 26,  0,  9, 25, 33, 19,  0, 25, 33, 26, 20,
    25, 33, 27, 35, 22, 25,  1, 25, 33, 26, 12, 25, 33, 27, 28, 37, 19, 11,  4,  6,  3,  4,  4,  5,
    // par_level_flag
    33, 25, 18, 26, 34, 27, 25, 26, 19, 42, 35, 33, 19, 27, 35, 35, 34, 42, 20, 43, 20, 33, 25, 26,
    42, 19, 27, 26, 50, 35, 20, 43, 11,
    18, 17, 33, 18, 26, 42, 25, 33, 26, 42, 27, 25, 34, 42, 42, 35, 26, 27, 42, 20, 20, 25, 25, 26,
    11, 19, 27, 33, 42, 35, 35, 43,  3,
    33, 40, 25, 41, 26, 42, 25, 33, 26, 34, 27, 25, 41, 42, 42, 35, 33, 27, 35, 42, 43, 33, 25, 26,
    34, 19, 27, 33, 42, 43, 35, 43, 11,
    // sao_merge_left_flag, sao_merge_up_flag
    60, 60,  2,
    // sao_type_idx_luma, sao_type_idx_chroma
    13,  5,  2,
    // alf_ctb_flag
    62, 39, 39, 54, 39, 39, 31, 39, 39,
    13, 23, 46,  4, 61, 54, 19, 46, 54,
    33, 52, 46, 25, 61, 54, 25, 61, 54,
    // alf_ctb_cc_cb_idc
    18, 30, 31,
    18, 21, 38,
    25, 35, 38,
    // alf_ctb_cc_cr_idc
    18, 30, 31,
    18, 21, 38,
    25, 28, 38,
    // alf_ctb_filter_alt_idx
    11, 11,
    20, 12,
    11, 26,
    // alf_use_aps_flag
    46,
    46,
    46,
};
static_assert(sizeof(init_values_src) == cabac_table_size);

// shiftIdx per context; the same for all three initialisation types.
constexpr uint8_t shift_idx_by_ctx[] = {
    12, 13,  8,  8, 13, 12,  5,  9,  9,                              // split_cu_flag
     0,  8,  8, 12, 12,  8,                                          // split_qt_flag
     9,  8,  9,  8,  5,                                              // mtt_split_cu_vertical_flag
    12, 13, 12, 13,                                                  // mtt_split_cu_binary_flag
     1,  0,                                                          // non_inter_flag
     5,  4,  8,                                                      // cu_skip_flag
     5,  1,                                                          // pred_mode_flag
     1,  4,  6,                                                      // bdpcm luma, bdpcm luma dir, mpm
     1,  5,                                                          // intra_luma_not_planar_flag
     1,  0,  4,  9,  5,                                              // bdpcm chroma, dir, cclm flag, idx, chroma mode
     4,                                                              // general_merge_flag
     0,  0,  1,  4,  4,  0,                                          // inter_pred_idc
     0,  4,                                                          // ref_idx
    12,                                                              // mvp flag
     0,  0,                                                          // amvr_flag
     4,  5,  0,                                                      // amvr_precision_idx
     4,  4,  9,  5,                                                  // cu_coded, merge_idx, mvd greater0, greater1
     5,  1,  8,  9,                                                  // tu_y_coded_flag
     5,  0,                                                          // tu_cb_coded_flag
     2,  1,  0,                                                      // tu_cr_coded_flag
     8,  8,  8,  8,                                                  // cu_qp_delta_abs, chroma qp offset flag, idx
     1,  1,                                                          // transform_skip_flag
     8,  5,  4,  5,  4,  4,  5,  4,  1,  0,  4,  1,  0,  0,  0,  0,  1,  0,  0,  0,  5,  4,  4,  // last x
     8,  5,  8,  5,  5,  4,  5,  5,  4,  0,  5,  4,  1,  0,  0,  1,  4,  0,  0,  0,  6,  5,  5,  // last y
     8,  5,  5,  8,  5,  8,  8,                                      // sb_coded_flag
    // sig_coeff_flag
    12,  9,  9, 10,  9,  9,  9, 10,  8,  8,  8, 10,  9, 13,  8,  8,  8,  8,  8,  5,  8,  0,  0,  0,
     8,  8,  8,  8,  8,  0,  4,  4,  0,  0,  0,  0, 12, 12,  9, 13,  4,  5,  8,  9,  8, 12, 12,  8,
     4,  0,  0,  0,  8,  8,  8,  8,  4,  0,  0,  0, 13, 13,  8,
     1,  4,  4,  5,  8,  8,                                          // coeff_sign_flag
    // abs_level_gtx_flag
     9,  5, 10, 13, 13, 10,  9, 10, 13, 13, 13,  9, 10, 10, 10, 13,  8,  9, 10, 10, 13,  8,  8,  9,
    12, 12, 10,  5,  9,  9,  9, 13,  1,  5,  9,  9,  9,  6,  5,  9, 10, 10,  9,  9,  9,  9,  9,  9,
     6,  8,  9,  9, 10,  1,  5,  8,  8,  9,  6,  6,  9,  8,  8,  9,  4,  2,  1,  6,  1,  1,  1,  1,
    // par_level_flag
     8,  9, 12, 13, 13, 13, 10, 13, 13, 13, 13, 13, 13, 13, 13, 13, 10, 13, 13, 13, 13,  8, 12, 12,
    12, 13, 13, 13, 13, 13, 13, 13,  6,
     0,  4,                                                          // sao merge, sao type
     0,  0,  0,  4,  0,  0,  1,  0,  0,                              // alf_ctb_flag
     4,  1,  4,                                                      // alf_ctb_cc_cb_idc
     4,  1,  4,                                                      // alf_ctb_cc_cr_idc
     0,  0,                                                          // alf_ctb_filter_alt_idx
     0,                                                              // alf_use_aps_flag
};
// clang-format on
static_assert(sizeof(shift_idx_by_ctx) == cabac_num_ctx);

// Groups whose type-0 rows stay 0 in the shift-index table as well.
constexpr bool zero_type0_shift(uint16_t first) {
    return first == ctx_non_inter_flag || first == ctx_pred_mode_flag || first == ctx_inter_pred_idc ||
           first == ctx_ref_idx;
}
}  // namespace

constinit const std::array<uint8_t, cabac_table_size> cabac_init_values = std::to_array(init_values_src);

constinit const std::array<uint8_t, cabac_table_size> cabac_shift_idx = [] {
    std::array<uint8_t, cabac_table_size> a{};
    for (const auto& g : groups)
        for (int t = 0; t < 3; ++t)
            for (int i = 0; i < g.count; ++i)
                a[size_t(cabac_table_index(g, t, i))] =
                    (t == 0 && zero_type0_shift(g.first)) ? 0 : shift_idx_by_ctx[g.first + i];
    return a;
}();

}  // namespace lib_enc_vvc_common
