// Colour matrices from colour descriptions: the primaries helpers against a double-precision evaluation, the
// kernel records stage 0 builds from a pair of frames against known fixed-point fields, the level ratios of short
// ranges, and whole conversions between RGB and Y'CbCr through the converter against a double-precision model.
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
#include "pxm/pipeline.h"
#include "described_frames.h"
#include "double_model.h"
#include "stage_reference.h"

namespace {

using pxm_test::fourcc;
using pxm_test::picture;

using pxm_test::described;
using pxm_test::dmat;
using pxm_test::heap;
using pxm_test::inverse;
using pxm_test::mul;
using pxm_test::npm;

void chromaticities(const pxm_frame_t& f, float xy[8]) {
    const pxm_colour_t& c = f.colour;
    const float v[8] = {c.coordinate_red_x,  c.coordinate_red_y,  c.coordinate_green_x,           c.coordinate_green_y,
                        c.coordinate_blue_x, c.coordinate_blue_y, c.coordinate_reference_white_x, c.coordinate_reference_white_y};
    std::memcpy(xy, v, sizeof v);
}

// Stage 0's description of an 8- or 10-bit conversion; limited levels are the nominal short ones.
struct levels_t {
    uint32_t black[4], white[4];
};
levels_t levels(int32_t range, uint32_t depth) {
    const uint32_t top = (1u << depth) - 1, k = 1u << (depth - 8);
    if (range == PXM_RANGE_SHORT) return {{16 * k, 16 * k, 16 * k, 0}, {235 * k, 240 * k, 240 * k, top}};
    return {{0, 0, 0, 0}, {top, top, top, top}};
}

pxm_convert_desc_t desc(const pxm_frame_t& src, const pxm_frame_t& dst, bool to_rgb, uint32_t depth) {
    pxm_convert_desc_t d{};
    d.src_model = to_rgb ? PXM_MODEL_YCBCR : PXM_MODEL_RGB;
    d.dst_model = to_rgb ? PXM_MODEL_RGB : PXM_MODEL_YCBCR;
    d.src_frame = &src;
    d.dst_frame = &dst;
    d.depth = depth;
    const levels_t s = levels(src.colour.signal_range == PXM_RANGE_SHORT ? PXM_RANGE_SHORT : PXM_RANGE_FULL, depth);
    const levels_t t = levels(dst.colour.signal_range == PXM_RANGE_SHORT ? PXM_RANGE_SHORT : PXM_RANGE_FULL, depth);
    std::memcpy(d.src_black, s.black, sizeof s.black);
    std::memcpy(d.src_white, s.white, sizeof s.white);
    std::memcpy(d.dst_black, t.black, sizeof t.black);
    std::memcpy(d.dst_white, t.white, sizeof t.white);
    return d;
}

constexpr int32_t F = PXM_RANGE_FULL, S = PXM_RANGE_SHORT;

}  // namespace

// Every row of the primaries table (and the values that fall back to BT.709): the single-precision matrix is the
// double-precision one, maps equal R, G, B to the white point and has the cofactor inverse.
TEST(ColourMatrix, PrimariesGiveTheirXyzMatrix) {
    for (int32_t primaries : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22}) {
        SCOPED_TRACE("primaries " + std::to_string(primaries));
        const pxm_frame_t f = described(primaries, 1, F);
        float xy[8], m[9], inv[9], id[9];
        chromaticities(f, xy);
        ASSERT_TRUE(pxm_npm_from_primaries(xy, m));
        const dmat want = npm(xy);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], want[i], 1e-5) << i;
        const double white[3] = {double(xy[6]) / xy[7], 1.0, (1.0 - xy[6] - xy[7]) / xy[7]};
        for (int r = 0; r < 3; r++) EXPECT_NEAR(double(m[3 * r]) + m[3 * r + 1] + m[3 * r + 2], white[r], 1e-5) << r;
        ASSERT_TRUE(pxm_invert3(m, inv));
        pxm_multiply3(m, inv, id);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(id[i], i % 4 == 0 ? 1.0 : 0.0, 1e-5) << i;
    }
}

// Chromaticities with no inverse are refused instead of turning into NaN weights: the helper says so, and the
// stage built from such a frame answers 2 in both directions.
TEST(ColourMatrix, SingularPrimariesAreRefused) {
    struct row_t {
        const char* name;
        float xy[8];
    };
    const row_t rows[] = {
        {"collinear", {0.2f, 0.2f, 0.4f, 0.4f, 0.6f, 0.6f, 0.3127f, 0.329f}},
        {"two equal", {0.64f, 0.33f, 0.64f, 0.33f, 0.15f, 0.06f, 0.3127f, 0.329f}},
        {"white y 0", {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.0f}},
        {"not a number", {0.64f, NAN, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f}},
    };
    const kr_callbacks_t cb = heap();
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        float m[9] = {};
        EXPECT_FALSE(pxm_npm_from_primaries(r.xy, m));
        pxm_frame_t custom = described(256, 1, F), plain = described(1, 1, F);
        float* c = &custom.colour.coordinate_red_x;
        for (int i = 0; i < 8; i++) c[i] = r.xy[i];
        for (bool to_rgb : {false, true}) {
            const pxm_convert_desc_t d = to_rgb ? desc(custom, plain, true, 8) : desc(plain, custom, false, 8);
            pxm_stage_t st{};
            EXPECT_EQ(pxm_convert_stage(&st, cb.malloc, nullptr, d), PXM_ERR_INVALID) << to_rgb;
            for (void* p : {static_cast<void*>(st.pattern), st.record, st.block}) pxm_aligned_free(cb.free, nullptr, p);
        }
    }
}

// Records built from frames hold the fixed-point fields known for the common descriptions, in 16-bit words.
TEST(ColourMatrix, RecordsFromFramesHoldTheKnownFields) {
    struct field_t {
        const char* name;
        int32_t want;
    };
    struct row_t {
        const char* name;
        int32_t matrix, range;
        std::vector<field_t> fields;
    };
    const row_t to_yuv[] = {
        {"BT.601 full", 6, F, {{"kq_y_r", 19595}, {"pre_y_r", 5}, {"kq_y_g", 19234}, {"pre_y_g", 6}, {"kq_y_b", 29884},
                               {"pre_y_b", 3}, {"post_y", 5}, {"round_y", 16}, {"kq_cb", 18492}, {"kq_cr", 23372},
                               {"pre_cb", 7}, {"pre_cr", 7}, {"post_c", 6}, {"round_c", 32}}},
        {"BT.709 full", 1, F, {{"kq_y_r", 27865}, {"pre_y_r", 4}, {"kq_y_g", 23435}, {"pre_y_g", 6}, {"kq_y_b", 18926},
                               {"pre_y_b", 3}, {"kq_cb", 17658}, {"kq_cr", 20807}}},
        {"BT.601 limited", 6, S, {{"kq_cb", 18914}, {"kq_cr", 23905}}},
        {"BT.709 limited", 1, S, {{"pre_y_r", 4}, {"pre_y_g", 6}, {"pre_y_b", 3}, {"post_y", 5}, {"round_y", 16},
                                  {"pre_cb", 7}, {"pre_cr", 7}, {"post_c", 6}, {"round_c", 32}}},
    };
    for (const row_t& r : to_yuv) {
        SCOPED_TRACE(r.name);
        const pxm_frame_t rgb = described(1, r.matrix, F), yuv = described(1, r.matrix, r.range);
        pxm_rgb_yuv_params_t p{};
        ASSERT_EQ(pxm_rgb_yuv_record(desc(rgb, yuv, false, 8), &p), PXM_OK);
        const std::pair<const char*, int32_t> got[] = {
            {"kq_y_r", p.kq_y_r}, {"kq_y_g", p.kq_y_g}, {"kq_y_b", p.kq_y_b}, {"kq_cb", p.kq_cb},
            {"kq_cr", p.kq_cr},   {"pre_y_r", p.pre_y_r}, {"pre_y_g", p.pre_y_g}, {"pre_y_b", p.pre_y_b},
            {"pre_cb", p.pre_cb}, {"pre_cr", p.pre_cr}, {"post_y", p.post_y}, {"round_y", p.round_y},
            {"post_c", p.post_c}, {"round_c", p.round_c}};
        for (const field_t& f : r.fields)
            for (const auto& [name, value] : got) {
                if (std::string(name) == f.name) {
                    EXPECT_EQ(value, f.want) << f.name;
                }
            }
        const levels_t l = levels(r.range, 8);
        EXPECT_EQ(p.min, int32_t(l.black[0]));
        EXPECT_EQ(p.luma_max, int32_t(l.white[0]));
        EXPECT_EQ(p.chroma_max, int32_t(l.white[1]));
        EXPECT_EQ(p.chroma_mid, 128);
    }

    // The other direction for BT.709 limited, and its replicated block.
    const pxm_frame_t yuv = described(1, 1, S), rgb = described(1, 1, F);
    pxm_yuv_rgb_params_t y{};
    ASSERT_EQ(pxm_yuv_rgb_record(desc(yuv, rgb, true, 8), &y), PXM_OK);
    const std::pair<int32_t, int32_t> fields[] = {
        {y.pre_r_cr, 7}, {y.post_r, 5}, {y.round_r, 16}, {y.pre_b_cb, 7}, {y.post_b, 5},
        {y.round_b, 16}, {y.pre_g_cb, 6}, {y.pre_g_cr, 7}, {y.post_g, 7}, {y.round_g, 64},
        {y.min, 0},      {y.max, 255}};
    for (size_t i = 0; i < std::size(fields); i++) EXPECT_EQ(fields[i].first, fields[i].second) << i;
    EXPECT_NEAR(y.k_r_cr, 1.5748 * 219 / 224, 1e-5);
    EXPECT_NEAR(y.k_g_cb, -0.1873 * 219 / 224, 1e-4);
    EXPECT_EQ(y.chroma_offset, 128.0f);
}

// The same primaries on both sides leave the luma weights at the destination's Kr and Kb; other primaries move
// them by the luma row of the gamut matrix, as the double-precision model does.
TEST(ColourMatrix, LumaWeightsFollowThePrimaries) {
    for (int32_t matrix : {1, 4, 6, 7, 9}) {
        for (int32_t primaries : {1, 6, 9}) {
            SCOPED_TRACE(std::to_string(matrix) + "/" + std::to_string(primaries));
            const pxm_frame_t rgb = described(primaries, matrix, F), yuv = described(primaries, matrix, F);
            pxm_rgb_yuv_params_t p{};
            ASSERT_EQ(pxm_rgb_yuv_record(desc(rgb, yuv, false, 8), &p), PXM_OK);
            EXPECT_NEAR(p.k_y_r, yuv.colour.matrix_coeff_Kyr, 1e-6);
            EXPECT_NEAR(p.k_y_b, yuv.colour.matrix_coeff_Kyb, 1e-6);
        }
    }
    const pxm_frame_t rgb = described(1, 1, F), yuv = described(9, 9, F);
    float sxy[8], dxy[8];
    chromaticities(rgb, sxy);
    chromaticities(yuv, dxy);
    const dmat g = mul(inverse(npm(dxy)), npm(sxy));
    const double kr = yuv.colour.matrix_coeff_Kyr, kb = yuv.colour.matrix_coeff_Kyb, k[3] = {kr, 1 - kr - kb, kb};
    pxm_rgb_yuv_params_t p{};
    ASSERT_EQ(pxm_rgb_yuv_record(desc(rgb, yuv, false, 8), &p), PXM_OK);
    const float got[3] = {p.k_y_r, p.k_y_g, p.k_y_b};
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], k[0] * g[c] + k[1] * g[3 + c] + k[2] * g[6 + c], 1e-5) << c;
}

// Short ranges scale chroma by 224/219 at 8 and 10 bits; short-range frames that are not clipped keep their
// full-range clamp but scale as short ones do.
TEST(ColourMatrix, ShortLevelsScaleChromaOnly) {
    const double ratio = 224.0 / 219.0, kb = 0.0722, kr = 0.2126;
    for (uint32_t depth : {8u, 10u}) {
        for (int32_t range : {S, int32_t(PXM_RANGE_SHORT_NON_CLIPPED)}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, range " + std::to_string(range));
            const pxm_frame_t rgb = described(1, 1, range), yuv = described(1, 1, range);
            pxm_convert_desc_t d = desc(rgb, yuv, false, depth);
            if (range == PXM_RANGE_SHORT_NON_CLIPPED) {
                const levels_t full = levels(F, depth);
                std::memcpy(d.dst_black, full.black, sizeof full.black);
                std::memcpy(d.dst_white, full.white, sizeof full.white);
            }
            pxm_rgb_yuv_params_t p{};
            ASSERT_EQ(pxm_rgb_yuv_record(d, &p), PXM_OK);
            EXPECT_NEAR(p.k_cb, 0.5 / (1 - kb) * ratio, 1e-5);
            EXPECT_NEAR(p.k_cr, 0.5 / (1 - kr) * ratio, 1e-5);
            EXPECT_EQ(uint32_t(p.min), d.dst_black[0]);
            EXPECT_EQ(uint32_t(p.luma_max), d.dst_white[0]);
            EXPECT_EQ(uint32_t(p.chroma_max), d.dst_white[1]);
        }
        const pxm_levels_t l = pxm_ratio_levels(nullptr, nullptr, PXM_RANGE_SHORT_NON_CLIPPED, depth);
        const uint32_t k = 1u << (depth - 8);
        EXPECT_EQ(l.black[0], 16 * k);
        EXPECT_EQ(l.white[0], 235 * k);
        EXPECT_EQ(l.white[1], 240 * k);
    }
}

namespace {

struct yuv_d {
    double y, cb, cr;
};
// RGB in [0, 255] to full-range 8-bit Y'CbCr of the same primaries.
yuv_d model_yuv(double r, double g, double b, double kr, double kb) {
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    return {y, (b - y) * 0.5 / (1 - kb) + 128, (r - y) * 0.5 / (1 - kr) + 128};
}

int clamp8(double v) { return int(std::fmin(std::fmax(std::floor(v + 0.5), 0), 255)); }

}  // namespace

// Whole pictures through the converter, both directions, at widths that leave tails beside the vector body: every
// sample within 1 code (2 where a level change rounds first) of the double-precision model.
TEST(ColourMatrix, ConversionsFollowTheModel) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(3);
    for (uint32_t w : {1u, 17u, 37u, 64u}) {
        SCOPED_TRACE("width " + std::to_string(w));
        // BGRA -> YV24, BT.601.
        picture src(fourcc("BGRA"), w, 4), dst(fourcc("YV24"), w, 4);
        src.frame.colour.matrix_coefficients = dst.frame.colour.matrix_coefficients = 6;
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < w * 4; x++) src.row(0, y)[x] = uint8_t(rng());
        pxm_config_s cfg{};
        cfg.threads = 1;
        ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
        int worst = 0;
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t* p = src.row(0, y) + 4 * x;
                const yuv_d want = model_yuv(p[2], p[1], p[0], 0.299, 0.114);
                // YV24 keeps V before U.
                worst = std::max({worst, std::abs(dst.row(0, y)[x] - clamp8(want.y)),
                                  std::abs(dst.row(2, y)[x] - clamp8(want.cb)),
                                  std::abs(dst.row(1, y)[x] - clamp8(want.cr))});
            }
        EXPECT_LE(worst, 1);

        // YV24 short -> BGRA (full): the levels open up before the matrix, which itself adds no luma offset, so
        // nominal black and white land next to 0 and 255 (full-range chroma puts 128 at 127).
        picture yuv(fourcc("YV24"), w, 2, S), rgb(fourcc("BGRA"), w, 2);
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < w; x++) {
                yuv.row(0, y)[x] = uint8_t(16 + rng() % 220);
                yuv.row(1, y)[x] = uint8_t(16 + rng() % 225);
                yuv.row(2, y)[x] = uint8_t(16 + rng() % 225);
            }
        yuv.row(0, 0)[0] = 16, yuv.row(1, 0)[0] = yuv.row(2, 0)[0] = 128;
        yuv.row(0, 1)[0] = 235, yuv.row(1, 1)[0] = yuv.row(2, 1)[0] = 128;
        ASSERT_EQ(pxm_convert(m, &rgb.frame, &yuv.frame, &cfg), PXM_OK);
        worst = 0;
        const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb, cy = 255.0 / 219.0, cc = 255.0 / 224.0;
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < w; x++) {
                const double Y = (yuv.row(0, y)[x] - 16.0) * cy, u = (yuv.row(2, y)[x] - 128.0) * cc,
                             v = (yuv.row(1, y)[x] - 128.0) * cc;
                const double r = Y + 2 * (1 - kr) * v, b = Y + 2 * (1 - kb) * u;
                const double g = Y - (2 * kb * (1 - kb) * u + 2 * kr * (1 - kr) * v) / kg;
                const uint8_t* p = rgb.row(0, y) + 4 * x;
                worst = std::max({worst, std::abs(p[2] - clamp8(r)), std::abs(p[1] - clamp8(g)),
                                  std::abs(p[0] - clamp8(b))});
            }
        EXPECT_LE(worst, 2);
    }
    pxm_destroy(m);
}

// In-gamut colours survive YV24 -> R24P -> YV24 in fixed point: luma within 1 code, chroma within 2.
TEST(ColourMatrix, RoundTripThroughPlanarRgb) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    constexpr uint32_t w = 64, h = 16;
    picture a(fourcc("YV24"), w, h), rgb(fourcc("R24P"), w, h), b(fourcc("YV24"), w, h);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> code(0, 255);
    // Random colours of the RGB cube, so that every one has a place in both models.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const yuv_d v = model_yuv(code(rng), code(rng), code(rng), 0.2126, 0.0722);
            a.row(0, y)[x] = uint8_t(clamp8(v.y));
            a.row(2, y)[x] = uint8_t(clamp8(v.cb));
            a.row(1, y)[x] = uint8_t(clamp8(v.cr));
        }
    pxm_config_s cfg{};
    cfg.threads = 1;
    ASSERT_EQ(pxm_convert(m, &rgb.frame, &a.frame, &cfg), PXM_OK);
    ASSERT_EQ(pxm_convert(m, &b.frame, &rgb.frame, &cfg), PXM_OK);
    int dy = 0, dc = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            dy = std::max(dy, std::abs(a.row(0, y)[x] - b.row(0, y)[x]));
            dc = std::max({dc, std::abs(a.row(1, y)[x] - b.row(1, y)[x]), std::abs(a.row(2, y)[x] - b.row(2, y)[x])});
        }
    EXPECT_LE(dy, 1);
    EXPECT_LE(dc, 2);
    pxm_destroy(m);
}
