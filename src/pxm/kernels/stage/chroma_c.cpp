// Scalar chroma resampling kernels, the vector blocks they are paired with, and the registration of each level's
// chroma kernels.
#include <algorithm>

#include "pxm/kernels/stage/chroma_common.h"

namespace {

// The 3-tap form takes its rounding from the shift, the 4-tap form the stored word; they agree for shifts 1 to 15.
template <class T, int N>
void v_c(PXM_CHROMA_ROW_ARGS) {
    const auto* b = static_cast<const pxm_chroma_v_params_t*>(p);
    const uint32_t r = N == 3 ? rounding_of(b->shift) : uint32_t(int32_t(int16_t(b->rounding)));
    for (int32_t x = 0; x < w; x++) {
        uint32_t sum = r;
        for (int j = 0; j < N; j++) sum = mac(sum, b->taps[j], at<T>(s[j], x));
        put<T>(d[0], x, finish(sum, b->shift, b->clamp_min, b->clamp_max));
    }
}

// The scalar down drivers split rows like the vector ones, with granules of one output.
template <class T, int R>
void down_c(PXM_CHROMA_ROW_ARGS) {
    const auto* b = static_cast<const pxm_chroma_h_params_t*>(p);
    drive<T, R, false, R == 2 ? 6 : 8, 4, R>(d[0], s[0], w, scalar_tap<T, R, false>(), b, scalar_tap<T, R, false>(), b);
}

template <class T, int R>
void up_c(PXM_CHROMA_ROW_ARGS) {
    drive_up_c<T, R>(d[0], s[0], w, static_cast<const pxm_chroma_h_params_t*>(p));
}

void fill_lanes(uint8_t* lanes, int32_t value, int32_t depth) {
    if (depth <= 8)
        std::fill_n(lanes, 32, uint8_t(value));
    else
        for (int i = 0; i < 16; i++) put<uint16_t>(lanes, i, value);
}

}  // namespace

#define PXM_CHROMA_C(name, ...) \
    void pxm_k_chroma_##name##_c(PXM_CHROMA_ROW_ARGS) { __VA_ARGS__>(d, s, w, p); }
PXM_CHROMA_C(v4tap_u8, v_c<uint8_t, 4)
PXM_CHROMA_C(v4tap_u16, v_c<uint16_t, 4)
PXM_CHROMA_C(v3tap_u8, v_c<uint8_t, 3)
PXM_CHROMA_C(v3tap_u16, v_c<uint16_t, 3)
PXM_CHROMA_C(h2down_u8, down_c<uint8_t, 2)
PXM_CHROMA_C(h2down_u16, down_c<uint16_t, 2)
PXM_CHROMA_C(h4down_u8, down_c<uint8_t, 4)
PXM_CHROMA_C(h4down_u16, down_c<uint16_t, 4)
PXM_CHROMA_C(h2up_u8, up_c<uint8_t, 2)
PXM_CHROMA_C(h2up_u16, up_c<uint16_t, 2)
PXM_CHROMA_C(h4up_u8, up_c<uint8_t, 4)
PXM_CHROMA_C(h4up_u16, up_c<uint16_t, 4)

void pxm_chroma_v_vec_params_fill(pxm_chroma_v_vec_params_t* v, const pxm_chroma_v_params_t& s, int32_t depth) {
    *v = {};
    const uint32_t n = std::min<uint32_t>(s.tap_count, 8);
    for (uint32_t j = 0; j < n; j++) std::fill_n(v->tap_vec[j], 16, s.taps[j]);
    std::fill_n(v->rounding_vec, 16, s.rounding);
    v->shift_count[0] = s.shift;
    fill_lanes(v->clamp_min_vec, s.clamp_min, depth);
    fill_lanes(v->clamp_max_vec, s.clamp_max, depth);
}

void pxm_chroma_h_vec_params_fill(pxm_chroma_h_vec_params_t* v, const pxm_chroma_h_params_t* s, bool up,
                                  int32_t depth) {
    *v = {};
    const uint32_t r = up ? std::clamp<uint32_t>(s->ratio, 1, 16) : 1;
    for (int j = 0; j < 4; j++)
        for (uint32_t k = 0; k < 16; k++) v->tap_vec[j][k] = s->taps[4 * (k % r) + uint32_t(j)];
    std::fill_n(v->rounding_vec, 16, s->rounding);
    v->shift_count[0] = s->shift;
    fill_lanes(v->clamp_max_vec, s->clamp_max, depth);
    fill_lanes(v->clamp_min_vec, s->clamp_min, depth);
    v->scalar_params = s;
}

namespace {

using bank_fn = void (*)(PXM_CHROMA_ROW_ARGS);

struct forms {
    bank_fn c, sse41, sse41_nt;
    int32_t sse41_ppc;
    bank_fn avx2 = nullptr, avx2_nt = nullptr;
    int32_t avx2_ppc = 0;
};

enum class level { plain, sse41, avx2 };

void set_bank(pxm_kernel_table_t* table, uint32_t bank, const forms& f, level l) {
    pxm_kernel_entry_t& e = table->bank[bank];
    switch (l) {
        case level::plain:
            e.c_rep = {pxm_erase(f.c), nullptr, 1};
            e.has_kernel = 1;
            break;
        case level::sse41: e.sse41_rep = {pxm_erase(f.sse41), pxm_erase(f.sse41_nt), f.sse41_ppc}; break;
        case level::avx2:
            if (f.avx2) e.avx2_rep = {pxm_erase(f.avx2), pxm_erase(f.avx2_nt), f.avx2_ppc};
            break;
    }
}

// One 4-tap kernel per depth serves every vertical ratio: the ratio lives in the weights and the window.
void register_level(pxm_kernel_table_t* t, level l) {
    const forms v4_u8{pxm_k_chroma_v4tap_u8_c,    pxm_k_chroma_v4tap_u8_sse41, pxm_k_chroma_v4tap_u8_sse41_nt, 16,
                      pxm_k_chroma_v4tap_u8_avx2, pxm_k_chroma_v4tap_u8_avx2_nt, 32};
    const forms v4_u16{pxm_k_chroma_v4tap_u16_c,    pxm_k_chroma_v4tap_u16_sse41,
                       pxm_k_chroma_v4tap_u16_sse41_nt, 8,
                       pxm_k_chroma_v4tap_u16_avx2, pxm_k_chroma_v4tap_u16_avx2_nt, 16};
    for (uint32_t b : {6u, 8u, 14u, 16u}) set_bank(t, b, v4_u8, l);
    for (uint32_t b : {7u, 9u, 15u, 17u}) set_bank(t, b, v4_u16, l);
    set_bank(t, 12, {pxm_k_chroma_v3tap_u8_c, pxm_k_chroma_v3tap_u8_sse41, pxm_k_chroma_v3tap_u8_sse41_nt, 16,
                     pxm_k_chroma_v3tap_u8_avx2, pxm_k_chroma_v3tap_u8_avx2_nt, 32}, l);
    set_bank(t, 13, {pxm_k_chroma_v3tap_u16_c, pxm_k_chroma_v3tap_u16_sse41, pxm_k_chroma_v3tap_u16_sse41_nt, 8,
                     pxm_k_chroma_v3tap_u16_avx2, pxm_k_chroma_v3tap_u16_avx2_nt, 16}, l);
    // The horizontal drivers take whole rows and split them themselves.
    set_bank(t, 22, {pxm_k_chroma_h2down_u8_c, pxm_k_chroma_h2down_u8_sse41, pxm_k_chroma_h2down_u8_sse41_nt, 1}, l);
    set_bank(t, 23, {pxm_k_chroma_h2down_u16_c, pxm_k_chroma_h2down_u16_sse41, pxm_k_chroma_h2down_u16_sse41_nt, 1},
             l);
    set_bank(t, 24, {pxm_k_chroma_h4down_u8_c, pxm_k_chroma_h4down_u8_sse41, pxm_k_chroma_h4down_u8_sse41_nt, 1}, l);
    set_bank(t, 25, {pxm_k_chroma_h4down_u16_c, pxm_k_chroma_h4down_u16_sse41, pxm_k_chroma_h4down_u16_sse41_nt, 1},
             l);
    set_bank(t, 30, {pxm_k_chroma_h2up_u8_c, pxm_k_chroma_h2up_u8_sse41, pxm_k_chroma_h2up_u8_sse41_nt, 1}, l);
    set_bank(t, 31, {pxm_k_chroma_h2up_u16_c, pxm_k_chroma_h2up_u16_sse41, pxm_k_chroma_h2up_u16_sse41_nt, 1,
                     pxm_k_chroma_h2up_u16_avx2, pxm_k_chroma_h2up_u16_avx2_nt, 1}, l);
    set_bank(t, 32, {pxm_k_chroma_h4up_u8_c, pxm_k_chroma_h4up_u8_sse41, pxm_k_chroma_h4up_u8_sse41_nt, 1}, l);
    set_bank(t, 33, {pxm_k_chroma_h4up_u16_c, pxm_k_chroma_h4up_u16_sse41, pxm_k_chroma_h4up_u16_sse41_nt, 1,
                     pxm_k_chroma_h4up_u16_avx2, pxm_k_chroma_h4up_u16_avx2_nt, 1}, l);
}

}  // namespace

void pxm_register_chroma_c(pxm_kernel_table_t* t) { register_level(t, level::plain); }
void pxm_register_chroma_sse41(pxm_kernel_table_t* t) { register_level(t, level::sse41); }
void pxm_register_chroma_avx2(pxm_kernel_table_t* t) { register_level(t, level::avx2); }
