// Tier rows of the 8-bit colour-matrix entries, added to the converter's family (pxm_tiers.h): each row runs the
// engine's split (the vector kernel with the replicated block over whole groups, the scalar kernel with the record
// on the tail) against the scalar kernel over the whole row, on records the fixed-point rule makes from standard
// matrices and from random weights of magnitude below 2 (zero weights among them), with full, limited and random
// clamp bounds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "support/guarded_buffer.h"
#include "support/tier_check.h"

namespace matrix8_tiers {

// The Y'CbCr -> RGB record of a matrix given by Kr and Kb; limited range scales chroma by 219/224 and clamps
// R, G and B to 16..235.
inline pxm_yuv_rgb_params_t yuv_rgb_record(double kr, double kb, bool limited) {
    const double kg = 1 - kr - kb, s = limited ? 219.0 / 224.0 : 1.0;
    pxm_yuv_rgb_params_t p{};
    p.k_r_cr = float(2 * (1 - kr) * s);
    p.k_g_cb = float(-2 * kb * (1 - kb) / kg * s);
    p.k_g_cr = float(-2 * kr * (1 - kr) / kg * s);
    p.k_b_cb = float(2 * (1 - kb) * s);
    p.min = limited ? 16 : 0;
    p.max = limited ? 235 : 255;
    p.chroma_offset = 128;
    pxm_yuv_rgb_fixed_fields(&p, 16);
    return p;
}

// The RGB -> Y'CbCr record of Kr and Kb; limited range scales chroma by 224/219.
inline pxm_rgb_yuv_params_t rgb_yuv_record(double kr, double kb, bool limited) {
    const double c = limited ? 224.0 / 219.0 : 1.0;
    pxm_rgb_yuv_params_t p{};
    p.k_y_r = float(kr);
    p.k_y_g = float(1 - kr - kb);
    p.k_y_b = float(kb);
    p.k_cb = float(0.5 / std::max(std::abs(kb), std::abs(1 - kb)) * c);
    p.k_cr = float(0.5 / std::max(std::abs(kr), std::abs(1 - kr)) * c);
    p.min = limited ? 16 : 0;
    p.luma_max = limited ? 235 : 255;
    p.chroma_max = limited ? 240 : 255;
    p.chroma_mid = 128;
    pxm_rgb_yuv_fixed_fields(&p, 16);
    return p;
}

struct yuv_rgb_entry {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
};

inline std::vector<yuv_rgb_entry> yuv_rgb_entries() {
    std::vector<yuv_rgb_entry> out;
#define PXM_TEST_ENTRY(sf, df, shape, name, si, di)                                                      \
    out.push_back({si, di, #name, #shape, yuv_to_rgb8<sf, df>::S, yuv_to_rgb8<sf, df>::D,                \
                   yuv_to_rgb8<sf, df>::src_bytes, yuv_to_rgb8<sf, df>::dst_bytes});
    PXM_YUV_RGB8_KERNELS(PXM_TEST_ENTRY)
#undef PXM_TEST_ENTRY
    return out;
}

// Calls a colour-matrix kernel of any shape.
inline void call(const std::string& shape, pxm_kernel_ptr k, uint8_t* const* d, const uint8_t* const* s, int32_t w,
                 const void* params) {
    if (shape == "1_1") pxm_unerase<pxm_k_1_1_fn>(k)(d[0], s[0], w, params);
    if (shape == "1_3") pxm_unerase<pxm_k_1_3_fn>(k)(d[0], s[0], s[1], s[2], w, params);
    if (shape == "1_4") pxm_unerase<pxm_k_1_4_fn>(k)(d[0], s[0], s[1], s[2], s[3], w, params);
    if (shape == "3_1") pxm_unerase<pxm_k_3_1_fn>(k)(d[0], d[1], d[2], s[0], w, params);
    if (shape == "4_1") pxm_unerase<pxm_k_4_1_fn>(k)(d[0], d[1], d[2], d[3], s[0], w, params);
    if (shape == "3_3") pxm_unerase<pxm_k_3_3_fn>(k)(d[0], d[1], d[2], s[0], s[1], s[2], w, params);
    if (shape == "4_4") pxm_unerase<pxm_k_4_4_fn>(k)(d[0], d[1], d[2], d[3], s[0], s[1], s[2], s[3], w, params);
}

// One row the way the engine runs it: the level's kernel over whole calls with its block, the scalar kernel with
// the record over the tail. Without a vector form the scalar kernel takes the whole row. Unused planes are null.
inline void split_row(const std::string& shape, const pxm_kernel_choice_t& k, uint8_t* const* d,
                      const uint8_t* const* s, int dst_bytes, int src_bytes, int32_t w, const void* block, const void* record) {
    uint32_t main = 0, tail = 0;
    pxm_split_width(uint32_t(w), k.pixels_per_call, &main, &tail);
    if (main) call(shape, k.simd, d, s, int32_t(main), k.pixels_per_call > 0 ? block : record);
    if (!tail) return;
    uint8_t* dt[4] = {};
    const uint8_t* st[4] = {};
    for (int p = 0; p < 4; p++) {
        if (d[p]) dt[p] = d[p] + size_t(main) * size_t(dst_bytes);
        if (s[p]) st[p] = s[p] + size_t(main) * size_t(src_bytes);
    }
    call(shape, k.scalar, dt, st, int32_t(tail), record);
}

using planes_t = std::vector<std::vector<uint8_t>>;

// One row in guarded memory, every plane against a guard page and the destinations canary-filled (aligned to
// `align` when set): `vector` over whole groups of `group` pixels with `block`, `scalar` over the rest with
// `record`. Returns the destination planes; a touched canary fails the test, named by `label`.
template <class Entry>
planes_t guarded_row(const Entry& x, pxm_kernel_ptr vector, int32_t group, pxm_kernel_ptr scalar, const planes_t& in,
                     int32_t w, const void* block, const void* record, const std::string& label, size_t align = 32) {
    std::vector<std::unique_ptr<kr_test::guarded_buffer>> src, dst;
    const uint8_t* s[4] = {};
    uint8_t* d[4] = {};
    for (int p = 0; p < x.s; p++) {
        src.push_back(std::make_unique<kr_test::guarded_buffer>(in[size_t(p)].size()));
        std::memcpy(src.back()->data(), in[size_t(p)].data(), in[size_t(p)].size());
        s[p] = src.back()->data();
    }
    kr_test::guard_placement place;
    place.align = align;
    const size_t bytes = size_t(w) * size_t(x.dst_bytes);
    for (int p = 0; p < x.d; p++) {
        dst.push_back(std::make_unique<kr_test::guarded_buffer>(bytes, place, 0xcd));
        std::memset(dst.back()->data(), 0xcd, bytes);
        d[p] = dst.back()->data();
    }
    const int32_t main = vector ? w - w % group : 0;
    if (main) call(x.shape, vector, d, s, main, block);
    uint8_t* dt[4] = {};
    const uint8_t* st[4] = {};
    for (int p = 0; p < x.d; p++) dt[p] = d[p] + size_t(main) * size_t(x.dst_bytes);
    for (int p = 0; p < x.s; p++) st[p] = s[p] + size_t(main) * size_t(x.src_bytes);
    if (w > main) call(x.shape, scalar, dt, st, w - main, record);
    planes_t out;
    for (int p = 0; p < x.d; p++) {
        EXPECT_TRUE(dst[size_t(p)]->canary_intact()) << label;
        out.emplace_back(dst[size_t(p)]->data(), dst[size_t(p)]->data() + bytes);
    }
    return out;
}

// The planes of one call of a row: outputs canary-filled (32-byte aligned for the non-temporal twin) and inputs of
// the row's fill, w pixels of the given bytes each; words makes 2-byte inputs 16-bit elements, so that a fill of
// 16-bit values reaches their high bytes.
struct row_planes_t {
    uint8_t* d[4] = {};
    const uint8_t* s[4] = {};
    row_planes_t(tier_check::call_ctx& c, int32_t w, bool twin, int outs, int dst_bytes, int ins, int src_bytes,
                 bool words = false) {
        for (int p = 0; p < outs; p++) {
            tier_check::buffer_opts o;
            o.canary = 0xcd;
            if (twin) o.place.align = 32;
            d[p] = c.output<uint8_t>(size_t(w) * size_t(dst_bytes), o);
        }
        for (int p = 0; p < ins; p++)
            s[p] = words && src_bytes == 2 ? reinterpret_cast<const uint8_t*>(c.input<uint16_t>(size_t(w)))
                                           : c.input<uint8_t>(size_t(w) * size_t(src_bytes));
    }
};

// The rows of one matrix entry, its kernel and the non-temporal twin: what each level picks with the selection
// flags `sel`, over `dims` and `fills`, timed at 1920 pixels; `one_call(c, kernel, twin)` makes the case's
// parameters and planes and calls the kernel on them.
template <class Levels, class OneCall>
void add_twin_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t), uint32_t index,
                   uint32_t sel, const std::string& slot, const std::vector<tier_check::dims_t>& dims,
                   const std::vector<tier_check::fill_t>& fills, OneCall one_call) {
    for (int twin = 0; twin < 2; ++twin) {
        tier_check::row_t<Levels> row;
        row.slot = slot + (twin ? " twin" : "");
        row.kernel = [entry, index, sel, twin](const Levels& t) {
            return tier_check::address(pxm_choose_kernels(entry(index), t.flags | sel, twin).simd);
        };
        row.dims = dims;
        row.fills = fills;
        row.bench_dims = {{1920}};
        row.run = [entry, index, sel, twin, one_call](const Levels& t, tier_check::call_ctx& c) {
            one_call(c, pxm_choose_kernels(entry(index), t.flags | sel, twin), twin != 0);
        };
        f.rows.push_back(std::move(row));
    }
}

// Fills of a row's samples: 8-bit ones random and at both ends; deeper ones, 16-bit elements, random within the
// depth, random in all 16 bits (codes past the depth) and 0 or deep_hi.
inline std::vector<tier_check::fill_t> sample_fills(uint32_t depth, int64_t deep_hi) {
    if (depth > 8)
        return {tier_check::random_bits(int(depth)), tier_check::random_bits(16), tier_check::extremes(0, deep_hi)};
    return {tier_check::random_bits(8), tier_check::extremes(0, 255)};
}

// Record choices (case dims a): standard matrices in full and limited range, then random weights.
constexpr int32_t record_choices = 5;

template <class Random>
inline pxm_yuv_rgb_params_t make_record(int32_t choice, int32_t clamp, Random&& random) {
    pxm_yuv_rgb_params_t p{};
    const auto uniform = [&] { return float(int32_t(random() % 39999u) - 19999) / 10000.0f; };  // |k| < 2
    switch (choice) {
        case 0: p = yuv_rgb_record(0.2126, 0.0722, true); break;
        case 1: p = yuv_rgb_record(0.299, 0.114, false); break;
        case 2: p = yuv_rgb_record(0.2627, 0.0593, random() % 2 != 0); break;
        default: {
            float* k[4] = {&p.k_r_cr, &p.k_g_cb, &p.k_g_cr, &p.k_b_cb};
            for (float* w : k) *w = uniform();
            // Zero weights get a negative pre-shift; the edge of the range the largest post-shift.
            if (choice == 4)
                for (float* w : k) {
                    const uint32_t r = random() % 4;
                    if (r == 0) *w = 0;
                    if (r == 1) *w = random() % 2 ? 1.9999f : -1.9999f;
                }
            p.chroma_offset = 128;
            pxm_yuv_rgb_fixed_fields(&p, 16);
        }
    }
    if (clamp == 0) p.min = 0, p.max = 255;
    if (clamp == 1) p.min = 16, p.max = 235;
    if (clamp == 2) {
        p.min = int32_t(random() % 256u);
        p.max = p.min + int32_t(random() % uint32_t(256 - p.min));
    }
    return p;
}

// Widths 1 .. 3 calls of the group + 1 and one long odd row.
inline std::vector<int32_t> row_widths(int32_t group) {
    std::vector<int32_t> widths = tier_check::steps(1, 3 * group + 1);
    widths.push_back(1283);
    return widths;
}

// Every row width with every choice of dims a.
inline std::vector<tier_check::dims_t> widths_by_choice(int32_t group, int32_t choices) {
    return tier_check::grid(row_widths(group), {0}, tier_check::steps(0, choices - 1));
}

// Widths of groups of 16 (37 among them); the record and clamp cycle with the width.
inline std::vector<tier_check::dims_t> cases() {
    const std::vector<int32_t> widths = row_widths(16);
    std::vector<tier_check::dims_t> out;
    for (size_t i = 0; i < widths.size(); i++)
        for (int32_t k = 0; k < 3; k++) {
            const int32_t n = int32_t(i) * 3 + k;
            out.push_back({widths[i], 0, n % record_choices, (n / record_choices) % 3});
        }
    return out;
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const yuv_rgb_entry& e : yuv_rgb_entries())
        add_twin_rows(f, entry, e.src * PXM_TABLE_FORMATS + e.dst, PXM_SEL_FIX, "matrix " + e.name, cases(),
                      sample_fills(8, 255), [e](tier_check::call_ctx& c, const pxm_kernel_choice_t& k, bool twin) {
                          const int32_t w = c.dims().w;
                          const pxm_yuv_rgb_params_t record =
                              make_record(c.dims().a, c.dims().b, [&c] { return c.random(); });
                          pxm_yuv_rgb_fixed_block_t block;
                          pxm_yuv_rgb_fixed_block_fill8(&block, record);
                          const row_planes_t io(c, w, twin, e.d, e.dst_bytes, e.s, e.src_bytes);
                          c.call([&] { split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, &block, &record); });
                      });
}

}  // namespace matrix8_tiers
