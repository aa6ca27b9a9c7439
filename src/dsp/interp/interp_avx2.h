// AVX2 forms of the block interpolation, averaging and bi-prediction kernels, 16-bit build with 10-bit samples
// only: the constants of 10-bit rounding and clipping are built in and no kernel reads a bit depth. A width-class
// kernel serves one block width; the dispatchers in the table pick one per call from the row tables by log2 width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/interp/interp_table.h"

namespace lib_enc_vvc_common {

// Width-class kernels. The dropped log2 width of the plain lists leaves a word the vertical kernels do not read;
// they take a filter set, so that line forms can call them with one row and destination stride 0.
using interp_h_class_fn = void (*)(uint16_t* pel, int16_t* mid, const uint16_t* src, ptrdiff_t dst_stride,
                                   ptrdiff_t src_stride, int32_t height, int32_t phase, int32_t bit_depth);
template <typename S>
using interp_v_class_fn = void (*)(uint16_t* pel, int16_t* mid, const S* src, ptrdiff_t dst_stride,
                                   ptrdiff_t src_stride, int32_t unused, int32_t height, int32_t phase,
                                   int32_t bit_depth, int32_t filter_set);
using interp_avg_class_fn = void (*)(uint16_t* dst, const uint16_t* a, const uint16_t* b, ptrdiff_t src_stride,
                                     int32_t height);
// The intermediate blocks of bi-prediction have the fixed row stride 128.
using interp_pel_mid_class_fn = void (*)(uint16_t* dst, const uint16_t* pel, const int16_t* mid,
                                         ptrdiff_t pel_stride, int32_t height);
using interp_mid_mid_class_fn = void (*)(uint16_t* dst, const int16_t* a, const int16_t* b, int32_t height);
// Motion-search horizontal planes: the class is the plane width. Refinement bilinear kernels: the class is the
// block width and each row has 4 more columns; the kernel writes the one destination of its slot.
using me_plane_h_class_fn = void (*)(uint16_t* plane, int16_t* mid_plane, const uint16_t* src, int32_t height,
                                     int32_t src_stride);
using bilin_class_fn = void (*)(uint16_t* dst0, uint16_t* dst1, const uint16_t* src, ptrdiff_t dst_stride,
                                ptrdiff_t src_stride, int32_t height, int32_t phase, int32_t bit_depth);

// Row entries are stored untyped; each row's dispatcher knows its kernel type. A null entry is a row that no
// dispatcher reads yet.
using interp_kernel_ptr = void (*)();
constexpr int interp_avx2_rows = 30;
constexpr int interp_avx2_rows6 = 4;
extern const interp_kernel_ptr interp_avx2_row_table[interp_avx2_rows][5];
extern const interp_kernel_ptr interp_avx2_row_table6[interp_avx2_rows6][6];

// Rows of each family, in slot order (pel, mid, both).
constexpr int interp_row_qpel_even = 0, interp_row_qpel_odd = 1;
constexpr int interp_row_luma_h = 2, interp_row_luma_vmid = 5, interp_row_luma_v = 8;
constexpr int interp_row_chroma_h = 11, interp_row_chroma_vmid = 14, interp_row_chroma_v = 17;
constexpr int interp_row_bilin_h_dst0 = 20, interp_row_bilin_h_dst1 = 21, interp_row_bilin_v_mid = 22,
              interp_row_bilin_v = 23;
// Copies of the vertical rows over intermediates for the resampling line forms: luma pel, chroma pel, luma mid,
// chroma mid, luma both, chroma both.
constexpr int interp_row_lines = 24;
constexpr int interp_row6_hpel = 3;

// The slots as the 16-bit build installs them with AVX2 at 10 bits; slots 27 and 30 are null here.
extern const interp_table_t<uint16_t> interp_kernels_avx2;

// Kernels that serve every width of their slot.
void me_hpel_plane_v_avx2(uint16_t* plane, const uint16_t* src, int32_t width, int32_t height, int32_t src_stride,
                          int32_t bit_depth);
void me_hpel_plane_hv_avx2(uint16_t* plane, const int16_t* mid_src, int32_t width, int32_t height,
                           int32_t bit_depth);
void me_qpel_planes_v_avx2(uint16_t* planes, const uint16_t* src, int32_t width, int32_t height, int32_t src_stride,
                           int32_t bit_depth);
void me_qpel_planes_hv_avx2(uint16_t* planes, const int16_t* mid_src, int32_t width, int32_t height,
                            int32_t bit_depth);
// Horizontal and diagonal planes for the 8-bit build (bit_depth 8), any width.
void me_hpel_plane_h_u8_avx2(uint8_t* plane, int16_t* mid, const uint8_t* src, int32_t width, int32_t height,
                             int32_t src_stride, int32_t bit_depth);
void me_qpel_planes_h_u8_avx2(uint8_t* planes, int16_t* mids, const uint8_t* src, int32_t width, int32_t height,
                              int32_t src_stride, int32_t bit_depth);
void me_hpel_plane_hv_u8_avx2(uint8_t* plane, const int16_t* mid_src, int32_t width, int32_t height,
                              int32_t bit_depth);
void me_qpel_planes_hv_u8_avx2(uint8_t* planes, const int16_t* mid_src, int32_t width, int32_t height,
                               int32_t bit_depth);
void rpr_line_to_mid_avx2(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t bit_depth,
                          int32_t src_step, int32_t dst_step, int32_t filter_set);
void rpr_luma_h_line_avx2(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t bit_depth,
                          int32_t src_step, int32_t dst_step, int32_t filter_set);
void rpr_chroma_h_line_avx2(int16_t* dst, const uint16_t* src, int32_t phase, int32_t count, int32_t bit_depth,
                            int32_t src_step, int32_t dst_step, int32_t filter_set);
#define KR_RPR_V_LINE_DECL(name)                                                                              \
    void name(uint16_t* pel, int16_t* mid, const int16_t* src, int32_t phase, int32_t count, int32_t bit_depth, \
              int32_t src_stride, int32_t filter_set);
KR_RPR_V_LINE_DECL(rpr_mid_to_pel_avx2)
KR_RPR_V_LINE_DECL(rpr_line_copy_avx2)
KR_RPR_V_LINE_DECL(rpr_mid_to_both_avx2)
KR_RPR_V_LINE_DECL(rpr_luma_v_line_pel_avx2)
KR_RPR_V_LINE_DECL(rpr_luma_v_line_mid_avx2)
KR_RPR_V_LINE_DECL(rpr_luma_v_line_both_avx2)
KR_RPR_V_LINE_DECL(rpr_chroma_v_line_pel_avx2)
KR_RPR_V_LINE_DECL(rpr_chroma_v_line_mid_avx2)
KR_RPR_V_LINE_DECL(rpr_chroma_v_line_both_avx2)
#undef KR_RPR_V_LINE_DECL

// Named entries of the rows that the dispatch tests pick.
void interp_luma_h_pel_w8_avx2(uint16_t* pel, int16_t* mid, const uint16_t* src, ptrdiff_t dst_stride,
                               ptrdiff_t src_stride, int32_t height, int32_t phase, int32_t bit_depth);
void interp_chroma_vmid_both_w4_avx2(uint16_t* pel, int16_t* mid, const int16_t* src, ptrdiff_t dst_stride,
                                     ptrdiff_t src_stride, int32_t unused, int32_t height, int32_t phase,
                                     int32_t bit_depth, int32_t filter_set);
void interp_bipred_pel_mid_w128_avx2(uint16_t* dst, const uint16_t* pel, const int16_t* mid, ptrdiff_t pel_stride,
                                     int32_t height);
void me_hpel_plane_h_w17_avx2(uint16_t* plane, int16_t* mid_plane, const uint16_t* src, int32_t height,
                              int32_t src_stride);
void me_qpel_planes_h_w16_avx2(uint16_t* plane, int16_t* mid_plane, const uint16_t* src, int32_t height,
                               int32_t src_stride);
void me_qpel_planes_h_w17_avx2(uint16_t* plane, int16_t* mid_plane, const uint16_t* src, int32_t height,
                               int32_t src_stride);
void me_qpel_planes_h_w33_avx2(uint16_t* plane, int16_t* mid_plane, const uint16_t* src, int32_t height,
                               int32_t src_stride);
void bilin_v_w16_avx2(uint16_t* dst0, uint16_t* dst1, const uint16_t* src, ptrdiff_t dst_stride,
                      ptrdiff_t src_stride, int32_t height, int32_t phase, int32_t bit_depth);

}  // namespace lib_enc_vvc_common
