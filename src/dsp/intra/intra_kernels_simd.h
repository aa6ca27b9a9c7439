// SIMD forms of the intra kernel slots, each with its plain slot's signature. They live in *_sse41.cpp and
// *_avx2.cpp units; only intra_kernels_init (built for the baseline) takes their addresses.
//
// Beyond the plain kernels' reads: the 4-high column forms read 4 reference samples further (ref[idx + 10] for
// 4-tap, ref[idx + 9] for 2-tap), and the AVX2 smoothing reads element 17 of a 4-long side, else element 2n + 1.
#pragma once

#include <cstdint>

#include "dsp/intra/intra_kernels.h"

namespace lib_enc_vvc_common {

#define KR_INTRA_ANG2_DECL(n, isa)                                                                     \
    void intra_pred_ang2_cols##n##_##isa(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle); \
    void intra_pred_ang2_rows##n##_##isa(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle);
#define KR_INTRA_ANG4_DECL(n)                                                                                 \
    void intra_pred_ang4_cols##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle,     \
                                        uint8_t use_gauss, uint16_t max_value);                               \
    void intra_pred_ang4_rows##n##_avx2(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle,     \
                                        uint8_t use_gauss, uint16_t max_value);

KR_INTRA_ANG2_DECL(4, sse41)
KR_INTRA_ANG2_DECL(8, sse41)
KR_INTRA_ANG2_DECL(16, sse41)
KR_INTRA_ANG2_DECL(32, sse41)
KR_INTRA_ANG2_DECL(64, sse41)

KR_INTRA_ANG2_DECL(4, avx2)
KR_INTRA_ANG2_DECL(8, avx2)
KR_INTRA_ANG2_DECL(16, avx2)
KR_INTRA_ANG2_DECL(32, avx2)
KR_INTRA_ANG2_DECL(64, avx2)
KR_INTRA_ANG4_DECL(4)
KR_INTRA_ANG4_DECL(8)
KR_INTRA_ANG4_DECL(16)
KR_INTRA_ANG4_DECL(32)
KR_INTRA_ANG4_DECL(64)

#undef KR_INTRA_ANG2_DECL
#undef KR_INTRA_ANG4_DECL

// Dispatchers over width-specialised kernels.
void intra_pred_planar_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w,
                            uint32_t log2_h);
void intra_pred_dc_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h);
void intra_pred_angular_int_a_avx2(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h);
void intra_pred_angular_int_b_avx2(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h);
void intra_pred_hor_avx2(uint16_t* dst, const uint16_t* left, uint32_t log2_w, uint32_t log2_h);
void intra_pred_ver_avx2(uint16_t* dst, const uint16_t* top, uint32_t log2_w, uint32_t log2_h);
void intra_ref_filter_121_avx2(uint16_t* dst_left, uint16_t* dst_top, const uint16_t* src_left,
                               const uint16_t* src_top, uint32_t width, uint32_t height);

// PDPC dispatchers over size classes.
void intra_pdpc_planar_dc_avx2(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w,
                               uint8_t log2_h);
void intra_pdpc_ver_avx2(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, uint16_t max_value);
void intra_pdpc_hor_avx2(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint16_t max_value);
void intra_pdpc_diag_avx2(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint8_t mode);
void intra_pdpc_angular_avx2(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, int8_t mode);

// The tier sets intra_kernels_init installs: slots 10-19 at the SSE4.1 level, the whole table with AVX2.
extern const intra_ang2_fn intra_kernels_sse41[10];
extern const intra_kernel_table_t intra_kernels_avx2;

}  // namespace lib_enc_vvc_common
