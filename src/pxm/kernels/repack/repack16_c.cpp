#include "pxm/kernels/repack/repack16.h"

#include <cstring>

#include "pxm/pxm_records.h"

namespace {

inline uint16_t word(const uint8_t* row, int32_t i) {
    uint16_t v;
    std::memcpy(&v, row + 2 * size_t(i), 2);
    return v;
}
inline void put(uint8_t* row, int32_t i, uint32_t v) {
    const uint16_t w = uint16_t(v);
    std::memcpy(row + 2 * size_t(i), &w, 2);
}

// Pairs (Cb, Cr) into two rows, each word shifted right by R (logical).
template <int R>
void split_pairs(uint8_t* cb, uint8_t* cr, const uint8_t* pairs, int32_t width) {
    for (int32_t i = 0; i < width; i++) {
        put(cb, i, uint32_t(word(pairs, 2 * i)) >> R);
        put(cr, i, uint32_t(word(pairs, 2 * i + 1)) >> R);
    }
}

// Two rows into pairs, each word shifted left by L and kept to 16 bits.
template <int L>
void join_pairs(uint8_t* pairs, const uint8_t* cb, const uint8_t* cr, int32_t width) {
    for (int32_t i = 0; i < width; i++) {
        put(pairs, 2 * i, uint32_t(word(cb, i)) << L);
        put(pairs, 2 * i + 1, uint32_t(word(cr, i)) << L);
    }
}

template <int R, int L>
void shift_row(uint8_t* dst, const uint8_t* src, int32_t width) {
    for (int32_t i = 0; i < width; i++) put(dst, i, (uint32_t(word(src, i)) >> R) << L);
}

template <uint32_t D>
void grey_to_w4(uint8_t* y, uint8_t* cr, uint8_t* cb, const uint8_t* s0, int32_t width, const void*) {
    if (width <= 0) return;
    std::memcpy(y, s0, 2 * size_t(width));
    for (int32_t i = 0; i < width; i++) put(cb, i, 1u << (D - 1));
    std::memcpy(cr, cb, 2 * size_t(width));
}

}  // namespace

void pxm_k_p216_to_w216_rep_c(uint8_t* d0, uint8_t* d1, uint8_t*, const uint8_t* s0, int32_t width, const void*) {
    split_pairs<0>(d0, d1, s0, width);
}
void pxm_k_w210_to_210p_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t*, int32_t width,
                              const void*) {
    join_pairs<0>(d0, s0, s1, width);
}
void pxm_k_p210_to_p210i_rep_c(uint8_t* d0, uint8_t* d1, uint8_t*, const uint8_t* s0, int32_t width, const void*) {
    split_pairs<6>(d0, d1, s0, width);
}
void pxm_k_p010i_to_w010_rep_c(uint8_t* d0, const uint8_t* s0, int32_t width, const void*) {
    shift_row<6, 0>(d0, s0, width);
}
void pxm_k_w210_to_p210i_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t*, int32_t width,
                               const void*) {
    join_pairs<6>(d0, s0, s1, width);
}
void pxm_k_p010i_to_p010_rep_c(uint8_t* d0, const uint8_t* s0, int32_t width, const void*) {
    shift_row<0, 6>(d0, s0, width);
}
void pxm_k_w409_to_y09_rep_c(uint8_t* d0, const uint8_t* s0, const uint8_t*, const uint8_t*, int32_t width,
                             const void*) {
    if (width > 0) std::memcpy(d0, s0, 2 * size_t(width));
}

pxm_k_3_1_fn pxm_k_grey_to_w4_rep_c(uint32_t depth) {
    static const pxm_k_3_1_fn by_depth[8] = {grey_to_w4<9>,  grey_to_w4<10>, grey_to_w4<11>, grey_to_w4<12>,
                                             grey_to_w4<13>, grey_to_w4<14>, grey_to_w4<15>, grey_to_w4<16>};
    return depth >= 9 && depth <= 16 ? by_depth[depth - 9] : nullptr;
}

void pxm_register_repack16_c(pxm_kernel_entry_t* t) {
    auto set = [t](uint32_t s, uint32_t d, pxm_kernel_ptr k) {
        pxm_kernel_entry_t& e = t[s * PXM_TABLE_FORMATS + d];
        e.c_rep = {k, nullptr, 1};
        e.has_kernel = 1;
    };
    // Semi-planar (P216, P016, 010P, 210P) and the W-format of the same sampling and alignment.
    const uint32_t semi[4][2] = {{27, 25}, {38, 36}, {98, 33}, {99, 22}};
    for (const auto& p : semi) {
        set(p[0], p[1], pxm_erase(&pxm_k_p216_to_w216_rep_c));
        set(p[1], p[0], pxm_erase(&pxm_k_w210_to_210p_rep_c));
    }
    // MSB-aligned P010/P210 through their middle formats.
    set(37, PXM_FORMAT_P010I, pxm_erase(&pxm_k_p210_to_p210i_rep_c));
    set(26, PXM_FORMAT_P210I, pxm_erase(&pxm_k_p210_to_p210i_rep_c));
    set(PXM_FORMAT_P010I, 33, pxm_erase(&pxm_k_p010i_to_w010_rep_c));
    set(PXM_FORMAT_P210I, 22, pxm_erase(&pxm_k_p010i_to_w010_rep_c));
    set(33, PXM_FORMAT_P010I, pxm_erase(&pxm_k_w210_to_p210i_rep_c));
    set(22, PXM_FORMAT_P210I, pxm_erase(&pxm_k_w210_to_p210i_rep_c));
    set(PXM_FORMAT_P010I, 37, pxm_erase(&pxm_k_p010i_to_p010_rep_c));
    set(PXM_FORMAT_P210I, 26, pxm_erase(&pxm_k_p010i_to_p010_rep_c));
    // Grey Y09..Y16 and W409..W416, by depth.
    const uint32_t grey[8] = {92, 81, 93, 94, 95, 96, 97, 80};
    const uint32_t w4[8] = {15, 16, 17, 18, 82, 74, 87, 19};
    for (uint32_t k = 0; k < 8; k++) {
        set(w4[k], grey[k], pxm_erase(&pxm_k_w409_to_y09_rep_c));
        set(grey[k], w4[k], pxm_erase(pxm_k_grey_to_w4_rep_c(9 + k)));
    }
}
