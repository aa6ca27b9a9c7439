// HDR stage, scalar path: fixed-point Y'CbCr -> R'G'B' in 32-bit words, the exact transfer callback, and the
// matrix back in place.
#include <algorithm>
#include <cstring>

#include "pxm/kernels/stage/hdr_params.h"

namespace {

inline int32_t at(const uint8_t* row, int32_t i) {
    uint16_t v;
    std::memcpy(&v, row + 2 * size_t(i), 2);
    return int32_t(v);
}
inline void put(uint8_t* row, int32_t i, int32_t v) {
    const uint16_t t = uint16_t(v);
    std::memcpy(row + 2 * size_t(i), &t, 2);
}

// The 32-bit shifted value times the 32-bit weight, high half. A zero weight (its shift stored negative) adds 0.
inline int32_t term(int32_t v, uint16_t pre, int32_t kq) {
    if (kq == 0 || pre >= 32) return 0;
    const int32_t shifted = int32_t(uint32_t(v) << pre);
    return int32_t((int64_t(shifted) * kq) >> 32);
}
inline uint32_t uterm(uint32_t v, uint16_t pre, int32_t kq) {
    if (kq == 0 || pre >= 32) return 0;
    return uint32_t((int64_t(uint32_t(v << pre)) * kq) >> 32);
}

}  // namespace

void pxm_k_hdr_yuv_to_rgb_c(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* y, const uint8_t* cr, const uint8_t* cb,
                            int32_t count, const pxm_yuv_rgb_params_t* p) {
    const int32_t offset = int32_t(p->chroma_offset);
    for (int32_t i = 0; i < count; i++) {
        const int32_t l = at(y, i), u = at(cb, i) - offset, v = at(cr, i) - offset;
        const auto finish = [&](int32_t sum, int32_t round, int32_t post) {
            return std::clamp(l + ((sum + round) >> post), p->min, p->max);
        };
        const int32_t rr = finish(term(v, p->pre_r_cr, p->kq_r_cr), p->round_r, p->post_r);
        const int32_t gg =
            finish(term(u, p->pre_g_cb, p->kq_g_cb) + term(v, p->pre_g_cr, p->kq_g_cr), p->round_g, p->post_g);
        const int32_t bb = finish(term(u, p->pre_b_cb, p->kq_b_cb), p->round_b, p->post_b);
        put(r, i, rr);
        put(g, i, gg);
        put(b, i, bb);
    }
}

// May run in place (Y' over R, Cb over G, Cr over B): each pixel's three samples are read before any is written.
void pxm_k_hdr_rgb_to_yuv_c(uint8_t* y, uint8_t* cr, uint8_t* cb, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                            int32_t count, const pxm_rgb_yuv_params_t* p) {
    for (int32_t i = 0; i < count; i++) {
        const int32_t rr = at(r, i), gg = at(g, i), bb = at(b, i);
        const uint32_t sum = uterm(uint32_t(gg), p->pre_y_g, p->kq_y_g) + uterm(uint32_t(bb), p->pre_y_b, p->kq_y_b) +
                             uterm(uint32_t(rr), p->pre_y_r, p->kq_y_r) + uint32_t(p->round_y);
        const int32_t l = int32_t(sum >> p->post_y);
        const auto chroma = [&](int32_t c, uint16_t pre, int32_t kq) {
            return ((term(c - l, pre, kq) + p->round_c) >> p->post_c) + p->chroma_mid;
        };
        const int32_t vb = chroma(bb, p->pre_cb, p->kq_cb), vr = chroma(rr, p->pre_cr, p->kq_cr);
        put(y, i, std::clamp(l, p->min, p->luma_max));
        put(cb, i, std::clamp(vb, p->min, p->chroma_max));
        put(cr, i, std::clamp(vr, p->min, p->chroma_max));
    }
}

void pxm_k_hdr_c(uint8_t* const* planes_out, const uint8_t* const* planes_in, int32_t width, const void* params) {
    if (width <= 0) return;
    const auto* p = static_cast<const pxm_hdr_params_t*>(params);
    uint8_t* dst[3];
    const uint8_t* src[3];
    pxm_hdr_rows_in_order(p, planes_out, planes_in, dst, src);
    pxm_k_hdr_yuv_to_rgb_c(dst[0], dst[1], dst[2], src[0], src[2], src[1], width, &p->to_rgb);
    uint16_t* rows[3];
    for (int k = 0; k < 3; k++) rows[k] = reinterpret_cast<uint16_t*>(dst[k]);
    p->lut->row_fn_exact(p->lut, rows, uint32_t(width));
    pxm_k_hdr_rgb_to_yuv_c(dst[0], dst[2], dst[1], dst[0], dst[1], dst[2], width, &p->to_yuv);
}

void pxm_register_hdr_c(pxm_kernel_table_t* table) {
    pxm_kernel_entry_t& e = table->bank[PXM_BANK_HDR];
    e.c_rep = {pxm_erase(&pxm_k_hdr_c), nullptr, 1};
    e.has_kernel = 1;
}
