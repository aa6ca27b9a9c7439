// The plane-matrix stage: the fixed-point fields of its coefficients, its scalar kernels on hand-made records,
// the matrices it builds from two colour descriptions against a double-precision model, and a picture between two
// descriptions through the converter.
#include <gtest/gtest.h>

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
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/pipeline.h"
#include "double_model.h"
#include "stage_reference.h"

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

// One row of three planes through a kernel; samples as 32-bit values of the kernel's width.
std::vector<std::vector<int32_t>> run(pxm_k_bank_fn k, bool wide, const pxm_mat3x3_params_t& p,
                                      const std::vector<std::vector<int32_t>>& in) {
    pxm_mat3x3_params_t rec = p;
    pxm_mat3x3_fixed_fields(&rec);
    const size_t w = in[0].size(), bytes = wide ? 2 : 1;
    std::vector<std::vector<uint8_t>> src(3), dst(3, std::vector<uint8_t>(w * bytes + 8, 0xcd));
    for (int j = 0; j < 3; j++)
        for (int32_t v : in[size_t(j)]) {
            src[size_t(j)].push_back(uint8_t(v));
            if (wide) src[size_t(j)].push_back(uint8_t(v >> 8));
        }
    const uint8_t* s[3] = {src[0].data(), src[1].data(), src[2].data()};
    uint8_t* d[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
    k(d, s, int32_t(w), &rec);
    std::vector<std::vector<int32_t>> out(3);
    for (int j = 0; j < 3; j++) {
        for (size_t x = 0; x < w; x++)
            out[size_t(j)].push_back(wide ? dst[size_t(j)][2 * x] | dst[size_t(j)][2 * x + 1] << 8 : dst[size_t(j)][x]);
        for (size_t x = w * bytes; x < dst[size_t(j)].size(); x++) EXPECT_EQ(dst[size_t(j)][x], 0xcd) << "past the row";
    }
    return out;
}

struct kernel_t {
    const char* name;
    pxm_k_bank_fn fn;
    bool wide, fixed;
};
const kernel_t kernels[] = {{"u8 fix", pxm_k_mat3x3_u8_fix_c, false, true},
                            {"u8 flt", pxm_k_mat3x3_u8_flt_c, false, false},
                            {"u16 fix", pxm_k_mat3x3_u16_fix_c, true, true},
                            {"u16 flt", pxm_k_mat3x3_u16_flt_c, true, false}};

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

// Hand-made records through every scalar kernel: the identity keeps what lies in range and clamps the rest, a
// weight of -0.2 takes 20 off for a difference of 100 and adds 26 for -128, float halves go to even, and a float
// result far beyond the byte comes out as the maximum.
TEST(PlaneMatrix, KernelsOnKnownRecords) {
    for (const kernel_t& k : kernels) {
        SCOPED_TRACE(k.name);
        const int32_t scale = k.wide ? 4 : 1, depth = k.wide ? 10 : 8;
        // Limited levels: clamps at 16 and 235 (luma) or 240 (chroma).
        pxm_mat3x3_params_t id = identity(depth, 16 * scale, 235 * scale, 128 * scale);
        id.max[1] = id.max[2] = 240 * scale;
        const std::vector<std::vector<int32_t>> in = {{16 * scale, 100 * scale, 235 * scale, 3, 250 * scale},
                                                      {16 * scale, 128 * scale, 240 * scale, 3, 250 * scale},
                                                      {17 * scale, 129 * scale, 239 * scale, 3, 255 * scale}};
        const auto out = run(k.fn, k.wide, id, in);
        for (int j = 0; j < 3; j++)
            for (size_t x = 0; x < in[0].size(); x++)
                EXPECT_EQ(out[size_t(j)][x], std::clamp(in[size_t(j)][x], id.min[j], id.max[j])) << j << " " << x;

        // Output plane 0 takes -0.2 of plane 1's difference from its offset.
        pxm_mat3x3_params_t m = identity(8, 0, 255, 128);
        m.coef[1] = -0.2f;
        if (!k.wide) {
            const auto o = run(k.fn, false, m, {{50, 50, 50}, {228, 0, 128}, {0, 0, 0}});
            EXPECT_EQ(o[0], (std::vector<int32_t>{30, 76, 50}));
        }

        if (!k.fixed) {
            pxm_mat3x3_params_t half = identity(depth, 0, (1 << depth) - 1, 0);
            half.coef[0] = 0.5f;
            const auto o = run(k.fn, k.wide, half, {{5, 7, 9, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}});
            EXPECT_EQ(o[0], (std::vector<int32_t>{2, 4, 4, 0}));
            pxm_mat3x3_params_t big = identity(depth, 0, (1 << depth) - 1, 0);
            big.coef[0] = 200.0f;
            const auto b = run(k.fn, k.wide, big, {{255, 200, 0}, {0, 0, 0}, {0, 0, 0}});
            EXPECT_EQ(b[0], (std::vector<int32_t>{(1 << depth) - 1, (1 << depth) - 1, 0}));
        }
        // A row of width 0 writes nothing (the run checks the bytes past the row).
        run(k.fn, k.wide, id, {{}, {}, {}});
    }
}

namespace {

using pxm_test::dmat;
using pxm_test::inverse;
using pxm_test::mul;
using pxm_test::npm;

dmat ycbcr(double kr, double kb) {
    const double kg = 1 - kr - kb, sb = 0.5 / (1 - kb), sr = 0.5 / (1 - kr);
    return {kr, kg, kb, -kr * sb, -kg * sb, (1 - kb) * sb, (1 - kr) * sr, -kg * sr, -kb * sr};
}

pxm_frame_t described(int32_t primaries, int32_t matrix) {
    pxm_frame_t f{};
    f.colour.color_primaries = primaries;
    f.colour.matrix_coefficients = matrix;
    pxm_kr_kb(&f);
    return f;
}

kr_callbacks_t heap() {
    kr_callbacks_t cb{};
    cb.malloc = [](void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); };
    cb.free = [](void*, void* p) { std::free(p); };
    return cb;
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
                for (void* p : {static_cast<void*>(st.pattern), st.record}) pxm_aligned_free(cb.free, nullptr, p);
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
                const kernel_t& k = kernels[(depth > 8 ? 2 : 0) + (flt ? 1 : 0)];
                const auto out = run(k.fn, depth > 8, rec, in);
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
