/*
 * Tests scaling on three levels: the quantised filter taps, the kernels in the stage banks, and
 * whole pictures sent through pxm_convert. Results are held against a plain separable reference,
 * scale_coefs and scale_pass, and must match it exactly. One test uses a filter in double
 * precision instead, with a tolerance of one code, so an error shared by the converter and the
 * reference would still show. Kernel tests build their stages with scale_tiers::built_stage and
 * choose kernels by selection flags, which lets one machine run the plain and SIMD forms on the
 * same data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/kernels/stage/scale_kernels.h"
#include "pxm/pipeline.h"
#include "pxm_tiers.h"
#include "scale_tiers.h"
#include "stage_reference.h"
#include "support/tier_check.h"

using pxm_test::picture;
using pxm_test::fourcc;

using pxm_test::scale_coefs;
using pxm_test::scale_coefs_t;
using pxm_test::scale_pass;

// The Lanczos-3 phases of the worked geometries: every phase sums to 2^shift.
TEST(Scaling, CoefficientsOfTheWorkedGeometries) {
    // P is the number of output phases and Q the source samples they span. A window starts at ((j
    // * Q + (Q - P) / 2) / P - 3), cut toward zero: for 2:1 that is 0.5 - 3 = -2.5, so -2, and for
    // the two phases of 1:2 it is -3.25 and -2.75, so -3 and -2.
    const struct {
        const char* name;
        int32_t P, Q;
        int32_t shift;
        std::vector<int32_t> first;
        std::vector<std::vector<int16_t>> taps;
    } cases[] = {
        {"2:1", 1, 2, 6, {-2}, {{-4, 9, 27, 28, 9, -4, -2, 1}}},
        {"1:2", 2, 1, 5, {-3, -2}, {{0, -2, 9, 28, -4, 1, 0, 0}, {1, -4, 28, 9, -2, 0, 0, 0}}},
        {"1:1", 1, 1, 4, {-3}, {{0, 0, 0, 16, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        const pxm_test::scale_coefs_t k = scale_coefs(c.P, c.Q, 8);
        EXPECT_EQ(k.shift, c.shift) << c.name;
        for (int32_t j = 0; j < c.P; j++) {
            EXPECT_EQ(k.first[size_t(j)], c.first[size_t(j)]) << c.name << " " << j;
            for (int32_t i = 0; i < 8; i++) EXPECT_EQ(k.taps[size_t(j) * 8 + i], c.taps[size_t(j)][size_t(i)]) << c.name << " " << j << " " << i;
        }
    }
    // 1920 to 1280: two phases per three inputs.
    EXPECT_EQ(pxm_gcd(1920, 1280), 640);
    for (int32_t bits : {8, 16}) {
        const pxm_test::scale_coefs_t k = scale_coefs(2, 3, bits);
        EXPECT_EQ(k.first[0], -2);
        for (int32_t j = 0; j < 2; j++) {
            int32_t sum = 0, top = 0;
            for (int32_t i = 0; i < 8; i++) {
                sum += k.taps[size_t(j) * 8 + i];
                top = std::max<int32_t>(top, std::abs(k.taps[size_t(j) * 8 + i]));
            }
            // The shift depends on the geometry, 4 for 1:1 and 6 for 2:1, so the sum is compared
            // with this geometry's own shift and not with a fixed scale.
            EXPECT_EQ(sum, 1 << k.shift);
            // Taps for 8-bit rows must also fit a signed byte, since the SIMD blocks store them
            // that way; those for deeper rows are stored as 16-bit values.
            EXPECT_LE(top, bits == 8 ? 32 : 8192);
        }
    }
}


// Whole pictures through the converter against the plain separable reference, the shrinking direction first,
// in one slice and in several.
TEST(Scaling, PicturesMatchThePlainReference) {
    const struct {
        const char* fourcc;
        uint32_t w, h, dw, dh;
        int32_t bits;
    } cases[] = {
        {"GRAY", 64, 48, 32, 24, 8},  {"GRAY", 60, 40, 90, 70, 8},  {"GRAY", 64, 32, 48, 30, 8},
        {"W010", 64, 32, 40, 20, 16}, {"W010", 48, 32, 64, 48, 16}, {"YV12", 64, 32, 62, 30, 8},
    };
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    for (const auto& c : cases) {
        // The same expected picture serves both thread counts, so a seam between slices shows up
        // as a mismatch.
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh) + " threads " +
                         std::to_string(threads));
            picture src(fourcc(c.fourcc), c.w, c.h, PXM_RANGE_FULL), dst(fourcc(c.fourcc), c.dw, c.dh, PXM_RANGE_FULL);
            const bool wide = c.bits == 16;
            // The W010 rows run the 16-bit filter on 10-bit samples: bits chooses the tap
            // precision, while the clamp stops at 1023.
            const int32_t top = wide ? 1023 : 255;
            for (uint32_t p = 0; p < src.layout.plane_count; p++)
                for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
                    for (uint32_t x = 0; x < src.layout.plane_width[p]; x++) {
                        // Texture with hard edges, so that ringing reaches the clamps.
                        const int32_t v = ((x / 5 + y / 3 + p) & 1) ? top : (int32_t(x * 13 + y * 7) % (top / 3));
                        if (wide) {
                            const uint16_t w16 = uint16_t(v);
                            std::memcpy(src.row(p, y) + 2 * x, &w16, 2);
                        } else {
                            src.row(p, y)[x] = uint8_t(v);
                        }
                    }
            pxm_config_s cfg{};
            cfg.threads = threads;
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
            for (uint32_t p = 0; p < src.layout.plane_count; p++) {
                const int32_t w = int32_t(src.layout.plane_width[p]), h = int32_t(src.layout.plane_height[p]);
                const int32_t dw = int32_t(dst.layout.plane_width[p]), dh = int32_t(dst.layout.plane_height[p]);
                std::vector<int32_t> in(size_t(w) * h);
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++) {
                        // Starts at zero because an 8-bit sample fills one byte, and the other has
                        // to stay clear.
                        uint16_t v = 0;
                        std::memcpy(&v, src.row(p, uint32_t(y)) + (wide ? 2 * x : x), wide ? 2 : 1);
                        in[size_t(y) * w + x] = v;
                    }
                // Each pass rounds and clamps, so swapping them changes the result. The reference
                // has to follow the converter's order: height first when it shrinks, as in 48 to
                // 24, otherwise width first, as in 32 to 48.
                const bool vertical_first = c.h > c.dh;
                std::vector<int32_t> out;
                if (vertical_first) {
                    out = scale_pass(in, w, h, w, dh, true, c.bits, 0, top);
                    out = scale_pass(out, w, dh, dw, dh, false, c.bits, 0, top);
                } else {
                    // The first pass leaves a picture of dw by h, and the second then filters
                    // columns at the new width.
                    out = scale_pass(in, w, h, dw, h, false, c.bits, 0, top);
                    out = scale_pass(out, dw, h, dw, dh, true, c.bits, 0, top);
                }
                for (int32_t y = 0; y < dh; y++)
                    for (int32_t x = 0; x < dw; x++) {
                        uint16_t v = 0;
                        std::memcpy(&v, dst.row(p, uint32_t(y)) + (wide ? 2 * x : x), wide ? 2 : 1);
                        ASSERT_EQ(int32_t(v), out[size_t(y) * dw + x]) << "plane " << p << " " << x << "," << y;
                    }
            }
        }
    }
    pxm_destroy(m);
}

namespace {

const pxm_kernel_entry_t& bank(uint32_t b) { return pxm_tiers::filled_entry(PXM_STAGE_BANK_START + b); }

}  // namespace

// Every 128- and 256-bit form and twin of banks 36 to 44 gives the plain bytes for every geometry, depth class,
// clamp, width and fill, the plain vertical form on the tail after whole calls.
TEST(ScaleBanks, EveryTierEqualsPlain) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "scale"));
    EXPECT_TRUE(r.ok()) << r.text();
    // With no SIMD level nothing was compared, so the test reports itself skipped and not passed.
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

// Banks 36 to 38: plain, 8 and 16 per call, each SIMD slot with its twin; the 16-bit class has the 9-to-15-bit
// plain form. Banks 39 to 44: the whole row per call, the 128-bit kernel in both fields, no 256-bit twin, and the
// exact 2:1 entries with plain forms of their own.
TEST(ScaleBanks, TableHoldsTheBanks) {
    for (uint32_t k = 0; k < 3; k++) {
        const pxm_kernel_entry_t& v = bank(PXM_BANK_VSCALE + k);
        EXPECT_TRUE(v.has_kernel);
        EXPECT_EQ(v.c_rep.pixels_per_call, 1);
        EXPECT_EQ(v.sse41_rep.pixels_per_call, 8);
        EXPECT_EQ(v.avx2_rep.pixels_per_call, 16);
        for (const pxm_kernel_slot_t* s : {&v.sse41_rep, &v.avx2_rep}) {
            // The twin must be a function of its own, not the ordinary kernel entered in both
            // fields.
            EXPECT_NE(s->kernel_nt, nullptr);
            EXPECT_NE(s->kernel_nt, s->kernel);
        }
        for (const uint32_t b : {PXM_BANK_HSCALE + k, PXM_BANK_HSCALE_HALF + k}) {
            const pxm_kernel_entry_t& h = bank(b);
            EXPECT_TRUE(h.has_kernel) << b;
            // Here 1 does not mean one sample: these kernels get the full output width in a single
            // call, so their rows are not divided into main part and tail.
            for (const pxm_kernel_slot_t* s : {&h.c_rep, &h.sse41_rep, &h.avx2_rep}) EXPECT_EQ(s->pixels_per_call, 1) << b;
            EXPECT_EQ(h.sse41_rep.kernel_nt, h.sse41_rep.kernel) << b;
            EXPECT_EQ(h.avx2_rep.kernel_nt, nullptr) << b;
            EXPECT_NE(h.avx2_rep.kernel, nullptr) << b;
        }
        EXPECT_NE(bank(PXM_BANK_HSCALE_HALF + k).c_rep.kernel, bank(PXM_BANK_HSCALE + k).c_rep.kernel) << k;
    }
    EXPECT_EQ(bank(38).c_rep.kernel, bank(37).c_rep.kernel);
    EXPECT_EQ(bank(44).c_rep.kernel, bank(43).c_rep.kernel);
}

// The blocks of the worked geometries, and windows whose sums pass the 16-bit (8-bit rows) or 31-bit (16-bit rows)
// range reaching the upper bound in every form rather than wrapping.
TEST(ScaleBanks, WorkedBlocksAndExactSums) {
    // L is the number of outputs after which the block's pattern repeats, and step the source
    // samples they use: 3:2 gives 16 * 3 / 2 = 24 at 8 bits and 8 * 3 / 2 = 12 when deep. head
    // counts outputs, in whole periods, until phase 0's window starts inside the row: doubling
    // starts at -3 and moves one sample per two outputs, so 3 * 2 = 6, and the next output is
    // phase 0 again.
    const struct {
        const char* name;
        int32_t src, dst, depth;
        int32_t head, first_phase;
        int64_t L, step;
    } blocks[] = {
        {"1920 to 1280", 1920, 1280, 8, 2, 0, 16, 24},
        {"1920 to 1280, deep", 1920, 1280, 10, 2, 0, 8, 12},
        {"doubling", 1, 2, 8, 6, 0, 16, 8},
        {"2:1", 2, 1, 8, 1, 0, 16, 32},
    };
    for (const auto& b : blocks) {
        const scale_tiers::built_stage st(false, {b.name, b.src, b.dst}, b.depth, false);
        const auto* rec = static_cast<const pxm_hscale_params_t*>(st.st.record);
        const auto* v = static_cast<const pxm_hscale_simd_t*>(st.st.block);
        EXPECT_EQ(pxm_hscale_head(rec->num, rec->den, rec->window_offsets[0]), b.head) << b.name;
        EXPECT_EQ(v->first_phase, b.first_phase) << b.name;
        EXPECT_EQ(v->super_period, b.L) << b.name;
        EXPECT_EQ(v->source_step, b.step) << b.name;
        // The block points back at the record, so the record has to live as long as the block
        // does.
        EXPECT_EQ(v->params, rec) << b.name;
        // Output order, then lane order, for the first rows.
        const int32_t row = b.depth > 8 ? 16 : 8;
        for (int64_t j = 0; j < v->super_period; j++) {
            // coefficients_b holds the same rows reordered. The high bits of j keep the group of 8
            // or 16 outputs, and the table permutes the places inside it.
            const int64_t lane = b.depth > 8 ? (j & ~7) + pxm_scale_t8[j & 7] : (j & ~15) + pxm_scale_t16[j & 15];
            // Compares the first tap of each row, which shows whether the right phase sits in that
            // row.
            const int16_t want_a = rec->coefficients[8 * ((v->first_phase + j) % rec->den)];
            const int16_t want_b = rec->coefficients[8 * ((v->first_phase + lane) % rec->den)];
            const auto* a = static_cast<const uint8_t*>(v->coefficients_a) + j * row;
            const auto* bb = static_cast<const uint8_t*>(v->coefficients_b) + j * row;
            int16_t got_a, got_b;
            if (b.depth > 8) {
                std::memcpy(&got_a, a, 2);
                std::memcpy(&got_b, bb, 2);
            } else {
                // 8-bit taps are stored as single bytes, and the cast brings back the sign: 0xFC
                // has to read as -4, not 252.
                got_a = int8_t(*a);
                got_b = int8_t(*bb);
            }
            ASSERT_EQ(got_a, want_a) << b.name << " row " << j;
            ASSERT_EQ(got_b, want_b) << b.name << " row " << j;
            // Whole periods advance by num, and the phase adds its own offset. For 3:2, row 3 is
            // one period plus phase 1: 3 - 1 = 2.
            ASSERT_EQ(v->source_offsets[j], (v->first_phase + j) / rec->den * rec->num +
                                                rec->window_offsets[(v->first_phase + j) % rec->den])
                << b.name << " row " << j;
        }
    }

    // A 4:1 reduction's row: seven bright samples under the positive taps, a dark one under the negative.
    const scale_coefs_t k8 = scale_coefs(1, 4, 8);
    EXPECT_EQ(k8.shift, 7);
    // The positive taps add up to 130 and the whole row to 128. Seven samples of 255 over a dark
    // one give 130 * 255 = 33150, above the signed 16-bit limit of 32767. After the shift by 7
    // that is about 259, so the right answer is the clamp at 255.
    EXPECT_EQ(std::vector<int16_t>(k8.taps.begin(), k8.taps.end()), (std::vector<int16_t>{13, 22, 28, 28, 22, 13, 4, -2}));
    // Three selections: plain kernels alone, then at most the 128-bit level, then the best level
    // the machine has.
    const uint32_t flags[] = {PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, PXM_SEL_NO_AVX2, 0};
    for (int32_t depth : {8, 16}) {
        const int32_t top = (1 << depth) - 1;
        const scale_tiers::built_stage v(true, {"4:1", 4, 1}, depth, false);
        const auto* rec = static_cast<const pxm_vscale_phase_t*>(v.st.record);
        const auto* vec = static_cast<const pxm_vscale_simd_phase_t*>(v.st.block);
        // Eight source rows with a pitch of 64 bytes, enough for 32 samples at either depth.
        std::vector<uint8_t> rows(8 * 32 * 2);
        const uint8_t* src[8];
        for (int t = 0; t < 8; t++) {
            src[t] = rows.data() + t * 64;
            for (int x = 0; x < 32; x++) {
                // Dark under the negative taps, so nothing is subtracted and the sum is the
                // largest the filter can reach.
                const uint16_t s = rec->coefficients[t] < 0 ? 0 : uint16_t(top);
                if (depth > 8)
                    std::memcpy(rows.data() + t * 64 + 2 * x, &s, 2);
                else
                    rows[size_t(t) * 64 + size_t(x)] = uint8_t(s);
            }
        }
        for (uint32_t f : flags) {
            const pxm_kernel_choice_t c = pxm_choose_kernels(bank(PXM_BANK_VSCALE + (depth > 8 ? 2 : 0)), f, false);
            std::vector<uint8_t> out(64, 0);
            uint8_t* dst[8] = {out.data()};
            // 32 samples are whole calls at both 8 and 16 per call, so no tail is left for the
            // plain kernel.
            pxm_unerase<pxm_k_bank_fn>(c.simd)(dst, src, 32,
                                               c.pixels_per_call ? static_cast<const void*>(vec) : rec);
            for (int x = 0; x < 32; x++) {
                uint16_t got = out[size_t(x)];
                if (depth > 8) std::memcpy(&got, out.data() + 2 * x, 2);
                ASSERT_EQ(got, top) << "vertical, depth " << depth << " flags " << f << " at " << x;
            }
        }
        // The same window across a row, for every other output.
        const scale_tiers::built_stage h(false, {"4:1", 4, 1}, depth, false);
        const auto* hr = static_cast<const pxm_hscale_params_t*>(h.st.record);
        const int32_t outs = 40, len = 4 * outs;
        std::vector<uint8_t> in(size_t(len) * 2);
        for (int32_t i = 0; i < len; i++) {
            // Window of output n: samples 4n + offs .. +7; the even outputs' tap 7 (the negative one) alone dark.
            const bool dark = (i - hr->window_offsets[0] - 7) % 8 == 0;
            const uint16_t s = dark ? 0 : uint16_t(top);
            if (depth > 8)
                std::memcpy(in.data() + 2 * i, &s, 2);
            else
                in[size_t(i)] = uint8_t(s);
        }
        for (uint32_t f : flags) {
            const pxm_kernel_choice_t c = pxm_choose_kernels(bank(PXM_BANK_HSCALE + (depth > 8 ? 2 : 0)), f, false);
            std::vector<uint8_t> out(size_t(outs) * 2, 0);
            uint8_t* dst[8] = {out.data()};
            const uint8_t* s8[8] = {in.data()};
            pxm_unerase<pxm_k_bank_fn>(c.simd)(dst, s8, outs, c.pixels_per_call ? h.st.block : h.st.record);
            // Steps by two to check the even outputs, and keeps away from both ends, where windows
            // reach outside the row: the first one starts at -1.
            for (int x = 2; x < outs - 2; x += 2) {
                uint16_t got = out[size_t(x)];
                if (depth > 8) std::memcpy(&got, out.data() + 2 * x, 2);
                ASSERT_EQ(got, top) << "horizontal, depth " << depth << " flags " << f << " at " << x;
            }
        }
    }
}

// Fields of an interlaced picture scaled apart: each output field is its own source field scaled, so fields of
// two flat values stay apart; a one-step 9:1 reduction (a window starting below the current row) builds and
// equals the plain reference.
TEST(Scaling, FieldsApartAndWindowsBelowTheRow) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    // Covers halving, enlarging and a 3:2 reduction, each with one thread and with three.
    for (const auto& [h, dh] : {std::pair{48u, 24u}, {32u, 72u}, {60u, 40u}})
        for (uint32_t threads : {1u, 3u}) {
            picture src(fourcc("GRAY"), 32, h), dst(fourcc("GRAY"), 32, dh);
            src.frame.progressive = dst.frame.progressive = 0;
            // Odd rows hold 190 and even rows 60, so a filter that took samples from both fields
            // would give a value in between, or one past either level.
            for (uint32_t y = 0; y < h; y++) std::memset(src.row(0, y), y % 2 ? 190 : 60, 32);
            pxm_config_s cfg{};
            cfg.threads = threads;
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK) << h << " to " << dh;
            for (uint32_t y = 0; y < dh; y++)
                for (uint32_t x = 0; x < 32; x++)
                    ASSERT_EQ(dst.row(0, y)[x], y % 2 ? 190 : 60) << h << " to " << dh << " row " << y;
        }

    picture src(fourcc("GRAY"), 16, 144, PXM_RANGE_FULL), dst(fourcc("GRAY"), 16, 16, PXM_RANGE_FULL);
    for (uint32_t y = 0; y < 144; y++)
        for (uint32_t x = 0; x < 16; x++) src.row(0, y)[x] = uint8_t((y * 37 + x * 11) % 256);
    // (9 - 1) / 2 - 3 = 1: the window of output 0 starts one row below the row it belongs to,
    // while the other geometries tested above start at or before it.
    EXPECT_EQ(scale_coefs(1, 9, 8).first[0], 1);
    pxm_config_s cfg{};
    // Speed 10 makes the reduction a single step. At lower speeds it may be split into several,
    // and one pass of the reference would no longer match.
    cfg.scaling_speed = 10;
    cfg.threads = 1;
    ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
    std::vector<int32_t> in(16 * 144);
    for (uint32_t y = 0; y < 144; y++)
        for (uint32_t x = 0; x < 16; x++) in[y * 16 + x] = src.row(0, y)[x];
    // The width stays at 16, so the vertical pass alone is the full reference.
    const std::vector<int32_t> want = scale_pass(in, 16, 144, 16, 16, true, 8, 0, 255);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) ASSERT_EQ(dst.row(0, y)[x], want[y * 16 + x]) << x << "," << y;
    pxm_destroy(m);
}

// A ramp of one code per sample, scaled 2:1, 1:2 and 3:2 across and down, stays within one code of the filter with
// unquantised weights in double precision, away from the outer four outputs where the edges repeat.
TEST(Scaling, RampsFollowTheUnquantisedFilter) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    const struct {
        int32_t src, dst;
    } ratios[] = {{2, 1}, {1, 2}, {3, 2}};
    for (const auto& r : ratios)
        for (const bool vertical : {false, true})
            for (const char* name : {"GRAY", " Y10"}) {
                const bool wide = name[0] == ' ';
                // Sixty periods in each direction: 120 to 60 for 2:1, 60 to 120 for 1:2 and 180 to
                // 120 for 3:2.
                const int32_t n = 60 * r.src, out_n = 60 * r.dst, across = 24;
                const uint32_t w = vertical ? across : uint32_t(n), h = vertical ? uint32_t(n) : across;
                const uint32_t dw = vertical ? across : uint32_t(out_n), dh = vertical ? uint32_t(out_n) : across;
                picture src(fourcc(name), w, h), dst(fourcc(name), dw, dh);
                const auto at = [&](picture& p, uint32_t x, uint32_t y) -> uint8_t* {
                    return p.row(0, y) + (wide ? 2 * x : x);
                };
                for (uint32_t y = 0; y < h; y++)
                    for (uint32_t x = 0; x < w; x++) {
                        // The longest ramp has 180 samples, so values end at 209 and fit in 8 bits
                        // without wrapping.
                        const uint16_t v = uint16_t(30 + (vertical ? y : x));
                        std::memcpy(at(src, x, y), &v, wide ? 2 : 1);
                    }
                pxm_config_s cfg{};
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
                const int32_t g = pxm_gcd(n, out_n), P = out_n / g, Q = n / g;
                // The outer four outputs at each end are left out, where the repeated edge sample
                // bends the ramp.
                for (int32_t o = 4; o + 4 < out_n; o++) {
                    const int32_t j = o % P;
                    const double c = (Q - P) * 0.5;
                    // Cut toward zero, not down: phase 1 of 3:2 gives 3.5 / 2 - 3 = -1.25 and must
                    // start at -1. A floor would choose -2 and compare against a different window.
                    const int32_t first = int32_t(std::trunc((double(j) * Q + c) / P - 3));
                    double sum = 0, weighted = 0;
                    for (int32_t i = 0; i < 8; i++) {
                        // The distance is measured in filter units. When shrinking, the filter
                        // widens with the ratio, so neighbouring samples lie P / Q apart, 0.5 for
                        // 2:1; when enlarging they lie 1 apart.
                        const double dist = (double(first) * P - (double(j) * Q + c) + double(i) * P) / std::max(P, Q);
                        const double wt = pxm_weight_lanczos3(std::fabs(dist));
                        // Still needed inside the checked range: output 4 of a doubling starts at
                        // 2 - 3 = -1, which is read as sample 0.
                        const int32_t s = std::clamp((o / P) * Q + first + i, 0, n - 1);
                        sum += wt;
                        weighted += wt * (30 + s);
                    }
                    // The raw weights do not add up to one, so dividing by their sum keeps a flat
                    // area at its own level.
                    const double want = weighted / sum;
                    // Samples a few lines across the picture, 0, 7, 14 and 21, since the ramp does
                    // not vary in that direction.
                    for (uint32_t k = 0; k < uint32_t(across); k += 7) {
                        uint16_t got = 0;
                        std::memcpy(&got, vertical ? at(dst, k, uint32_t(o)) : at(dst, uint32_t(o), k), wide ? 2 : 1);
                        // One code of tolerance covers the quantised taps and the rounding of the
                        // stored result, which the double-precision value does not have.
                        ASSERT_LE(std::fabs(got - want), 1.0)
                            << name << (vertical ? " down " : " across ") << r.src << ":" << r.dst << " output " << o;
                    }
                }
            }
    pxm_destroy(m);
}
