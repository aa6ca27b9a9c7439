// The AVX2 row tables and the dispatchers that the 16-bit build installs in slots 0-20 at 10 bits: each picks
// the width-class kernel of its row by log2 width and calls it with the class kernels' argument list. A width
// without a class goes to the plain kernel of the slot.
#include "dsp/interp/interp_avx2_names.h"

namespace lib_enc_vvc_common {

#define KR_ENTRY(name, w) reinterpret_cast<interp_kernel_ptr>(name##_w##w##_avx2),
#define KR_LUMA_ROW(name) {KR_INTERP_LUMA_CLASSES(KR_ENTRY, name)},
#define KR_CHROMA_ROW(name) {KR_INTERP_CHROMA_CLASSES(KR_ENTRY, name)},
#define KR_AVG_ROW(name) {KR_INTERP_AVG_CLASSES(KR_ENTRY, name)},

// Rows 0-1 and 20-29 serve the motion-search, refinement and resampling slots, which keep their plain kernels.
const interp_kernel_ptr interp_avx2_row_table[interp_avx2_rows][5] = {
    {},
    {},
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_h)
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_vmid)
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_v)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_h)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_vmid)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_v)
};

const interp_kernel_ptr interp_avx2_row_table6[interp_avx2_rows6][6] = {
    KR_AVG_ROW(interp_pred_avg)
    KR_AVG_ROW(interp_bipred_pel_mid)
    KR_AVG_ROW(interp_bipred_mid_mid)
    {},
};

#undef KR_ENTRY
#undef KR_LUMA_ROW
#undef KR_CHROMA_ROW
#undef KR_AVG_ROW

namespace {

constexpr int32_t B = interp_block_stride;

const interp_table_t<uint16_t>& plain() {
    static const interp_table_t<uint16_t> t = [] {
        interp_table_t<uint16_t> p{};
        interp_plain_blocks(&p);
        interp_plain_bipred(&p);
        return p;
    }();
    return t;
}

template <class F>
F plain_slot(int slot) {
    return reinterpret_cast<F>(reinterpret_cast<void* const*>(&plain())[slot]);
}

// log2 width minus the log2 of the row's first class, when it names a class of a row of N.
inline bool class_of(int32_t log2_width, int32_t first, int32_t n, uint32_t& col) {
    col = uint32_t(log2_width - first);
    return col < uint32_t(n);
}

template <int Slot, int Row, int First>
void dispatch_h(uint16_t* pel, int16_t* mid, const uint16_t* src, int32_t dst_stride, int32_t src_stride,
                int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, First, 5, col))
        return plain_slot<interp_block_fn<uint16_t>>(Slot)(pel, mid, src, dst_stride, src_stride, log2_width,
                                                           height, phase, bit_depth);
    reinterpret_cast<interp_h_class_fn>(interp_avx2_row_table[Row][col])(pel, mid, src, dst_stride, src_stride,
                                                                         height, phase, bit_depth);
}

// Luma vertical kernels get bit depth 10, chroma ones the caller's; both filter set 0.
template <int Slot, int Row, int First, typename S>
void dispatch_v(uint16_t* pel, int16_t* mid, const S* src, int32_t dst_stride, int32_t src_stride,
                int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, First, 5, col))
        return plain_slot<interp_block_fn<S>>(Slot)(pel, mid, src, dst_stride, src_stride, log2_width, height,
                                                    phase, bit_depth);
    reinterpret_cast<interp_v_class_fn<S>>(interp_avx2_row_table[Row][col])(
        pel, mid, src, dst_stride, src_stride, 0, height, phase, First == 3 ? 10 : bit_depth, 0);
}

void dispatch_avg(uint16_t* dst, const uint16_t* a, const uint16_t* b, int32_t src_stride, int32_t log2_width,
                  int32_t height) {
    uint32_t col;
    if (!class_of(log2_width, 2, 6, col))
        return plain_slot<interp_avg_fn<uint16_t>>(18)(dst, a, b, src_stride, log2_width, height);
    reinterpret_cast<interp_avg_class_fn>(interp_avx2_row_table6[0][col])(dst, a, b, src_stride, height);
}

// The kernels read intermediates at the stride the callers use, 128; any other goes to the plain kernel.
void dispatch_pel_mid(uint16_t* dst, const uint16_t* pel, const int16_t* mid, int32_t pel_stride, int32_t mid_stride,
                      int32_t log2_width, int32_t height, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, 2, 6, col) || mid_stride != B)
        return plain_slot<interp_pel_mid_fn<uint16_t>>(19)(dst, pel, mid, pel_stride, mid_stride, log2_width, height,
                                                           bit_depth);
    reinterpret_cast<interp_pel_mid_class_fn>(interp_avx2_row_table6[1][col])(dst, pel, mid, pel_stride, height);
}

void dispatch_mid_mid(uint16_t* dst, const int16_t* a, const int16_t* b, int32_t mid_stride, int32_t log2_width,
                      int32_t height, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, 2, 6, col) || mid_stride != B)
        return plain_slot<interp_mid_mid_fn>(20)(dst, a, b, mid_stride, log2_width, height, bit_depth);
    reinterpret_cast<interp_mid_mid_class_fn>(interp_avx2_row_table6[2][col])(dst, a, b, height);
}

constexpr interp_table_t<uint16_t> make_table() {
    interp_table_t<uint16_t> t{};
    t.luma_h[0] = dispatch_h<0, interp_row_luma_h + 0, 3>;
    t.luma_h[1] = dispatch_h<1, interp_row_luma_h + 1, 3>;
    t.luma_h[2] = dispatch_h<2, interp_row_luma_h + 2, 3>;
    t.luma_vmid[0] = dispatch_v<3, interp_row_luma_vmid + 0, 3, int16_t>;
    t.luma_vmid[1] = dispatch_v<4, interp_row_luma_vmid + 1, 3, int16_t>;
    t.luma_vmid[2] = dispatch_v<5, interp_row_luma_vmid + 2, 3, int16_t>;
    t.luma_v[0] = dispatch_v<6, interp_row_luma_v + 0, 3, uint16_t>;
    t.luma_v[1] = dispatch_v<7, interp_row_luma_v + 1, 3, uint16_t>;
    t.luma_v[2] = dispatch_v<8, interp_row_luma_v + 2, 3, uint16_t>;
    t.chroma_h[0] = dispatch_h<9, interp_row_chroma_h + 0, 2>;
    t.chroma_h[1] = dispatch_h<10, interp_row_chroma_h + 1, 2>;
    t.chroma_h[2] = dispatch_h<11, interp_row_chroma_h + 2, 2>;
    t.chroma_vmid[0] = dispatch_v<12, interp_row_chroma_vmid + 0, 2, int16_t>;
    t.chroma_vmid[1] = dispatch_v<13, interp_row_chroma_vmid + 1, 2, int16_t>;
    t.chroma_vmid[2] = dispatch_v<14, interp_row_chroma_vmid + 2, 2, int16_t>;
    t.chroma_v[0] = dispatch_v<15, interp_row_chroma_v + 0, 2, uint16_t>;
    t.chroma_v[1] = dispatch_v<16, interp_row_chroma_v + 1, 2, uint16_t>;
    t.chroma_v[2] = dispatch_v<17, interp_row_chroma_v + 2, 2, uint16_t>;
    t.pred_avg = dispatch_avg;
    t.bipred_pel_mid = dispatch_pel_mid;
    t.bipred_mid_mid = dispatch_mid_mid;
    return t;
}

}  // namespace

constinit const interp_table_t<uint16_t> interp_kernels_avx2 = make_table();

}  // namespace lib_enc_vvc_common
