// Tier rows of the interpolation table's motion-search plane, refinement bilinear and resampling line slots, in the
// 16-bit build at 10 bits. Plane widths are the block widths and one more, with widths between classes that must
// still be served exactly; heights are 0, 1 and the search's h + 1 and h + 8. Every buffer is sized to what the
// plain kernel touches, so a read past the last needed row or column meets the guard page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/interp_tiers.h"

namespace interp_me_tiers {

using namespace lib_enc_vvc_common;
using interp_tiers::table;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;

// Builds the rows that compare the motion-search plane, bilinear and line kernels of the 16-bit
// table with the plain ones at 10 bits. Each row holds a slot number, a grid of cases, fills and a
// run function that reads the case, asks for buffers and calls the kernel inside c.call. The case
// fields change meaning between groups: w is a width for planes and a sample count for lines,
// while a, b and c carry phase, filter set and step. interp_me_family collects the three groups
// into one family for tier_check::check.
constexpr int32_t bd = 10;
constexpr int32_t P = me_plane_stride;
// Intermediates of 10-bit samples through the motion-search filters: the ends a positive or negative tap pattern
// reaches.
constexpr int32_t mid_lo = -14330, mid_hi = 14314;

// Positive taps sum to 88 and negative ones to 24. At 10 bits the ends of the intermediates are
// 1023 * 88 / 4 - 8192 = 14314 and -1023 * 24 / 4 - 8192 = -14330, the values of mid_hi and
// mid_lo.
constexpr int32_t half_taps[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
// Positive taps sum to 80 and negative ones to 16, so this filter stays between -12284 and 12268,
// inside the range that the half-sample filter sets.
constexpr int32_t qminus_taps[7] = {1, -5, 17, 58, -10, 4, -1};

// The last row counts only its columns, so the buffer ends at the last element needed. Zero rows
// or columns give 0 and keep rows - 1 from wrapping as a size_t.
inline size_t area_size(int32_t cols, int32_t rows, int32_t stride) {
    return rows > 0 && cols > 0 ? size_t(rows - 1) * size_t(stride) + size_t(cols) : 0;
}

// hi under the filter's positive taps and lo under the others, along x or y from output 0; the mirror swaps them.
template <int N>
fill_t tap_pattern(const char* name, const int32_t (&taps)[N], bool vertical, int64_t hi, int64_t lo) {
    // The taps are held by reference while the fill lives on in the family, so the array must have
    // static storage, as the two above do; a local array would dangle. N comes from the array, so
    // the pattern repeats every 8 or every 7 positions.
    return {name, [&taps, vertical, hi, lo](const fill_at& f) -> int64_t {
                return taps[(vertical ? f.y : f.x) % N] > 0 ? hi : lo;
            }};
}
template <int N>
std::vector<fill_t> sample_fills(const int32_t (&taps)[N], bool vertical) {
    // The mirror is the same pattern with high and low exchanged, which drives the sum to its
    // other end.
    return {tier_check::random_bits(10), tier_check::constant(0), tier_check::constant(1023),
            tap_pattern("taps", taps, vertical, 1023, 0), tap_pattern("mirror", taps, vertical, 0, 1023)};
}
template <int N>
std::vector<fill_t> mid_fills(const int32_t (&taps)[N], bool vertical) {
    // The two constants are the intermediates of flat areas: sample 0 gives -8192 and sample 1023
    // gives 1023 * 16 - 8192 = 8176.
    return {tier_check::random_range(mid_lo, mid_hi), tier_check::constant(-8192), tier_check::constant(8176),
            tap_pattern("taps", taps, vertical, mid_hi, mid_lo), tap_pattern("mirror", taps, vertical, mid_lo, mid_hi)};
}

inline std::vector<int32_t> plane_widths() { return {8, 9, 16, 17, 20, 32, 33, 64, 65, 128, 129}; }
// For a block height of 16 the search asks for 17 and 24 rows, for 64 it asks for 72 at most, and
// for 128 it asks for 129 and 136.
inline std::vector<int32_t> plane_heights() { return {0, 1, 9, 16, 17, 24, 33, 72, 129, 136}; }
inline std::vector<int32_t> bench_widths() { return {8, 16, 32, 64, 128}; }

// A sample or intermediate area of `rows` rows of `cols`, each row 3 short of the next.
template <class S>
const S* area(call_ctx& c, int32_t cols, int32_t rows, int32_t& stride, int64_t max = 1023) {
    // Set even for an empty area, because the kernel is called with this stride at height 0 too.
    stride = cols + 3;
    return c.input<S>(area_size(cols, rows, stride), tier_check::rows_of(stride, max));
}
// One motion-search plane, or two a plane apart with canaries between them.
template <class D>
D* planes(call_ctx& c, int n) {
    const int32_t w = c.dims().w, h = c.dims().h;
    // At 17x9 with a stride of 144 one plane spans 8 * 144 + 17 = 1169 elements, and two planes
    // span me_plane_size + 1169. An empty plane must ask for 0, or the second plane's offset alone
    // would still reserve memory.
    const size_t one = area_size(w, h, P);
    return c.output<D>(one == 0 ? 0 : size_t(n - 1) * me_plane_size + one, tier_check::rows_of(P));
}

inline const void* slot_of(const table& t, int s) { return *interp_table_slot(&t, s); }

inline void add_plane_rows(tier_check::family_t<table>& f) {
    // The extra column affects only the timed widths: the half-sample horizontal pass and both
    // passes over intermediates are timed at w + 1, the other three at w. The checked cases are
    // the same for all six rows.
    const auto add = [&f](std::string name, int s, std::vector<fill_t> fills, auto run, int32_t extra) {
        std::vector<dims_t> bench;
        for (int32_t w : bench_widths()) bench.push_back({w + extra, w + 8});
        f.rows.push_back({std::move(name), [s](const table& t) { return slot_of(t, s); },
                          tier_check::grid(plane_widths(), plane_heights()), std::move(fills), run, 1,
                          std::move(bench)});
    };
    // Horizontal passes over samples: planes and intermediate planes.
    for (const bool half : {true, false}) {
        const int n = half ? 1 : 2;
        const auto run = [half, n](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ss;
            // An 8-tap filter reads 7 columns past the width and a 7-tap one reads 6. The area
            // starts at the first tap of output 0, which is also where the tap patterns start.
            const uint16_t* s = area<uint16_t>(c, w + (half ? 7 : 6), h, ss);
            uint16_t* pl = planes<uint16_t>(c, n);
            int16_t* mid = planes<int16_t>(c, n);
            c.call([&] { (half ? t.me_hpel_plane_h : t.me_qpel_planes_h)(pl, mid, s, w, h, ss, bd); });
        };
        if (half)
            add("me_hpel_plane_h", 21, sample_fills(half_taps, false), run, 1);
        else
            add("me_qpel_planes_h", 24, sample_fills(qminus_taps, false), run, 0);
    }
    // Vertical passes over samples.
    for (const bool half : {true, false}) {
        const auto run = [half](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            int32_t ss;
            // Extra rows are added only when there is output, so height 0 comes with an empty
            // source.
            const uint16_t* s = area<uint16_t>(c, w, h > 0 ? h + (half ? 7 : 6) : 0, ss);
            uint16_t* pl = planes<uint16_t>(c, half ? 1 : 2);
            c.call([&] { (half ? t.me_hpel_plane_v : t.me_qpel_planes_v)(pl, s, w, h, ss, bd); });
        };
        if (half)
            add("me_hpel_plane_v", 22, sample_fills(half_taps, true), run, 0);
        else
            add("me_qpel_planes_v", 25, sample_fills(qminus_taps, true), run, 0);
    }
    // Vertical passes over intermediate planes (stride 144).
    for (const bool half : {true, false}) {
        const auto run = [half](const table& t, call_ctx& c) {
            const int32_t w = c.dims().w, h = c.dims().h;
            // The stride is fixed at P, as in the planes of intermediates that the horizontal pass
            // writes; the kernel is not given one.
            const int16_t* m = c.input<int16_t>(area_size(w, h > 0 ? h + (half ? 7 : 6) : 0, P),
                                                tier_check::rows_of(P));
            uint16_t* pl = planes<uint16_t>(c, half ? 1 : 2);
            c.call([&] { (half ? t.me_hpel_plane_hv : t.me_qpel_planes_hv)(pl, m, w, h, bd); });
        };
        if (half)
            add("me_hpel_plane_hv", 23, mid_fills(half_taps, true), run, 1);
        else
            add("me_qpel_planes_hv", 26, mid_fills(qminus_taps, true), run, 1);
    }
}

// Adds slots 28, 29, 31 and 32, each over 16 phases. Phase 0 is included, and the extra row or
// column is provided there as well.
inline void add_bilinear_rows(tier_check::family_t<table>& f) {
    // Heights of the refinement: h + 4 and the odd h + 5, for block heights 8, 16 and 128.
    const auto cases = tier_check::grid({8, 16, 32, 64, 128}, {0, 1, 12, 13, 21, 133}, tier_check::steps(0, 15));
    const std::vector<fill_t> fills = {tier_check::random_bits(10), tier_check::constant(0),
                                       tier_check::constant(1023), tier_check::extremes(0, 1023)};
    std::vector<dims_t> bench;
    for (int32_t w : bench_widths()) bench.push_back({w, w + 4, 5});
    // Captures by reference are fine here because this helper runs at once, while the run function
    // that it stores copies what it needs.
    const auto add = [&](std::string name, int s, bool vertical) {
        const auto run = [vertical, s](const table& t, call_ctx& c) {
            // The area is four columns wider than the block, yet the kernel is told only the log2
            // of the block width and adds the four itself. Width 8 passes 3 and covers 12 columns.
            const int32_t w = c.dims().w, h = c.dims().h, phase = c.dims().a, cols = w + 4;
            const int32_t l2 = interp_tiers::log2_of(w);
            int32_t ss;
            // Two-tap filters need one more column when horizontal and one more row when vertical.
            const uint16_t* src = area<uint16_t>(c, vertical ? cols : cols + 1, vertical && h > 0 ? h + 1 : h, ss);
            const int32_t ds = cols + 3;
            // Both destinations are full size for each of the four slots, so a kernel can write to
            // either one without running past it.
            uint16_t* d0 = c.output<uint16_t>(area_size(cols, h, ds), tier_check::rows_of(ds));
            uint16_t* d1 = c.output<uint16_t>(area_size(cols, h, ds), tier_check::rows_of(ds));
            c.call([&] {
                if (s == 28) t.bilin_h_dst0(d0, d1, src, ds, ss, l2, h, phase, bd);
                if (s == 29) t.bilin_h_dst1(d0, d1, src, ds, ss, l2, h, phase, bd);
                // This slot takes no bit depth, unlike the other three.
                if (s == 31) t.bilin_v_from_mid(d0, d1, src, ds, ss, l2, h, phase);
                if (s == 32) t.bilin_v(d0, d1, src, ds, ss, l2, h, phase, bd);
            });
        };
        f.rows.push_back({std::move(name), [s](const table& t) { return slot_of(t, s); }, cases, fills, run, 1,
                          bench});
    };
    // Slots 27 and 30 have no row here.
    add("bilin_h_dst0", 28, false);
    add("bilin_h_dst1", 29, false);
    add("bilin_v_from_mid", 31, true);
    add("bilin_v", 32, true);
}

// Counts sit on and around multiples of 8 and 16, so full vectors, a leftover of one and inputs
// shorter than a vector are covered. Zero must write nothing.
inline std::vector<int32_t> counts() { return {0, 1, 7, 8, 15, 16, 24, 25, 72, 100, 129, 200, 300}; }

// Luma slots start at 33 and chroma slots at 41. From either base, offset 0 converts samples, 1
// filters horizontally, 2 to 4 convert intermediates and 5 to 7 filter vertically.
inline void add_line_rows(tier_check::family_t<table>& f) {
    const auto slot_row = [&f](std::string name, int s, std::vector<dims_t> dims, std::vector<fill_t> fills,
                               auto run, std::vector<dims_t> bench) {
        f.rows.push_back({std::move(name), [s](const table& t) { return slot_of(t, s); }, std::move(dims),
                          std::move(fills), run, 1, std::move(bench)});
    };
    for (const bool luma : {true, false}) {
        // The lead is the number of taps before the output position: 3 for luma and 1 for chroma.
        const int32_t taps = luma ? 8 : 4, lead = taps / 2 - 1, phases = luma ? 16 : 32;
        const int base = luma ? 33 : 41;
        const std::string fam = luma ? "luma" : "chroma";
        // Horizontal: a column of a reference (step = its stride, destination step 128) or a row (steps 1).
        const auto h_cases = tier_check::grid(counts(), {0}, tier_check::steps(0, phases - 1), {0, 1, 2}, {1, 19});
        for (const bool filter : {false, true}) {
            const auto run = [filter, luma, taps, lead](const table& t, call_ctx& c) {
                // The case fields are read as count, phase, filter set and source step.
                const int32_t n = c.dims().w, phase = c.dims().a, set = c.dims().b, step = c.dims().c;
                // A step of 1 walks along a row and writes consecutive elements; 19 walks down a
                // column and writes 128 apart. Without the filter only one sample is read per
                // output.
                const int32_t dstep = step == 1 ? 1 : 128, window = filter ? taps : 1;
                // The step separates outputs, while the taps of one output are adjacent samples.
                // Seven luma outputs at step 19 need 6 * 19 + 8 = 122 samples.
                const uint16_t* s = c.input<uint16_t>(n > 0 ? size_t(n - 1) * size_t(step) + size_t(window) : 0,
                                                      tier_check::rows_of(step, 1023));
                int16_t* d = c.output<int16_t>(n > 0 ? size_t(n - 1) * size_t(dstep) + 1 : 0,
                                               tier_check::rows_of(dstep));
                const auto k = (luma ? t.luma_h_line : t.chroma_h_line)[filter ? 1 : 0];
                // The kernel is given the output position and reads backwards from it, so the
                // pointer moves forward by the lead to keep the first tap on the first element of
                // the buffer.
                c.call([&] { k(d, s + (filter ? lead : 0), phase, n, bd, step, dstep, set); });
            };
            std::vector<dims_t> bench;
            for (int32_t n : {16, 64, 128}) bench.push_back({n, 0, 5, 1, 19});
            if (filter || luma)  // slot 41 holds the kernel of slot 33
                slot_row(fam + (filter ? "_h_line" : "_line_to_mid"), base + (filter ? 1 : 0), h_cases,
                         {tier_check::random_bits(10), tier_check::constant(0), tier_check::constant(1023),
                          tier_check::extremes(0, 1023)},
                         run, bench);
        }
        // Vertical: conversions (slots 35-37, shared by luma and chroma) and filters over rows -lead..+taps-lead-1.
        const char* forms[3] = {"pel", "mid", "both"};
        for (int form = 0; form < 3; ++form) {
            // The conversions are the same kernels for luma and chroma, so they get their rows
            // only once, in the luma pass.
            if (luma) {
                const char* conv[3] = {"mid_to_pel", "line_copy", "mid_to_both"};
                // Phase, stride and filter set are passed as 0 since a conversion reads a single
                // line. Both outputs are supplied for each form, unlike in the filter rows below.
                const auto run = [form](const table& t, call_ctx& c) {
                    const int32_t n = c.dims().w;
                    const int16_t* s = c.input<int16_t>(size_t(std::max(n, 0)));
                    uint16_t* pel = c.output<uint16_t>(size_t(std::max(n, 0)));
                    int16_t* mid = c.output<int16_t>(size_t(std::max(n, 0)));
                    c.call([&] { t.luma_v_line[form](pel, mid, s, 0, n, bd, 0, 0); });
                };
                std::vector<dims_t> bench;
                for (int32_t n : {16, 64, 128}) bench.push_back({n});
                // The full 16-bit range reaches values far outside what the filters produce, so
                // clipping is covered: 32767 has to become 1023 and -32768 has to become 0.
                slot_row(std::string("rpr_") + conv[form], 35 + form, tier_check::grid(counts()),
                         {tier_check::random_range(mid_lo, mid_hi), tier_check::random_range(-32768, 32767),
                          tier_check::constant(-8192), tier_check::constant(8176),
                          tier_check::extremes(mid_lo, mid_hi)},
                         run, bench);
            }
            const auto run = [luma, taps, lead, form](const table& t, call_ctx& c) {
                const int32_t n = c.dims().w, phase = c.dims().a, set = c.dims().b;
                // Five more than the count, with at least 1 assumed so that the stride stays
                // positive and sensible at count 0.
                const int32_t stride = std::max(n, 1) + 5;
                const int16_t* m =
                    c.input<int16_t>(area_size(n, n > 0 ? taps : 0, stride), tier_check::rows_of(stride));
                // The output that the form does not produce is null, so a write to it would fault.
                uint16_t* pel = form == interp_mid ? nullptr : c.output<uint16_t>(size_t(std::max(n, 0)));
                int16_t* mid = form == interp_pel ? nullptr : c.output<int16_t>(size_t(std::max(n, 0)));
                // The first three entries are the conversions, so the filters start at 3.
                const rpr_v_line_fn k = (luma ? t.luma_v_line : t.chroma_v_line)[3 + form];
                // The pointer is moved down by the lead, 3 rows for luma and 1 for chroma, because
                // the kernel also reads the rows above it.
                c.call([&] { k(pel, mid, m + ptrdiff_t(lead) * stride, phase, n, bd, stride, set); });
            };
            std::vector<dims_t> bench;
            for (int32_t n : luma ? std::vector<int32_t>{16, 64, 128} : std::vector<int32_t>{16, 32, 64})
                bench.push_back({n, 0, luma ? 5 : 11});
            // The coefficients depend on the filter set and phase of the case, so they are looked
            // up for each element instead of being fixed as in tap_pattern. A zero coefficient
            // counts as positive and leaves the sum unchanged.
            const fill_t pattern{"taps", [taps](const fill_at& x) -> int64_t {
                                     return interp_tiers::taps_of(taps, x.dims.b, x.dims.a)[x.y % taps] >= 0 ? mid_hi
                                                                                                              : mid_lo;
                                 }};
            const fill_t mirror{"mirror", [taps](const fill_at& x) -> int64_t {
                                    return interp_tiers::taps_of(taps, x.dims.b, x.dims.a)[x.y % taps] >= 0 ? mid_lo
                                                                                                             : mid_hi;
                                }};
            // Gives slots 38 to 40 for luma and 46 to 48 for chroma.
            slot_row(fam + "_v_line[" + forms[form] + "]", base + 5 + form,
                     tier_check::grid(counts(), {0}, tier_check::steps(0, phases - 1), {0, 1, 2}),
                     {tier_check::random_range(mid_lo, mid_hi), tier_check::constant(-8192),
                      tier_check::constant(8176), pattern, mirror},
                     run, bench);
        }
    }
}

// Tables come from the maker that the 16-bit block rows use, so both families compare kernels from
// tables built in the same way.
inline tier_check::family_t<table> interp_me_family() {
    tier_check::family_t<table> f{"interp_me", interp_tiers::make};
    add_plane_rows(f);
    add_bilinear_rows(f);
    add_line_rows(f);
    return f;
}

}  // namespace interp_me_tiers
