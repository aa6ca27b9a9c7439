// The 8-bit fixed-point colour-matrix kernels: the fixed-point rule of their records, exact pixels and layouts,
// every (Y', Cb, Cr) and (R, G, B) triple against a double-precision matrix, and every vector form against the
// scalar one through the converter's tier rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/matrix/matrix8_layouts.h"
#include "pxm_tiers.h"
#include "support/guarded_buffer.h"
#include "support/tier_check.h"
#include "own_table.h"

namespace {

using matrix8_tiers::rgb_yuv_record;
using matrix8_tiers::yuv_rgb_record;
using matrix8_tiers::planes_t;

const pxm_kernel_entry_t& entry(uint32_t src, uint32_t dst) { return pxm_test::own_entry(src, dst); }

// Every entry of both directions with its shape and plane sizes.
struct entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    bool to_rgb;
};

std::vector<entry_t> all_entries() {
    std::vector<entry_t> out;
#define PXM_TEST_YR(sf, df, shape, name, si, di)                                                   \
    out.push_back({si, di, #name, #shape, yuv_to_rgb8<sf, df>::S, yuv_to_rgb8<sf, df>::D,          \
                   yuv_to_rgb8<sf, df>::src_bytes, yuv_to_rgb8<sf, df>::dst_bytes, true});
#define PXM_TEST_RY(sf, df, shape, name, si, di)                                                   \
    out.push_back({si, di, #name, #shape, rgb_to_yuv8<sf, df>::S, rgb_to_yuv8<sf, df>::D,          \
                   rgb_to_yuv8<sf, df>::src_bytes, rgb_to_yuv8<sf, df>::dst_bytes, false});
    PXM_YUV_RGB8_KERNELS(PXM_TEST_YR)
    PXM_RGB_YUV8_KERNELS(PXM_TEST_RY)
#undef PXM_TEST_YR
#undef PXM_TEST_RY
    out.push_back({PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24, "bgr4_to_yv24", "3_1", 1, 3, 4, 1, false});
    return out;
}

entry_t find(uint32_t src, uint32_t dst) {
    for (const entry_t& e : all_entries())
        if (e.src == src && e.dst == dst) return e;
    ADD_FAILURE() << "no colour-matrix entry " << src << "->" << dst;
    return {};
}

// A form this machine can run: the scalar kernel alone, or a vector kernel over whole groups with the scalar
// kernel on the tail.
struct form_t {
    std::string name;
    pxm_kernel_ptr vector;  // null for the scalar form
    int32_t pixels_per_call = 1;
};

std::vector<form_t> forms_of(const pxm_kernel_entry_t& e) {
    std::vector<form_t> out{{"c", nullptr}};
    if (e.sse41_fix.kernel && __builtin_cpu_supports("sse4.1")) {
        out.push_back({"sse41", e.sse41_fix.kernel, e.sse41_fix.pixels_per_call});
        out.push_back({"sse41_nt", e.sse41_fix.kernel_nt, e.sse41_fix.pixels_per_call});
    }
    if (e.avx2_fix.kernel && __builtin_cpu_supports("avx2")) {
        out.push_back({"avx2", e.avx2_fix.kernel, e.avx2_fix.pixels_per_call});
        out.push_back({"avx2_nt", e.avx2_fix.kernel_nt, e.avx2_fix.pixels_per_call});
    }
    return out;
}

// Runs one form over a row in guarded memory, outputs 32-byte aligned; returns the destination planes.
planes_t run(const entry_t& x, const form_t& f, const planes_t& in, int32_t w, const void* record,
             const void* block) {
    return matrix8_tiers::guarded_row(x, f.vector, f.pixels_per_call, entry(x.src, x.dst).c_fix.kernel, in, w, block,
                                      record, x.name + " " + f.name);
}

// A row of n copies of one pixel's planes.
planes_t repeat(const planes_t& pixel, int32_t n) {
    planes_t out;
    for (const auto& plane : pixel) {
        std::vector<uint8_t> row;
        for (int32_t i = 0; i < n; i++) row.insert(row.end(), plane.begin(), plane.end());
        out.push_back(row);
    }
    return out;
}

double rint_half_up(double v) { return std::floor(v + 0.5); }

pxm_rgb_yuv_fixed_block_t block_of(const pxm_rgb_yuv_params_t& record) {
    pxm_rgb_yuv_fixed_block_t b;
    pxm_rgb_yuv_fixed_block_fill(&b, record, 8);
    return b;
}

// ---- records ----

// The rule gives the worked example's shifts for BT.709 in limited range, in both directions.
TEST(ColourMatrix8, RecordsOfTheWorkedExample) {
    const pxm_yuv_rgb_params_t y = yuv_rgb_record(0.2126, 0.0722, true);
    const pxm_rgb_yuv_params_t r = rgb_yuv_record(0.2126, 0.0722, true);
    struct field_t {
        const char* name;
        int32_t got, want;
    };
    const field_t fields[] = {
        {"pre_r_cr", y.pre_r_cr, 7}, {"post_r", y.post_r, 5},     {"round_r", y.round_r, 16},
        {"pre_b_cb", y.pre_b_cb, 7}, {"post_b", y.post_b, 5},     {"round_b", y.round_b, 16},
        {"pre_g_cb", y.pre_g_cb, 6}, {"pre_g_cr", y.pre_g_cr, 7}, {"post_g", y.post_g, 7},
        {"round_g", y.round_g, 64},  {"pre_y_r", r.pre_y_r, 4},   {"pre_y_g", r.pre_y_g, 6},
        {"pre_y_b", r.pre_y_b, 3},   {"post_y", r.post_y, 5},     {"round_y", r.round_y, 16},
        {"pre_cb", r.pre_cb, 7},     {"pre_cr", r.pre_cr, 7},     {"post_c", r.post_c, 6},
        {"round_c", r.round_c, 32},
    };
    for (const field_t& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
    EXPECT_NEAR(y.k_r_cr, 1.5396, 1e-4);
    EXPECT_NEAR(y.k_g_cb, -0.1831, 1e-4);
    EXPECT_NEAR(r.k_cb, 0.5512, 1e-4);
    EXPECT_NEAR(r.k_cr, 0.6495, 1e-4);
}

// For any weight, kq x 2^(pre - 16 - post) is the weight to the precision of its word, every product stays in
// 16 bits (pre-shifts at most 7 for Y'CbCr -> RGB chroma and for RGB -> Y'CbCr chroma, 6 for luma) and the rounds
// are half of the post-shift. A weight the word cannot reach beside the channel's largest one gets a negative
// pre-shift, which no 16-bit lane survives: zero, and weights below 2^-(post + 2), which move an 8-bit result by
// less than two codes.
TEST(ColourMatrix8, FixedPointRuleKeepsEveryWeight) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> weight(-1.999f, 1.999f);
    const auto check = [](const char* name, float k, int32_t kq, uint16_t pre, int32_t post, int32_t round,
                          int32_t max_pre) {
        EXPECT_EQ(round, 1 << (post - 1)) << name;
        if (k == 0) {
            EXPECT_EQ(kq, 0) << name;
            EXPECT_GT(pre, 15) << name;
            return;
        }
        if (int16_t(pre) < 0) {
            EXPECT_LT(std::abs(k), std::ldexp(1.0, -(post + 2))) << name << " pre " << int16_t(pre);
            return;
        }
        EXPECT_LE(int32_t(pre), max_pre) << name << " " << k;
        EXPECT_LE(std::abs(kq), 32767) << name;
        const double back = std::ldexp(double(kq), int32_t(pre) - 16 - post);
        EXPECT_NEAR(back, k, std::abs(k) * 1e-3 + 1e-4) << name << " pre " << pre << " post " << post;
    };
    for (int i = 0; i < 2000; i++) {
        pxm_yuv_rgb_params_t y{};
        y.k_r_cr = weight(rng), y.k_g_cb = weight(rng), y.k_g_cr = weight(rng), y.k_b_cb = weight(rng);
        if (i % 5 == 0) y.k_g_cb = 0;
        if (i % 7 == 0) y.k_r_cr = 0;
        pxm_yuv_rgb_fixed_fields(&y, 16);
        EXPECT_GE(y.post_g, 5);
        check("r_cr", y.k_r_cr, y.kq_r_cr, y.pre_r_cr, y.post_r, y.round_r, 7);
        check("g_cb", y.k_g_cb, y.kq_g_cb, y.pre_g_cb, y.post_g, y.round_g, 7);
        check("g_cr", y.k_g_cr, y.kq_g_cr, y.pre_g_cr, y.post_g, y.round_g, 7);
        check("b_cb", y.k_b_cb, y.kq_b_cb, y.pre_b_cb, y.post_b, y.round_b, 7);

        pxm_rgb_yuv_params_t r{};
        r.k_y_r = std::abs(weight(rng)) / 2, r.k_y_g = weight(rng) / 2, r.k_y_b = std::abs(weight(rng)) / 2;
        // Chroma weights of 1 and more would need a pre-shift of 8, which the rule caps at 7.
        r.k_cb = weight(rng), r.k_cr = weight(rng);
        if (i % 3 == 0) r.k_y_b = 0;
        if (i % 11 == 0) r.k_cb = 1.0f;
        pxm_rgb_yuv_fixed_fields(&r, 16);
        check("y_r", r.k_y_r, r.kq_y_r, r.pre_y_r, r.post_y, r.round_y, 6);
        check("y_g", r.k_y_g, r.kq_y_g, r.pre_y_g, r.post_y, r.round_y, 6);
        check("y_b", r.k_y_b, r.kq_y_b, r.pre_y_b, r.post_y, r.round_y, 6);
        check("cb", r.k_cb, r.kq_cb, r.pre_cb, r.post_c, r.round_c, 7);
        check("cr", r.k_cr, r.kq_cr, r.pre_cr, r.post_c, r.round_c, 7);
    }
}

// ---- pixels ----

struct yuv_case {
    const char* name;
    pxm_yuv_rgb_params_t record;
    uint8_t y, cb, cr;
    uint8_t r, g, b;
};

pxm_yuv_rgb_params_t clamped(pxm_yuv_rgb_params_t p, int32_t lo, int32_t hi) {
    p.min = lo, p.max = hi;
    return p;
}

// Y'CbCr -> RGB pixels through every form of YV24 -> R24P, alone and as 37 copies (32 vector pixels and a
// tail of 5).
TEST(ColourMatrix8, YuvToRgbPixels) {
    const pxm_yuv_rgb_params_t bt709 = clamped(yuv_rgb_record(0.2126, 0.0722, true), 0, 255);
    const pxm_yuv_rgb_params_t limited = yuv_rgb_record(0.2126, 0.0722, true);
    pxm_yuv_rgb_params_t no_g_cb = yuv_rgb_record(0.299, 0.114, false);
    no_g_cb.k_g_cb = 0;
    pxm_yuv_rgb_fixed_fields(&no_g_cb, 16);
    pxm_yuv_rgb_params_t tiny_g_cb = yuv_rgb_record(0.299, 0.114, false);
    tiny_g_cb.k_g_cb = -0.003f;  // below the reach of G's word beside k_g_cr: a negative pre-shift
    pxm_yuv_rgb_fixed_fields(&tiny_g_cb, 16);
    const std::vector<yuv_case> cases = {
        {"worked example", bt709, 100, 128, 200, 211, 67, 100},
        {"worked example clamped", bt709, 235, 240, 240, 255, 163, 255},
        {"grey 0", bt709, 0, 128, 128, 0, 0, 0},
        {"grey 77", bt709, 77, 128, 128, 77, 77, 77},
        {"grey 255", bt709, 255, 128, 128, 255, 255, 255},
        {"luma above max", limited, 250, 128, 128, 235, 235, 235},
        {"luma below min", limited, 3, 128, 128, 16, 16, 16},
        {"zero weight adds nothing", no_g_cb, 100, 0, 128, 100, 100, 0},
        {"unreachable weight adds nothing", tiny_g_cb, 100, 255, 128, 100, 100, 255},
    };
    const entry_t x = find(14, 50);
    for (const yuv_case& c : cases) {
        pxm_yuv_rgb_fixed_block_t block;
        pxm_yuv_rgb_fixed_block_fill8(&block, c.record);
        for (const form_t& f : forms_of(entry(14, 50)))
            for (int32_t n : {1, 37}) {
                const planes_t out = run(x, f, repeat({{c.y}, {c.cr}, {c.cb}}, n), n, &c.record, &block);
                EXPECT_EQ(out, repeat({{c.r}, {c.g}, {c.b}}, n)) << c.name << " " << f.name << " x" << n;
            }
    }
    // Before the clamp: the 16-bit lanes hold 407, 163, 438.
    const rgb16 open = yuv_to_rgb16(clamped(bt709, -32768, 32767), 235, 240, 240);
    EXPECT_EQ(open.r, 407);
    EXPECT_EQ(open.g, 163);
    EXPECT_EQ(open.b, 438);
}

struct rgb_case {
    const char* name;
    pxm_rgb_yuv_params_t record;
    uint8_t r, g, b;
    uint8_t y, cb, cr;
};

// RGB -> Y'CbCr pixels through R24P -> YV24.
TEST(ColourMatrix8, RgbToYuvPixels) {
    pxm_rgb_yuv_params_t bt709 = rgb_yuv_record(0.2126, 0.0722, true);
    bt709.min = 0, bt709.luma_max = bt709.chroma_max = 255;
    // Luma weights 0.5, 0.5 and 0 (a zero weight), and a Cb weight of 1.0.
    pxm_rgb_yuv_params_t unit_cb = rgb_yuv_record(0.5, 0.0, false);
    unit_cb.k_cb = 1.0f;
    pxm_rgb_yuv_fixed_fields(&unit_cb, 16);
    const std::vector<rgb_case> cases = {
        {"red", bt709, 255, 0, 0, 54, 98, 255},       {"white", bt709, 255, 255, 255, 255, 128, 128},
        {"grey 0", bt709, 0, 0, 0, 0, 128, 128},      {"grey 1", bt709, 1, 1, 1, 1, 128, 128},
        {"grey 128", bt709, 128, 128, 128, 128, 128, 128}, {"grey 200", bt709, 200, 200, 200, 200, 128, 128},
        {"grey 255", bt709, 255, 255, 255, 255, 128, 128},
        // B - Y' = 130 shifted by 8 would wrap a 16-bit lane; Cb is 258, clamped.
        {"unit chroma weight", unit_cb, 0, 0, 130, 0, 255, 128},
    };
    const entry_t x = find(50, 14);
    for (const rgb_case& c : cases) {
        const pxm_rgb_yuv_fixed_block_t block = block_of(c.record);
        for (const form_t& f : forms_of(entry(50, 14)))
            for (int32_t n : {1, 37}) {
                const planes_t out = run(x, f, repeat({{c.r}, {c.g}, {c.b}}, n), n, &c.record, &block);
                EXPECT_EQ(out, repeat({{c.y}, {c.cr}, {c.cb}}, n)) << c.name << " " << f.name << " x" << n;
            }
    }
}

// Every (Y', Cb, Cr) triple of 8 bits lies within one code of the double-precision matrix, in every form; the
// saturated corners clamp instead of wrapping.
TEST(ColourMatrix8, EveryYuvTripleNearTheMatrix) {
    struct matrix_t {
        double kr, kb;
        bool limited;
    };
    const entry_t x = find(14, 50);
    for (const matrix_t m : {matrix_t{0.2126, 0.0722, true}, matrix_t{0.299, 0.114, false}}) {
        const pxm_yuv_rgb_params_t rec = yuv_rgb_record(m.kr, m.kb, m.limited);
        pxm_yuv_rgb_fixed_block_t block;
        pxm_yuv_rgb_fixed_block_fill8(&block, rec);
        const double s = m.limited ? 219.0 / 224.0 : 1.0, kg = 1 - m.kr - m.kb;
        for (const form_t& f : forms_of(entry(14, 50))) {
            int bad = 0;
            for (int y = 0; y < 256; y++) {
                planes_t in(3, std::vector<uint8_t>(65536));
                for (int i = 0; i < 65536; i++) in[0][size_t(i)] = uint8_t(y), in[1][size_t(i)] = uint8_t(i >> 8),
                                                 in[2][size_t(i)] = uint8_t(i);
                const planes_t out = run(x, f, in, 65536, &rec, &block);
                for (int i = 0; i < 65536 && bad < 5; i++) {
                    const double v = ((i >> 8) - 128) * s, u = ((i & 255) - 128) * s;
                    const double want[3] = {y + 2 * (1 - m.kr) * v,
                                            y - 2 * m.kb * (1 - m.kb) / kg * u - 2 * m.kr * (1 - m.kr) / kg * v,
                                            y + 2 * (1 - m.kb) * u};
                    for (int c = 0; c < 3; c++) {
                        const double w = std::clamp(rint_half_up(want[c]), double(rec.min), double(rec.max));
                        if (std::abs(out[size_t(c)][size_t(i)] - w) > 1) {
                            ADD_FAILURE() << f.name << " Y " << y << " Cr " << (i >> 8) << " Cb " << (i & 255) << " ch "
                                          << c << ": " << int(out[size_t(c)][size_t(i)]) << " vs " << want[c];
                            bad++;
                        }
                    }
                }
            }
        }
    }
}

// Every (R, G, B) triple of 8 bits lies within one code of the double-precision matrix. The third matrix has
// a negative luma weight, as a change of primaries can give: its products stay signed, so green pixels come out
// dark rather than near the top of the range.
TEST(ColourMatrix8, EveryRgbTripleNearTheMatrix) {
    struct matrix_t {
        double kr, kb;
        bool limited;
    };
    const entry_t x = find(50, 14);
    for (const matrix_t m : {matrix_t{0.2126, 0.0722, true}, matrix_t{0.299, 0.114, false},
                             matrix_t{0.45, 0.6, false}}) {
        const pxm_rgb_yuv_params_t rec = rgb_yuv_record(m.kr, m.kb, m.limited);
        const pxm_rgb_yuv_fixed_block_t block = block_of(rec);
        const double c = m.limited ? 224.0 / 219.0 : 1.0;
        const double kcb = 0.5 / std::max(std::abs(m.kb), std::abs(1 - m.kb)) * c,
                     kcr = 0.5 / std::max(std::abs(m.kr), std::abs(1 - m.kr)) * c;
        for (const form_t& f : forms_of(entry(50, 14))) {
            int bad = 0;
            for (int r = 0; r < 256; r++) {
                planes_t in(3, std::vector<uint8_t>(65536));
                for (int i = 0; i < 65536; i++) in[0][size_t(i)] = uint8_t(r), in[1][size_t(i)] = uint8_t(i >> 8),
                                                 in[2][size_t(i)] = uint8_t(i);
                const planes_t out = run(x, f, in, 65536, &rec, &block);
                for (int i = 0; i < 65536 && bad < 5; i++) {
                    const int g = i >> 8, b = i & 255;
                    const double y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
                    const double want[3] = {y, 128 + kcr * (r - y), 128 + kcb * (b - y)};
                    const int32_t hi[3] = {rec.luma_max, rec.chroma_max, rec.chroma_max};
                    for (int k = 0; k < 3; k++) {
                        const double w = std::clamp(rint_half_up(want[k]), double(rec.min), double(hi[k]));
                        if (std::abs(out[size_t(k)][size_t(i)] - w) > 1) {
                            ADD_FAILURE() << f.name << " RGB " << r << "," << g << "," << b << " plane " << k << ": "
                                          << int(out[size_t(k)][size_t(i)]) << " vs " << want[k];
                            bad++;
                        }
                    }
                }
            }
        }
    }
}

// ---- layouts ----

struct layout_case {
    std::string name;
    uint32_t src, dst;
    planes_t in, out;
};

// One pixel in each layout, read and written in its byte order; alpha passes through, a source without alpha
// gives opaque targets, BGR4's fourth byte is written 0 and never read, and R555's bit 15 is ignored. The pixel
// is the worked example: (Y', Cb, Cr) (100, 128, 200) is (R, G, B) (211, 67, 100); red (255, 0, 0) is
// (54, 98, 255).
TEST(ColourMatrix8, LayoutsAndAlpha) {
    pxm_yuv_rgb_params_t yr = clamped(yuv_rgb_record(0.2126, 0.0722, true), 0, 255);
    pxm_rgb_yuv_params_t ry = rgb_yuv_record(0.2126, 0.0722, true);
    ry.min = 0, ry.luma_max = ry.chroma_max = 255;
    std::vector<layout_case> cases = {
        {"YV24 to ARGB", 14, 44, {{100}, {200}, {128}}, {{255, 211, 67, 100}}},
        {"YV24 to BGRA", 14, 43, {{100}, {200}, {128}}, {{100, 67, 211, 255}}},
        {"YV24 to RGBA", 14, 67, {{100}, {200}, {128}}, {{211, 67, 100, 255}}},
        {"YV24 to BGR4", 14, 49, {{100}, {200}, {128}}, {{100, 67, 211, 0}}},
        {"YV24 to BGR3", 14, 48, {{100}, {200}, {128}}, {{100, 67, 211}}},
        {"YV24 to RGB3", 14, 47, {{100}, {200}, {128}}, {{211, 67, 100}}},
        {"YV24 to R565", 14, 46, {{100}, {200}, {128}}, {{0x0c, 0xd2}}},
        {"YV24 to R555", 14, 45, {{100}, {200}, {128}}, {{0x0c, 0x69}}},
        {"YV24 white to R565", 14, 46, {{255}, {128}, {128}}, {{0xff, 0xff}}},
        {"YV24 white to R555", 14, 45, {{255}, {128}, {128}}, {{0xff, 0x7f}}},
        {"YV24 to R24P", 14, 50, {{100}, {200}, {128}}, {{211}, {67}, {100}}},
        {"BGRA to YV24", 43, 14, {{0, 0, 255, 9}}, {{54}, {255}, {98}}},
        {"BGR4 to YV24", 49, 14, {{0, 0, 255, 9}}, {{54}, {255}, {98}}},
        {"ARGB to YV24", 44, 14, {{9, 255, 0, 0}}, {{54}, {255}, {98}}},
        {"RGBA to YV24", 67, 14, {{255, 0, 0, 9}}, {{54}, {255}, {98}}},
        {"BGR3 to YV24", 48, 14, {{0, 0, 255}}, {{54}, {255}, {98}}},
        {"RGB3 to YV24", 47, 14, {{255, 0, 0}}, {{54}, {255}, {98}}},
        {"R555 white to YV24", 45, 14, {{0xff, 0x7f}}, {{248}, {128}, {128}}},
        {"R555 bit 15 ignored", 45, 14, {{0xff, 0xff}}, {{248}, {128}, {128}}},
    };
    for (uint8_t a : {0, 1, 254, 255}) {
        const std::string n = " alpha " + std::to_string(a);
        const auto add = [&](const char* what, uint32_t s, uint32_t d, planes_t in, planes_t out) {
            cases.push_back({what + n, s, d, std::move(in), std::move(out)});
        };
        add("AYUV to ARGB", 1, 44, {{a, 100, 128, 200}}, {{a, 211, 67, 100}});
        add("AYUV to BGRA", 1, 43, {{a, 100, 128, 200}}, {{100, 67, 211, a}});
        add("VUYA to ARGB", 0, 44, {{200, 128, 100, a}}, {{a, 211, 67, 100}});
        add("VUYA to BGRA", 0, 43, {{200, 128, 100, a}}, {{100, 67, 211, a}});
        add("PLYUVA8 to ARGB", 103, 44, {{100}, {200}, {128}, {a}}, {{a, 211, 67, 100}});
        add("PLYUVA8 to BGRA", 103, 43, {{100}, {200}, {128}, {a}}, {{100, 67, 211, a}});
        add("PLYUVA8 to RGBA", 103, 67, {{100}, {200}, {128}, {a}}, {{211, 67, 100, a}});
        add("PLYUVA8 to PLRGBA8", 103, 100, {{100}, {200}, {128}, {a}}, {{211}, {67}, {100}, {a}});
        add("BGRA to AYUV", 43, 1, {{0, 0, 255, a}}, {{a, 54, 98, 255}});
        add("BGRA to VUYA", 43, 0, {{0, 0, 255, a}}, {{255, 98, 54, a}});
        add("ARGB to AYUV", 44, 1, {{a, 255, 0, 0}}, {{a, 54, 98, 255}});
        add("ARGB to VUYA", 44, 0, {{a, 255, 0, 0}}, {{255, 98, 54, a}});
        add("BGRA to PLYUVA8", 43, 103, {{0, 0, 255, a}}, {{54}, {255}, {98}, {a}});
        add("ARGB to PLYUVA8", 44, 103, {{a, 255, 0, 0}}, {{54}, {255}, {98}, {a}});
        add("RGBA to PLYUVA8", 67, 103, {{255, 0, 0, a}}, {{54}, {255}, {98}, {a}});
        add("PLRGBA8 to PLYUVA8", 100, 103, {{255}, {0}, {0}, {a}}, {{54}, {255}, {98}, {a}});
    }
    pxm_yuv_rgb_fixed_block_t block;
    pxm_yuv_rgb_fixed_block_fill8(&block, yr);
    const pxm_rgb_yuv_fixed_block_t rgb_block = block_of(ry);
    for (const layout_case& c : cases) {
        const entry_t x = find(c.src, c.dst);
        const void* record = x.to_rgb ? static_cast<const void*>(&yr) : &ry;
        const void* vector_block = x.to_rgb ? static_cast<const void*>(&block) : &rgb_block;
        for (const form_t& f : forms_of(entry(c.src, c.dst)))
            for (int32_t n : {1, 21, 37}) {
                EXPECT_EQ(run(x, f, repeat(c.in, n), n, record, vector_block), repeat(c.out, n))
                    << c.name << " " << f.name << " x" << n;
            }
    }
    // R565 fields widen by shifts alone: 0xFFFF converts as (248, 252, 248) does.
    const planes_t r565 = run(find(46, 14), {"c", nullptr}, {{0xff, 0xff}}, 1, &ry, nullptr);
    EXPECT_EQ(r565, run(find(50, 14), {"c", nullptr}, {{248}, {252}, {248}}, 1, &ry, nullptr));
    // BGR4 holds BGRA's kernels in every slot.
    EXPECT_EQ(std::memcmp(&entry(49, 14), &entry(43, 14), sizeof(pxm_kernel_entry_t)), 0);
}

// A width of 0 or less reads and writes nothing: every pointer sits on a guard page.
TEST(ColourMatrix8, EmptyWidthsTouchNothing) {
    pxm_yuv_rgb_params_t yr = yuv_rgb_record(0.2126, 0.0722, true);
    const pxm_rgb_yuv_params_t ry = rgb_yuv_record(0.2126, 0.0722, true);
    pxm_yuv_rgb_fixed_block_t block;
    pxm_yuv_rgb_fixed_block_fill8(&block, yr);
    const pxm_rgb_yuv_fixed_block_t rgb_block = block_of(ry);
    kr_test::guarded_buffer fence(64);
    uint8_t* edge = fence.data() + 64;
    uint8_t* d[4] = {edge, edge, edge, edge};
    const uint8_t* s[4] = {edge, edge, edge, edge};
    for (const entry_t& x : all_entries()) {
        const pxm_kernel_entry_t& e = entry(x.src, x.dst);
        for (int32_t w : {0, -1, -17}) {
            matrix8_tiers::call(x.shape, e.c_fix.kernel, d, s, w, x.to_rgb ? static_cast<const void*>(&yr) : &ry);
            for (pxm_kernel_ptr k : {e.sse41_fix.kernel, e.sse41_fix.kernel_nt})
                if (k && __builtin_cpu_supports("sse4.1"))
                    matrix8_tiers::call(x.shape, k, d, s, w,
                                        x.to_rgb ? static_cast<const void*>(&block) : &rgb_block);
            for (pxm_kernel_ptr k : {e.avx2_fix.kernel, e.avx2_fix.kernel_nt})
                if (k && __builtin_cpu_supports("avx2")) matrix8_tiers::call(x.shape, k, d, s, w, &block);
        }
    }
    EXPECT_TRUE(fence.canary_intact());
}

// The table holds a scalar kernel and a 16-pixel vector kernel with its twin in every entry, and a 32-pixel one
// with its twin in nine of the Y'CbCr -> RGB ones.
TEST(ColourMatrix8, Registration) {
    for (const entry_t& x : all_entries()) {
        const pxm_kernel_entry_t& e = entry(x.src, x.dst);
        EXPECT_EQ(e.has_kernel, 1) << x.name;
        EXPECT_EQ(e.float_only, 0) << x.name;
        EXPECT_NE(e.c_fix.kernel, nullptr) << x.name;
        EXPECT_EQ(e.c_fix.pixels_per_call, 1) << x.name;
        EXPECT_NE(e.sse41_fix.kernel, nullptr) << x.name;
        EXPECT_NE(e.sse41_fix.kernel_nt, nullptr) << x.name;
        EXPECT_EQ(e.sse41_fix.pixels_per_call, 16) << x.name;
        // The 256-bit forms: YV24 and PLYUVA8 into the 4-byte layouts and the planar ones.
        const bool wide = (x.src == 14 && (x.dst == 44 || x.dst == 43 || x.dst == 67 || x.dst == 49 || x.dst == 50)) ||
                          (x.src == 103 && (x.dst == 44 || x.dst == 43 || x.dst == 67 || x.dst == 100));
        EXPECT_EQ(e.avx2_fix.kernel != nullptr, wide) << x.name;
        EXPECT_EQ(e.avx2_fix.kernel_nt != nullptr, wide) << x.name;
        EXPECT_EQ(e.avx2_fix.pixels_per_call, wide ? 32 : 0) << x.name;
    }
}

// Every vector form and twin of every entry of both directions gives the scalar bytes, through the converter's
// tier rows.
TEST(ColourMatrix8, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "matrix"));
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

}  // namespace
