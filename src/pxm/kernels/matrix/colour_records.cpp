#include "pxm/kernels/matrix/colour_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pxm/kernels/fixed_shift.h"

namespace {

struct fit_t {
    int32_t s;   // exponent of the weight's fixed form
    int32_t kq;  // the weight times 2^s, formed in single precision and truncated
};

fit_t fit(float k, int32_t word_bits) {
    const double hi = std::ldexp(1.0, word_bits - 1);
    const int32_t s = pxm_fixed_shift(double(k), hi - 1, -hi);
    const float scaled = std::ldexp(1.0f, s) * k;
    // The single-precision product may round onto the word's edge; the word is what the kernels hold.
    const double q = std::clamp(std::trunc(double(scaled)), -hi, hi - 1);
    return {s, int32_t(q)};
}

int32_t round_of(int32_t post) { return post >= 1 ? int32_t(1) << (post - 1) : 0; }

}  // namespace

void pxm_yuv_rgb_fixed_fields(pxm_yuv_rgb_params_t* p, int32_t word_bits) {
    const int32_t w = word_bits;
    const fit_t r_cr = fit(p->k_r_cr, w), g_cb = fit(p->k_g_cb, w), g_cr = fit(p->k_g_cr, w),
                b_cb = fit(p->k_b_cb, w);
    p->kq_r_cr = r_cr.kq;
    p->kq_g_cb = g_cb.kq;
    p->kq_g_cr = g_cr.kq;
    p->kq_b_cb = b_cb.kq;
    // Per channel, the largest weight sets how far the sum must be scaled down to stay inside the word.
    const auto excess = [w](int32_t m) { return std::max(0, w - m); };
    const int32_t e_r = excess(r_cr.s), e_g = excess(std::min(g_cb.s, g_cr.s)), e_b = excess(b_cb.s);
    const auto pre = [w](int32_t e, int32_t s) { return uint16_t(3 * w / 2 - 1 - e - s); };
    p->pre_r_cr = pre(e_r, r_cr.s);
    p->pre_g_cb = pre(e_g, g_cb.s);
    p->pre_g_cr = pre(e_g, g_cr.s);
    p->pre_b_cb = pre(e_b, b_cb.s);
    p->post_r = w / 2 - 1 - e_r;
    p->post_g = w / 2 - 1 - e_g;
    p->post_b = w / 2 - 1 - e_b;
    p->round_r = round_of(p->post_r);
    p->round_g = round_of(p->post_g);
    p->round_b = round_of(p->post_b);
}

void pxm_rgb_yuv_fixed_fields(pxm_rgb_yuv_params_t* p, int32_t word_bits) {
    const int32_t w = word_bits;
    const fit_t yr = fit(p->k_y_r, w), yg = fit(p->k_y_g, w), yb = fit(p->k_y_b, w), cb = fit(p->k_cb, w),
                cr = fit(p->k_cr, w);
    p->kq_y_r = yr.kq;
    p->kq_y_g = yg.kq;
    p->kq_y_b = yb.kq;
    p->kq_cb = cb.kq;
    p->kq_cr = cr.kq;
    const int32_t e_y = std::max(0, w + 2 - std::min({yr.s, yg.s, yb.s}));
    p->pre_y_r = uint16_t(3 * w / 2 - e_y - yr.s);
    p->pre_y_g = uint16_t(3 * w / 2 - e_y - yg.s);
    p->pre_y_b = uint16_t(3 * w / 2 - e_y - yb.s);
    p->post_y = w / 2 - e_y;
    p->round_y = round_of(p->post_y);
    // A chroma weight of magnitude 1 or more would get a pre-shift of w/2, and the shifted difference of two
    // samples would no longer fit the word; one more step of excess keeps the shift at w/2 - 1.
    const int32_t e_c = std::max(0, w - 1 - std::min(cb.s, cr.s));
    p->pre_cb = uint16_t(3 * w / 2 - 2 - e_c - cb.s);
    p->pre_cr = uint16_t(3 * w / 2 - 2 - e_c - cr.s);
    p->post_c = w / 2 - 2 - e_c;
    p->round_c = round_of(p->post_c);
}

void pxm_yuv_rgb_fixed_block_fill8(pxm_yuv_rgb_fixed_block_t* b, const pxm_yuv_rgb_params_t& p) {
    std::memset(b, 0, sizeof(*b));
    for (int i = 0; i < 16; i++) {
        b->kq_r_cr[i] = int16_t(p.kq_r_cr);
        b->kq_g_cb[i] = int16_t(p.kq_g_cb);
        b->kq_g_cr[i] = int16_t(p.kq_g_cr);
        b->kq_b_cb[i] = int16_t(p.kq_b_cb);
        b->round_r[i] = int16_t(p.round_r);
        b->round_g[i] = int16_t(p.round_g);
        b->round_b[i] = int16_t(p.round_b);
        b->min16[i] = uint16_t(p.min);
        b->max16[i] = uint16_t(p.max);
    }
    b->post_r[0] = uint16_t(p.post_r);
    b->post_g[0] = uint16_t(p.post_g);
    b->post_b[0] = uint16_t(p.post_b);
    b->pre_g_cb[0] = p.pre_g_cb;
    b->pre_b_cb[0] = p.pre_b_cb;
    b->pre_g_cr[0] = p.pre_g_cr;
    b->pre_r_cr[0] = p.pre_r_cr;
    std::memset(b->min8, uint8_t(p.min), sizeof(b->min8));
    std::memset(b->headroom8, uint8_t(255 - p.max), sizeof(b->headroom8));
    std::memset(b->offset8, 128, sizeof(b->offset8));
}
