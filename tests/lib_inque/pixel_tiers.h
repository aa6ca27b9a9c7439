// Tier rows of the input queue's pixel-kernel table, per sample build: every slot with the call patterns of its
// callers. Pitch-16 blocks are whole rows, 32-byte aligned as the callers keep them; other operands get the alignment
// the fast routines' contracts ask for and otherwise end at their guard page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib_inque/analysis/pixel_kernels.h"
#include "support/tier_check.h"

namespace pixel_tiers {

using inque::basic_pixel_kernels_t;
using tier_check::buffer_opts;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;

// Must be at least 96: the widest downscale case, 33, is rounded up to 48 output samples and reads
// twice as many per source row.
constexpr int32_t st = 112;  // plane stride, in samples

// 16-bit buffers hold 10-bit samples, so their limit is 1023 and not the range of the type.
template <typename T>
constexpr int64_t max_of = sizeof(T) == 1 ? 255 : 1023;

// Every fill scales to the buffer's own range (8-bit analysis samples, the build's samples, 10-bit samples).
inline std::vector<fill_t> fills() {
    // The fills first_max and first_zero set the first input against the others, which gives the
    // largest differences of either sign and drives SAD and SSE sums to their limits. The plain
    // zero and max fills give flat, equal operands.
    return {{"random", [](const fill_at& f) -> int64_t { return f.random() % uint32_t(f.max + 1); }},
            {"zero", [](const fill_at&) -> int64_t { return 0; }},
            {"max", [](const fill_at& f) -> int64_t { return f.max; }},
            {"first_max", [](const fill_at& f) -> int64_t { return f.input == 0 ? f.max : 0; }},
            {"first_zero", [](const fill_at& f) -> int64_t { return f.input == 0 ? 0 : f.max; }},
            {"near_mid", [](const fill_at& f) -> int64_t {
                 // Yields the middle value plus -4..4, for example 123..131 when the maximum is
                 // 255, so operands differ by small amounts of both signs. The clamp only matters
                 // for buffers with a very small maximum.
                 return std::clamp<int64_t>(f.max / 2 + int64_t(f.random() % 9) - 4, 0, f.max);
             }}};
}

// Takes the options by value and returns the changed copy, so it can wrap rows_of or a default {}
// directly in a call.
inline buffer_opts aligned(buffer_opts o, size_t align) {
    o.place.align = align;
    return o;
}

// A pitch-16 block of n rows.
template <typename T>
T* block(call_ctx& c, int rows, bool output = false) {
    // No ignore rule is set, so for an 8-wide kernel columns 8 to 15 of an output block are
    // compared too and must be left as the reference leaves them.
    buffer_opts o = tier_check::rows_of(16, max_of<T>);
    o.place.align = 32;
    return output ? c.output<T>(size_t(16 * rows), o) : c.input<T>(size_t(16 * rows), o);
}

// A strided block of n x n samples whose last sample is the last before the guard.
template <typename T>
const T* strided(call_ctx& c, int n, int stride = st) {
    // The last row holds only n samples instead of a full stride: 15 * 112 + 16 = 1696 for n = 16.
    // A routine that loads beyond the block on its last row therefore runs into the guard.
    return c.input<T>(size_t(n - 1) * size_t(stride) + size_t(n), tier_check::rows_of(stride, max_of<T>));
}

// Downscaling may cover the width rounded up to 16, never more: the rounded part is free, the rest compared.
constexpr int32_t down_stride = 48;
// Gives 0 for 0, 16 for 16, 32 for 17 and 48 for 33.
inline int32_t rounded16(int32_t w) { return (w + 15) / 16 * 16; }
inline uint8_t* down_dest(call_ctx& c) {
    const int32_t w = c.dims().w, r = rounded16(w);
    buffer_opts o = aligned(tier_check::rows_of(down_stride), 16);
    // For w = 17 the columns 17..31 may hold anything, while 32..47 must match the reference. The
    // bounds are captured by value because the rule is stored in the options and may be used after
    // this function has returned.
    o.ignore = [w, r](int32_t x, int32_t) { return x >= w && x < r; };
    return c.output<uint8_t>(size_t(down_stride) * size_t(c.dims().h), o);
}
template <typename T>
const T* down_src(call_ctx& c) {
    // Covers 2 * h source rows, the last one cut to what the rounded width needs. For 33 x 5 that
    // is 9 * 112 + 96 = 1104 samples.
    const size_t n = size_t(2 * c.dims().h - 1) * st + size_t(2 * rounded16(c.dims().w));
    return c.input<T>(n, aligned(tier_check::rows_of(st, max_of<T>), 32));
}

// Describes the whole table to the tier tester: how to build it from a feature word, and one row
// per slot with its sizes, fills and a call. A run function makes its operands from the context
// first and leaves only the kernel call inside c.call; return values go through c.result. A new
// slot needs its own add here, or the tester does not compare it.
template <typename S>
tier_check::family_t<basic_pixel_kernels_t<S>> pixel_family() {
    using table = basic_pixel_kernels_t<S>;
    tier_check::family_t<table> f{sizeof(S) == 1 ? "pixels8" : "pixels16", [](const cpu_features_t& w) {
                                      table t;
                                      pixel_kernels_init(&t, &w);
                                      return t;
                                  }};
    const auto add = [&](std::string name, auto member, std::vector<dims_t> dims, auto run) {
        // Must be copied before dims is moved into the row below, because afterwards the vector
        // can no longer be relied on to have a last element.
        const dims_t last = dims.back();
        f.rows.push_back({std::move(name), [member](const table& t) { return tier_check::address(t.*member); },
                          std::move(dims), fills(), run, 40, {last}});
    };
    // For kernels of fixed size: a single case whose dimension the run function does not read.
    const std::vector<dims_t> one = {{1}};

    // The counts lie on both sides of 16 and include 0, so full vectors, leftover tails and the
    // empty call are covered. The destination is given no alignment.
    add("fill_u8", &table::fill_u8, tier_check::grid({0, 1, 15, 16, 17, 33, 64}), [](const table& t, call_ctx& c) {
        const int n = c.dims().w;
        uint8_t* d = c.output<uint8_t>(size_t(n));
        const int32_t value = int32_t(c.random() & 0xff) | 0x100;  // only the low byte is stored
        c.call([&] { t.fill_u8(d, value, n); });
    });
    // Counts 7, 8 and 9 surround eight samples, which is one 16-byte vector in the 16-bit build.
    add("fill", &table::fill, tier_check::grid({0, 1, 7, 8, 9, 15, 17, 40}), [](const table& t, call_ctx& c) {
        const int n = c.dims().w;
        S* d = c.output<S>(size_t(n));
        const int32_t value = int32_t(c.random() % uint32_t(max_of<S> + 1));
        c.call([&] { t.fill(d, value, n); });
    });
    // Covers whole multiples of 16, widths one above a multiple (17 and 33), a single row, and a
    // width of 0, for which the rounded part is empty as well.
    const std::vector<dims_t> down = {{32, 16}, {17, 3}, {16, 1}, {33, 5}, {0, 1}};
    add("downscale2_u8", &table::downscale2_u8, down, [](const table& t, call_ctx& c) {
        uint8_t* d = down_dest(c);
        const uint8_t* src = down_src<uint8_t>(c);
        c.call([&] { t.downscale2_u8(d, c.dims().w, c.dims().h, down_stride, src, st); });
    });
    // The output is 8-bit in both builds and only the source type follows S, so down_dest serves
    // both downscale slots.
    add("downscale2_to_u8", &table::downscale2_to_u8, down, [](const table& t, call_ctx& c) {
        uint8_t* d = down_dest(c);
        const S* src = down_src<S>(c);
        c.call([&] { t.downscale2_to_u8(d, c.dims().w, c.dims().h, down_stride, src, st); });
    });
    add("load16x16_u8", &table::load16x16_u8, one, [](const table& t, call_ctx& c) {
        const uint8_t* src = strided<uint8_t>(c, 16);
        uint8_t* d = block<uint8_t>(c, 16, true);
        c.call([&] { t.load16x16_u8(d, src, st); });
    });
    add("mad4x4_u8", &table::mad4x4_u8, one, [](const table& t, call_ctx& c) {
        const uint8_t* b = block<uint8_t>(c, 16);
        c.call([&] { c.result(t.mad4x4_u8(b)); });
    });
    // Loop variables such as dc are captured by value, here and in the later loops, because the
    // run function is stored in the family and called after the loop has ended. The stride belongs
    // to b alone; a has the fixed pitch of 16.
    for (int dc = 0; dc < 2; ++dc)
        add(dc ? "sad16x16_dc_u8" : "sad16x16_u8", dc ? &table::sad16x16_dc_u8 : &table::sad16x16_u8, one,
            [dc](const table& t, call_ctx& c) {
                const uint8_t* a = block<uint8_t>(c, 16);
                const uint8_t* b = strided<uint8_t>(c, 16);
                c.call([&] { c.result((dc ? t.sad16x16_dc_u8 : t.sad16x16_u8)(a, b, st)); });
            });
    // Both the written bins and the returned sum are checked, for counts just below, at and above
    // a multiple of 16.
    add("bin_u8", &table::bin_u8, tier_check::grid({0, 1, 15, 16, 17, 45, 64}), [](const table& t, call_ctx& c) {
        const int n = c.dims().w;
        int16_t* d = c.output<int16_t>(size_t(n), aligned({}, 16));
        const uint8_t* src = c.input<uint8_t>(size_t(n), aligned(tier_check::rows_of(0, 255), 16));
        c.call([&] { c.result(t.bin_u8(d, src, n, 63)); });
    });
    for (int k = 0; k < 3; ++k)
        add(k == 0 ? "sad8x8" : k == 1 ? "sad16x16" : "sad16x16_dc",
            k == 0 ? &table::sad8x8 : k == 1 ? &table::sad16x16 : &table::sad16x16_dc, one,
            [k](const table& t, call_ctx& c) {
                // The 8x8 case still gets rows of pitch 16 for a, so only the number of rows
                // changes; b shrinks in both directions.
                const int n = k ? 16 : 8;
                const S* a = block<S>(c, n);
                const S* b = strided<S>(c, n);
                const auto fn = k == 0 ? t.sad8x8 : k == 1 ? t.sad16x16 : t.sad16x16_dc;
                c.call([&] { c.result(fn(a, b, st)); });
            });
    // The grid dimension is used as the shift applied before classing, not as a width.
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "hadamard_counts16x16" : "hadamard_counts8x8",
            wide ? &table::hadamard_counts16x16 : &table::hadamard_counts8x8, tier_check::grid({0, 4, 7}),
            [wide](const table& t, call_ctx& c) {
                const S* a = block<S>(c, 16);
                const S* b = block<S>(c, 16);
                buffer_opts o = aligned({}, 16);
                // Non-zero start values reveal whether a routine adds to the counters or clears
                // them as the reference does. Starting below 1000 leaves room for the at most 256
                // coefficients of one call, so no 16-bit counter can wrap.
                o.values = [](const fill_at& f) -> int64_t { return f.random() % 1000; };
                uint16_t* counters = c.inout<uint16_t>(8, o);
                c.call([&] { (wide ? t.hadamard_counts16x16 : t.hadamard_counts8x8)(a, b, counters, c.dims().w); });
            });
    add("dc_pred8x8", &table::dc_pred8x8, one, [](const table& t, call_ctx& c) {
        S* d = block<S>(c, 8, true);
        const S* top = c.input<S>(8, aligned(tier_check::rows_of(0, max_of<S>), 16));
        const S* left = c.input<S>(8, aligned(tier_check::rows_of(0, max_of<S>), 16));
        c.call([&] { t.dc_pred8x8(d, top, left); });
    });
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "load16x16" : "load8x8", wide ? &table::load16x16 : &table::load8x8, one,
            [wide](const table& t, call_ctx& c) {
                const int n = wide ? 16 : 8;
                const S* src = strided<S>(c, n);
                S* d = block<S>(c, n, true);
                c.call([&] { (wide ? t.load16x16 : t.load8x8)(d, src, st); });
            });
    // Two requested rows: a two-row routine writes the same rows as two single-row calls. It may cover the width
    // rounded up to 32 (8-bit) or 16 (16-bit) samples, on destination rows aligned 32.
    add("smooth_rows", &table::smooth_rows, tier_check::grid({1, 16, 17, 64}), [](const table& t, call_ctx& c) {
        // For w = 17 both builds round up to 32; for w = 1 the 8-bit build may write 32 samples
        // and the 16-bit build 16.
        constexpr int32_t ss = 128, unit = sizeof(S) == 1 ? 32 : 16;
        const int32_t w = c.dims().w, r = (w + unit - 1) / unit * unit;
        // The returned pointer sits one row and one column inside the buffer. This gives rows -1
        // to 2 and columns -1 to r, the direct neighbours of two output rows at the rounded width.
        const S* src = c.input<S>(size_t(3) * ss + size_t(r) + 2, tier_check::rows_of(ss, max_of<S>)) + ss + 1;
        buffer_opts o = aligned(tier_check::rows_of(ss), 32);
        o.ignore = [w, r](int32_t x, int32_t) { return x >= w && x < r; };
        S* d = c.output<S>(size_t(ss) + size_t(r), o);
        c.call([&] {
            // Advances by the returned row count, so one call of a two-row routine or two calls of
            // a single-row routine fill the same output.
            for (int done = 0; done < 2;) done += t.smooth_rows(d + done * ss, src + done * ss, w, ss);
        });
    });
    add("angular_search8x8", &table::angular_search8x8, one, [](const table& t, call_ctx& c) {
        const S* b = block<S>(c, 8);
        const S* top = c.input<S>(16, aligned(tier_check::rows_of(0, max_of<S>), 16));
        const S* left = c.input<S>(16, aligned(tier_check::rows_of(0, max_of<S>), 16));
        // Both passes are compared, including the values reported when the second one is skipped.
        int16_t* offsets = c.output<int16_t>(2);
        uint16_t* costs = c.output<uint16_t>(2);
        c.call([&] { t.angular_search8x8(b, top, left, offsets, costs); });
    });
    // The kernel writes a block and also returns a value, so both results are recorded. The two
    // predictions share one stride.
    add("bi_avg_sad16x16", &table::bi_avg_sad16x16, one, [](const table& t, call_ctx& c) {
        S* d = block<S>(c, 16, true);
        const S* source = block<S>(c, 16);
        const S* p0 = strided<S>(c, 16);
        const S* p1 = strided<S>(c, 16);
        c.call([&] { c.result(t.bi_avg_sad16x16(d, source, p0, p1, st)); });
    });
    add("sse16x16_u8", &table::sse16x16_u8, one, [](const table& t, call_ctx& c) {
        const uint8_t* a = block<uint8_t>(c, 16);
        const uint8_t* b = strided<uint8_t>(c, 16);
        c.call([&] { c.result(t.sse16x16_u8(a, b, st)); });
    });
    // Exists in both builds whatever S is. When one operand is all 1023 and the other 0, the sum
    // is 1023 * 1023 * 256 = 267911424, far beyond 16 bits.
    add("sse16x16_u16", &table::sse16x16_u16, one, [](const table& t, call_ctx& c) {
        const uint16_t* a = block<uint16_t>(c, 16);
        const uint16_t* b = strided<uint16_t>(c, 16);
        c.call([&] { c.result(t.sse16x16_u16(a, b, st)); });
    });
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "sse16x16" : "sse8x8", wide ? &table::sse16x16 : &table::sse8x8, one,
            [wide](const table& t, call_ctx& c) {
                const int n = wide ? 16 : 8;
                const S* a = block<S>(c, n);
                const S* b = strided<S>(c, n);
                c.call([&] { c.result((wide ? t.sse16x16 : t.sse8x8)(a, b, st)); });
            });
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "var16xn" : "var8xn", wide ? &table::var16xn : &table::var8xn, tier_check::grid({0, 1, 8, 16}),
            [wide](const table& t, call_ctx& c) {
                const int rows = c.dims().w;
                // With 0 rows the buffer still gets one row, so the kernel receives a real block
                // while being told to use none of it.
                const S* b = block<S>(c, std::max(rows, 1));
                c.call([&] { c.result((wide ? t.var16xn : t.var8xn)(b, rows)); });
            });
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "tf_error16xn" : "tf_error8xn", wide ? &table::tf_error16xn : &table::tf_error8xn,
            tier_check::grid({0, 1, 2, 8, 16}), [wide](const table& t, call_ctx& c) {
                const int rows = c.dims().w;
                const S* a = block<S>(c, std::max(rows, 1));
                const S* b = block<S>(c, std::max(rows, 1));
                c.call([&] { c.result((wide ? t.tf_error16xn : t.tf_error8xn)(a, b, rows)); });
            });
    // a = reference count.
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "tf_blend16xn" : "tf_blend8xn", wide ? &table::tf_blend16xn : &table::tf_blend8xn,
            tier_check::grid({1, 8, 16}, {0}, {0, 1, 2, 4}), [wide](const table& t, call_ctx& c) {
                const int rows = c.dims().w, count = c.dims().a;
                // The pitch of 24 differs from the 16 of the inputs, which exposes a routine that
                // mixes them up. No columns are ignored, so those to the right of the block must
                // stay untouched.
                S* d = c.output<S>(size_t(24) * size_t(rows), tier_check::rows_of(24));
                const S* centre = block<S>(c, rows);
                const S* refs[4];
                // Four references are made even if count is smaller, so the array never holds an
                // unset pointer.
                for (auto& r : refs) r = block<S>(c, rows);
                int32_t weights[4], divisors[4];
                for (int k = 0; k < 4; ++k) {
                    // Weights run from 0 to 32768 inclusive, and divisors start at 1 so that none
                    // is zero. The fourth divisor is 1..16 and comes into play only when count is
                    // 4.
                    weights[k] = int32_t(c.random() % 32769);
                    // Small divisors included: their exponent base falls below zero.
                    divisors[k] = k == 3 ? int32_t(1 + c.random() % 16) : int32_t(1 + c.random() % 20000);
                }
                c.call([&] {
                    (wide ? t.tf_blend16xn : t.tf_blend8xn)(d, 24, centre, rows, count, refs, weights, divisors);
                });
            });
    for (int wide = 0; wide < 2; ++wide)
        add(wide ? "tf_interp16xn" : "tf_interp8xn", wide ? &table::tf_interp16xn : &table::tf_interp8xn,
            tier_check::grid({0, 1, 8, 16}), [wide](const table& t, call_ctx& c) {
                const int rows = c.dims().w, w = wide ? 16 : 8;
                // Rows -1 .. rows + 1 and columns -1 .. w + 1 around the block.
                const S* src = c.input<S>(size_t(rows + 2) * st + size_t(w) + 3, tier_check::rows_of(st, max_of<S>)) +
                               st + 1;
                S* d = block<S>(c, std::max(rows, 1), true);
                // Taps as the temporal filter's: sum 64, positive part at most 79, negative at least -15.
                int16_t taps[2][4];
                for (auto& tp : taps) {
                    // The third tap takes whatever is left of 64. For example a = -4, b = 30 and
                    // dd = -2 give cc = 40. A sum of 64 keeps flat areas at their level, and the
                    // two directions get independent taps.
                    const int a = -int(c.random() % 8), dd = -int(c.random() % 8), b = int(c.random() % 65);
                    const int cc = 64 - a - b - dd;
                    tp[0] = int16_t(a), tp[1] = int16_t(b), tp[2] = int16_t(cc), tp[3] = int16_t(dd);
                    if (cc > 79) tp[1] = int16_t(b + cc - 79), tp[2] = 79;
                }
                c.call([&] { (wide ? t.tf_interp16xn : t.tf_interp8xn)(d, src, st, rows, taps[0], taps[1]); });
            });
    return f;
}

}  // namespace pixel_tiers
