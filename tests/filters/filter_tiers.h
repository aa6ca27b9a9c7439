// Tier rows of the deblocking, SAO and ALF kernel tables, per sample build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/alf_kernels.h"
#include "filters/deblock_kernels.h"
#include "filters/sao_kernels.h"
#include "support/tier_check.h"

namespace filter_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;

// Any sample type wider than one byte counts as 10-bit, so sample_max is 255 for uint8_t and 1023
// for uint16_t. The fills and the kernel calls both take their depth from here, which keeps the
// samples inside the range the kernel is told about.
template <typename T>
constexpr int bit_depth = sizeof(T) == 1 ? 8 : 10;
template <typename T>
constexpr int64_t sample_max = (1 << bit_depth<T>) - 1;

// ---- deblocking ---------------------------------------------------------------------------------------------------

// A 16 x 16 block with the edge between columns (or rows) 7 and 8, in a 24-wide area with 4 samples all round.
constexpr int seg_stride = 24, seg_pad = 4;

// Lines across the edge: smooth with a step at the edge, now and then noise or extremes, so that every filter
// gets chosen. dims.b = 1 for a vertical edge.
template <typename T>
fill_t segments() {
    // The fill works from the position in the buffer: it removes the border, then turns x and y
    // into a line number along the edge and a position across it. One formula thus serves both
    // edge directions, and dims.b must match the direction of the kernel being called.
    return {"segments", [](const fill_at& f) -> int64_t {
                const int64_t maxv = sample_max<T>;
                const int r = f.y - seg_pad, col = f.x - seg_pad;
                const bool vertical = f.dims.b != 0;
                const int line = vertical ? r : col, across = vertical ? col : r;
                if (line < 0 || line > 3 || across < 0 || across > 15) return 0x5a;
                // Of the eight kinds, 0 to 3 are nearly smooth, 4 and 5 mildly noisy, 6 very noisy
                // and 7 pure extremes. k scales the step and the mild noise to the depth: a step
                // of 20 at 8 bits becomes 80 at 10 bits.
                const int kind = int(f.call_random(0) % 8), k = bit_depth<T> - 8;
                const int64_t base = f.call_random(1) % (maxv + 1);
                const int64_t slope = int64_t(f.call_random(2) % 7) - 3, step = (int64_t(f.call_random(3) % 41) - 20) << k;
                // A value of 1 selects the 0-or-1 dither further down. Otherwise the noise is
                // centred on zero: 4 gives -2 to 1, 16 gives -8 to 7, and 255 gives -127 to 127.
                const int64_t noise = kind < 4 ? 1 : kind < 6 ? 4 << k : maxv;
                // Positions run from -8 to -1 before the edge and from 0 to 7 after it, so the
                // ramp is continuous through the edge and only step adds a jump there.
                const int pos = across < 8 ? -1 - (7 - across) : across - 8;
                int64_t v = base + slope * pos + (across < 8 ? 0 : step) +
                            (noise > 1 ? int64_t(f.random() % uint32_t(noise)) - noise / 2 : f.random() % 2);
                if (kind == 7) v = f.random() & 1 ? maxv : 0;
                // The base can lie at either end of the range, so the ramp, step and noise may
                // overshoot: 250 + 3 * 7 + 20 = 291 must become 255, not wrap when stored in an
                // 8-bit sample.
                return std::clamp<int64_t>(v, 0, maxv);
            }};
}

struct luma_lens_t {
    int len_p, len_q;
    bool p_large, q_large;
};
// The flags are not simply derived from the lengths: the last two entries pass a length of 7 on
// the P side with p_large false. The loop that builds the luma dims counts to 7, so it must change
// together with the number of entries.
constexpr luma_lens_t luma_lens[] = {{1, 1, false, false}, {3, 3, false, false}, {3, 7, false, true},
                                     {7, 3, true, false},  {7, 7, true, true},   {7, 7, false, true},
                                     {7, 3, false, false}};

template <typename T>
tier_check::family_t<deblock_kernel_table_t> deblock_family() {
    using table = deblock_kernel_table_t;
    // The family name and the init function both follow T, so each sample build checks its own
    // table under its own name.
    auto f = tier_check::family_of(sizeof(T) == 1 ? "deblock8" : "deblock16", deblock_kernels_init<T>);
    // tC and beta as the decision tables give them for the build's depth, the extremes included.
    const std::vector<int32_t> tcs = sizeof(T) == 1 ? std::vector<int32_t>{0, 1, 5, 20, 60, 99}
                                                    : std::vector<int32_t>{0, 1, 5, 20, 60, 150, 395};
    // The largest values correspond across the depths: 88 * 4 = 352 for beta, and 395 / 4 rounds
    // to 99 for tC. Zero is in both lists so that the kernels also meet thresholds that leave no
    // room for change.
    const std::vector<int32_t> betas = sizeof(T) == 1 ? std::vector<int32_t>{0, 4, 32, 64, 88}
                                                      : std::vector<int32_t>{0, 4, 32, 100, 200, 352};
    // The buffer is 24 * 24 = 576 samples, border included. It is an inout buffer because
    // deblocking changes the samples in place.
    const auto block = [](call_ctx& c) {
        tier_check::buffer_opts o = tier_check::rows_of(seg_stride);
        return c.inout<T>(size_t(seg_stride) * (16 + 2 * seg_pad), o);
    };
    const auto q0 = [](T* b, bool vertical) {
        return b + size_t(seg_pad + (vertical ? 0 : 8)) * seg_stride + seg_pad + (vertical ? 8 : 0);
    };
    // w = lengths index, b = vertical, a = tC, c = beta.
    for (int vertical = 1; vertical >= 0; --vertical) {
        // Every length entry meets every tC and beta: 7 * 6 * 5 = 210 cases at 8 bits and 7 * 7 *
        // 6 = 294 at 10 bits. The direction goes into b although the row already fixes it, since
        // the fill sees only the dims.
        std::vector<dims_t> dims;
        for (int l = 0; l < 7; ++l)
            for (int32_t tc : tcs)
                for (int32_t beta : betas) dims.push_back({l, 0, tc, vertical, beta});
        // The lambdas take vertical, block and q0 by value because the rows outlive this loop and
        // the function itself.
        f.rows.push_back({vertical ? "luma_ver" : "luma_hor",
                          [vertical](const table& t) { return tier_check::address(vertical ? t.luma_ver : t.luma_hor); },
                          dims,
                          {segments<T>()},
                          [block, q0, vertical](const table& t, call_ctx& c) {
                              T* b = block(c);
                              // w is an index into luma_lens here, not a width, so it must stay
                              // below 7.
                              const luma_lens_t& L = luma_lens[c.dims().w];
                              const deblock_luma_fn k = vertical ? t.luma_ver : t.luma_hor;
                              c.call([&] {
                                  k(q0(b, vertical), seg_stride, c.dims().a, c.dims().c, bit_depth<T>, L.p_large,
                                    L.q_large, L.len_p, L.len_q);
                              });
                          },
                          40,
                          {{4, 0, 20, vertical, sizeof(T) == 1 ? 64 : 200}}});
        // w = large, h = CTU boundary (horizontal edges only).
        std::vector<dims_t> chroma;
        // The CTB boundary flag varies only for horizontal edges. At 8 bits that makes 2 * 1 * 30
        // = 60 vertical cases and 2 * 2 * 30 = 120 horizontal ones.
        for (int large = 0; large < 2; ++large)
            for (int boundary = 0; boundary < (vertical ? 1 : 2); ++boundary)
                for (int32_t tc : tcs)
                    for (int32_t beta : betas) chroma.push_back({large, boundary, tc, vertical, beta});
        f.rows.push_back({vertical ? "chroma_ver" : "chroma_hor",
                          [vertical](const table& t) {
                              return tier_check::address(vertical ? t.chroma_ver : t.chroma_hor);
                          },
                          chroma,
                          {segments<T>()},
                          [block, q0, vertical](const table& t, call_ctx& c) {
                              T* b = block(c);
                              const deblock_chroma_fn k = vertical ? t.chroma_ver : t.chroma_hor;
                              c.call([&] {
                                  k(q0(b, vertical), seg_stride, c.dims().a, c.dims().c, bit_depth<T>,
                                    uint8_t(c.dims().w), uint8_t(c.dims().h));
                              });
                          },
                          40});
    }
    return f;
}

// ---- SAO ------------------------------------------------------------------------------------------------------------

// Neighbour offsets of the four edge classes for a plane of stride s.
inline std::pair<intptr_t, intptr_t> class_offsets(int k, int s) {
    // The two offsets are opposite, so a sample is compared with neighbours on both sides along
    // one line. With s = 136, class 2 gives -137 and 137, and class 3 gives -135 and 135. Any k
    // other than 0 to 2 is handled as class 3.
    switch (k) {
        case 0: return {-1, 1};
        case 1: return {-s, s};
        case 2: return {-s - 1, s + 1};
        default: return {-s + 1, s - 1};
    }
}

// Must hold the widest block plus a column on each side: 128 + 2 = 130 fits in 136.
constexpr int sao_stride = 136;

// Plane samples (the first buffer) and differences (the second): random, extreme, nearly flat and flat.
template <typename T>
std::vector<fill_t> sao_fills() {
    // f.input tells the buffers apart, so a runner has to request the plane before the
    // differences. Differences span -1023 to 1023 in the 8-bit build too, beyond what 8-bit
    // samples can produce. The near_mid planes use three adjacent values, which makes equal
    // neighbours and differences of one frequent.
    constexpr int64_t M = sample_max<T>;
    return {{"random", [](const fill_at& f) -> int64_t {
                 return f.input == 0 ? int64_t(f.random() % (M + 1)) : int64_t(f.random() % 2047) - 1023;
             }},
            {"extremes", [](const fill_at& f) -> int64_t { return f.input == 0 ? (f.random() & 1) * M : 1023; }},
            {"near_mid", [](const fill_at& f) -> int64_t {
                 return f.input == 0 ? (M + 1) / 2 + f.random() % 3 : int64_t(f.random() % 2047) - 1023;
             }},
            {"flat_max", [](const fill_at& f) -> int64_t { return f.input == 0 ? M : -1023; }}};
}

// Exactly the samples an edge class reads: one row and column all round the block.
template <typename T>
const T* sao_plane(call_ctx& c) {
    // The last sample allocated is the lower right neighbour of the block's last sample. For a 1 x
    // 1 block the size is 2 * 136 + 3 = 275, the block starts at 137, and class 2 reads up to 137
    // + 137 = 274. A larger buffer would hide a read beyond the neighbours.
    const int w = c.dims().w, h = c.dims().h;
    const T* p = c.input<T>(size_t(h + 1) * sao_stride + size_t(w) + 2, tier_check::rows_of(sao_stride));
    return p + sao_stride + 1;
}

template <typename T>
tier_check::family_t<sao_kernel_table_t> sao_family() {
    using table = sao_kernel_table_t;
    auto f = tier_check::family_of(sizeof(T) == 1 ? "sao8" : "sao16", sao_kernels_init<T>);
    // w x h block, a = edge class.
    const std::vector<dims_t> dims =
        tier_check::grid({1, 2, 7, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 80, 96, 100, 112, 127, 128},
                         {1, 2, 5, 16, 33, 64, 128}, {0, 1, 2, 3});
    const auto map_opts = [] {
        tier_check::buffer_opts o = tier_check::rows_of(sao_block_pitch);
        o.canary = 0x55;
        return o;
    };
    f.rows.push_back({"edge_class", [](const table& t) { return tier_check::address(t.edge_class); }, dims,
                      sao_fills<T>(),
                      [map_opts](const table& t, call_ctx& c) {
                          const T* p = sao_plane<T>(c);
                          // The map has 128 rows whatever the block height, so for a block of 5
                          // rows another 123 canary rows lie below it.
                          int8_t* map = c.output<int8_t>(size_t(sao_block_pitch) * 128, map_opts());
                          const auto [a, b] = class_offsets(c.dims().a, sao_stride);
                          c.call([&] { t.edge_class(map, p, a, b, sao_stride, c.dims().w, c.dims().h); });
                      },
                      1,
                      {{64, 64, 0}}});
    // The class map is the plain kernel's, as the encoder makes it.
    f.rows.push_back({"class_stats", [](const table& t) { return tier_check::address(t.class_stats); }, dims,
                      sao_fills<T>(),
                      [](const table& t, call_ctx& c) {
                          const int w = c.dims().w, h = c.dims().h;
                          const T* p = sao_plane<T>(c);
                          // Unlike the output map of the row above, this one ends with the block's
                          // last entry, as does the difference buffer.
                          int8_t* map = c.scratch<int8_t>(size_t(sao_block_pitch) * (h - 1) + size_t(w),
                                                          tier_check::rows_of(sao_block_pitch));
                          const auto [a, b] = class_offsets(c.dims().a, sao_stride);
                          // Taking the classes from the plain table keeps this row independent of
                          // the tested edge_class: a wrong class there can't show up here as wrong
                          // statistics.
                          c.plain<table>().edge_class(map, p, a, b, sao_stride, w, h);
                          const int16_t* diff = c.input<int16_t>(size_t(sao_block_pitch) * (h - 1) + size_t(w),
                                                                 tier_check::rows_of(sao_block_pitch));
                          // The element types suffice for the largest block: 128 * 128 = 16384
                          // samples fit uint16_t, and 16384 * 1023 = 16760832 fits int32_t.
                          uint16_t* counts = c.output<uint16_t>(4);
                          int32_t* sums = c.output<int32_t>(4);
                          c.call([&] { t.class_stats(map, diff, w, h, counts, sums); });
                      },
                      1,
                      {{64, 64, 0}}});
    // There is no edge class here, so the grid has only width and height, and one uniform fill
    // over the sample range serves both planes.
    f.rows.push_back({"diff_block", [](const table& t) { return tier_check::address(t.diff_block); },
                      tier_check::grid({1, 15, 16, 33, 64, 128}, {1, 5, 64, 128}), {tier_check::random_range(0, sample_max<T>)},
                      [](const table& t, call_ctx& c) {
                          const int w = c.dims().w, h = c.dims().h;
                          const T* rec = c.input<T>(size_t(h - 1) * sao_stride + size_t(w), tier_check::rows_of(sao_stride));
                          // The source stride is 144 against 136 for rec, so a kernel that mixes
                          // up the two strides gives a different result.
                          const T* src = c.input<T>(size_t(h - 1) * (sao_stride + 8) + size_t(w),
                                                    tier_check::rows_of(sao_stride + 8));
                          int16_t* d = c.output<int16_t>(size_t(sao_block_pitch) * size_t(h), tier_check::rows_of(sao_block_pitch));
                          c.call([&] { t.diff_block(d, rec, src, sao_stride, sao_stride + 8, w, h); });
                      }});
    return f;
}

// ---- ALF ------------------------------------------------------------------------------------------------------------

constexpr int alf_margin = 8;  // replicated samples around each plane

// A picture band's samples with its replicated margin: noise, an extreme checkerboard, gradients and steps,
// vertical stripes, flat. The source plane of the statistics (the second buffer) is noise, or the checkerboard
// under noise.
template <typename T>
std::vector<fill_t> alf_fills() {
    constexpr int64_t M = sample_max<T>;
    // Returns the fill for one pattern. dims.h is the CTB size and the picture is two CTBs high.
    // Clamping x and y into the picture before computing the value is what replicates the edge
    // samples into the margin.
    const auto plane = [](int kind) {
        return [kind](const fill_at& f) -> int64_t {
            const int w = f.dims.w, h = 2 * f.dims.h, stride = w + 2 * alf_margin;
            const int x = std::clamp(f.x - alf_margin, 0, w - 1), y = std::clamp(f.y - alf_margin, 0, h - 1);
            // The first input shows the requested pattern. Later inputs get noise, except that the
            // noise pattern pairs with a checkerboard, so the two planes never carry the same
            // pattern.
            const int k = f.input == 0 ? kind : kind ? 0 : 1;
            switch (k) {
                // The noise is drawn for the clamped position rather than the current one. A plain
                // f.random() is not tied to that position, so the margin would no longer repeat
                // the edge samples.
                case 0: return f.random_of(f.input, size_t(y + alf_margin) * stride + x + alf_margin) % (M + 1);
                case 1: return ((x + y) & 1) ? M : 0;
                // Seven levels from 0 to M, at 8 bits 0, 42, 85, 127, 170, 212 and 255, that rise
                // every three columns and every two rows and then drop back to 0.
                case 2: return (x / 3 + y / 2) % 7 * M / 6;
                case 3: return ((x >> 1) & 1) ? M : 0;
                default: return 512 % (M + 1);
            }
        };
    };
    return {{"noise", plane(0)}, {"checker", plane(1)}, {"steps", plane(2)}, {"stripes", plane(3)}, {"flat", plane(4)}};
}

template <typename T>
tier_check::family_t<alf_kernel_table_t> alf_family() {
    using table = alf_kernel_table_t;
    // Here the build is chosen by namespace rather than by template argument. Both init functions
    // serve the same table type, which lets the conditional expression have a single type.
    auto f = sizeof(T) == 1 ? tier_check::family_of("alf8", lib_enc_vvc::alf_kernels_init)
                            : tier_check::family_of("alf16", lib_enc_vvc_wide::alf_kernels_init);
    // w wide, h = CTB size, a = band start: the top of the picture, the virtual boundary, the second CTB.
    std::vector<dims_t> dims;
    // Widths and band starts are multiples of 4 because the class map has one entry per 4 x 4
    // block. The start ctb - 4 is the luma virtual boundary, four rows above the end of the first
    // CTB.
    for (int ctb : {32, 64, 128})
        for (int w : {4, 12, 32, 60, ctb})
            for (int y0 : {0, ctb - 4, ctb}) dims.push_back({w, ctb, y0});
    // The plane buffer of one band: 2 CTB rows.
    const auto plane = [](call_ctx& c) {
        // Returns the band's first sample, past the margin and a rows down. For w = 64 and a = 60
        // the stride is 80 and the offset (60 + 8) * 80 + 8 = 5448. Each call requests a new input
        // buffer, so the order of calls decides which pattern it gets.
        const int w = c.dims().w, stride = w + 2 * alf_margin;
        const T* p = c.input<T>(size_t(stride) * size_t(2 * c.dims().h + 2 * alf_margin), tier_check::rows_of(stride));
        return p + size_t(c.dims().a + alf_margin) * stride + alf_margin;
    };
    // A band is one CTB high but stops at least four rows above the picture's end. With CTB size
    // 32, starts 0 and 28 give 32 rows, and start 32 gives min(32, 28) = 28.
    const auto rows_of_band = [](const dims_t& d) { return std::min(d.h, 2 * d.h - d.a - 4); };
    // A canary column after each map row and a canary row after the map.
    const auto map_stride = [](const dims_t& d) { return d.w / 4 + 2; };
    f.rows.push_back({"classify", [](const table& t) { return tier_check::address(t.classify); }, dims, alf_fills<T>(),
                      [plane, rows_of_band, map_stride](const table& t, call_ctx& c) {
                          const dims_t d = c.dims();
                          const T* in = plane(c);
                          const int rows = rows_of_band(d), ms = map_stride(d);
                          // The map stride counts entries while the buffer counts bytes, at two
                          // bytes per entry. For w = 64 and 64 rows that is 18 entries or 36 bytes
                          // per row, and 16 + 1 rows. If alf_class_entry_t changes size, each such
                          // allocation must follow.
                          tier_check::buffer_opts o = tier_check::rows_of(2 * ms);
                          o.canary = 0xee;
                          auto* map = reinterpret_cast<alf_class_entry_t*>(
                              c.output<uint8_t>(size_t(2 * ms) * size_t(rows / 4 + 1), o));
                          c.call([&] {
                              t.classify(map, in, d.w + 2 * alf_margin, d.w, rows, d.h, bit_depth<T>, ms, d.a);
                          });
                      },
                      1,
                      {{64, 64, 0}}});
    // The class map is the plain kernel's; statistics accumulate twice so the float sums build on earlier ones.
    f.rows.push_back({"accumulate_stats", [](const table& t) { return tier_check::address(t.accumulate_stats); }, dims,
                      alf_fills<T>(),
                      [plane, rows_of_band, map_stride](const table& t, call_ctx& c) {
                          const dims_t d = c.dims();
                          const int stride = d.w + 2 * alf_margin, rows = rows_of_band(d), ms = map_stride(d);
                          // The plane to be filtered has to come first: it takes the pattern under
                          // test, and the source plane then takes the second input's pattern.
                          const T* in = plane(c);
                          const T* src = plane(c);
                          auto* map = reinterpret_cast<alf_class_entry_t*>(
                              c.scratch<uint8_t>(size_t(2 * ms) * size_t(rows / 4 + 1)));
                          c.plain<table>().classify(map, in, stride, d.w, rows, d.h, bit_depth<T>, ms, d.a);
                          // The sums must start at zero, so this overrides the row's sample
                          // patterns for the float store.
                          tier_check::buffer_opts zero;
                          zero.values = [](const fill_at&) { return int64_t(0); };
                          float* store = c.inout<float>(25 * 182, zero);
                          float* rows_e[25];
                          alf_class_stats_t stats[25];
                          for (int k = 0; k < 25; ++k) {
                              // Each class owns 182 consecutive floats: 13 for y, then 13 * 13 =
                              // 169 for E. Class 1 thus has y at 182 and E at 195. E is a pointer
                              // to a pointer, so rows_e has to live as long as stats. reset()
                              // comes after both pointers are set, so that the object has its
                              // storage by then.
                              stats[k].y = store + k * 182;
                              rows_e[k] = store + k * 182 + 13;
                              stats[k].E = &rows_e[k];
                              stats[k].reset();
                          }
                          c.call([&] {
                              for (int pass = 0; pass < 2; ++pass)
                                  t.accumulate_stats(d.w, rows, stats, map, ms, src, stride, in, stride, d.h, d.a);
                          });
                          // D0 and empty live in the stats objects, not in the float store, so
                          // they have to be reported separately.
                          for (const alf_class_stats_t& s : stats) {
                              c.result(s.D0);
                              c.result(s.empty);
                          }
                      },
                      1,
                      {{64, 64, 0}}});
    // Luma and chroma filtering over the same bands: coefficients over the signalled range, clipping values of all
    // four indices, luma classes from the plain classification; the output rows leave a canary gap.
    for (const bool luma : {true, false}) {
        f.rows.push_back({luma ? "filter_luma" : "filter_chroma",
                          [luma](const table& t) {
                              return tier_check::address(luma ? t.filter_luma : t.filter_chroma);
                          },
                          dims, alf_fills<T>(),
                          [plane, rows_of_band, map_stride, luma](const table& t, call_ctx& c) {
                              const dims_t d = c.dims();
                              const int stride = d.w + 2 * alf_margin, rows = rows_of_band(d), ms = map_stride(d);
                              const T* in = plane(c);
                              // Only luma filtering gets a class map; chroma is called with a null
                              // one.
                              const alf_class_entry_t* map = nullptr;
                              if (luma) {
                                  auto* m = reinterpret_cast<alf_class_entry_t*>(
                                      c.scratch<uint8_t>(size_t(2 * ms) * size_t(rows / 4 + 1)));
                                  c.plain<table>().classify(m, in, stride, d.w, rows, d.h, bit_depth<T>, ms, d.a);
                                  map = m;
                              }
                              tier_check::buffer_opts co, cl;
                              // Coefficients run from -128 to 127. The lists hold 25 sets, one per
                              // class, and chroma receives the same lists.
                              co.values = [](const fill_at& v) { return int64_t(v.random() % 256) - 128; };
                              cl.values = [](const fill_at& v) {
                                  // The shifts give 256, 32, 8 and 2 at 8 bits, and 1024, 128, 32
                                  // and 8 at 10 bits. The first exceeds every sample difference,
                                  // so it amounts to no clipping.
                                  constexpr int down[4] = {0, 3, 5, 7};
                                  return int64_t(1) << (bit_depth<T> - down[v.random() % 4]);
                              };
                              const int16_t* coeffs = c.input<int16_t>(size_t(25 * alf_luma_coeffs), co);
                              const uint16_t* clips = c.input<uint16_t>(size_t(25 * alf_luma_coeffs), cl);
                              // Three spare samples follow each output row except the last, which
                              // ends the buffer. The buffer is sized for the luma row count in
                              // both cases.
                              const int os = d.w + 3;
                              T* out = c.output<T>(size_t(rows - 1) * os + size_t(d.w), tier_check::rows_of(os));
                              // Chroma halves the vertical measures, as in 4:2:0, but keeps the
                              // width. With CTB size 64 and a = 60, the kernel gets 32 rows, CTB
                              // size 32 and start 30, which is the chroma virtual boundary two
                              // rows above the CTB's end.
                              const int ctb = luma ? d.h : d.h / 2;
                              c.call([&] {
                                  (luma ? t.filter_luma : t.filter_chroma)(map, in, out, os, stride, coeffs, clips,
                                                                           d.w, luma ? rows : rows / 2, ctb,
                                                                           bit_depth<T>, ms, luma ? d.a : d.a / 2);
                              });
                          },
                          1,
                          {{64, 64, 0}}});
    }
    return f;
}

}  // namespace filter_tiers
