// The width-class kernels by name, as lists over their classes: the kernel files define them and the row tables
// take their addresses (included by *_avx2.cpp only).
#pragma once

#include "dsp/interp/interp_avx2.h"

#define KR_INTERP_H_PARAMS                                                                                    \
    (uint16_t * pel, int16_t * mid, const uint16_t * src, ptrdiff_t dst_stride, ptrdiff_t src_stride, \
     int32_t height, int32_t phase, int32_t bit_depth)
#define KR_INTERP_V_PARAMS(S)                                                                           \
    (uint16_t * pel, int16_t * mid, const S* src, ptrdiff_t dst_stride, ptrdiff_t src_stride, \
     int32_t unused, int32_t height, int32_t phase, int32_t bit_depth, int32_t filter_set)
#define KR_INTERP_AVG_PARAMS \
    (uint16_t * dst, const uint16_t* a, const uint16_t* b, ptrdiff_t src_stride, int32_t height)
#define KR_INTERP_PEL_MID_PARAMS \
    (uint16_t * dst, const uint16_t* pel, const int16_t* mid, ptrdiff_t pel_stride, int32_t height)
#define KR_INTERP_MID_MID_PARAMS (uint16_t * dst, const int16_t* a, const int16_t* b, int32_t height)
#define KR_ME_PLANE_H_PARAMS \
    (uint16_t * plane, int16_t * mid_plane, const uint16_t* src, int32_t height, int32_t src_stride)
#define KR_BILIN_PARAMS                                                                                    \
    (uint16_t * dst0, uint16_t * dst1, const uint16_t* src, ptrdiff_t dst_stride, ptrdiff_t src_stride, \
     int32_t height, int32_t phase, int32_t bit_depth)

// X(name, width) over a family's classes.
#define KR_INTERP_LUMA_CLASSES(X, name) X(name, 8) X(name, 16) X(name, 32) X(name, 64) X(name, 128)
#define KR_INTERP_CHROMA_CLASSES(X, name) X(name, 4) X(name, 8) X(name, 16) X(name, 32) X(name, 64)
#define KR_INTERP_AVG_CLASSES(X, name) X(name, 4) X(name, 8) X(name, 16) X(name, 32) X(name, 64) X(name, 128)
// Motion-search planes one column wider than the block.
#define KR_INTERP_ODD_CLASSES(X, name) X(name, 9) X(name, 17) X(name, 33) X(name, 65) X(name, 129)

// X(name) over the operations of a family, in slot order.
#define KR_INTERP_FORMS(X, prefix) X(prefix##_pel) X(prefix##_mid) X(prefix##_both)

#define KR_INTERP_DECL_H(name, w) void name##_w##w##_avx2 KR_INTERP_H_PARAMS;
#define KR_INTERP_DECL_VMID(name, w) void name##_w##w##_avx2 KR_INTERP_V_PARAMS(int16_t);
#define KR_INTERP_DECL_V(name, w) void name##_w##w##_avx2 KR_INTERP_V_PARAMS(uint16_t);
#define KR_INTERP_DECL_AVG(name, w) void name##_w##w##_avx2 KR_INTERP_AVG_PARAMS;
#define KR_INTERP_DECL_PEL_MID(name, w) void name##_w##w##_avx2 KR_INTERP_PEL_MID_PARAMS;
#define KR_INTERP_DECL_MID_MID(name, w) void name##_w##w##_avx2 KR_INTERP_MID_MID_PARAMS;
#define KR_INTERP_DECL_ME_H(name, w) void name##_w##w##_avx2 KR_ME_PLANE_H_PARAMS;
#define KR_INTERP_DECL_BILIN(name, w) void name##_w##w##_avx2 KR_BILIN_PARAMS;

#define KR_INTERP_LUMA_H(name) KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_H, name)
#define KR_INTERP_LUMA_VMID(name) KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_VMID, name)
#define KR_INTERP_LUMA_V(name) KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_V, name)
#define KR_INTERP_CHROMA_H(name) KR_INTERP_CHROMA_CLASSES(KR_INTERP_DECL_H, name)
#define KR_INTERP_CHROMA_VMID(name) KR_INTERP_CHROMA_CLASSES(KR_INTERP_DECL_VMID, name)
#define KR_INTERP_CHROMA_V(name) KR_INTERP_CHROMA_CLASSES(KR_INTERP_DECL_V, name)

namespace lib_enc_vvc_common {
KR_INTERP_FORMS(KR_INTERP_LUMA_H, interp_luma_h)
KR_INTERP_FORMS(KR_INTERP_LUMA_VMID, interp_luma_vmid)
KR_INTERP_FORMS(KR_INTERP_LUMA_V, interp_luma_v)
KR_INTERP_FORMS(KR_INTERP_CHROMA_H, interp_chroma_h)
KR_INTERP_FORMS(KR_INTERP_CHROMA_VMID, interp_chroma_vmid)
KR_INTERP_FORMS(KR_INTERP_CHROMA_V, interp_chroma_v)
KR_INTERP_AVG_CLASSES(KR_INTERP_DECL_AVG, interp_pred_avg)
KR_INTERP_AVG_CLASSES(KR_INTERP_DECL_PEL_MID, interp_bipred_pel_mid)
KR_INTERP_AVG_CLASSES(KR_INTERP_DECL_MID_MID, interp_bipred_mid_mid)
KR_INTERP_ODD_CLASSES(KR_INTERP_DECL_ME_H, me_hpel_plane_h)
KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_ME_H, me_qpel_planes_h)
KR_INTERP_ODD_CLASSES(KR_INTERP_DECL_ME_H, me_qpel_planes_h)
KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_BILIN, bilin_h_dst0)
KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_BILIN, bilin_h_dst1)
KR_INTERP_LUMA_CLASSES(KR_INTERP_DECL_BILIN, bilin_v)
}  // namespace lib_enc_vvc_common
