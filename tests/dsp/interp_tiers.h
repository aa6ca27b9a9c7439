// Tier rows of the interpolation table's block, averaging and bi-prediction slots, in the 16-bit build at 10 bits:
// every width (and one without a class), every phase, the heights motion compensation uses and odd ones.
// Sources end at a guard page where the kernels' reads may end; intermediates come from the plain horizontal
// kernels as motion compensation makes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/interp/interp_avx2.h"
#include "dsp/interp/interp_table.h"
#include "support/tier_check.h"

namespace interp_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;
using table = interp_table_t<uint16_t>;

constexpr int32_t bd = 10;
constexpr int32_t B = interp_block_stride;
constexpr int32_t mid_lo = -25072, mid_hi = 25055;  // what a vertical pass over a horizontal one can make

inline table make(const cpu_features_t& w) {
    table t{};
    interp_kernels_init(&t, &w, bd - 8);
    return t;
}

inline int32_t log2_of(int32_t v) { return 31 - __builtin_clz(uint32_t(v)); }
inline const int16_t* taps_of(int32_t taps, int32_t set, int32_t phase) {
    return taps == 8 ? luma_filter_table[set][phase] : chroma_filter_table[set][phase];
}

inline std::vector<int32_t> heights() { return {1, 2, 3, 4, 5, 6, 7, 8, 11, 64, 135}; }

// 1023 where the tap under a sample is positive (for output 0 of each row or column), 0 under the negative ones;
// the mirror swaps them. For two passes the horizontal phase is 8 (luma) or 16 (chroma), so both signs multiply.
inline fill_t tap_pattern(int32_t taps, bool vertical, bool two_pass, bool mirror) {
    const std::string name = std::string(mirror ? "mirror" : "taps") + (vertical ? "_v" : "_h");
    return {name, [=](const fill_at& f) -> int64_t {
                const int32_t phase = f.dims.a;
                bool high;
                if (two_pass) {
                    const int32_t hp = taps == 8 ? 8 : 16;
                    high = (taps_of(taps, 0, hp)[f.x % taps] >= 0) == (taps_of(taps, 0, phase)[f.y % taps] >= 0);
                } else {
                    high = taps_of(taps, 0, phase)[(vertical ? f.y : f.x) % taps] >= 0;
                }
                return high != mirror ? 1023 : 0;
            }};
}

inline std::vector<fill_t> sample_fills(int32_t taps, bool vertical, bool two_pass) {
    return {tier_check::random_bits(10), tier_check::constant(0), tier_check::constant(1023),
            tap_pattern(taps, vertical, two_pass, false), tap_pattern(taps, vertical, two_pass, true)};
}

// Destinations of a block kernel: row gaps and the end hold canaries; the form not written is passed as null.
struct dests_t {
    uint16_t* pel;
    int16_t* mid;
    int32_t stride;
};
inline dests_t dests(call_ctx& c, int form) {
    const int32_t w = c.dims().w, h = c.dims().h, stride = w + 5;
    const size_t n = size_t(h - 1) * size_t(stride) + size_t(w);
    const tier_check::buffer_opts o = tier_check::rows_of(stride);
    dests_t d{nullptr, nullptr, stride};
    if (form != interp_mid) d.pel = c.output<uint16_t>(n, o);
    if (form != interp_pel) d.mid = c.output<int16_t>(n, o);
    return d;
}

// A sample area of `rows` rows of `cols` samples, each row `gap` samples short of the next.
inline const uint16_t* samples(call_ctx& c, int32_t cols, int32_t rows, int32_t& stride, int32_t gap = 3) {
    stride = cols + gap;
    return c.input<uint16_t>(size_t(rows - 1) * size_t(stride) + size_t(cols), tier_check::rows_of(stride, 1023));
}

// Intermediates of rows h + taps - 1 made by the plain horizontal kernel, at a random phase for random samples
// and at the pattern's phase otherwise.
inline const int16_t* intermediates(call_ctx& c, int32_t taps, int32_t w, int32_t h, int32_t& stride) {
    const int32_t rows = h + taps - 1;
    int32_t ss;
    const uint16_t* s = samples(c, w + taps - 1, rows, ss);
    stride = w + 1;
    int16_t* mid = c.scratch<int16_t>(size_t(rows - 1) * size_t(stride) + size_t(w));
    const int32_t phases = taps == 8 ? interp_luma_phases : interp_chroma_phases;
    const bool random = c.fill().name.rfind("random", 0) == 0;
    const int32_t hp = random ? int32_t(c.random() % uint32_t(phases)) : c.fill().name.rfind("all", 0) == 0 ? 0
                                                                                      : taps == 8 ? 8 : 16;
    const table& p = c.plain<table>();
    (taps == 8 ? p.luma_h : p.chroma_h)[interp_mid](nullptr, mid, s, stride, ss, log2_of(w), rows, hp, bd);
    return mid;
}

inline std::vector<dims_t> block_cases(int32_t taps, bool all_heights) {
    std::vector<int32_t> widths = taps == 8 ? std::vector<int32_t>{4, 8, 16, 32, 64, 128}
                                            : std::vector<int32_t>{2, 4, 8, 16, 32, 64};
    const int32_t phases = taps == 8 ? interp_luma_phases : interp_chroma_phases;
    return tier_check::grid(widths, all_heights ? heights() : std::vector<int32_t>{1, 3, 8, 11},
                            tier_check::steps(0, phases - 1));
}

inline const void* slot_of(const table& t, int s) { return *interp_table_slot(&t, s); }

inline tier_check::family_t<table> interp_family() {
    tier_check::family_t<table> f{"interp", make};
    const char* forms[3] = {"pel", "mid", "both"};
    const auto add = [&](std::string name, int s, std::vector<dims_t> dims, std::vector<fill_t> fills, auto run,
                         std::vector<dims_t> bench = {}) {
        f.rows.push_back({std::move(name), [s](const table& t) { return slot_of(t, s); }, std::move(dims),
                          std::move(fills), run, 1, std::move(bench)});
    };
    for (int luma = 1; luma >= 0; --luma) {
        const int32_t taps = luma ? 8 : 4, lead = taps / 2 - 1;
        const std::string fam = luma ? "luma" : "chroma";
        const int base = luma ? 0 : 9;
        std::vector<dims_t> bench;
        for (int32_t w : luma ? std::vector<int32_t>{8, 16, 32, 64, 128} : std::vector<int32_t>{4, 8, 16, 32, 64})
            bench.push_back({w, w, taps == 8 ? 5 : 11});
        for (int form = 0; form < 3; ++form) {
            const std::string tag = std::string("[") + forms[form] + "]";
            // Horizontal over samples: width-8 luma kernels may read 5 samples past the window, chroma ones of
            // widths 8 and above 6.
            const auto h_run = [taps, form](const table& t, call_ctx& c) {
                const int32_t w = c.dims().w, h = c.dims().h;
                const int32_t beyond = taps == 8 ? (w == 8 ? 5 : 0) : (w >= 8 ? 6 : 0);
                int32_t ss;
                const uint16_t* s = samples(c, w + taps - 1 + beyond, h, ss);
                const dests_t d = dests(c, form);
                c.call([&] {
                    (taps == 8 ? t.luma_h : t.chroma_h)[form](d.pel, d.mid, s, d.stride, ss, log2_of(w), h,
                                                                c.dims().a, bd);
                });
            };
            for (int all = 1; all >= 0; --all)
                add(fam + "_h" + tag + (all ? "" : " taps"), base + form, block_cases(taps, all),
                    all ? std::vector<fill_t>{tier_check::random_bits(10)} : sample_fills(taps, false, false), h_run,
                    bench);
            // Vertical over intermediates.
            const auto vmid_run = [taps, form](const table& t, call_ctx& c) {
                const int32_t w = c.dims().w, h = c.dims().h;
                int32_t ms;
                const int16_t* m = intermediates(c, taps, w, h, ms);
                const dests_t d = dests(c, form);
                c.call([&] {
                    (taps == 8 ? t.luma_vmid : t.chroma_vmid)[form](d.pel, d.mid, m, d.stride, ms, log2_of(w), h,
                                                                    c.dims().a, bd);
                });
            };
            for (int all = 1; all >= 0; --all)
                add(fam + "_vmid" + tag + (all ? "" : " taps"), base + 3 + form, block_cases(taps, all),
                    all ? std::vector<fill_t>{tier_check::random_bits(10)} : sample_fills(taps, true, true), vmid_run,
                    bench);
            // Vertical over samples.
            const auto v_run = [taps, form](const table& t, call_ctx& c) {
                const int32_t w = c.dims().w, h = c.dims().h;
                int32_t ss;
                const uint16_t* s = samples(c, w, h + taps - 1, ss);
                const dests_t d = dests(c, form);
                c.call([&] {
                    (taps == 8 ? t.luma_v : t.chroma_v)[form](d.pel, d.mid, s, d.stride, ss, log2_of(w), h,
                                                                c.dims().a, bd);
                });
            };
            for (int all = 1; all >= 0; --all)
                add(fam + "_v" + tag + (all ? "" : " taps"), base + 6 + form, block_cases(taps, all),
                    all ? std::vector<fill_t>{tier_check::random_bits(10)} : sample_fills(taps, true, false), v_run,
                    bench);
            // The vertical class kernels at the resampling sets, one row with destination stride 0, against the
            // plain line kernels (which take the integer row, not the first tap).
            const int row = (luma ? interp_row_luma_vmid : interp_row_chroma_vmid) + form;
            const auto line_run = [taps, form, row, lead](const table& t, call_ctx& c) {
                const int32_t w = c.dims().w, phase = c.dims().a, set = c.dims().b;
                int32_t ms;
                const int16_t* m = intermediates(c, taps, w, 1, ms);
                const dests_t d = dests(c, form);
                const bool plain = &t == &c.plain<table>();
                const rpr_v_line_fn line = (taps == 8 ? t.luma_v_line : t.chroma_v_line)[3 + form];
                const auto k = reinterpret_cast<interp_v_class_fn<int16_t>>(
                    interp_avx2_row_table[row][log2_of(w) - (taps == 8 ? 3 : 2)]);
                c.call([&] {
                    if (plain)
                        line(d.pel, d.mid, m + lead * ms, phase, w, bd, ms, set);
                    else
                        k(d.pel, d.mid, m, 0, ms, 0, 1, phase, bd, set);
                });
            };
            add(fam + "_vmid" + tag + " sets", base + 3 + form,
                tier_check::grid(luma ? std::vector<int32_t>{8, 16, 32, 64, 128}
                                      : std::vector<int32_t>{4, 8, 16, 32, 64},
                                 {1}, tier_check::steps(0, luma ? 15 : 31), {1, 2}),
                {tier_check::random_bits(10), tap_pattern(taps, true, true, false)}, line_run);
        }
    }

    // Averaging and bi-prediction: destinations at the fixed stride 128, intermediates too.
    const auto avg_cases = tier_check::grid({2, 4, 8, 16, 32, 64, 128}, heights());
    std::vector<dims_t> avg_bench;
    for (int32_t w : {4, 8, 16, 32, 64, 128}) avg_bench.push_back({w, w});
    const auto block_dest = [](call_ctx& c) {
        return c.output<uint16_t>(size_t(c.dims().h - 1) * B + size_t(c.dims().w), tier_check::rows_of(B));
    };
    const auto mid_block = [](call_ctx& c) {
        return c.input<int16_t>(size_t(c.dims().h - 1) * B + size_t(c.dims().w), tier_check::rows_of(B));
    };
    add("pred_avg", 18, avg_cases,
        {tier_check::random_bits(10), tier_check::extremes(0, 1023), tier_check::constant(1023)},
        [block_dest](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ss;
            const uint16_t* a = samples(c, w, h, ss, 7);
            const uint16_t* b = c.input<uint16_t>(size_t(h - 1) * size_t(ss) + size_t(w), tier_check::rows_of(ss));
            uint16_t* dst = block_dest(c);
            c.call([&] { t.pred_avg(dst, a, b, ss, log2_of(w), h); });
        },
        avg_bench);
    // The first input is the sample block, the second the intermediates.
    const fill_t pm_random{"random", [](const fill_at& f) -> int64_t {
                               const uint32_t r = f.random();
                               return f.input == 0 ? r % 1024 : mid_lo + int64_t(r % uint32_t(mid_hi - mid_lo + 1));
                           }};
    const fill_t pm_ends{"ends", [](const fill_at& f) -> int64_t {
                             const bool hi = f.random() & 1;
                             return f.input == 0 ? (hi ? 1023 : 0) : (hi ? mid_hi : mid_lo);
                         }};
    const fill_t pm_same{"same_sample", [](const fill_at& f) -> int64_t {
                             const int64_t s = f.shared() % 1024;
                             return f.input == 0 ? s : (s << 4) - interp_mid_offset;
                         }};
    add("bipred_pel_mid", 19, avg_cases, {pm_random, pm_ends, pm_same},
        [block_dest, mid_block](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ss;
            const uint16_t* p = samples(c, w, h, ss, 5);
            const int16_t* m = mid_block(c);
            uint16_t* dst = block_dest(c);
            c.call([&] { t.bipred_pel_mid(dst, p, m, ss, B, log2_of(w), h, bd); });
        },
        avg_bench);
    add("bipred_mid_mid", 20, avg_cases,
        {tier_check::random_range(mid_lo, mid_hi), tier_check::extremes(mid_lo, mid_hi), tier_check::constant(mid_hi),
         tier_check::constant(mid_lo),
         {"same_sample",
          [](const fill_at& f) -> int64_t { return (int64_t(f.shared() % 1024) << 4) - interp_mid_offset; }}},
        [block_dest, mid_block](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            const int16_t* a = mid_block(c);
            const int16_t* b = mid_block(c);
            uint16_t* dst = block_dest(c);
            c.call([&] { t.bipred_mid_mid(dst, a, b, B, log2_of(w), h, bd); });
        },
        avg_bench);
    // Intermediates at a stride other than 128, which the class kernels do not take: the plain kernel serves them.
    const auto strided = tier_check::grid({4, 16, 128}, {1, 3, 8});
    const auto mids_at = [](call_ctx& c, int32_t& stride) {
        stride = c.dims().w + 3;
        return c.input<int16_t>(size_t(c.dims().h - 1) * size_t(stride) + size_t(c.dims().w),
                                tier_check::rows_of(stride));
    };
    add("bipred_pel_mid stride", 19, strided, {pm_random},
        [block_dest, mids_at](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ss, ms;
            const uint16_t* p = samples(c, w, h, ss, 5);
            const int16_t* m = mids_at(c, ms);
            uint16_t* dst = block_dest(c);
            c.call([&] { t.bipred_pel_mid(dst, p, m, ss, ms, log2_of(w), h, bd); });
        });
    add("bipred_mid_mid stride", 20, strided, {tier_check::random_range(mid_lo, mid_hi)},
        [block_dest, mids_at](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ms;
            const int16_t* a = mids_at(c, ms);
            const int16_t* b = mids_at(c, ms);
            uint16_t* dst = block_dest(c);
            c.call([&] { t.bipred_mid_mid(dst, a, b, ms, log2_of(w), h, bd); });
        });
    return f;
}

}  // namespace interp_tiers
