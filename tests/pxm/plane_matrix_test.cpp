// The plane-matrix stage: the fixed-point fields of its coefficients, its scalar kernels on hand-made records,
// the matrices it builds from two colour descriptions against a double-precision model, and a picture between two
// descriptions through the converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pxm/colorimetry.h"
#include "pxm/colour_matrix.h"
#include "pxm/converter.h"
#include "pxm/format_nodes.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"
#include "described_frames.h"
#include "double_model.h"
#include "pxm_tiers.h"
#include "stage_reference.h"
#include "own_table.h"

namespace {

pxm_mat3x3_params_t identity(int32_t depth, int32_t lo, int32_t hi, int32_t chroma_offset) {
    pxm_mat3x3_params_t p{};
    for (int k = 0; k < 3; k++) {
        p.coef[4 * k] = 1.0f;
        p.offset[k] = k ? chroma_offset : 0;
        p.min[k] = lo;
        p.max[k] = hi;
    }
    p.depth = depth;
    return p;
}

struct kernel_t {
    std::string name;
    pxm_k_bank_fn fn;
    bool wide, fixed;
    int32_t pixels_per_call = 1;
};

// One row of three planes through a kernel; samples as 32-bit values of the kernel's width. A vector form gets
// the row repeated once per pixel of its calls, so that the row is whole calls, and every repetition must give
// the first one's samples.
std::vector<std::vector<int32_t>> run(const kernel_t& k, const pxm_mat3x3_params_t& p,
                                      const std::vector<std::vector<int32_t>>& in) {
    pxm_mat3x3_params_t rec = p;
    pxm_mat3x3_fixed_fields(&rec);
    pxm_mat3x3_fixed_block_t fixed;
    pxm_mat3x3_float_block_t floats;
    pxm_mat3x3_fixed_block_fill(&fixed, rec);
    pxm_mat3x3_float_block_fill(&floats, rec);
    const void* params = k.pixels_per_call == 1 ? static_cast<const void*>(&rec)
                         : k.fixed                ? static_cast<const void*>(&fixed)
                                                  : &floats;
    const bool wide = k.wide;
    const size_t n = in[0].size(), copies = size_t(k.pixels_per_call), w = n * copies, bytes = wide ? 2 : 1;
    std::vector<std::vector<uint8_t>> src(3), dst(3, std::vector<uint8_t>(w * bytes + 8, 0xcd));
    for (int j = 0; j < 3; j++)
        for (size_t c = 0; c < copies; c++)
            for (int32_t v : in[size_t(j)]) {
                src[size_t(j)].push_back(uint8_t(v));
                if (wide) src[size_t(j)].push_back(uint8_t(v >> 8));
            }
    const uint8_t* s[3] = {src[0].data(), src[1].data(), src[2].data()};
    uint8_t* d[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
    k.fn(d, s, int32_t(w), params);
    std::vector<std::vector<int32_t>> out(3);
    for (int j = 0; j < 3; j++) {
        const auto& row = dst[size_t(j)];
        for (size_t x = 0; x < w; x++) {
            const int32_t v = wide ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
            if (x < n)
                out[size_t(j)].push_back(v);
            else
                EXPECT_EQ(v, out[size_t(j)][x % n]) << k.name << " repetition at " << x;
        }
        for (size_t x = w * bytes; x < row.size(); x++) EXPECT_EQ(row[x], 0xcd) << "past the row";
    }
    return out;
}

const pxm_kernel_entry_t& bank(int deep) {
    return pxm_test::own_entry(PXM_STAGE_BANK_START + PXM_BANK_PLANE_MATRIX + uint32_t(deep));
}

// Every form of both banks and variants that this machine runs, the scalar ones first (the twins, which need
// aligned rows, go through the tier rows).
std::vector<kernel_t> all_kernels() {
    std::vector<kernel_t> out;
    for (int deep = 0; deep < 2; deep++)
        for (int fixed = 1; fixed >= 0; fixed--) {
            const pxm_kernel_entry_t& e = bank(deep);
            const std::string name = std::string(deep ? "u16" : "u8") + (fixed ? " fix" : " flt");
            const auto add = [&](const char* level, const pxm_kernel_slot_t& slot) {
                if (!slot.kernel) return;
                out.push_back({name + " " + level, pxm_unerase<pxm_k_bank_fn>(slot.kernel), deep != 0, fixed != 0,
                               slot.pixels_per_call});
            };
            add("c", fixed ? e.c_fix : e.c_flt);
            if (__builtin_cpu_supports("sse4.1")) add("sse41", fixed ? e.sse41_fix : e.sse41_flt);
            if (__builtin_cpu_supports("avx2")) add("avx2", fixed ? e.avx2_fix : e.avx2_flt);
        }
    return out;
}

const std::vector<kernel_t>& kernels() {
    static const std::vector<kernel_t> k = all_kernels();
    return k;
}

const kernel_t& scalar(bool wide, bool fixed) {
    for (const kernel_t& k : kernels())
        if (k.wide == wide && k.fixed == fixed && k.pixels_per_call == 1) return k;
    return kernels().front();
}

}  // namespace

// Each coefficient's word, shifts and rounding in the 16-bit model (8-bit samples) and the 32-bit one.
TEST(PlaneMatrix, FixedFieldsOfKnownWeights) {
    struct row_t {
        float c;
        int32_t depth, mult, pre, post, round;
    };
    const row_t rows[] = {
        {-0.2f, 8, -26214, 6, 7, 64},   {-0.2f, 10, -1717986944, 14, 15, 16384},
        {1.0f, 8, 16384, 7, 5, 16},     {1.0f, 16, 1 << 30, 15, 13, 4096},
        {0.0f, 8, 0, 0, 7, 64},         {0.0f, 12, 0, 0, 15, 16384},
    };
    for (const row_t& r : rows) {
        pxm_mat3x3_params_t p{};
        p.depth = r.depth;
        p.coef[4] = r.c;
        pxm_mat3x3_fixed_fields(&p);
        const std::string what = std::to_string(r.c) + " at " + std::to_string(r.depth) + " bits";
        EXPECT_EQ(p.mult[4], r.mult) << what;
        EXPECT_EQ(p.pre_shift[4], r.pre) << what;
        EXPECT_EQ(p.post_shift[4], r.post) << what;
        EXPECT_EQ(p.rounding[4], r.round) << what;
    }
}

// Hand-made records through every kernel, scalar and vector: the identity keeps what lies in range and clamps the
// rest, a weight of -0.2 takes 20 off for a difference of 100 and adds 26 for -128, float halves go to even, and a
// float result far beyond the byte (32768 and more included) comes out as the maximum.
TEST(PlaneMatrix, KernelsOnKnownRecords) {
    for (const kernel_t& k : kernels()) {
        SCOPED_TRACE(k.name);
        const int32_t scale = k.wide ? 4 : 1, depth = k.wide ? 10 : 8;
        // Limited levels: clamps at 16 and 235 (luma) or 240 (chroma).
        pxm_mat3x3_params_t id = identity(depth, 16 * scale, 235 * scale, 128 * scale);
        id.max[1] = id.max[2] = 240 * scale;
        const std::vector<std::vector<int32_t>> in = {{16 * scale, 100 * scale, 235 * scale, 3, 250 * scale},
                                                      {16 * scale, 128 * scale, 240 * scale, 3, 250 * scale},
                                                      {17 * scale, 129 * scale, 239 * scale, 3, 255 * scale}};
        const auto out = run(k, id, in);
        for (int j = 0; j < 3; j++)
            for (size_t x = 0; x < in[0].size(); x++)
                EXPECT_EQ(out[size_t(j)][x], std::clamp(in[size_t(j)][x], id.min[j], id.max[j])) << j << " " << x;

        // Output plane 0 takes -0.2 of plane 1's difference from its offset.
        pxm_mat3x3_params_t m = identity(8, 0, 255, 128);
        m.coef[1] = -0.2f;
        if (!k.wide) {
            const auto o = run(k, m, {{50, 50, 50}, {228, 0, 128}, {0, 0, 0}});
            EXPECT_EQ(o[0], (std::vector<int32_t>{30, 76, 50}));
        }

        if (!k.fixed) {
            pxm_mat3x3_params_t half = identity(depth, 0, (1 << depth) - 1, 0);
            half.coef[0] = 0.5f;
            const auto o = run(k, half, {{5, 7, 9, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}});
            EXPECT_EQ(o[0], (std::vector<int32_t>{2, 4, 4, 0}));
            pxm_mat3x3_params_t big = identity(depth, 0, (1 << depth) - 1, 0);
            big.coef[0] = 200.0f;
            const auto b = run(k, big, {{255, 200, 0}, {0, 0, 0}, {0, 0, 0}});
            EXPECT_EQ(b[0], (std::vector<int32_t>{(1 << depth) - 1, (1 << depth) - 1, 0}));
        }
        // A row of width 0 writes nothing (the run checks the bytes past the row).
        run(k, id, {{}, {}, {}});
    }
}

namespace {

using pxm_test::dmat;
using pxm_test::inverse;
using pxm_test::described;
using pxm_test::heap;
using pxm_test::mul;
using pxm_test::npm;

dmat ycbcr(double kr, double kb) {
    const double kg = 1 - kr - kb, sb = 0.5 / (1 - kb), sr = 0.5 / (1 - kr);
    return {kr, kg, kb, -kr * sb, -kg * sb, (1 - kb) * sb, (1 - kr) * sr, -kg * sr, -kb * sr};
}

}  // namespace

// BT.709 to BT.2020 in both models: the record's matrix is the double-precision one in plane order (Y'CbCr planes
// as YV24 holds them, Y', Cr, Cb), an RGB stage's rows sum to 1 and keep greys grey, and random samples land within 2 codes (fixed
// point) and 1 code (float) of the double-precision result, at 8 and 10 bits.
TEST(PlaneMatrix, StagesFollowTheDoubleModel) {
    const kr_callbacks_t cb = heap();
    const pxm_frame_t src = described(1, 1), dst = described(9, 9);
    const dmat g = mul(inverse(npm(dst)), npm(src));
    std::mt19937 rng(5);
    for (bool ycc : {false, true}) {
        dmat want{};
        if (ycc) {
            want = mul(ycbcr(dst.colour.matrix_coeff_Kyr, dst.colour.matrix_coeff_Kyb),
                       mul(g, inverse(ycbcr(src.colour.matrix_coeff_Kyr, src.colour.matrix_coeff_Kyb))));
        } else {
            want = g;
            for (int r = 0; r < 3; r++) {
                const double sum = g[3 * r] + g[3 * r + 1] + g[3 * r + 2];
                for (int c = 0; c < 3; c++) want[3 * r + c] /= sum;
            }
        }
        const int32_t comps[3] = {int32_t(ycc ? PXM_C_Y : PXM_C_R), int32_t(ycc ? PXM_C_CR : PXM_C_G),
                                  int32_t(ycc ? PXM_C_CB : PXM_C_B)};
        const int order[3] = {0, ycc ? 2 : 1, ycc ? 1 : 2};  // component of each plane
        for (int32_t depth : {8, 10}) {
            for (bool flt : {false, true}) {
                SCOPED_TRACE(std::string(ycc ? "Y'CbCr" : "RGB") + " " + std::to_string(depth) + (flt ? " float" : " fixed"));
                pxm_matrix_desc_t d{};
                d.model = ycc ? PXM_MODEL_YCBCR : PXM_MODEL_RGB;
                d.src_frame = &src;
                d.dst_frame = &dst;
                d.depth = depth;
                const int32_t top = (1 << depth) - 1;
                for (int i = 0; i < 3; i++) d.component[i] = comps[i], d.dst_black[i] = 0, d.dst_white[i] = uint32_t(top);
                pxm_stage_t st{};
                ASSERT_EQ(pxm_matrix_stage(&st, cb.malloc, nullptr, d), PXM_OK);
                const pxm_mat3x3_params_t rec = *static_cast<const pxm_mat3x3_params_t*>(st.record);
                EXPECT_NE(st.block, nullptr) << "no vector block";
                for (void* p : {static_cast<void*>(st.pattern), st.record, st.block})
                    pxm_aligned_free(cb.free, nullptr, p);
                for (int a = 0; a < 3; a++) {
                    for (int b = 0; b < 3; b++)
                        EXPECT_NEAR(rec.coef[3 * a + b], want[3 * order[a] + order[b]], 1e-5) << a << b;
                    if (!ycc) {
                        EXPECT_NEAR(double(rec.coef[3 * a]) + rec.coef[3 * a + 1] + rec.coef[3 * a + 2], 1.0, 1e-6);
                    }
                }
                const int32_t mid = ycc ? 1 << (depth - 1) : 0;
                EXPECT_EQ(rec.offset[0], 0);
                EXPECT_EQ(rec.offset[1], mid);
                EXPECT_EQ(rec.offset[2], mid);

                std::vector<std::vector<int32_t>> in(3);
                for (int x = 0; x < 200; x++) {
                    const int32_t v = int32_t(rng() % uint32_t(top + 1));
                    for (int j = 0; j < 3; j++)
                        in[size_t(j)].push_back(x < 20 || !ycc ? (x < 20 ? (ycc && j ? mid : v) : int32_t(rng() % uint32_t(top + 1)))
                                                               : int32_t(rng() % uint32_t(top + 1)));
                }
                const auto out = run(scalar(depth > 8, !flt), rec, in);
                double worst = 0;
                for (size_t x = 0; x < in[0].size(); x++) {
                    for (int a = 0; a < 3; a++) {
                        double v = rec.offset[a];
                        for (int b = 0; b < 3; b++) v += (in[size_t(b)][x] - rec.offset[b]) * want[3 * order[a] + order[b]];
                        worst = std::max(worst, std::fabs(std::clamp(std::nearbyint(v), 0.0, double(top)) - out[size_t(a)][x]));
                    }
                    // Greys: equal R, G, B stay equal in float, and within the separately rounded terms of
                    // the fixed point (one code) of their input.
                    if (x < 20 && !ycc)
                        for (int a = 0; a < 3; a++) {
                            if (flt) {
                                EXPECT_EQ(out[size_t(a)][x], in[0][x]) << x;
                            } else {
                                EXPECT_LE(std::abs(out[size_t(a)][x] - in[0][x]), 1) << x;
                            }
                        }
                }
                EXPECT_LE(worst, flt ? 1.0 : 2.0);
            }
        }
    }
}

// A 4:2:0 picture of BT.601 primaries into a BT.709 one through the converter: greys stay grey, colours move as the
// matrix says.
TEST(PlaneMatrix, PicturesBetweenTwoDescriptions) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    for (const char* name : {"YV12", "W010"}) {
        SCOPED_TRACE(name);
        const uint32_t f = pxm_test::fourcc(name);
        pxm_test::picture src(f, 64, 16), dst(f, 64, 16);
        src.frame.colour.color_primaries = 5;
        src.frame.colour.matrix_coefficients = 5;
        const bool wide = std::string(name) == "W010";
        const int32_t mid = wide ? 512 : 128;
        const auto put = [&](pxm_test::picture& p, uint32_t plane, uint32_t y, uint32_t x, int32_t v) {
            if (wide) {
                p.row(plane, y)[2 * x] = uint8_t(v), p.row(plane, y)[2 * x + 1] = uint8_t(v >> 8);
            } else {
                p.row(plane, y)[x] = uint8_t(v);
            }
        };
        const auto get = [&](pxm_test::picture& p, uint32_t plane, uint32_t y, uint32_t x) {
            return wide ? int32_t(p.row(plane, y)[2 * x] | p.row(plane, y)[2 * x + 1] << 8) : int32_t(p.row(plane, y)[x]);
        };
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 64; x++) put(src, 0, y, x, int32_t(x * 3 + y) << (wide ? 2 : 0));
        for (uint32_t p = 1; p < 3; p++)
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 32; x++) put(src, p, y, x, mid);
        pxm_config_s cfg{};
        cfg.threads = 1;
        ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
        int worst = 0;
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 64; x++) worst = std::max(worst, std::abs(get(dst, 0, y, x) - get(src, 0, y, x)));
        for (uint32_t p = 1; p < 3; p++)
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 32; x++) worst = std::max(worst, std::abs(get(dst, p, y, x) - mid));
        EXPECT_LE(worst, wide ? 2 : 1);
    }
    pxm_destroy(m);
}

// Every vector form and twin of both banks gives the scalar samples on the records the stage builder makes and on
// random ones, through the converter's tier rows.
TEST(PlaneMatrix, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "plane matrix"));
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

// Both banks hold every variant at every level with its twin, at the widths their lanes give.
TEST(PlaneMatrix, Registration) {
    struct row_t {
        int deep;
        int32_t sse_fix, sse_flt, avx_fix, avx_flt;
    };
    for (const row_t& r : {row_t{0, 16, 8, 32, 16}, row_t{1, 8, 8, 16, 16}}) {
        const pxm_kernel_entry_t& e = bank(r.deep);
        EXPECT_EQ(e.has_kernel, 1);
        EXPECT_EQ(e.c_rep.kernel, nullptr) << "no plain slot";
        const std::pair<const pxm_kernel_slot_t*, int32_t> slots[] = {
            {&e.c_fix, 1}, {&e.c_flt, 1}, {&e.sse41_fix, r.sse_fix}, {&e.sse41_flt, r.sse_flt},
            {&e.avx2_fix, r.avx_fix}, {&e.avx2_flt, r.avx_flt}};
        for (const auto& [slot, ppc] : slots) {
            EXPECT_NE(slot->kernel, nullptr) << r.deep << " " << ppc;
            EXPECT_EQ(slot->kernel_nt != nullptr, ppc > 1) << r.deep << " " << ppc;
            EXPECT_EQ(slot->pixels_per_call, ppc) << r.deep;
        }
    }
}

// A pixel's three samples are read before any output is written: a row converted in place gives what a separate
// destination gets.
TEST(PlaneMatrix, ScalarRowsInPlace) {
    pxm_mat3x3_params_t p = identity(8, 0, 255, 128);
    const float m[9] = {0.9f, 0.2f, -0.1f, 0.05f, 0.8f, 0.1f, -0.2f, 0.3f, 1.1f};
    std::memcpy(p.coef, m, sizeof m);
    pxm_mat3x3_fixed_fields(&p);
    for (bool fixed : {true, false}) {
        const kernel_t& k = scalar(false, fixed);
        std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(64));
        for (int j = 0; j < 3; j++)
            for (size_t x = 0; x < 64; x++) rows[size_t(j)][x] = uint8_t(x * 4 + size_t(j) * 70);
        std::vector<std::vector<uint8_t>> apart(3, std::vector<uint8_t>(64));
        const uint8_t* s[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        uint8_t* d[3] = {apart[0].data(), apart[1].data(), apart[2].data()};
        k.fn(d, s, 64, &p);
        uint8_t* same[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        k.fn(same, s, 64, &p);
        EXPECT_EQ(rows, apart) << k.name;
    }
}

// The records the tier rows take from the stage builder all build, meet the vector forms' conditions and come with
// the block of their variant; so do the random ones.
TEST(PlaneMatrix, BuilderRecordsHaveBlocks) {
    for (int32_t depth : {8, 9, 10, 12, 16})
        for (int32_t n = 0; n < plane_matrix_tiers::builder_choices; n++)
            for (uint8_t flt : {0, 1}) {
                const plane_matrix_tiers::pair_t& pr = plane_matrix_tiers::pairs()[size_t(n / 4)];
                const pxm_frame_t src = described(pr.src_primaries, pr.src_matrix),
                                  dst = described(pr.dst_primaries, pr.dst_matrix);
                pxm_matrix_desc_t d = plane_matrix_tiers::description(n % 4, depth, src, dst);
                d.is_float = flt;
                const plane_matrix_tiers::built_matrix b(d);
                ASSERT_EQ(b.status, PXM_OK) << n << " at " << depth;
                EXPECT_TRUE(pxm_mat3x3_symmetric(b.record())) << n << " at " << depth;
                EXPECT_NE(b.st.block, nullptr) << n << " at " << depth;
            }
    std::mt19937 rng(3);
    for (int32_t choice : {plane_matrix_tiers::builder_choices, plane_matrix_tiers::builder_choices + 1})
        for (int32_t depth : {8, 10, 16})
            for (int i = 0; i < 50; i++)
                EXPECT_TRUE(
                    pxm_mat3x3_symmetric(plane_matrix_tiers::random_record(choice, depth, [&] { return rng(); })));
    // A weight beyond the reach of the 16-bit lanes keeps the scalar kernels.
    pxm_mat3x3_params_t big = identity(8, 0, 255, 128);
    big.coef[0] = 40.0f;
    pxm_mat3x3_fixed_fields(&big);
    EXPECT_FALSE(pxm_mat3x3_symmetric(big));
}

// An RGB picture whose primaries differ from the Y'CbCr output's: the primaries change in RGB before the model
// changes, so luma and both chroma planes follow the double-precision model (row-normalised gamut matrix, then
// the output's Kr and Kb at its levels), in 8 and 10 bits, from packed and planar RGB.
TEST(PlaneMatrix, RgbPicturesIntoOtherPrimaries) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    struct case_t {
        const char *from, *to;
        int32_t src_primaries, dst_primaries, dst_matrix;
    };
    const case_t cases[] = {{"BGRA", "YV24", 1, 9, 9}, {"R24P", "W410", 1, 9, 9}, {"BGRA", "YV24", 9, 1, 1},
                            {"R24P", "YV24", 5, 1, 1}};
    std::mt19937 rng(11);
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.src_primaries) + " into " + c.to + " " +
                     std::to_string(c.dst_primaries));
        const bool planar = std::string(c.from) == "R24P", wide = std::string(c.to) == "W410";
        pxm_test::picture src(pxm_test::fourcc(c.from), 64, 8), dst(pxm_test::fourcc(c.to), 64, 8, PXM_RANGE_SHORT);
        src.frame.colour.color_primaries = c.src_primaries;
        src.frame.colour.matrix_coefficients = 1;
        dst.frame.colour.color_primaries = c.dst_primaries;
        dst.frame.colour.matrix_coefficients = c.dst_matrix;
        const pxm_frame_t sd = described(c.src_primaries, 1), dd = described(c.dst_primaries, c.dst_matrix);
        dmat g = mul(inverse(npm(dd)), npm(sd));
        for (int r = 0; r < 3; r++) {
            const double sum = g[3 * r] + g[3 * r + 1] + g[3 * r + 2];
            for (int k = 0; k < 3; k++) g[3 * r + k] /= sum;
        }
        std::vector<std::array<int, 3>> rgb;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 64; x++) {
                // Greys, saturated primaries and random colours.
                std::array<int, 3> v{int(rng() % 256), int(rng() % 256), int(rng() % 256)};
                if (x < 4) v = {int(y * 32), int(y * 32), int(y * 32)};
                if (x >= 4 && x < 7) v = {x == 4 ? 255 : 0, x == 5 ? 255 : 0, x == 6 ? 255 : 0};
                rgb.push_back(v);
                if (planar)
                    for (uint32_t p = 0; p < 3; p++) src.row(p, y)[x] = uint8_t(v[p]);
                else {
                    uint8_t* q = src.row(0, y) + 4 * x;
                    q[0] = uint8_t(v[2]), q[1] = uint8_t(v[1]), q[2] = uint8_t(v[0]), q[3] = 255;
                }
            }
        pxm_config_s cfg{};
        cfg.threads = 1;
        ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
        const double kr = dd.colour.matrix_coeff_Kyr, kb = dd.colour.matrix_coeff_Kyb, scale = wide ? 4 : 1;
        double worst = 0;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 64; x++) {
                const std::array<int, 3>& v = rgb[size_t(y) * 64 + x];
                double t[3];
                for (int r = 0; r < 3; r++)
                    t[r] = std::clamp((g[3 * r] * v[0] + g[3 * r + 1] * v[1] + g[3 * r + 2] * v[2]) / 255.0, 0.0, 1.0);
                const double yy = kr * t[0] + (1 - kr - kb) * t[1] + kb * t[2];
                // YV24 and W410 hold Y', Cr, Cb.
                const double want[3] = {(16 + 219 * yy) * scale, (128 + 224 * (t[0] - yy) / (2 * (1 - kr))) * scale,
                                        (128 + 224 * (t[2] - yy) / (2 * (1 - kb))) * scale};
                for (uint32_t p = 0; p < 3; p++) {
                    const uint8_t* row = dst.row(p, y);
                    const int got = wide ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
                    worst = std::max(worst, std::fabs(got - want[p]) / scale);
                }
            }
        // Two rounded 8-bit stages, the second's chroma gain near 1 on the first's error (the model change alone,
        // with the source primaries, is 45 codes off in chroma).
        EXPECT_LE(worst, 2.5);
    }
    pxm_destroy(m);
}

// The other way: a Y'CbCr picture into RGB of other primaries changes model with the source's primaries, then
// primaries in RGB, and every channel follows the double-precision model.
TEST(PlaneMatrix, YcbcrPicturesIntoRgbOfOtherPrimaries) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    struct case_t {
        const char* to;
        int32_t src_primaries, src_matrix, dst_primaries;
    };
    const case_t cases[] = {{"BGRA", 9, 9, 1}, {"R24P", 9, 9, 1}, {"BGRA", 1, 1, 5}};
    std::mt19937 rng(17);
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string("YV24 ") + std::to_string(c.src_primaries) + " into " + c.to + " " +
                     std::to_string(c.dst_primaries));
        const bool planar = std::string(c.to) == "R24P";
        pxm_test::picture src(pxm_test::fourcc("YV24"), 64, 8, PXM_RANGE_SHORT), dst(pxm_test::fourcc(c.to), 64, 8);
        src.frame.colour.color_primaries = c.src_primaries;
        src.frame.colour.matrix_coefficients = c.src_matrix;
        dst.frame.colour.color_primaries = c.dst_primaries;
        dst.frame.colour.matrix_coefficients = 1;
        const pxm_frame_t sd = described(c.src_primaries, c.src_matrix), dd = described(c.dst_primaries, 1);
        dmat g = mul(inverse(npm(dd)), npm(sd));
        for (int r = 0; r < 3; r++) {
            const double sum = g[3 * r] + g[3 * r + 1] + g[3 * r + 2];
            for (int k = 0; k < 3; k++) g[3 * r + k] /= sum;
        }
        const double kr = sd.colour.matrix_coeff_Kyr, kb = sd.colour.matrix_coeff_Kyb, kg = 1 - kr - kb;
        // Colours of the source's RGB cube, so that every one is a valid Y'CbCr triple.
        std::vector<std::array<double, 3>> want;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 64; x++) {
                double v[3] = {(rng() % 256) / 255.0, (rng() % 256) / 255.0, (rng() % 256) / 255.0};
                if (x < 4) v[0] = v[1] = v[2] = y / 7.0;
                const double yy = kr * v[0] + kg * v[1] + kb * v[2];
                const int codes[3] = {int(std::lround(16 + 219 * yy)),
                                      int(std::lround(128 + 224 * (v[0] - yy) / (2 * (1 - kr)))),
                                      int(std::lround(128 + 224 * (v[2] - yy) / (2 * (1 - kb))))};
                for (uint32_t p = 0; p < 3; p++) src.row(p, y)[x] = uint8_t(codes[p]);
                // R'G'B' of the codes as stored, in the source's primaries, then the destination's.
                const double Y = (codes[0] - 16) / 219.0, cr = (codes[1] - 128) / 224.0, cbv = (codes[2] - 128) / 224.0;
                const double t[3] = {Y + 2 * (1 - kr) * cr, Y - (2 * kb * (1 - kb) * cbv + 2 * kr * (1 - kr) * cr) / kg,
                                     Y + 2 * (1 - kb) * cbv};
                std::array<double, 3> out{};
                for (int r = 0; r < 3; r++)
                    out[size_t(r)] = std::clamp(255 * (g[3 * r] * t[0] + g[3 * r + 1] * t[1] + g[3 * r + 2] * t[2]),
                                                0.0, 255.0);
                want.push_back(out);
            }
        pxm_config_s cfg{};
        cfg.threads = 1;
        ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
        double worst = 0;
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 64; x++) {
                const std::array<double, 3>& w = want[size_t(y) * 64 + x];
                for (int ch = 0; ch < 3; ch++) {
                    const int got = planar ? dst.row(uint32_t(ch), y)[x] : dst.row(0, y)[4 * x + 2 - ch];
                    worst = std::max(worst, std::fabs(got - w[size_t(ch)]));
                }
            }
        // The level map's 255/219 on two rounded stages (the model change alone, with the destination's
        // primaries, is 5 to 7 codes off).
        EXPECT_LE(worst, 3.0);
    }
    pxm_destroy(m);
}
