// Tier rows of the 8-bit table's block (0-17), averaging and bi-prediction (18-20) and motion-search plane (21-26)
// slots: every width, every phase, short, odd and full heights, random samples, both ends and the taps' sign
// pattern. Sources are sized to the plain footprint, so a read past it meets the guard page.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "dsp/interp/interp_table.h"
#include "support/tier_check.h"

namespace interp8_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;
using table = interp_table_t<uint8_t>;

// Builds the rows that compare the kernels in slots 0 to 26 of the 8-bit table with the plain
// ones. A row joins a slot number, a grid of cases, the fills for its inputs and a run function.
// The run function asks the call context for buffers sized from the case, then makes one kernel
// call inside c.call. Three add functions append their rows to one family, which interp8_family
// returns for tier_check::check. A source's stride is chosen when the source is made, so a run has
// to create its source before it uses the stride.
constexpr int32_t bd = 8;
constexpr int32_t B = interp_block_stride;
constexpr int32_t P = me_plane_stride;
// What a vertical pass over a horizontal one can make, and so what bi-prediction may meet.
constexpr int32_t mid_lo = -25072, mid_hi = 25055;

// The table starts zeroed, so a slot that the init leaves alone reads as null. The last argument
// is the bit depth less 8, so 0 stands for 8-bit samples.
inline table make(const cpu_features_t& w) {
    table t{};
    interp_kernels_init(&t, &w, 0);
    return t;
}

// Position of the highest set bit: for 64, clz gives 25 and the result is 6. The block and
// bi-prediction kernels take widths in this form, so only powers of two come out exact. Zero must
// not be passed, because __builtin_clz is undefined there.
inline int32_t log2_of(int32_t v) { return 31 - __builtin_clz(uint32_t(v)); }
inline const void* slot_of(const table& t, int s) { return *interp_table_slot(&t, s); }
// Counts the elements from the first to the last one used, so the last row adds its columns and
// not a whole stride. For 4 columns, 3 rows and stride 7 that is 2 * 7 + 4 = 18. An empty area
// gives 0, which also keeps rows - 1 from going negative and turning into a huge size_t.
inline size_t area_size(int32_t cols, int32_t rows, int32_t stride) {
    return rows > 0 && cols > 0 ? size_t(rows - 1) * size_t(stride) + size_t(cols) : 0;
}

// 255 under the positive taps of the case's phase (a), 0 under the others; the mirror swaps them.
inline fill_t sign_pattern(int32_t taps, bool vertical, bool mirror) {
    // The fill is kept in the row and called after this function has returned, so it captures its
    // arguments by value.
    return {mirror ? "mirror" : "taps", [=](const fill_at& f) -> int64_t {
                const int16_t* c = taps == 8 ? luma_filter_table[0][f.dims.a % interp_luma_phases]
                                             : chroma_filter_table[0][f.dims.a % interp_chroma_phases];
                // The pattern repeats every taps positions. Output 0 and each taps-th output after
                // it therefore have 255 under their positive coefficients and 0 under the negative
                // ones, which gives the largest sum; the mirror gives the smallest. A zero
                // coefficient goes with the positive ones and adds nothing to the sum.
                return (c[(vertical ? f.y : f.x) % taps] >= 0) != mirror ? 255 : 0;
            }};
}
inline std::vector<fill_t> sample_fills(int32_t taps, bool vertical) {
    return {tier_check::random_bits(8), tier_check::constant(0), tier_check::constant(255),
            sign_pattern(taps, vertical, false), sign_pattern(taps, vertical, true)};
}

// The stride comes back through the reference and is set even when the area is empty. It is 3 more
// than the columns read, so a kernel that mistakes the width for the stride lands on the wrong
// samples.
inline const uint8_t* samples(call_ctx& c, int32_t cols, int32_t rows, int32_t& stride) {
    stride = cols + 3;
    return c.input<uint8_t>(area_size(cols, rows, stride), tier_check::rows_of(stride, 255));
}

// Adds 18 rows: two filter lengths, three passes and three output forms. They share one run
// function, which picks the table member from taps, kind and form.
inline void add_block_rows(tier_check::family_t<table>& f) {
    const char* forms[3] = {"pel", "mid", "both"};
    for (const int32_t taps : {8, 4}) {
        const bool luma = taps == 8;
        const std::vector<int32_t> widths = luma ? std::vector<int32_t>{4, 8, 16, 32, 64, 128}
                                                 : std::vector<int32_t>{2, 4, 8, 16, 32, 64};
        const int32_t phases = luma ? interp_luma_phases : interp_chroma_phases;
        const auto cases = tier_check::grid(widths, {1, 3, 4, 11, 64}, tier_check::steps(0, phases - 1));
        std::vector<dims_t> bench;
        // Timing uses square blocks at one fixed phase, 5 for luma and 11 for chroma.
        for (int32_t w : widths) bench.push_back({w, w, luma ? 5 : 11});
        const int base = luma ? 0 : 9;
        for (int form = 0; form < 3; ++form) {
            const std::string tag = std::string(luma ? "luma" : "chroma") + "[" + forms[form] + "]";
            for (const int kind : {0, 1, 2}) {  // horizontal, vertical over intermediates, vertical over samples
                // Captured by value, because the run function is stored in the row and outlives
                // these loop variables.
                const auto run = [taps, form, kind](const table& t, call_ctx& c) {
                    const int32_t w = c.dims().w, h = c.dims().h, phase = c.dims().a;
                    // This differs from each source stride below (w + taps + 2 for the horizontal
                    // pass, w + 3 for the vertical one, w + 1 for intermediates), so swapped
                    // strides change the result.
                    const int32_t ds = w + 5;
                    int32_t ss = 0;
                    const uint8_t* s = nullptr;
                    const int16_t* m = nullptr;
                    // A horizontal filter needs taps - 1 extra columns, a vertical one as many
                    // extra rows. For luma at 8x3 the first reads 15 columns by 3 rows, the second
                    // 8 columns by 10 rows.
                    if (kind == 0) s = samples(c, w + taps - 1, h, ss);
                    if (kind == 2) s = samples(c, w, h + taps - 1, ss);
                    if (kind == 1) {
                        // Intermediates as motion compensation makes them: the plain horizontal pass.
                        int32_t rs;
                        // Extra columns feed the horizontal pass and extra rows feed the vertical
                        // pass that follows it.
                        const uint8_t* raw = samples(c, w + taps - 1, h + taps - 1, rs);
                        ss = w + 1;
                        int16_t* mid = c.scratch<int16_t>(area_size(w, h + taps - 1, ss));
                        // The horizontal phase is drawn at random, so the case's own phase steers
                        // only the vertical pass being compared. The plain table makes the
                        // intermediates, which keeps the horizontal kernel of the tier out of this
                        // comparison.
                        const int32_t hp = int32_t(c.random() % uint32_t(taps == 8 ? interp_luma_phases : interp_chroma_phases));
                        (taps == 8 ? c.plain<table>().luma_h : c.plain<table>().chroma_h)[interp_mid](
                            nullptr, mid, raw, ss, rs, log2_of(w), h + taps - 1, hp, bd);
                        m = mid;
                    }
                    const size_t n = area_size(w, h, ds);
                    // A form that does not produce one of the two outputs gets null for it, so a
                    // stray write there faults.
                    uint16_t* pel = form != interp_mid ? c.output<uint16_t>(n, tier_check::rows_of(ds)) : nullptr;
                    int16_t* mid = form != interp_pel ? c.output<int16_t>(n, tier_check::rows_of(ds)) : nullptr;
                    const int32_t lw = log2_of(w);
                    // Only the kernel runs in here; buffers and intermediates are ready
                    // beforehand.
                    c.call([&] {
                        if (kind == 0) (taps == 8 ? t.luma_h : t.chroma_h)[form](pel, mid, s, ds, ss, lw, h, phase, bd);
                        if (kind == 1)
                            (taps == 8 ? t.luma_vmid : t.chroma_vmid)[form](pel, mid, m, ds, ss, lw, h, phase, bd);
                        if (kind == 2) (taps == 8 ? t.luma_v : t.chroma_v)[form](pel, mid, s, ds, ss, lw, h, phase, bd);
                    });
                };
                const char* kinds[3] = {"_h", "_vmid", "_v"};
                // Nine slots per filter length, with the pass as the outer step and the form as
                // the inner one. Chroma, vertical over samples, both outputs: 9 + 3 * 2 + 2 = 17.
                const int slot = base + 3 * kind + form;
                f.rows.push_back({tag + kinds[kind], [slot](const table& t) { return slot_of(t, slot); }, cases,
                                  kind == 1 ? std::vector<fill_t>{tier_check::random_bits(8)}
                                            : sample_fills(taps, kind == 2),
                                  run, 1, bench});
            }
        }
    }
}

// Adds slots 18 to 20. Each run takes two sources and writes one block of samples.
inline void add_bipred_rows(tier_check::family_t<table>& f) {
    const auto cases = tier_check::grid({2, 4, 8, 16, 32, 64, 128}, {1, 2, 3, 8, 11, 64});
    std::vector<dims_t> bench;
    for (int32_t w : {4, 8, 16, 32, 64, 128}) bench.push_back({w, w});
    // These kernels get no destination stride as an argument; they step the output by B, so the
    // buffer has to be laid out with the same stride.
    const auto dest = [](call_ctx& c) {
        return c.output<uint16_t>(area_size(c.dims().w, c.dims().h, B), tier_check::rows_of(B));
    };
    const auto mids = [](call_ctx& c) {
        return c.input<int16_t>(area_size(c.dims().w, c.dims().h, B), tier_check::rows_of(B));
    };
    // The first input holds samples, the second intermediates.
    const auto pair_fill = [](const char* name, int kind) {
        return fill_t{name, [kind](const fill_at& f) -> int64_t {
                          // One draw serves the element. In the random kind its remainder modulo
                          // 50128 is added to -25072, so the top value is 50127 - 25072 = 25055
                          // and both ends can occur. In the other kind the low bit picks an end.
                          const uint32_t r = f.random();
                          const bool hi = r & 1;
                          if (kind == 0)
                              return f.input == 0 ? r % 256 : mid_lo + int64_t(r % uint32_t(mid_hi - mid_lo + 1));
                          return f.input == 0 ? (hi ? 255 : 0) : (hi ? mid_hi : mid_lo);
                      }};
    };
    f.rows.push_back({"pred_avg", [](const table& t) { return slot_of(t, 18); }, cases,
                      {tier_check::random_bits(8), tier_check::extremes(0, 255)},
                      [dest](const table& t, call_ctx& c) {
                          const int32_t w = c.dims().w, h = c.dims().h;
                          int32_t ss;
                          const uint8_t* a = samples(c, w, h, ss);
                          // The kernel takes a single stride for both sources, so this one reuses
                          // the stride that samples has just set.
                          const uint8_t* b = c.input<uint8_t>(area_size(w, h, ss), tier_check::rows_of(ss));
                          uint16_t* d = dest(c);
                          c.call([&] { t.pred_avg(d, a, b, ss, log2_of(w), h); });
                      },
                      1, bench});
    f.rows.push_back({"bipred_pel_mid", [](const table& t) { return slot_of(t, 19); }, cases,
                      {pair_fill("random", 0), pair_fill("ends", 1)},
                      [dest, mids](const table& t, call_ctx& c) {
                          const int32_t w = c.dims().w, h = c.dims().h;
                          int32_t ss;
                          // Samples have to be asked for before intermediates: pair_fill tells the
                          // two apart by input number, and 0 is the sample source.
                          const uint8_t* p = samples(c, w, h, ss);
                          const int16_t* m = mids(c);
                          uint16_t* d = dest(c);
                          c.call([&] { t.bipred_pel_mid(d, p, m, ss, B, log2_of(w), h, bd); });
                      },
                      1, bench});
    f.rows.push_back({"bipred_mid_mid", [](const table& t) { return slot_of(t, 20); }, cases,
                      {tier_check::random_range(mid_lo, mid_hi), tier_check::extremes(mid_lo, mid_hi)},
                      [dest, mids](const table& t, call_ctx& c) {
                          const int16_t* a = mids(c);
                          const int16_t* b = mids(c);
                          uint16_t* d = dest(c);
                          c.call([&] { t.bipred_mid_mid(d, a, b, B, log2_of(c.dims().w), c.dims().h, bd); });
                      },
                      1, bench});
}

// Motion-search planes: widths of the blocks and one more, heights 0, 1 and the search's h + 1 and h + 8.
inline void add_plane_rows(tier_check::family_t<table>& f) {
    // Width 20 lies between the block widths, and height 0 must leave the outputs untouched.
    const auto cases = tier_check::grid({8, 9, 16, 17, 20, 32, 33, 64, 65, 128, 129}, {0, 1, 9, 17, 33, 72, 136});
    std::vector<dims_t> bench;
    for (int32_t w : {8, 16, 32, 64, 128}) bench.push_back({w + 1, w + 8});
    // The pointer argument only carries the element type and its value is not read. With n = 2 the
    // second plane starts me_plane_size elements after the first, and the buffer ends at the last
    // used element of the last plane. An empty plane asks for nothing.
    const auto planes = [](call_ctx& c, int n, auto* type) {
        using D = std::remove_pointer_t<decltype(type)>;
        const size_t one = area_size(c.dims().w, c.dims().h, P);
        return c.output<D>(one == 0 ? 0 : size_t(n - 1) * me_plane_size + one, tier_check::rows_of(P));
    };
    const std::vector<fill_t> fills = {tier_check::random_bits(8), tier_check::constant(0),
                                       tier_check::constant(255), tier_check::alternating(255, 0)};
    for (const bool half : {true, false}) {
        // The half-sample filter has 8 taps and fills one plane; the quarter-sample filters span 7
        // and fill two. The reach is the number of extra columns or rows, one less than the taps.
        const int n = half ? 1 : 2, reach = half ? 7 : 6;
        f.rows.push_back({half ? "me_hpel_plane_h" : "me_qpel_planes_h",
                          [s = half ? 21 : 24](const table& t) { return slot_of(t, s); }, cases, fills,
                          [=](const table& t, call_ctx& c) {
                              const int32_t w = c.dims().w, h = c.dims().h;
                              int32_t ss;
                              const uint8_t* s = samples(c, w + reach, h, ss);
                              uint8_t* pl = planes(c, n, static_cast<uint8_t*>(nullptr));
                              // The horizontal pass also writes intermediates, laid out like the
                              // planes, and they are registered as an output too.
                              int16_t* mid = planes(c, n, static_cast<int16_t*>(nullptr));
                              c.call([&] {
                                  (half ? t.me_hpel_plane_h : t.me_qpel_planes_h)(pl, mid, s, w, h, ss, bd);
                              });
                          },
                          1, bench});
        f.rows.push_back({half ? "me_hpel_plane_v" : "me_qpel_planes_v",
                          [s = half ? 22 : 25](const table& t) { return slot_of(t, s); }, cases, fills,
                          [=](const table& t, call_ctx& c) {
                              const int32_t w = c.dims().w, h = c.dims().h;
                              int32_t ss;
                              // Height 0 gets an empty source; without the test it would still ask
                              // for the 6 or 7 extra rows.
                              const uint8_t* s = samples(c, w, h > 0 ? h + reach : 0, ss);
                              uint8_t* pl = planes(c, n, static_cast<uint8_t*>(nullptr));
                              c.call([&] { (half ? t.me_hpel_plane_v : t.me_qpel_planes_v)(pl, s, w, h, ss, bd); });
                          },
                          1, bench});
        // Intermediates of 8-bit samples through these filters stay within -14312 .. 14248.
        f.rows.push_back({half ? "me_hpel_plane_hv" : "me_qpel_planes_hv",
                          [s = half ? 23 : 26](const table& t) { return slot_of(t, s); }, cases,
                          {tier_check::random_range(-14312, 14248), tier_check::extremes(-14312, 14248)},
                          [=](const table& t, call_ctx& c) {
                              const int32_t w = c.dims().w, h = c.dims().h;
                              // The stride is P because these intermediates have the layout that
                              // the horizontal pass writes. The range of the fills follows from
                              // the half filter, whose positive taps sum to 88 and negative ones
                              // to 24: 255 * 88 - 8192 = 14248 and -255 * 24 - 8192 = -14312.
                              const int16_t* m = c.input<int16_t>(area_size(w, h > 0 ? h + reach : 0, P),
                                                                  tier_check::rows_of(P));
                              uint8_t* pl = planes(c, n, static_cast<uint8_t*>(nullptr));
                              c.call([&] { (half ? t.me_hpel_plane_hv : t.me_qpel_planes_hv)(pl, m, w, h, bd); });
                          },
                          1, bench});
    }
}

// The maker goes in as a function of the processor word, so a table can be built for whichever
// tier is wanted.
inline tier_check::family_t<table> interp8_family() {
    tier_check::family_t<table> f{"interp8", make};
    add_block_rows(f);
    add_bipred_rows(f);
    add_plane_rows(f);
    return f;
}

}  // namespace interp8_tiers
