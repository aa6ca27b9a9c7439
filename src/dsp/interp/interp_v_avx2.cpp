// AVX2 vertical block kernels, luma 8-tap and chroma 4-tap, over 10-bit samples or over intermediates. They read
// the coefficients of every filter set, so the resampling line forms can call them one row at a time.
#include "dsp/interp/interp_avx2_names.h"
#include "dsp/interp/interp_avx2_simd.h"

namespace lib_enc_vvc_common {

using namespace interp_simd;

// One function per width: the width, half the tap count (4 for luma, 2 for chroma), the output
// form and the input kind are template arguments of v_block, while strides, height and
// coefficients stay run-time values. The token pasting makes the width part of the symbol, so w 16
// gives a name ending in _w16_avx2. filter_set picks the table and phase its row, both unchecked.
// bit_depth is dropped because the arithmetic is fixed to 10 bits, which is why
// interp_kernels_init must return before installing these for 8-bit content.
#define KR_DEF_V(name, w, taps, form, from_mids, S)                                                          \
    void name##_w##w##_avx2 KR_INTERP_V_PARAMS(S) {                                                          \
        (void)unused;                                                                                        \
        (void)bit_depth;                                                                                     \
        const int16_t* row =                                                                                 \
            taps == 8 ? luma_filter_table[filter_set][phase] : chroma_filter_table[filter_set][phase];      \
        v_block<w, taps / 2, form, from_mids>(pel, mid, src, dst_stride, src_stride, height, row);           \
    }
// from_mids and S have to agree: true goes with int16_t intermediates, false with uint16_t
// samples. The pair also has to match the slot's function type, interp_block_fn<int16_t> for
// luma_vmid.
#define KR_LUMA_VMID_PEL(name, w) KR_DEF_V(name, w, 8, interp_pel, true, int16_t)
#define KR_LUMA_VMID_MID(name, w) KR_DEF_V(name, w, 8, interp_mid, true, int16_t)
#define KR_LUMA_VMID_BOTH(name, w) KR_DEF_V(name, w, 8, interp_both, true, int16_t)
#define KR_LUMA_V_PEL(name, w) KR_DEF_V(name, w, 8, interp_pel, false, uint16_t)
#define KR_LUMA_V_MID(name, w) KR_DEF_V(name, w, 8, interp_mid, false, uint16_t)
#define KR_LUMA_V_BOTH(name, w) KR_DEF_V(name, w, 8, interp_both, false, uint16_t)
// A tap count other than 8 selects chroma_filter_table in KR_DEF_V, so 4 here sets both the table
// and the window height.
#define KR_CHROMA_VMID_PEL(name, w) KR_DEF_V(name, w, 4, interp_pel, true, int16_t)
#define KR_CHROMA_VMID_MID(name, w) KR_DEF_V(name, w, 4, interp_mid, true, int16_t)
#define KR_CHROMA_VMID_BOTH(name, w) KR_DEF_V(name, w, 4, interp_both, true, int16_t)
#define KR_CHROMA_V_PEL(name, w) KR_DEF_V(name, w, 4, interp_pel, false, uint16_t)
#define KR_CHROMA_V_MID(name, w) KR_DEF_V(name, w, 4, interp_mid, false, uint16_t)
#define KR_CHROMA_V_BOTH(name, w) KR_DEF_V(name, w, 4, interp_both, false, uint16_t)

KR_INTERP_LUMA_CLASSES(KR_LUMA_VMID_PEL, interp_luma_vmid_pel)
KR_INTERP_LUMA_CLASSES(KR_LUMA_VMID_MID, interp_luma_vmid_mid)
KR_INTERP_LUMA_CLASSES(KR_LUMA_VMID_BOTH, interp_luma_vmid_both)
KR_INTERP_LUMA_CLASSES(KR_LUMA_V_PEL, interp_luma_v_pel)
KR_INTERP_LUMA_CLASSES(KR_LUMA_V_MID, interp_luma_v_mid)
KR_INTERP_LUMA_CLASSES(KR_LUMA_V_BOTH, interp_luma_v_both)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_VMID_PEL, interp_chroma_vmid_pel)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_VMID_MID, interp_chroma_vmid_mid)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_VMID_BOTH, interp_chroma_vmid_both)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_V_PEL, interp_chroma_v_pel)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_V_MID, interp_chroma_v_mid)
KR_INTERP_CHROMA_CLASSES(KR_CHROMA_V_BOTH, interp_chroma_v_both)

}  // namespace lib_enc_vvc_common
