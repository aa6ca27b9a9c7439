// Tier rows of the RGB -> Y'CbCr entries in both arithmetics, added to the converter's family (pxm_tiers.h): each
// row runs the engine's split (the vector kernel with the stage's block over whole groups, the scalar kernel with
// the record on the tail) against the scalar kernel over the whole row. Fixed-point records: the three literal
// blocks of the 8-bit tables (BT.601 full and limited range, BT.709 full range), their 10-bit forms, and random
// weights of magnitude below 2, negative luma weights and zero weights among them, with random bounds. Float
// records: standard matrices at the entry's depth and random weights and bounds; B32F rows get floats near the
// nominal range and raw bit patterns (NaN, infinities, huge values).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm/kernels/matrix/rgb_yuv_formats.h"
#include "support/tier_check.h"

namespace rgb_yuv_tiers {

struct fixed_t {
    int32_t kq_r, pre_r, kq_g, pre_g, kq_b, pre_b, post_y, kq_cb, kq_cr, pre_c, post_c;
};

// A record with the given fixed-point fields, float weights of Kr and Kb and bounds lo, luma_hi, chroma_hi.
inline pxm_rgb_yuv_params_t literal(const fixed_t& f, double kr, double kb, int32_t lo, int32_t luma_hi,
                                    int32_t chroma_hi) {
    pxm_rgb_yuv_params_t p = matrix8_tiers::rgb_yuv_record(kr, kb, lo != 0);
    p.kq_y_r = f.kq_r, p.pre_y_r = uint16_t(f.pre_r), p.kq_y_g = f.kq_g, p.pre_y_g = uint16_t(f.pre_g);
    p.kq_y_b = f.kq_b, p.pre_y_b = uint16_t(f.pre_b), p.post_y = f.post_y, p.round_y = 1 << (f.post_y - 1);
    p.kq_cb = f.kq_cb, p.kq_cr = f.kq_cr, p.pre_cb = p.pre_cr = uint16_t(f.pre_c);
    p.post_c = f.post_c, p.round_c = 1 << (f.post_c - 1);
    p.min = lo, p.luma_max = luma_hi, p.chroma_max = chroma_hi, p.chroma_mid = 128;
    return p;
}

inline pxm_rgb_yuv_params_t bt601_full() {
    return literal({19595, 5, 19234, 6, 29884, 3, 5, 18492, 23372, 7, 6}, 0.299, 0.114, 0, 255, 255);
}
inline pxm_rgb_yuv_params_t bt709_full() {
    return literal({27865, 4, 23435, 6, 18926, 3, 5, 17658, 20807, 7, 6}, 0.2126, 0.0722, 0, 255, 255);
}
inline pxm_rgb_yuv_params_t bt601_limited() {
    return literal({19595, 5, 19234, 6, 29884, 3, 5, 18914, 23905, 7, 6}, 0.299, 0.114, 16, 235, 240);
}

// The 10-bit record of Kr and Kb by the fixed-point rule of 32-bit words; limited range is 64, 940, 960.
inline pxm_rgb_yuv_params_t deep_record(double kr, double kb, bool limited) {
    pxm_rgb_yuv_params_t p = matrix8_tiers::rgb_yuv_record(kr, kb, limited);
    pxm_rgb_yuv_fixed_fields(&p, 32);
    p.min = limited ? 64 : 0, p.luma_max = limited ? 940 : 1023, p.chroma_max = limited ? 960 : 1023;
    p.chroma_mid = 512;
    return p;
}

struct entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    bool deep;
};

inline std::vector<entry_t> entries() {
    std::vector<entry_t> out;
#define PXM_TEST_ENTRY(sf, df, shape, name, si, di)                                                      \
    out.push_back({si, di, #name, #shape, rgb_to_yuv8<sf, df>::S, rgb_to_yuv8<sf, df>::D,                \
                   rgb_to_yuv8<sf, df>::src_bytes, rgb_to_yuv8<sf, df>::dst_bytes, false});
    PXM_RGB_YUV8_KERNELS(PXM_TEST_ENTRY)
#undef PXM_TEST_ENTRY
    out.push_back({PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24, "bgr4_to_yv24", "3_1", 1, 3, 4, 1, false});
    out.push_back({PXM_FORMAT_DPX10, PXM_FORMAT_W410, "dpx10_to_w410", "3_1", 1, 3, 4, 2, true});
    return out;
}

constexpr int32_t record_choices = 6;

// Choices 0-2 the literal blocks (or their 10-bit forms), 3 a BT.2020 record, 4 and 5 random weights with random
// bounds, 5 with zero weights and weights at the edge of the range.
template <class Random>
inline pxm_rgb_yuv_params_t make_record(int32_t choice, bool deep, Random&& random) {
    const auto uniform = [&] { return float(int32_t(random() % 39999u) - 19999) / 10000.0f; };  // |k| < 2
    if (choice <= 3) {
        if (deep) {
            const bool limited = choice == 2 || (choice == 3 && random() % 2);
            return choice == 1 ? deep_record(0.2126, 0.0722, limited)
                   : choice == 3 ? deep_record(0.2627, 0.0593, limited)
                                 : deep_record(0.299, 0.114, limited);
        }
        if (choice == 0) return bt601_full();
        if (choice == 1) return bt709_full();
        if (choice == 2) return bt601_limited();
        return matrix8_tiers::rgb_yuv_record(0.2627, 0.0593, random() % 2 != 0);
    }
    pxm_rgb_yuv_params_t p{};
    float* k[5] = {&p.k_y_r, &p.k_y_g, &p.k_y_b, &p.k_cb, &p.k_cr};
    for (float* w : k) *w = uniform();
    if (choice == 5)
        for (float* w : k) {
            const uint32_t r = random() % 4;
            if (r == 0) *w = 0;
            if (r == 1) *w = random() % 2 ? 1.9999f : -1.9999f;
        }
    pxm_rgb_yuv_fixed_fields(&p, deep ? 32 : 16);
    const uint32_t top = deep ? 1024u : 256u;
    p.min = int32_t(random() % top);
    p.luma_max = p.min + int32_t(random() % (top - uint32_t(p.min)));
    p.chroma_max = p.min + int32_t(random() % (top - uint32_t(p.min)));
    p.chroma_mid = int32_t(top / 2);
    return p;
}

// The widths of groups of 16 (37 among them), each with every record choice.
inline std::vector<tier_check::dims_t> cases() { return matrix8_tiers::widths_by_choice(16, record_choices); }

inline void call(const std::string& shape, pxm_kernel_ptr k, uint8_t* const* d, const uint8_t* const* s, int32_t w,
                 const void* params) {
    matrix8_tiers::call(shape, k, d, s, w, params);
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const entry_t& e : entries())
        matrix8_tiers::add_twin_rows(
            f, entry, e.src * PXM_TABLE_FORMATS + e.dst, PXM_SEL_FIX, "matrix rgb_yuv fix " + e.name, cases(),
            matrix8_tiers::sample_fills(8, 255), [e](tier_check::call_ctx& c, const pxm_kernel_choice_t& k, bool twin) {
                const int32_t w = c.dims().w;
                const pxm_rgb_yuv_params_t record = make_record(c.dims().a, e.deep, [&c] { return c.random(); });
                pxm_rgb_yuv_fixed_block_t block;
                pxm_rgb_yuv_fixed_block_fill(&block, record, e.deep ? 10 : 8);
                const matrix8_tiers::row_planes_t io(c, w, twin, e.d, e.dst_bytes, e.s, e.src_bytes);
                c.call([&] {
                    matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, &block, &record);
                });
            });
}

}  // namespace rgb_yuv_tiers

namespace rgb_yuv_tiers {

// ---- float ----

struct flt_entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    uint32_t depth;  // of the Y'CbCr side
    bool b32f;
};

inline std::vector<flt_entry_t> float_entries() {
    std::vector<flt_entry_t> out;
    for (const entry_t& e : entries())
        out.push_back({e.src, e.dst, e.name, e.shape, e.s, e.d, e.src_bytes, e.dst_bytes, e.deep ? 10u : 8u, false});
    out.push_back({54, 14, "b32f_to_yv24", "3_1", 1, 3, 16, 1, 8, true});
    out.push_back({54, 103, "b32f_to_plyuva8", "4_1", 1, 4, 16, 1, 8, true});
    out.push_back({101, 104, "plrgba10_to_plyuva10", "4_4", 4, 4, 2, 2, 10, false});
    out.push_back({102, 105, "plrgba16_to_plyuva16", "4_4", 4, 4, 2, 2, 16, false});
    const uint32_t rgb[8] = {61, 62, 63, 64, 86, 73, 91, 51}, yuv[8] = {15, 16, 17, 18, 82, 74, 87, 19};
    for (uint32_t i = 0; i < 8; i++)
        out.push_back({rgb[i], yuv[i], "r" + std::to_string(27 + 3 * i) + "p_to_w4" + (i < 1 ? "0" : "") + std::to_string(9 + i), "3_3", 3,
                       3, 2, 2, 9 + i, false});
    return out;
}

// The float record of Kr and Kb at a depth: full range, or the short-range codes 16, 235, 240 scaled to it.
inline pxm_rgb_yuv_params_t float_record(double kr, double kb, bool limited, uint32_t depth) {
    pxm_rgb_yuv_params_t p = matrix8_tiers::rgb_yuv_record(kr, kb, limited);
    const int32_t top = int32_t((1u << depth) - 1), step = int32_t(1u << (depth - 8));
    p.min = limited ? 16 * step : 0;
    p.luma_max = limited ? 235 * step : top;
    p.chroma_max = limited ? 240 * step : top;
    p.min_norm = float(p.min) / float(top), p.luma_max_norm = float(p.luma_max) / float(top);
    p.chroma_max_norm = float(p.chroma_max) / float(top);
    p.chroma_mid = int32_t(1u << (depth - 1));
    return p;
}

// Choices 0-3 standard matrices, 4 and 5 random weights (negative ones among them) with random bounds.
template <class Random>
inline pxm_rgb_yuv_params_t make_float_record(int32_t choice, uint32_t depth, Random&& random) {
    switch (choice) {
        case 0: return float_record(0.299, 0.114, false, depth);
        case 1: return float_record(0.2126, 0.0722, true, depth);
        case 2: return float_record(0.299, 0.114, true, depth);
        case 3: return float_record(0.2627, 0.0593, random() % 2 != 0, depth);
        default: break;
    }
    pxm_rgb_yuv_params_t p = float_record(0.299, 0.114, false, depth);
    float* k[5] = {&p.k_y_r, &p.k_y_g, &p.k_y_b, &p.k_cb, &p.k_cr};
    for (float* w : k) *w = float(int32_t(random() % 39999u) - 19999) / 10000.0f;
    if (choice == 5)
        for (float* w : k)
            if (random() % 3 == 0) *w = 0;
    const uint32_t top = 1u << depth;
    p.min = int32_t(random() % top);
    p.luma_max = p.min + int32_t(random() % (top - uint32_t(p.min)));
    p.chroma_max = p.min + int32_t(random() % (top - uint32_t(p.min)));
    return p;
}

// B32F samples: mostly nominal values a little beyond 0 .. 1, some of them exact halves of a code, and raw bit
// patterns (NaN, infinities, huge and tiny values).
inline int64_t b32f_value(const tier_check::fill_at& at) {
    const uint32_t r = at.random();
    float v;
    switch (r % 8) {
        case 0: return int64_t(r);
        case 1: v = float(int32_t(r >> 3) % 256 + 0.5f) / 255.0f; break;
        default: v = float(int32_t((r >> 3) % 1434u) - 200) / 1024.0f;
    }
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return int64_t(bits);
}

template <class Levels>
void add_float_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const flt_entry_t& e : float_entries())
        matrix8_tiers::add_twin_rows(
            f, entry, e.src * PXM_TABLE_FORMATS + e.dst, PXM_SEL_FLT, "matrix rgb_yuv flt " + e.name, cases(),
            matrix8_tiers::sample_fills(8, 255), [e](tier_check::call_ctx& c, const pxm_kernel_choice_t& k, bool twin) {
                const int32_t w = c.dims().w;
                const pxm_rgb_yuv_params_t record = make_float_record(c.dims().a, e.depth, [&c] { return c.random(); });
                pxm_rgb_yuv_float_block_t block;
                pxm_rgb_yuv_float_block_fill(&block, record, e.depth);
                matrix8_tiers::row_planes_t io(c, w, twin, e.d, e.dst_bytes, e.b32f ? 0 : e.s, e.src_bytes);
                if (e.b32f) {
                    tier_check::buffer_opts o;
                    o.values = b32f_value;
                    io.s[0] = reinterpret_cast<const uint8_t*>(c.input<uint32_t>(size_t(w) * 4, o));
                }
                c.call([&] {
                    matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, &block, &record);
                });
            });
}

}  // namespace rgb_yuv_tiers
