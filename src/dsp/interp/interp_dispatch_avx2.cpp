// The AVX2 row tables and the table that the 16-bit build installs at 10 bits: dispatchers pick the width-class
// kernel of their row by the width and call it with the class kernels' argument list; the other slots hold kernels
// that serve every width. A width without a class goes to the plain kernel of the slot.
#include "dsp/interp/interp_avx2_names.h"

namespace lib_enc_vvc_common {

#define KR_ENTRY(name, w) reinterpret_cast<interp_kernel_ptr>(name##_w##w##_avx2),
#define KR_LUMA_ROW(name) {KR_INTERP_LUMA_CLASSES(KR_ENTRY, name)},
#define KR_CHROMA_ROW(name) {KR_INTERP_CHROMA_CLASSES(KR_ENTRY, name)},
#define KR_AVG_ROW(name) {KR_INTERP_AVG_CLASSES(KR_ENTRY, name)},
#define KR_ODD_ROW(name) {KR_INTERP_ODD_CLASSES(KR_ENTRY, name)},

const interp_kernel_ptr interp_avx2_row_table[interp_avx2_rows][5] = {
    KR_LUMA_ROW(me_qpel_planes_h)
    KR_ODD_ROW(me_qpel_planes_h)
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_h)
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_vmid)
    KR_INTERP_FORMS(KR_LUMA_ROW, interp_luma_v)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_h)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_vmid)
    KR_INTERP_FORMS(KR_CHROMA_ROW, interp_chroma_v)
    KR_LUMA_ROW(bilin_h_dst0)
    KR_LUMA_ROW(bilin_h_dst1)
    KR_LUMA_ROW(bilin_v)
    KR_LUMA_ROW(bilin_v)
    KR_LUMA_ROW(interp_luma_vmid_pel)
    KR_CHROMA_ROW(interp_chroma_vmid_pel)
    KR_LUMA_ROW(interp_luma_vmid_mid)
    KR_CHROMA_ROW(interp_chroma_vmid_mid)
    KR_LUMA_ROW(interp_luma_vmid_both)
    KR_CHROMA_ROW(interp_chroma_vmid_both)
};

const interp_kernel_ptr interp_avx2_row_table6[interp_avx2_rows6][6] = {
    KR_AVG_ROW(interp_pred_avg)
    KR_AVG_ROW(interp_bipred_pel_mid)
    KR_AVG_ROW(interp_bipred_mid_mid)
    KR_ODD_ROW(me_hpel_plane_h)
};

#undef KR_ENTRY
#undef KR_LUMA_ROW
#undef KR_CHROMA_ROW
#undef KR_AVG_ROW
#undef KR_ODD_ROW

namespace {

constexpr int32_t B = interp_block_stride;

const interp_table_t<uint16_t>& plain() {
    static const interp_table_t<uint16_t> t = [] {
        interp_table_t<uint16_t> p{};
        interp_plain_blocks(&p);
        interp_plain_bipred(&p);
        interp_plain_me_planes(&p);
        interp_plain_lines(&p);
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

// The column of a motion-search plane width: its class for 2^k columns (even) or 2^k + 1 (odd), k = 3..7. Any
// other width has no kernel that writes exactly its columns.
inline bool plane_class_of(int32_t width, bool& odd, uint32_t& col) {
    odd = width & 1;
    const uint32_t w = uint32_t(width - int32_t(odd));
    if (w < 8 || w > 128 || (w & (w - 1)) != 0) return false;
    col = uint32_t(31 - __builtin_clz(w)) - 3;
    return true;
}

void dispatch_hpel_h(uint16_t* plane, int16_t* mid, const uint16_t* src, int32_t width, int32_t height,
                     int32_t src_stride, int32_t bit_depth) {
    bool odd;
    uint32_t col;
    if (!plane_class_of(width, odd, col) || !odd)
        return plain_slot<me_plane_h_fn<uint16_t>>(21)(plane, mid, src, width, height, src_stride, bit_depth);
    reinterpret_cast<me_plane_h_class_fn>(interp_avx2_row_table6[interp_row6_hpel][col])(plane, mid, src, height,
                                                                                          src_stride);
}

void dispatch_qpel_h(uint16_t* plane, int16_t* mid, const uint16_t* src, int32_t width, int32_t height,
                     int32_t src_stride, int32_t bit_depth) {
    bool odd;
    uint32_t col;
    if (!plane_class_of(width, odd, col))
        return plain_slot<me_plane_h_fn<uint16_t>>(24)(plane, mid, src, width, height, src_stride, bit_depth);
    reinterpret_cast<me_plane_h_class_fn>(interp_avx2_row_table[odd ? interp_row_qpel_odd : interp_row_qpel_even][col])(
        plane, mid, src, height, src_stride);
}

template <int Slot, int Row, bool Dst1>
void dispatch_bilin_h(uint16_t* dst0, uint16_t* dst1, const uint16_t* src, int32_t dst_stride, int32_t src_stride,
                      int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, 3, 5, col))
        return plain_slot<bilin_h_fn<uint16_t>>(Slot)(dst0, dst1, src, dst_stride, src_stride, log2_width, height,
                                                      phase, bit_depth);
    reinterpret_cast<bilin_class_fn>(interp_avx2_row_table[Row][col])(Dst1 ? nullptr : dst0, Dst1 ? dst1 : nullptr,
                                                                      src, dst_stride, src_stride, height, phase,
                                                                      bit_depth);
}

// At 10 bits the vertical pass over refined values and the one over samples are the same function.
void dispatch_bilin_v_mid(uint16_t* dst, const void* unused, const uint16_t* src, int32_t dst_stride,
                          int32_t src_stride, int32_t log2_width, int32_t height, int32_t phase) {
    uint32_t col;
    if (!class_of(log2_width, 3, 5, col))
        return plain_slot<bilin_v_mid_fn>(31)(dst, unused, src, dst_stride, src_stride, log2_width, height, phase);
    reinterpret_cast<bilin_class_fn>(interp_avx2_row_table[interp_row_bilin_v_mid][col])(
        dst, nullptr, src, dst_stride, src_stride, height, phase, 10);
}

void dispatch_bilin_v(uint16_t* dst, const void* unused, const uint16_t* src, int32_t dst_stride, int32_t src_stride,
                      int32_t log2_width, int32_t height, int32_t phase, int32_t bit_depth) {
    uint32_t col;
    if (!class_of(log2_width, 3, 5, col))
        return plain_slot<bilin_v_fn<uint16_t>>(32)(dst, unused, src, dst_stride, src_stride, log2_width, height,
                                                    phase, bit_depth);
    reinterpret_cast<bilin_class_fn>(interp_avx2_row_table[interp_row_bilin_v][col])(
        dst, nullptr, src, dst_stride, src_stride, height, phase, bit_depth);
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
    t.me_hpel_plane_h = dispatch_hpel_h;
    t.me_hpel_plane_v = me_hpel_plane_v_avx2;
    t.me_hpel_plane_hv = me_hpel_plane_hv_avx2;
    t.me_qpel_planes_h = dispatch_qpel_h;
    t.me_qpel_planes_v = me_qpel_planes_v_avx2;
    t.me_qpel_planes_hv = me_qpel_planes_hv_avx2;
    t.bilin_h_dst0 = dispatch_bilin_h<28, interp_row_bilin_h_dst0, false>;
    t.bilin_h_dst1 = dispatch_bilin_h<29, interp_row_bilin_h_dst1, true>;
    t.bilin_v_from_mid = dispatch_bilin_v_mid;
    t.bilin_v = dispatch_bilin_v;
    t.luma_h_line[0] = t.chroma_h_line[0] = rpr_line_to_mid_avx2;
    t.luma_h_line[1] = rpr_luma_h_line_avx2;
    t.chroma_h_line[1] = rpr_chroma_h_line_avx2;
    const rpr_v_line_fn luma_v[6] = {rpr_mid_to_pel_avx2,      rpr_line_copy_avx2,       rpr_mid_to_both_avx2,
                                     rpr_luma_v_line_pel_avx2, rpr_luma_v_line_mid_avx2, rpr_luma_v_line_both_avx2};
    const rpr_v_line_fn chroma_v[6] = {rpr_mid_to_pel_avx2,        rpr_line_copy_avx2,
                                       rpr_mid_to_both_avx2,       rpr_chroma_v_line_pel_avx2,
                                       rpr_chroma_v_line_mid_avx2, rpr_chroma_v_line_both_avx2};
    for (int i = 0; i < 6; ++i) t.luma_v_line[i] = luma_v[i], t.chroma_v_line[i] = chroma_v[i];
    return t;
}

}  // namespace

constinit const interp_table_t<uint16_t> interp_kernels_avx2 = make_table();

}  // namespace lib_enc_vvc_common
