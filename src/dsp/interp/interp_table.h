// The interpolation kernel table: every sub-sample interpolation of the encoder (motion compensation, motion-search
// planes, refinement areas, reference resampling) runs through one of its 49 slots. T is the sample type of the
// build (uint8_t or uint16_t); predictions are 16-bit samples in both builds. An intermediate ("mid") is a signed
// 16-bit value holding a 14-bit-precision sample minus 8192, so that (s << (14 - bd)) - 8192 stands for sample s.
// Kernels whose inputs are intermediates do not depend on T and exist once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bits.h"
#include "dsp/interp/interp_filters.h"
#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

constexpr int32_t interp_block_stride = cu_plane_stride;  // prediction and bi-prediction outputs
constexpr int32_t interp_mid_offset = 8192;
// Motion-search planes: rows of 144 elements; a kernel writing two planes puts the second one plane further.
constexpr int32_t me_plane_stride = 144;
constexpr int32_t me_plane_rows = 136;
constexpr int32_t me_plane_size = me_plane_stride * me_plane_rows;

// Block kernels of slots 0-17: the source addresses the first filter tap of the first output (x - 3 luma, x - 1
// chroma in the filtered direction). One destination stride serves both destinations; a kernel that writes one
// form ignores the other pointer.
template <typename S>
using interp_block_fn = void (*)(uint16_t* pel, int16_t* mid, const S* src, int32_t dst_stride, int32_t src_stride,
                                 int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth);
template <typename T>
using interp_avg_fn = void (*)(uint16_t* dst, const T* a, const T* b, int32_t src_stride, int32_t log2_width,
                               int32_t height);
template <typename T>
using interp_pel_mid_fn = void (*)(uint16_t* dst, const T* pel, const int16_t* mid, int32_t pel_stride,
                                   int32_t mid_stride, int32_t log2_width, int32_t height, int32_t bit_depth);
using interp_mid_mid_fn = void (*)(uint16_t* dst, const int16_t* a, const int16_t* b, int32_t mid_stride,
                                   int32_t log2_width, int32_t height, int32_t bit_depth);

// Motion-search planes (stride 144) and refinement areas (stride width + 4).
template <typename T>
using me_plane_h_fn = void (*)(T* plane, int16_t* mid_plane, const T* src, int32_t width, int32_t height,
                               int32_t src_stride, int32_t bit_depth);
template <typename T>
using me_plane_v_fn = void (*)(T* plane, const T* src, int32_t width, int32_t height, int32_t src_stride,
                               int32_t bit_depth);
template <typename T>
using me_plane_hv_fn = void (*)(T* plane, const int16_t* mid_src, int32_t width, int32_t height, int32_t bit_depth);
template <typename T>
using bilin_copy_fn = void (*)(uint16_t* dst, const T* src, int32_t dst_stride, int32_t src_stride,
                               int32_t log2_width, int32_t height, int32_t bit_depth);
template <typename T>
using bilin_h_fn = void (*)(uint16_t* dst0, uint16_t* dst1, const T* src, int32_t dst_stride, int32_t src_stride,
                            int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth);
using bilin_v_mid_fn = void (*)(uint16_t* dst, const void* unused, const uint16_t* src, int32_t dst_stride,
                                int32_t src_stride, int32_t log2_width, int32_t height, int32_t phase);
template <typename T>
using bilin_v_fn = void (*)(uint16_t* dst, const void* unused, const T* src, int32_t dst_stride, int32_t src_stride,
                            int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth);

// Resampling line kernels: every output column (horizontal) or row (vertical) has its own phase and filter set.
// Horizontal: output i at dst[i * dst_step] from the samples around src[i * src_step], which addresses the integer
// position itself. Vertical: count outputs of one row from the intermediates in rows -3..+4 (luma) or -1..+2
// (chroma) around the source row.
template <typename T>
using rpr_h_line_fn = void (*)(int16_t* dst, const T* src, int32_t phase, int32_t count, int32_t bit_depth,
                               int32_t src_step, int32_t dst_step, int32_t filter_set);
using rpr_v_line_fn = void (*)(uint16_t* pel, int16_t* mid, const int16_t* src, int32_t phase, int32_t count,
                               int32_t bit_depth, int32_t src_stride, int32_t filter_set);

enum interp_form : int { interp_pel = 0, interp_mid = 1, interp_both = 2 };

template <typename T>
struct interp_table_t {
    interp_block_fn<T> luma_h[3];             // 0-2 pel, mid, both
    interp_block_fn<int16_t> luma_vmid[3];    // 3-5
    interp_block_fn<T> luma_v[3];             // 6-8
    interp_block_fn<T> chroma_h[3];           // 9-11
    interp_block_fn<int16_t> chroma_vmid[3];  // 12-14
    interp_block_fn<T> chroma_v[3];           // 15-17
    interp_avg_fn<T> pred_avg;                // 18
    interp_pel_mid_fn<T> bipred_pel_mid;      // 19
    interp_mid_mid_fn bipred_mid_mid;         // 20
    me_plane_h_fn<T> me_hpel_plane_h;         // 21
    me_plane_v_fn<T> me_hpel_plane_v;         // 22
    me_plane_hv_fn<T> me_hpel_plane_hv;       // 23
    me_plane_h_fn<T> me_qpel_planes_h;        // 24
    me_plane_v_fn<T> me_qpel_planes_v;        // 25
    me_plane_hv_fn<T> me_qpel_planes_hv;      // 26
    bilin_copy_fn<T> bilin_copy;              // 27
    bilin_h_fn<T> bilin_h_dst0;               // 28
    bilin_h_fn<T> bilin_h_dst1;               // 29
    const void* unused_30;                    // 30: always null
    bilin_v_mid_fn bilin_v_from_mid;          // 31
    bilin_v_fn<T> bilin_v;                    // 32
    // 33 to_mid, 34 filter; 35 to_pel, 36 copy, 37 to_both, 38-40 filter pel, mid, both
    rpr_h_line_fn<T> luma_h_line[2];
    rpr_v_line_fn luma_v_line[6];
    rpr_h_line_fn<T> chroma_h_line[2];  // 41-42
    rpr_v_line_fn chroma_v_line[6];     // 43-48
};

constexpr int interp_table_slots = 49;
static_assert(sizeof(interp_table_t<uint8_t>) == interp_table_slots * sizeof(void*));
static_assert(sizeof(interp_table_t<uint16_t>) == interp_table_slots * sizeof(void*));
static_assert(offsetof(interp_table_t<uint8_t>, pred_avg) == 18 * sizeof(void*));
static_assert(offsetof(interp_table_t<uint8_t>, unused_30) == 30 * sizeof(void*));
static_assert(offsetof(interp_table_t<uint8_t>, luma_h_line) == 33 * sizeof(void*));
static_assert(offsetof(interp_table_t<uint8_t>, chroma_h_line) == 41 * sizeof(void*));

template <typename T>
inline void* const* interp_table_slot(const interp_table_t<T>* t, int slot) {
    return reinterpret_cast<void* const*>(t) + slot;
}

// ---- plain kernels, by family -------------------------------------------------------------------------------
template <typename T>
void interp_plain_blocks(interp_table_t<T>* table);  // 0-17
template <typename T>
void interp_plain_bipred(interp_table_t<T>* table);  // 18-20
template <typename T>
void interp_plain_lines(interp_table_t<T>* table);   // 33-48
template <typename T>
void interp_plain_me_planes(interp_table_t<T>* table);  // 21-32, slot 30 null

// The 8-bit forms of slots 0-26 built for AVX2 from the plain kernels' source.
void interp_vectorised_avx2(interp_table_t<uint8_t>* table);

}  // namespace lib_enc_vvc_common

// Fills every slot of the build's table: each family's plain kernels first, then the instruction-set forms the
// processor has. The 8-bit build with AVX2 takes its vectorised forms in slots 0-26; the 16-bit build with AVX2 takes
// its forms in every slot but 27 (refinement copies) and 30 (null), and only for 10-bit samples, since those forms
// have the 10-bit rounding and clipping built in: hence the bit depth (minus 8) beside the processor word.
namespace lib_enc_vvc {
void interp_kernels_init(lib_enc_vvc_common::interp_table_t<uint8_t>* table, const cpu_features_t* cpu,
                         int32_t bit_depth_minus8);
}
namespace lib_enc_vvc_wide {
void interp_kernels_init(lib_enc_vvc_common::interp_table_t<uint16_t>* table, const cpu_features_t* cpu,
                         int32_t bit_depth_minus8);
}
namespace lib_enc_vvc_common {
using lib_enc_vvc::interp_kernels_init;
using lib_enc_vvc_wide::interp_kernels_init;
}  // namespace lib_enc_vvc_common
