// Plain motion-search plane kernels (slots 21-26) and refinement bilinear kernels (slots 27-29, 31, 32).
#include "dsp/interp/me_planes_plain.h"

namespace lib_enc_vvc_common {

namespace {

// The refinement compares both lists at 10 bits whatever the sample depth (8 to 10).
template <typename T>
void bilin_copy(uint16_t* dst, const T* src, int32_t dst_stride, int32_t src_stride, int32_t log2_width,
                int32_t height, int32_t bd) {
    // The area is four columns wider than the block, so log2_width 4 gives 20 columns; height is
    // used as passed and must already include any extra rows.
    const int32_t w = (1 << log2_width) + 4;
    // An 8-bit sample of 200 becomes 800, and a 10-bit one is copied unchanged. A depth above 10
    // would make the shift count negative, which is undefined.
    for (int32_t r = 0; r < height; ++r, dst += dst_stride, src += src_stride)
        for (int32_t x = 0; x < w; ++x) dst[x] = uint16_t(src[x] << (10 - bd));
}

// Two-tap filter shared by both directions: step is 1 for horizontal and the source stride for
// vertical. The second sample is read at every phase, so the source must extend one column or row
// past the area.
template <typename S>
void bilin_pass(uint16_t* dst, const S* src, int32_t dst_stride, int32_t src_stride, ptrdiff_t step,
                int32_t log2_width, int32_t height, int32_t phase, int32_t round, int32_t shift) {
    const int32_t b0 = bilinear_filter_table[phase][0], b1 = bilinear_filter_table[phase][1];
    const int32_t w = (1 << log2_width) + 4;
    for (int32_t r = 0; r < height; ++r, dst += dst_stride, src += src_stride)
        for (int32_t x = 0; x < w; ++x) dst[x] = uint16_t((b0 * src[x] + b1 * src[x + step] + round) >> shift);
}

// Dst fixes at compile time which destination is written; the other pointer is never touched. The
// shift of bd - 6 also scales the result to 10 bits: at 8 bits, samples 200 and 204 with weights 8
// and 8 give (3232 + 2) >> 2 = 808, which is 202 * 4.
template <typename T, int Dst>
void bilin_h(uint16_t* dst0, uint16_t* dst1, const T* src, int32_t dst_stride, int32_t src_stride,
             int32_t log2_width, int32_t height, int32_t phase, int32_t bd) {
    bilin_pass(Dst ? dst1 : dst0, src, dst_stride, src_stride, 1, log2_width, height, phase, 1 << (bd - 7), bd - 6);
}

template <typename T>
void bilin_v(uint16_t* dst, const void*, const T* src, int32_t dst_stride, int32_t src_stride, int32_t log2_width,
             int32_t height, int32_t phase, int32_t bd) {
    bilin_pass(dst, src, dst_stride, src_stride, src_stride, log2_width, height, phase, 1 << (bd - 7), bd - 6);
}

// The input is already at 10 bits, so the rounding is the constant 8 and 4 that bilin_h would use
// at bd 10, and no depth is passed.
void bilin_v_from_mid(uint16_t* dst, const void*, const uint16_t* src, int32_t dst_stride, int32_t src_stride,
                      int32_t log2_width, int32_t height, int32_t phase) {
    bilin_pass(dst, src, dst_stride, src_stride, src_stride, log2_width, height, phase, 8, 4);
}

}  // namespace

template <typename T>
void interp_plain_me_planes(interp_table_t<T>* t) {
    t->me_hpel_plane_h = hpel_h<T>;
    t->me_hpel_plane_v = hpel_v<T>;
    t->me_hpel_plane_hv = hpel_hv<T>;
    t->me_qpel_planes_h = qpel_h<T>;
    t->me_qpel_planes_v = qpel_v<T>;
    t->me_qpel_planes_hv = qpel_hv<T>;
    t->bilin_copy = bilin_copy<T>;
    t->bilin_h_dst0 = bilin_h<T, 0>;
    t->bilin_h_dst1 = bilin_h<T, 1>;
    // Written explicitly because the filler does not clear the table first.
    t->unused_30 = nullptr;
    t->bilin_v_from_mid = bilin_v_from_mid;
    t->bilin_v = bilin_v<T>;
}

// The header only declares the template, so these two instantiations are what fill_plain links
// against for each sample type.
template void interp_plain_me_planes<uint8_t>(interp_table_t<uint8_t>*);
template void interp_plain_me_planes<uint16_t>(interp_table_t<uint16_t>*);

}  // namespace lib_enc_vvc_common
