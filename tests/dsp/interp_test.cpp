#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/interp/interp_table.h"
#include "support/inter_reference.h"

namespace {

using namespace lib_enc_vvc_common;
using inter_ref::picture_t;

constexpr int32_t S = interp_block_stride;

template <typename T>
constexpr int32_t depth_of() {
    return sizeof(T) == 1 ? 8 : 10;
}

template <typename T>
interp_table_t<T> plain_table() {
    interp_table_t<T> t{};
    const cpu_features_t cpu{0, 1};
    interp_kernels_init(&t, &cpu, depth_of<T>() - 8);
    return t;
}

template <typename T>
const T* at(const picture_t<T>& p, int32_t x, int32_t y) {
    return p.s.data() + size_t(y) * p.w + x;
}

// ---- tables ------------------------------------------------------------------------------------------------------

TEST(InterpTables, UsedRowsSumTo64) {
    for (int s = 0; s < interp_filter_sets; ++s) {
        for (int p = 0; p < interp_luma_phases; ++p) {
            if (p == interp_alt_hpel_phase && s != 0) continue;  // unused
            int sum = 0;
            for (int k = 0; k < 8; ++k) sum += luma_filter_table[s][p][k];
            EXPECT_EQ(sum, 64) << "luma set " << s << " phase " << p;
        }
        for (int p = 0; p < interp_chroma_phases; ++p) {
            int sum = 0;
            for (int k = 0; k < 4; ++k) sum += chroma_filter_table[s][p][k];
            EXPECT_EQ(sum, 64) << "chroma set " << s << " phase " << p;
        }
    }
    for (int p = 0; p < 16; ++p) EXPECT_EQ(bilinear_filter_table[p][0] + bilinear_filter_table[p][1], 16);
}

TEST(InterpTables, RowsOfTheStandard) {
    struct row_t {
        const char* name;
        const int16_t* row;
        int taps;
        int16_t want[8];
    };
    const row_t rows[] = {
        {"luma set 0 phase 0", luma_filter_table[0][0], 8, {0, 0, 0, 64, 0, 0, 0, 0}},
        {"luma set 0 phase 4", luma_filter_table[0][4], 8, {-1, 4, -10, 58, 17, -5, 1, 0}},
        {"luma set 0 phase 8", luma_filter_table[0][8], 8, {-1, 4, -11, 40, 40, -11, 4, -1}},
        {"luma set 0 phase 12", luma_filter_table[0][12], 8, {0, 1, -5, 17, 58, -10, 4, -1}},
        {"luma set 0 phase 16", luma_filter_table[0][16], 8, {0, 3, 9, 20, 20, 9, 3, 0}},
        {"luma set 1 phase 0", luma_filter_table[1][0], 8, {-1, -5, 17, 42, 17, -5, -1, 0}},
        {"luma set 1 phase 15", luma_filter_table[1][15], 8, {0, -1, -5, 19, 41, 15, -5, 0}},
        {"luma set 2 phase 0", luma_filter_table[2][0], 8, {-4, 2, 20, 28, 20, 2, -4, 0}},
        {"luma set 2 phase 9", luma_filter_table[2][9], 8, {-3, -4, 10, 25, 28, 12, -1, -3}},
        {"chroma set 0 phase 0", chroma_filter_table[0][0], 4, {0, 64, 0, 0}},
        {"chroma set 0 phase 16", chroma_filter_table[0][16], 4, {-4, 36, 36, -4}},
        {"chroma set 0 phase 21", chroma_filter_table[0][21], 4, {-3, 24, 49, -6}},
        {"chroma set 1 phase 0", chroma_filter_table[1][0], 4, {12, 40, 12, 0}},
        {"chroma set 1 phase 30", chroma_filter_table[1][30], 4, {-1, 15, 40, 10}},
        {"chroma set 2 phase 0", chroma_filter_table[2][0], 4, {17, 30, 17, 0}},
        {"chroma set 2 phase 31", chroma_filter_table[2][31], 4, {-1, 18, 30, 17}},
    };
    for (const row_t& r : rows)
        for (int k = 0; k < r.taps; ++k) EXPECT_EQ(r.row[k], r.want[k]) << r.name << " tap " << k;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(luma_filter_table[1][16][k], 0);
        EXPECT_EQ(luma_filter_table[2][16][k], 0);
    }
}

template <typename T>
void check_init_fills_every_slot() {
    SCOPED_TRACE(8 * sizeof(T));
    interp_table_t<T> t;
    std::memset(static_cast<void*>(&t), 0xA5, sizeof(t));
    void* const stale = *interp_table_slot(&t, 0);
    const cpu_features_t cpu{0xffffffffu, 1};
    interp_kernels_init(&t, &cpu, depth_of<T>() - 8);
    // Nothing a table held before survives; slot 30 is the one left null.
    for (int s = 0; s < interp_table_slots; ++s) {
        void* v = *interp_table_slot(&t, s);
        if (s == 30)
            EXPECT_EQ(v, nullptr);
        else
            EXPECT_TRUE(v != stale && v != nullptr) << "slot " << s;
    }
    // Refinement copies keep the plain kernel at every level.
    EXPECT_EQ(t.bilin_copy, plain_table<T>().bilin_copy);
    // The shared resampling slots hold the same kernels for luma and chroma.
    EXPECT_EQ(t.luma_h_line[0], t.chroma_h_line[0]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.luma_v_line[k], t.chroma_v_line[k]);
}

TEST(InterpTables, InitFillsEverySlotButTheNullOne) {
    check_init_fills_every_slot<uint8_t>();
    check_init_fills_every_slot<uint16_t>();
}

// ---- block kernels -----------------------------------------------------------------------------------------------

struct block_out_t {
    std::vector<uint16_t> pel = std::vector<uint16_t>(S * 40, 0xBEEF);
    std::vector<int16_t> mid = std::vector<int16_t>(S * 40, int16_t(0x7BAD));
};

template <typename T>
void check_phase_zero() {
    const int32_t bd = depth_of<T>();
    SCOPED_TRACE(bd);
    const interp_table_t<T> k = plain_table<T>();
    std::mt19937 rng(3);
    picture_t<T> p(48, 48);
    p.fill_random(rng, (1 << bd) - 1);
    // The source addresses the first tap: 3 (luma) or 1 (chroma) samples before the output in the filtered
    // direction.
    struct family_t {
        const char* name;
        const interp_block_fn<T>* fns;
        int32_t dx, dy;
    };
    const family_t families[] = {{"luma h", k.luma_h, 3, 0}, {"luma v", k.luma_v, 0, 3},
                                 {"chroma h", k.chroma_h, 1, 0}, {"chroma v", k.chroma_v, 0, 1}};
    const int32_t lw = 3, w = 8, h = 5;
    for (const family_t& f : families)
        for (int form = interp_pel; form <= interp_both; ++form) {
            block_out_t o;
            f.fns[form](o.pel.data(), o.mid.data(), at(p, 8 - f.dx, 8 - f.dy), S, p.w, lw, h, 0, bd);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t s = p(8 + x, 8 + y);
                    if (form != interp_mid) {
                        ASSERT_EQ(o.pel[y * S + x], s) << f.name << " form " << form;
                    }
                    if (form != interp_pel) {
                        ASSERT_EQ(o.mid[y * S + x], (s << (14 - bd)) - 8192) << f.name << " form " << form;
                    }
                }
        }
    // Intermediates of a phase-0 horizontal pass filtered vertically at phase 0 give the samples back.
    for (const bool luma : {true, false}) {
        block_out_t hmid, o;
        const int32_t t = luma ? 3 : 1;
        (luma ? k.luma_h : k.chroma_h)[interp_mid](nullptr, hmid.mid.data(), at(p, 8 - t, 8 - t), S, p.w, lw,
                                                   h + 2 * t + 1, 0, bd);
        (luma ? k.luma_vmid : k.chroma_vmid)[interp_pel](o.pel.data(), nullptr, hmid.mid.data(), S, S, lw, h, 0, bd);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(o.pel[y * S + x], p(8 + x, 8 + y)) << (luma ? "luma" : "chroma");
    }
}

TEST(InterpKernels, PhaseZeroKeepsTheSamples) {
    check_phase_zero<uint8_t>();
    check_phase_zero<uint16_t>();
}

// One sample of value 1 among zeros: the intermediates of a horizontal pass are the filter taps, mirrored.
template <typename T>
void check_alternative_half_sample() {
    const int32_t bd = depth_of<T>();
    const interp_table_t<T> k = plain_table<T>();
    picture_t<T> p(32, 4);
    p(16, 1) = T(1 << (bd - 8));
    block_out_t o;
    k.luma_h[interp_mid](nullptr, o.mid.data(), at(p, 9, 1), S, p.w, 3, 1, interp_alt_hpel_phase, bd);
    const int16_t want[8] = {0, 3, 9, 20, 20, 9, 3, 0};
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(o.mid[x] + 8192, want[7 - x]) << "bit depth " << bd << " x " << x;
}

TEST(InterpKernels, LumaPhase16IsTheAlternativeHalfSampleFilter) {
    check_alternative_half_sample<uint8_t>();
    check_alternative_half_sample<uint16_t>();
}

// Every phase pair through the composition a prediction uses (a horizontal pass to intermediates over h + taps - 1
// rows, then the vertical pass over them; one-directional kernels where one phase is 0) against the decoder's
// arithmetic, on random samples and on samples of only 0 and the largest value, which drive the sums out of range.
template <typename T>
void check_against_decoder(bool extremes) {
    const int32_t bd = depth_of<T>(), max = (1 << bd) - 1;
    SCOPED_TRACE(testing::Message() << bd << "-bit, " << (extremes ? "extremes" : "random"));
    const interp_table_t<T> k = plain_table<T>();
    std::mt19937 rng(extremes ? 11 : 12);
    picture_t<T> p(64, 64);
    extremes ? p.fill_extremes(rng, max) : p.fill_random(rng, max);
    int clipped_low = 0, clipped_high = 0;
    for (const bool luma : {true, false}) {
        const int32_t taps = luma ? 8 : 4, t = taps / 2 - 1, phases = luma ? 17 : 32;
        const int32_t lw = luma ? 3 : 2, w = 1 << lw, h = luma ? 6 : 3, bx = 20, by = 20;
        for (int32_t fy = 0; fy < phases; ++fy)
            for (int32_t fx = 0; fx < phases; ++fx)
                for (int form = interp_pel; form <= interp_both; ++form) {
                    block_out_t o, tmp;
                    if (fx && fy) {
                        (luma ? k.luma_h : k.chroma_h)[interp_mid](nullptr, tmp.mid.data(), at(p, bx - t, by - t), S,
                                                                   p.w, lw, h + taps - 1, fx, bd);
                        (luma ? k.luma_vmid : k.chroma_vmid)[form](o.pel.data(), o.mid.data(), tmp.mid.data(), S, S,
                                                                   lw, h, fy, bd);
                    } else if (fx) {
                        (luma ? k.luma_h : k.chroma_h)[form](o.pel.data(), o.mid.data(), at(p, bx - t, by), S, p.w,
                                                             lw, h, fx, bd);
                    } else if (fy) {
                        (luma ? k.luma_v : k.chroma_v)[form](o.pel.data(), o.mid.data(), at(p, bx, by - t), S, p.w,
                                                             lw, h, fy, bd);
                    } else {
                        continue;
                    }
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            const int32_t p14 = inter_ref::pred14(p, taps, bx + x, by + y, fx, fy, bd);
                            const uint16_t want = inter_ref::uni(p14, bd);
                            clipped_low += p14 < 0;
                            clipped_high += p14 > (max << (14 - bd));
                            if (form != interp_mid) {
                                ASSERT_EQ(o.pel[y * S + x], want) << "luma " << luma << " phases " << fx << "," << fy;
                            }
                            if (form != interp_pel) {
                                ASSERT_EQ(o.mid[y * S + x] + 8192, p14)
                                    << "luma " << luma << " phases " << fx << "," << fy;
                            }
                        }
                }
    }
    if (extremes) {
        EXPECT_GT(clipped_low, 0);
        EXPECT_GT(clipped_high, 0);
    }
}

TEST(InterpKernels, BlocksMatchTheDecoderArithmetic) {
    for (const bool extremes : {false, true}) {
        check_against_decoder<uint8_t>(extremes);
        check_against_decoder<uint16_t>(extremes);
    }
}

template <typename T>
void check_averaging() {
    const int32_t bd = depth_of<T>(), max = (1 << bd) - 1;
    SCOPED_TRACE(bd);
    const interp_table_t<T> k = plain_table<T>();
    // Rounds half up.
    const T pairs[][3] = {{1, 2, 2}, {0, 0, 0}, {0, 1, 1}, {2, 2, 2}, {T(max), T(max), T(max)},
                          {T(max - 1), T(max), T(max)}};
    for (const auto& c : pairs) {
        uint16_t dst[S] = {};
        k.pred_avg(dst, &c[0], &c[1], 1, 0, 1);
        EXPECT_EQ(dst[0], c[2]) << +c[0] << " + " << +c[1];
    }

    // Two intermediates of the same samples, or a sample and its own intermediate, give the samples back.
    std::mt19937 rng(5);
    picture_t<T> p(16, 4);
    p.fill_random(rng, max);
    p(0, 0) = 0;
    p(1, 0) = T(max);
    std::vector<int16_t> mid(16 * 4);
    for (int32_t i = 0; i < 64; ++i) mid[i] = int16_t((p.s[i] << (14 - bd)) - 8192);
    std::vector<uint16_t> a(S * 4), b(S * 4);
    k.bipred_mid_mid(a.data(), mid.data(), mid.data(), 16, 4, 4, bd);
    k.bipred_pel_mid(b.data(), p.s.data(), mid.data(), 16, 16, 4, 4, bd);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(a[y * S + x], p(x, y));
            ASSERT_EQ(b[y * S + x], p(x, y));
        }

    // Any two 14-bit predictions, out-of-range ones included, as the decoder averages them.
    for (int i = 0; i < 2000; ++i) {
        const int32_t p0 = int32_t(rng() % 24000) - 4000, p1 = int32_t(rng() % 24000) - 4000;
        const int16_t m0 = int16_t(p0 - 8192), m1 = int16_t(p1 - 8192);
        uint16_t dst[S];
        k.bipred_mid_mid(dst, &m0, &m1, 1, 0, 1, bd);
        ASSERT_EQ(dst[0], inter_ref::bi(p0, p1, bd)) << p0 << " " << p1;
        const T s = T(rng() % uint32_t(max + 1));
        k.bipred_pel_mid(dst, &s, &m1, 1, 1, 0, 1, bd);
        ASSERT_EQ(dst[0], inter_ref::bi(s << (14 - bd), p1, bd)) << +s << " " << p1;
    }
}

TEST(InterpKernels, AveragingAndBiPrediction) {
    check_averaging<uint8_t>();
    check_averaging<uint16_t>();
}

// ---- resampling line kernels -------------------------------------------------------------------------------------

template <typename T>
void check_line_conversions() {
    const int32_t bd = depth_of<T>(), max = (1 << bd) - 1;
    SCOPED_TRACE(bd);
    const interp_table_t<T> k = plain_table<T>();
    // Every sample value, read with a step and written with another.
    std::vector<T> src(size_t(max + 1) * 3);
    for (int32_t v = 0; v <= max; ++v) src[size_t(v) * 3] = T(v);
    std::vector<int16_t> mid(size_t(max + 1) * 2);
    std::vector<int16_t> compact(size_t(max + 1)), copied(size_t(max + 1));
    std::vector<uint16_t> back(size_t(max + 1)), both(size_t(max + 1));
    k.luma_h_line[0](mid.data(), src.data(), 0, max + 1, bd, 3, 2, 0);
    for (int32_t v = 0; v <= max; ++v) compact[v] = mid[size_t(v) * 2];
    k.luma_v_line[0](back.data(), nullptr, compact.data(), 0, max + 1, bd, 0, 0);
    k.luma_v_line[2](both.data(), copied.data(), compact.data(), 0, max + 1, bd, 0, 0);
    for (int32_t v = 0; v <= max; ++v) {
        ASSERT_EQ(compact[v], (v << (14 - bd)) - 8192);
        ASSERT_EQ(back[v], v);
        ASSERT_EQ(both[v], v);
        ASSERT_EQ(copied[v], compact[v]);
    }
    std::vector<int16_t> plain_copy(size_t(max + 1));
    k.luma_v_line[1](nullptr, plain_copy.data(), compact.data(), 5, max + 1, bd, 7, 2);
    EXPECT_EQ(plain_copy, compact);

    // Set 0 at phase 0 of the filter is the conversion; the source addresses the integer position itself.
    std::vector<T> row(40);
    std::mt19937 rng(9);
    for (T& v : row) v = T(rng() % uint32_t(max + 1));
    int16_t conv[20], filt[20];
    k.luma_h_line[0](conv, row.data() + 8, 0, 20, bd, 1, 1, 0);
    k.luma_h_line[1](filt, row.data() + 8, 0, 20, bd, 1, 1, 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(filt[i], conv[i]) << i;

    // A step from 0 to the largest value stays a step with set 0 and is blurred by set 1.
    std::vector<T> step(32, 0);
    std::fill(step.begin() + 16, step.end(), T(max));
    int16_t s0[16], s1[16];
    k.luma_h_line[1](s0, step.data() + 8, 0, 16, bd, 1, 1, 0);
    k.luma_h_line[1](s1, step.data() + 8, 0, 16, bd, 1, 1, 1);
    const int16_t lo = int16_t(-8192), hi = int16_t((max << (14 - bd)) - 8192);
    int between = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s0[i], i < 8 ? lo : hi) << i;
        between += s1[i] != lo && s1[i] != hi;
    }
    EXPECT_GE(between, 4);
}

TEST(InterpLines, ConversionsAndSetZero) {
    check_line_conversions<uint8_t>();
    check_line_conversions<uint16_t>();
}

// The two passes of the resampling path (the horizontal line kernel down one column into intermediates, the
// vertical line kernel across them) against the decoder's arithmetic for each pair of filter sets, at random
// phases, on samples of only 0 and the largest value.
template <typename T>
void check_lines_against_decoder() {
    SCOPED_TRACE(8 * sizeof(T));
    const interp_table_t<T> k = plain_table<T>();
    const int32_t bd = depth_of<T>();
    std::mt19937 rng(21);
    picture_t<T> p(48, 48);
    p.fill_extremes(rng, (1 << bd) - 1);
    for (const bool luma : {true, false}) {
        const int32_t taps = luma ? 8 : 4, t = taps / 2 - 1, phases = luma ? 16 : 32;
        const rpr_h_line_fn<T>* hl = luma ? k.luma_h_line : k.chroma_h_line;
        const rpr_v_line_fn* vl = luma ? k.luma_v_line : k.chroma_v_line;
        for (int32_t sx = 0; sx < 3; ++sx)
            for (int32_t sy = 0; sy < 3; ++sy)
                for (int trial = 0; trial < 20; ++trial) {
                    const int32_t fx = int32_t(rng() % phases), fy = int32_t(rng() % phases);
                    const int32_t x0 = 10 + int32_t(rng() % 20), y0 = 10 + int32_t(rng() % 20);
                    std::vector<int16_t> tmp(S * 16, 0);
                    // One column: rows y0 - t .. y0 + t + 1.
                    hl[sx == 0 && fx == 0 ? 0 : 1](tmp.data(), at(p, x0, y0 - t), fx, taps, bd, p.w, S, sx);
                    uint16_t pel[8], pel2[8];
                    int16_t mid[8], mid2[8];
                    const int16_t* centre = tmp.data() + t * S;
                    // One output (count 1) through the filters, and the shortcut where it applies.
                    vl[5](pel, mid, centre, fy, 1, bd, S, sy);
                    const int32_t p14 = inter_ref::pred14(p, taps, x0, y0, fx, fy, bd, sx, sy);
                    ASSERT_EQ(pel[0], inter_ref::uni(p14, bd)) << sx << sy << " " << fx << "," << fy;
                    ASSERT_EQ(mid[0] + 8192, p14) << sx << sy << " " << fx << "," << fy;
                    if (sy == 0 && fy == 0) {
                        vl[2](pel2, mid2, centre, 0, 1, bd, S, 0);
                        ASSERT_EQ(pel2[0], pel[0]);
                        ASSERT_EQ(mid2[0], mid[0]);
                    }
                }
    }
}

TEST(InterpLines, TwoPassesMatchTheDecoderForEverySet) {
    check_lines_against_decoder<uint8_t>();
    check_lines_against_decoder<uint16_t>();
}

template <typename T>
void check_empty_counts() {
    const interp_table_t<T> k = plain_table<T>();
    const T src[16] = {};
    const int16_t msrc[64] = {};
    for (const int32_t count : {0, -1, -7}) {
        int16_t mid[16];
        uint16_t pel[16];
        std::fill(std::begin(mid), std::end(mid), int16_t(0x5A5A));
        std::fill(std::begin(pel), std::end(pel), uint16_t(0xA5A5));
        for (const rpr_h_line_fn<T> f : {k.luma_h_line[0], k.luma_h_line[1], k.chroma_h_line[1]})
            f(mid, src + 8, 3, count, depth_of<T>(), 1, 1, 1);
        for (int i = 0; i < 6; ++i) {
            k.luma_v_line[i](pel, mid, msrc + 24, 3, count, depth_of<T>(), 4, 1);
            k.chroma_v_line[i](pel, mid, msrc + 24, 3, count, depth_of<T>(), 4, 1);
        }
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(mid[i], int16_t(0x5A5A)) << count;
            ASSERT_EQ(pel[i], uint16_t(0xA5A5)) << count;
        }
    }
}

TEST(InterpLines, CountZeroOrLessWritesNothing) {
    check_empty_counts<uint8_t>();
    check_empty_counts<uint16_t>();
}

}  // namespace
