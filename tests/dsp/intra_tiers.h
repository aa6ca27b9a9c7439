// Tier rows of the intra kernel table: every slot over the calls intra prediction makes, for every block size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/intra/intra_kernels.h"
#include "support/tier_check.h"

namespace intra_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::dims_t;

constexpr uint32_t S = intra_block_stride;
constexpr uint8_t kCanary = 0xad;
// A reference array: room for the projected side before the corner and read-ahead after element 128.
constexpr size_t ref_before = 64, ref_size = 64 + 129 + 16;

inline int wide_mode(int mode, int lw, int lh) {
    if (lw == lh) return mode;
    const int r = std::abs(lw - lh);
    if (lw > lh && mode >= 2 && mode < (r > 1 ? 8 + 2 * r : 8)) return mode + 65;
    if (lh > lw && mode <= 66 && mode > (r > 1 ? 60 - 2 * r : 60)) return mode - 67;
    return mode;
}

inline std::vector<tier_check::fill_t> fills() {
    return {tier_check::random_bits(8), tier_check::random_bits(10), tier_check::constant(0),
            tier_check::constant(1023), tier_check::alternating(0, 1023), tier_check::extremes(0, 1023)};
}

inline uint16_t max_of(const call_ctx& c) { return c.fill().name == "random8" ? 255 : 1023; }

// A reference array's corner; a tight array ends at element `last`, so a read past it faults.
inline const uint16_t* ref_array(call_ctx& c, int32_t last = -1) {
    const size_t n = last < 0 ? ref_size : ref_before + size_t(last) + 1;
    return c.input<uint16_t>(n) + ref_before;
}

// The last reference element, from the corner, that an angular form may read: the plain kernel's last read
// (ref[idx + n + 2] for 4-tap, ref[idx + n + 1] for 2-tap) plus the 4 samples that 4-high columns compute ahead.
inline int32_t angular_last(int32_t mode, int32_t n, int32_t count, bool four_tap, bool column) {
    const int32_t angle = intra_pred_angle(mode);
    const int32_t idx = std::max(angle >> 5, (count * angle) >> 5);
    return idx + n + (four_tap ? 2 : 1) + (column && n == 4 ? 4 : 0);
}
// The smoothing reads a side of n samples up to element 2n + 1, and a 4-sample side up to element 17.
inline int32_t smoothing_last(int32_t n) { return n == 4 ? 17 : 2 * n + 1; }

// The whole 64-row block area of a destination, canaries included.
inline uint16_t* dest(call_ctx& c) {
    tier_check::buffer_opts o = tier_check::rows_of(int32_t(S));
    o.canary = kCanary;
    return c.output<uint16_t>(64 * S, o);
}

// A destination holding a prediction for the corrections to work on, canaries around it.
inline uint16_t* predicted(call_ctx& c) {
    const int32_t w = c.dims().w, h = c.dims().h;
    const int64_t maxv = max_of(c);
    tier_check::buffer_opts o = tier_check::rows_of(int32_t(S));
    o.canary = kCanary;
    o.values = [w, h, maxv](const tier_check::fill_at& f) -> int64_t {
        return f.x < w && f.y < h ? int64_t(f.random() % uint32_t(maxv + 1)) : kCanary * 0x101;
    };
    return c.inout<uint16_t>(64 * S, o);
}

// Every block size, with the angular modes a slot serves: a = mode, b = form (0, 1: 4-tap without and with
// smoothing, 2: 2-tap).
enum class modes { none, cols, rows, pdpc_angular, pdpc_diag };

inline std::vector<dims_t> cases(modes m, int fixed_lw = -1, int fixed_lh = -1) {
    std::vector<dims_t> out;
    for (int lw = 2; lw <= 6; ++lw)
        for (int lh = 2; lh <= 6; ++lh) {
            if ((fixed_lw >= 0 && lw != fixed_lw) || (fixed_lh >= 0 && lh != fixed_lh)) continue;
            if (m == modes::none) {
                out.push_back({1 << lw, 1 << lh});
                continue;
            }
            for (int k = 2; k <= 66; ++k) {
                const int mode = wide_mode(k, lw, lh);
                if (mode == 2 || mode == 18 || mode == 34 || mode == 50 || mode == 66) continue;
                const bool keep = m == modes::cols           ? mode < 34
                                  : m == modes::rows         ? mode >= 34
                                  : m == modes::pdpc_angular ? mode < 18
                                                             : mode > 50;
                if (!keep) continue;
                if (m == modes::cols || m == modes::rows)
                    for (int form = 0; form < 2; ++form) out.push_back({1 << lw, 1 << lh, mode, form});
                else
                    out.push_back({1 << lw, 1 << lh, mode});
            }
        }
    return out;
}

inline uint32_t log2_of(int32_t v) { return uint32_t(31 - __builtin_clz(uint32_t(v))); }

// With `tight`, every reference array ends exactly at the last element the slot's forms may read.
inline tier_check::family_t<intra_kernel_table_t> intra_family(bool tight = false) {
    using table = intra_kernel_table_t;
    auto f = tier_check::family_of(tight ? "intra_reach" : "intra", intra_kernels_init);
    const auto last = [tight](int32_t v) { return tight ? v : -1; };
    const auto slot = [](int s) {
        return [s](const table& t) { return static_cast<const void*>(*intra_table_slot(const_cast<table*>(&t), s)); };
    };
    const auto add = [&](std::string name, int s, std::vector<dims_t> dims, auto run) {
        const dims_t last = dims.back();
        f.rows.push_back({std::move(name), slot(s), std::move(dims), fills(), run, 1, {last}});
    };
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        add("ang4_cols[" + n + "]", i, cases(modes::cols, -1, i + 2), [i, last](const table& t, call_ctx& c) {
            const dims_t k = c.dims();
            const uint16_t* ref = ref_array(c, last(angular_last(k.a, k.h, k.w, true, true)));
            uint16_t* d = dest(c);
            const uint16_t maxv = max_of(c);
            c.call([&] { t.ang4_cols[i](d, ref, k.w, intra_pred_angle(k.a), uint8_t(k.b), maxv); });
        });
        add("ang4_rows[" + n + "]", 5 + i, cases(modes::rows, i + 2), [i, last](const table& t, call_ctx& c) {
            const dims_t k = c.dims();
            const uint16_t* ref = ref_array(c, last(angular_last(k.a, k.w, k.h, true, false)));
            uint16_t* d = dest(c);
            const uint16_t maxv = max_of(c);
            c.call([&] { t.ang4_rows[i](d, ref, k.h, intra_pred_angle(k.a), uint8_t(k.b), maxv); });
        });
        std::vector<dims_t> cols = cases(modes::cols, -1, i + 2), rows = cases(modes::rows, i + 2);
        std::erase_if(cols, [](const dims_t& d) { return d.b != 0; });
        std::erase_if(rows, [](const dims_t& d) { return d.b != 0; });
        add("ang2_cols[" + n + "]", 10 + i, cols, [i, last](const table& t, call_ctx& c) {
            const dims_t k = c.dims();
            const uint16_t* ref = ref_array(c, last(angular_last(k.a, k.h, k.w, false, true)));
            uint16_t* d = dest(c);
            c.call([&] { t.ang2_cols[i](d, ref, c.dims().w, intra_pred_angle(c.dims().a)); });
        });
        add("ang2_rows[" + n + "]", 15 + i, rows, [i, last](const table& t, call_ctx& c) {
            const dims_t k = c.dims();
            const uint16_t* ref = ref_array(c, last(angular_last(k.a, k.w, k.h, false, false)));
            uint16_t* d = dest(c);
            c.call([&] { t.ang2_rows[i](d, ref, c.dims().h, intra_pred_angle(c.dims().a)); });
        });
    }
    const std::vector<dims_t> sizes = cases(modes::none);
    using two_side = intra_two_side_fn table::*;
    using one_side = intra_one_side_fn table::*;
    for (auto [name, s, member] : {std::tuple{"pred_planar", 20, &table::pred_planar},
                                   std::tuple{"pred_dc", 31, &table::pred_dc}})
        add(name, s, sizes, [member, last, s](const table& t, call_ctx& c) {
            // Planar reads the bottom-left and top-right samples too.
            const int32_t extra = s == 20 ? 1 : 0;
            const uint16_t* left = ref_array(c, last(c.dims().h + extra));
            const uint16_t* top = ref_array(c, last(c.dims().w + extra));
            uint16_t* d = dest(c);
            const uint32_t lw = log2_of(c.dims().w), lh = log2_of(c.dims().h);
            c.call([&] { (t.*two_side(member))(d, left + 1, top + 1, lw, lh); });
        });
    // Side offsets of each one-sided slot: the diagonal copies read corner-based arrays.
    for (auto [name, s, member, side, offset] : {std::tuple{"angular_int_a", 21, &table::angular_int_a, 1, 2},
                                                 std::tuple{"angular_int_b", 22, &table::angular_int_b, 1, 0},
                                                 std::tuple{"pred_hor", 29, &table::pred_hor, 0, 1},
                                                 std::tuple{"pred_ver", 30, &table::pred_ver, 1, 1}})
        add(name, s, sizes, [member, side, offset, last, s](const table& t, call_ctx& c) {
            // Last element read: the forward copy reaches w + h, the backward one w - 1, the others their side.
            const int32_t w = c.dims().w, h = c.dims().h;
            const int32_t end = s == 21 ? w + h : s == 22 ? w - 1 : side ? w : h;
            const uint16_t* left = ref_array(c, last(side ? 0 : end));
            const uint16_t* top = ref_array(c, last(side ? end : 0));
            uint16_t* d = dest(c);
            const uint32_t lw = log2_of(c.dims().w), lh = log2_of(c.dims().h);
            c.call([&] { (t.*one_side(member))(d, (side ? top : left) + offset, lw, lh); });
        });
    add("pdpc_planar_dc", 23, sizes, [last](const table& t, call_ctx& c) {
        const uint16_t* left = ref_array(c, last(c.dims().h));
        const uint16_t* top = ref_array(c, last(c.dims().w));
        uint16_t* d = predicted(c);
        const uint8_t lw = uint8_t(log2_of(c.dims().w)), lh = uint8_t(log2_of(c.dims().h));
        c.call([&] { t.pdpc_planar_dc(d, left + 1, top + 1, lw, lh); });
    });
    for (auto [name, s, vertical] : {std::tuple{"pdpc_ver", 24, true}, std::tuple{"pdpc_hor", 25, false}})
        add(name, s, sizes, [vertical, last](const table& t, call_ctx& c) {
            const uint16_t* ref = ref_array(c, last(vertical ? c.dims().w : c.dims().h));
            uint16_t* d = predicted(c);
            const uint8_t lw = uint8_t(log2_of(c.dims().w)), lh = uint8_t(log2_of(c.dims().h));
            const uint16_t maxv = max_of(c);
            c.call([&] { (vertical ? t.pdpc_ver : t.pdpc_hor)(d, ref + 1, lw, lh, maxv); });
        });
    add("pdpc_diag", 26, cases(modes::pdpc_diag), [last](const table& t, call_ctx& c) {
        const uint8_t lw = uint8_t(log2_of(c.dims().w)), lh = uint8_t(log2_of(c.dims().h));
        const int32_t mode = c.dims().a;
        const int32_t ns = std::min(2, int32_t(lh) - int32_t(pdpc_log2_inv_table[mode - 51]) + 8);
        const int32_t cols = ns < 0 ? 0 : std::min(c.dims().w, 3 << ns);
        const int32_t dy = cols == 0 || mode < 52 ? 0 : pdpc_dyint_table[mode - 52][cols - 1];
        const uint16_t* left = ref_array(c, last(c.dims().h + dy));
        uint16_t* d = predicted(c);
        c.call([&] { t.pdpc_diag(d, left + 1, lw, lh, uint8_t(c.dims().a)); });
    });
    add("pdpc_angular", 27, cases(modes::pdpc_angular), [last](const table& t, call_ctx& c) {
        const uint8_t lw = uint8_t(log2_of(c.dims().w)), lh = uint8_t(log2_of(c.dims().h));
        const int32_t inv = intra_inv_angle_table[c.dims().a + 14];
        const int32_t ns = std::min(2, int32_t(lw) - floor_log2(uint32_t(3 * inv - 2)) + 8);
        const int32_t rows = ns < 0 ? 0 : std::min(c.dims().h, 3 << ns);
        const int32_t dx = rows == 0 ? 0 : (rows * inv + 256) >> 9;
        const uint16_t* top = ref_array(c, last(c.dims().w + dx));
        uint16_t* d = predicted(c);
        c.call([&] { t.pdpc_angular(d, top + 1, lw, lh, int8_t(c.dims().a)); });
    });
    add("ref_filter_121", 28, sizes, [last](const table& t, call_ctx& c) {
        const uint16_t* left = ref_array(c, last(smoothing_last(c.dims().h)));
        const uint16_t* top = ref_array(c, last(smoothing_last(c.dims().w)));
        tier_check::buffer_opts o;
        o.canary = kCanary;
        uint16_t* fl = c.output<uint16_t>(ref_size, o) + ref_before;
        uint16_t* ft = c.output<uint16_t>(ref_size, o) + ref_before;
        const uint32_t w = uint32_t(c.dims().w), h = uint32_t(c.dims().h);
        c.call([&] { t.ref_filter_121(fl, ft, left, top, w, h); });
    });
    return f;
}

}  // namespace intra_tiers
