// XYZ -> RGB and Y'CbCr -> XYZ through the converter: exact codes of known colours in every target layout and random
// pixels against a double-precision model, with the vector body and the scalar tail sharing each row and with the
// scalar kernels alone, in both arithmetics and both companding curves; the records and tables the engine builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pxm/colorimetry.h"
#include "pxm/converter.h"
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/pipeline.h"
#include "pxm/rgb_xyz_stage.h"
#include "described_frames.h"
#include "stage_reference.h"

namespace {

using pxm_test::heap;
using pxm_test::picture;
using bytes = std::vector<uint8_t>;

// The names listed here end in a numeric depth, not in a character. "XYZ8" has four characters
// too, but its last byte must be the number 8 and not the digit '8', so it has to be caught before
// the fallback.
uint32_t fourcc_of(const std::string& n) {
    if (n == "PLXYZ8") return pxm_fourcc('P', 'X', 'Y', 8);
    if (n == "PLXYZ10") return pxm_fourcc('P', 'X', 'Y', 10);
    if (n == "PLXYZ12") return pxm_fourcc('P', 'X', 'Y', 12);
    if (n == "PLXYZ16") return pxm_fourcc('P', 'X', 'Y', 16);
    if (n == "XYZ8") return pxm_fourcc('X', 'Y', 'Z', 8);
    if (n == "DPX10") return pxm_fourcc('D', 'P', 'X', 10);
    return pxm_test::fourcc(n.c_str());
}

// Lays 16-bit values out low byte first, as the pictures hold them: 0x41CE becomes CE 41.
bytes words(std::initializer_list<uint16_t> w) {
    bytes b;
    for (uint16_t v : w) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    return b;
}
bytes floats(std::initializer_list<float> f) {
    bytes b(4 * f.size());
    std::memcpy(b.data(), f.begin(), b.size());
    return b;
}

// pixel and want are in memory order, with one entry for each plane. An entry's length is also the
// pixel step in that plane: 4 for BGRA, 3 for BGR3, 1 for a plane of R24P and 2 for a plane of
// R30P.
struct case_t {
    const char* what;
    const char* src;
    std::vector<bytes> pixel;  // one pixel's bytes in each source plane
    const char* dst;
    std::vector<bytes> want;  // one pixel's bytes in each target plane
    uint32_t companding = 0;
    bool fixed = false;  // ask for fixed-point arithmetic (float-only entries ignore it)
};

// Every pixel of a 7 x 2 picture (a 4- or 8-pixel vector body and a scalar tail in each row) set alike, converted
// with and without the vector kernels; every pixel of the target must hold the expected bytes.
void run_cases(const std::vector<case_t>& cases) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    constexpr uint32_t W = 7, H = 2;
    for (const case_t& c : cases) {
        for (bool scalar : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + ": " + c.src + " -> " + c.dst + (scalar ? " scalar" : " vector") +
                         (c.fixed ? " fixed" : " float") + " companding " + std::to_string(c.companding));
            // New pictures for each run start zeroed, so bytes left by the vector run cannot
            // satisfy the scalar one.
            picture src(fourcc_of(c.src), W, H), dst(fourcc_of(c.dst), W, H);
            ASSERT_EQ(src.layout.plane_count, c.pixel.size());
            ASSERT_EQ(dst.layout.plane_count, c.want.size());
            // Repeats the pixel across the row, using its own byte count as the step. The plane
            // counts asserted above make the indexing by p valid.
            for (uint32_t p = 0; p < c.pixel.size(); p++)
                for (uint32_t y = 0; y < H; y++)
                    for (uint32_t x = 0; x < W; x++)
                        std::memcpy(src.row(p, y) + x * c.pixel[p].size(), c.pixel[p].data(), c.pixel[p].size());
            pxm_config_s cfg{};
            cfg.threads = 1;
            cfg.srgb_companding = c.companding;
            // Turning off both SSE4 and AVX2 leaves the scalar kernels to do the whole row;
            // otherwise they only finish what the vector body leaves over.
            cfg.flags = (c.fixed ? 0 : PXM_FLAG_FLOAT) | (scalar ? PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2 : 0);
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
            for (uint32_t p = 0; p < c.want.size(); p++)
                for (uint32_t y = 0; y < H; y++)
                    for (uint32_t x = 0; x < W; x++) {
                        // Cuts out one pixel's bytes and compares them exactly, with no tolerance,
                        // so padding or alpha bytes inside a pixel must match too.
                        const bytes got(dst.row(p, y) + x * c.want[p].size(), dst.row(p, y) + (x + 1) * c.want[p].size());
                        ASSERT_EQ(got, c.want[p]) << "plane " << p << " pixel " << x << "," << y;
                    }
        }
    }
    pxm_destroy(m);
}

TEST(XyzToRgbConvert, KnownColoursInEveryLayout) {
    const bytes w255 = {255}, w128 = {128};
    // The packed words follow from the same codes. R555 keeps the top five bits: 129, 115, 113
    // become 16, 14, 14, and 16 << 10 | 14 << 5 | 14 is 0x41CE. R565 keeps six bits of G, 28,
    // which gives 0x838E. DPX10 is stored high byte first with B on top: 1019 << 22 | 1023 << 12 |
    // 1023 << 2 gives FE FF FF FC.
    run_cases({
        // Past reference white R and G saturate; B's index is 64,984.
        {"white", "PLXYZ8", {w255, w255, w255}, "BGRA", {{254, 255, 255, 255}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "BGRA", {{113, 115, 129, 255}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "ARGB", {{255, 129, 115, 113}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "BGR4", {{113, 115, 129, 0}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "BGR3", {{113, 115, 129}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "R24P", {{129}, {115}, {113}}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "R555", {words({0x41CE})}},
        {"grey", "PLXYZ8", {w128, w128, w128}, "R565", {words({0x838E})}},
        {"grey", "XYZ8", {{128, 128, 128}}, "BGRA", {{113, 115, 129, 255}}},
        {"grey", "XYZ8", {{128, 128, 128}}, "BGR4", {{113, 115, 129, 0}}},
        {"grey", "XYZ8", {{128, 128, 128}}, "BGR3", {{113, 115, 129}}},
        {"grey", "XYZ8", {{128, 128, 128}}, "R24P", {{129}, {115}, {113}}},
        // A negative R takes the encode table's first entry.
        {"dark blue", "PLXYZ8", {{10}, {20}, {30}}, "BGRA", {{13, 9, 0, 255}}},
        {"black", "PLXYZ8", {{0}, {0}, {0}}, "ARGB", {{255, 0, 0, 0}}},
        {"black", "PLXYZ8", {{0}, {0}, {0}}, "B32F", {floats({0.0f, 0.0f, 0.0f, 1.0f})}},
        {"white", "PLXYZ10", {words({1023}), words({1023}), words({1023})}, "DPX10", {{0xFE, 0xFF, 0xFF, 0xFC}}},
        {"grey", "PLXYZ10", {words({512}), words({512}), words({512})}, "DPX10", {{0x71, 0x1C, 0xD8, 0x0C}}},
        {"white", "PLXYZ10", {words({1023}), words({1023}), words({1023})}, "R30P",
         {words({1023}), words({1023}), words({1019})}},
        // Codes past the depth read the top code's light, not stale or zero entries past the written ones.
        {"above the depth", "PLXYZ10", {words({2000}), words({1023}), words({65535})}, "R30P",
         {words({1023}), words({1023}), words({1019})}},
        {"2.2 law grey", "PLXYZ8", {w128, w128, w128}, "R24P", {{128}, {115}, {112}}, 1},
    });
}

// The whole chain in double: 2.6-power decode relative to 48 cd/m2, the XYZ -> linear BT.709 matrix, clip to the
// 65,536 steps of the encode table (index k - 1, k and k + 1: single precision may land on a neighbour), sRGB curve
// or 2.2 law, scaled to the depth. Gives the range of codes those three steps encode to.
std::pair<double, double> xyz_to_rgb_model(const uint32_t c[3], int channel, uint32_t depth, int companding) {
    const double top = double((1u << depth) - 1);
    // Row-major, one row for each output channel, so m[3 * channel + k] weighs source component k.
    const double m[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                         0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    double v = 0;
    // Full-scale XYZ decodes to 52.37/48, about 1.091, and not to 1. White's R is then 1.2048 *
    // 1.091 = 1.31, which the clamp below brings back to 1.
    for (int k = 0; k < 3; k++) v += m[3 * channel + k] * std::pow(c[k] / top, 2.6) * 52.37 / 48.0;
    const double k = std::round(std::clamp(v, 0.0, 1.0) * 65535);
    const auto encode = [&](double i) {
        // The neighbours of the end indices fall outside the table, at -1 and 65536. Clamping
        // holds them at the ends and keeps a negative base out of pow.
        const double x = std::clamp(i, 0.0, 65535.0) / 65535;
        return top * (companding ? std::pow(x, 1 / 2.2) : x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
    };
    // Both curves rise with the index, so the first value is the lower bound. Near black the steps
    // are coarse at 16 bits: k = 10 gives 9 * 12.92 = 116.28 to 11 * 12.92 = 142.12.
    return {encode(k - 1), encode(k + 1)};
}

// Each pixel is read back from the source picture, run through the model and compared channel by
// channel. The generator has a fixed seed, so a failure repeats with the same pixels as long as
// the order of the loops and draws is kept.
TEST(XyzToRgbConvert, RandomPixelsFollowTheDoubleModel) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(11);
    const struct {
        const char *src, *dst;
        uint32_t depth;
    } pairs[] = {{"PLXYZ8", "R24P", 8}, {"PLXYZ12", "R36P", 12}, {"PLXYZ16", "R48P", 16}};
    for (const auto& pr : pairs)
        for (int comp : {0, 1})
            for (bool scalar : {false, true}) {
                SCOPED_TRACE(std::string(pr.src) + " companding " + std::to_string(comp) + (scalar ? " scalar" : ""));
                // 37 is 4 * 8 + 5, so neither a 4-pixel nor an 8-pixel step divides the row and a
                // scalar tail remains.
                constexpr uint32_t W = 37, H = 8;
                picture src(fourcc_of(pr.src), W, H), dst(fourcc_of(pr.dst), W, H);
                // bytes is the sample size here and hides the vector alias of the same name.
                const uint32_t top = (1u << pr.depth) - 1, bytes = pr.depth > 8 ? 2 : 1;
                for (uint32_t p = 0; p < 3; p++)
                    for (uint32_t y = 0; y < H; y++)
                        for (uint32_t x = 0; x < W; x++) {
                            const uint16_t v = uint16_t(rng() % (top + 1));
                            // Copies the low bytes of v, which come first in little-endian memory,
                            // so one statement serves both 8-bit and wider samples.
                            std::memcpy(src.row(p, y) + bytes * x, &v, bytes);
                        }
                pxm_config_s cfg{};
                cfg.threads = 1;
                cfg.srgb_companding = uint32_t(comp);
                cfg.flags = scalar ? PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2 : 0;
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
                for (uint32_t y = 0; y < H; y++)
                    for (uint32_t x = 0; x < W; x++) {
                        uint32_t c[3];
                        for (uint32_t p = 0; p < 3; p++) {
                            // Must start at zero: an 8-bit sample overwrites only the low byte.
                            // The same holds for got below.
                            uint16_t v = 0;
                            std::memcpy(&v, src.row(p, y) + bytes * x, bytes);
                            c[p] = v;
                        }
                        for (int ch = 0; ch < 3; ch++) {
                            uint16_t got = 0;
                            std::memcpy(&got, dst.row(uint32_t(ch), y) + bytes * x, bytes);
                            const auto [lo, hi] = xyz_to_rgb_model(c, ch, pr.depth, comp);
                            // The bounds are rounded to whole codes before the comparison. At 8
                            // bits neighbouring indices mostly round to one code, so the check is
                            // close to exact there; at 16 bits it admits the range between them.
                            ASSERT_GE(double(got), std::round(lo))
                                << "XYZ " << c[0] << "," << c[1] << "," << c[2] << " channel " << ch;
                            ASSERT_LE(double(got), std::round(hi))
                                << "XYZ " << c[0] << "," << c[1] << "," << c[2] << " channel " << ch;
                        }
                    }
            }
    pxm_destroy(m);
}

TEST(XyzToRgbConvert, FloatTargetHoldsTheTableValues) {
    // B32F stores unit-scale encode values: white's R and G at 1.0, B just below it, alpha 1.0.
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    // Five pixels are one more than a 4-pixel step, so the loop below also checks a pixel from the
    // tail.
    picture src(fourcc_of("PLXYZ8"), 5, 1), dst(fourcc_of("B32F"), 5, 1);
    for (uint32_t p = 0; p < 3; p++) std::memset(src.row(p, 0), 255, 5);
    pxm_config_s cfg{};
    cfg.threads = 1;
    ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
    for (uint32_t x = 0; x < 5; x++) {
        float px[4];
        // A pixel is four floats, 16 bytes, in the order B, G, R, alpha; px[2] is therefore R.
        std::memcpy(px, dst.row(0, 0) + 16 * x, 16);
        EXPECT_EQ(px[2], 1.0f);
        EXPECT_EQ(px[1], 1.0f);
        // The tolerance spans 254/255 to 1.0, the values around code 254. The strict test that
        // follows excludes 1.0 itself, so a B that saturated along with R and G would fail.
        EXPECT_NEAR(px[0], 254.5 / 255.0, 0.5 / 255.0);
        EXPECT_LT(px[0], 1.0f);
        EXPECT_EQ(px[3], 1.0f);
    }
    pxm_destroy(m);
}

// White traced: R'G'B' of 1 gives XYZ of 0.9505, 1 and 1.0888. Scaled by 48/52.37 and raised to
// 1/2.6 these become 0.9483, 0.9670 and 0.9992, or codes 242, 247 and 255. White and black come
// out the same under both companding curves, because 0 and 1 are fixed points of each.
TEST(YuvToXyzConvert, KnownColoursInBothArithmetics) {
    std::vector<case_t> cases;
    for (bool fixed : {false, true})
        for (uint32_t comp : {0u, 1u}) {
            const bytes xyz_white[3] = {{242}, {247}, {255}};
            // The same colour enters in each source's own order: VUYA holds Cr, Cb, Y, alpha; AYUV
            // holds alpha, Y, Cb, Cr; YV24 has planes Y, Cr, Cb; Y32F holds Cr, Cb, Y, alpha with
            // chroma centred on 0. The odd alpha values must leave the result unchanged.
            cases.push_back({"white", "VUYA", {{128, 128, 255, 7}}, "PLXYZ8", {xyz_white[0], xyz_white[1], xyz_white[2]}, comp, fixed});
            cases.push_back({"white", "AYUV", {{7, 255, 128, 128}}, "PLXYZ8", {{242}, {247}, {255}}, comp, fixed});
            cases.push_back({"white", "YV24", {{255}, {128}, {128}}, "PLXYZ8", {{242}, {247}, {255}}, comp, fixed});
            cases.push_back({"white", "Y32F", {floats({0.0f, 0.0f, 1.0f, 0.25f})}, "PLXYZ8", {{242}, {247}, {255}}, comp, fixed});
            cases.push_back({"black", "YV24", {{0}, {128}, {128}}, "PLXYZ8", {{0}, {0}, {0}}, comp, fixed});
            // The 2.2 law decodes 128 a little brighter than the sRGB curve, 0.2195 against
            // 0.2159, which lifts each component by one code. X goes from 134.1 to 134.96, so 134
            // becomes 135.
            const bytes grey[3] = {{uint8_t(134 + comp)}, {uint8_t(137 + comp)}, {uint8_t(141 + comp)}};
            cases.push_back({"luma 128", "VUYA", {{128, 128, 128, 0}}, "PLXYZ8", {grey[0], grey[1], grey[2]}, comp, fixed});
            cases.push_back({"luma 128", "YV24", {{128}, {128}, {128}}, "PLXYZ8", {grey[0], grey[1], grey[2]}, comp, fixed});
            // BT.709 weights: Cr 255 pushes R' past the top code, Cb 255 B' (and each layout keeps Cb and Cr apart).
            if (comp == 0) {
                // Clipping has to come before the decode. For red, R' = 128 + 1.5748 * 127 = 328
                // is cut to 255, while G' is 128 - 0.4681 * 127 = 68.6 and B' stays 128. For blue,
                // B' = 128 + 1.8556 * 127 = 363.7 is cut to 255 and G' is 104.2. These codes hold
                // for the sRGB curve only.
                const std::vector<bytes> red = {{185}, {149}, {140}}, blue = {{159}, {137}, {244}};
                cases.push_back({"red clip", "YV24", {{128}, {255}, {128}}, "PLXYZ8", red, 0, fixed});
                cases.push_back({"red clip", "VUYA", {{255, 128, 128, 0}}, "PLXYZ8", red, 0, fixed});
                cases.push_back({"red clip", "AYUV", {{0, 128, 128, 255}}, "PLXYZ8", red, 0, fixed});
                cases.push_back({"blue clip", "YV24", {{128}, {128}, {255}}, "PLXYZ8", blue, 0, fixed});
                cases.push_back({"blue clip", "VUYA", {{128, 255, 128, 0}}, "PLXYZ8", blue, 0, fixed});
                cases.push_back({"blue clip", "AYUV", {{0, 128, 255, 128}}, "PLXYZ8", blue, 0, fixed});
            }
        }
    // Non-finite luma: +inf clips to the top code, NaN to black, in both arithmetics.
    for (bool fixed : {false, true}) {
        cases.push_back({"infinite luma", "Y32F", {floats({0.0f, 0.0f, INFINITY, 1.0f})}, "PLXYZ8", {{242}, {247}, {255}}, 0, fixed});
        cases.push_back({"NaN luma", "Y32F", {floats({0.0f, 0.0f, NAN, 1.0f})}, "PLXYZ8", {{0}, {0}, {0}}, 0, fixed});
        cases.push_back({"huge luma", "Y32F", {floats({0.0f, 0.0f, 3e9f, 1.0f})}, "PLXYZ8", {{242}, {247}, {255}}, 0, fixed});
    }
    // Fixed point makes Y32F samples into the codes of the 8-bit sources first.
    cases.push_back({"red clip", "Y32F", {floats({0.5f, 0.0f, 128 / 255.0f, 1.0f})}, "PLXYZ8", {{185}, {149}, {140}}, 0, true});
    cases.push_back({"blue clip", "Y32F", {floats({0.0f, 0.5f, 128 / 255.0f, 1.0f})}, "PLXYZ8", {{159}, {137}, {244}}, 0, true});
    cases.push_back({"red clip", "W410", {words({512}), words({1023}), words({512})}, "PLXYZ10",
                     {words({741}), words({597}), words({562})}});
    cases.push_back({"blue clip", "W410", {words({512}), words({512}), words({1023})}, "PLXYZ10",
                     {words({637}), words({549}), words({978})}});
    // Y32F 0.5: the float variant's decode index 32,767.5 rounds to even, the fixed one's code 127.5 too.
    cases.push_back({"half", "Y32F", {floats({0.0f, 0.0f, 0.5f, 1.0f})}, "PLXYZ8", {{134}, {136}, {141}}, 0, false});
    cases.push_back({"half", "Y32F", {floats({0.0f, 0.0f, 0.5f, 1.0f})}, "PLXYZ8", {{134}, {137}, {141}}, 0, true});
    // With more bits white's Z no longer rounds up to the top code: 0.9992 * 255 is 254.8 and
    // gives 255, but 0.9992 * 1023 is 1022.2 and gives 1022. Neutral chroma is half the code
    // count, so it moves to 512, 2048 and 32768 with the depth.
    cases.push_back({"white", "W410", {words({1023}), words({512}), words({512})}, "PLXYZ10",
                     {words({970}), words({989}), words({1022})}});
    cases.push_back({"white", "W412", {words({4095}), words({2048}), words({2048})}, "PLXYZ12",
                     {words({3883}), words({3960}), words({4092})}});
    cases.push_back({"white", "W416", {words({65535}), words({32768}), words({32768})}, "PLXYZ16",
                     {words({62149}), words({63375}), words({65484})}});
    run_cases(cases);
}

// The float chain in double: BT.709 weights, R'G'B' clipped to the code range, the sRGB curve or the 2.2 law, the
// linear RGB -> XYZ matrix, then the 2.6-power encode at the 65,535-step index the kernels round to (three steps
// either side, for the single-precision decode and matrix). Gives the range of codes those steps encode to.
std::pair<double, double> yuv_to_xyz_model(double y, double cb, double cr, int channel, uint32_t depth, int companding) {
    // mid is the code of zero chroma, 128 at 8 bits and 512 at 10, and is subtracted from Cb and
    // Cr before weighting.
    const double top = double((1u << depth) - 1), mid = double(1u << (depth - 1));
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double rgb[3] = {y + 2 * (1 - kr) * (cr - mid),
                           y - 2 * kb * (1 - kb) / kg * (cb - mid) - 2 * kr * (1 - kr) / kg * (cr - mid),
                           y + 2 * (1 - kb) * (cb - mid)};
    const double m[9] = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                         0.0721750, 0.0193339, 0.1191920, 0.9503041};
    double v = 0;
    for (int k = 0; k < 3; k++) {
        // Clips R'G'B' before decoding, since out-of-range chroma is common with random codes and
        // an unclipped value would leak into all three of X, Y and Z.
        const double x = std::clamp(rgb[k] / top, 0.0, 1.0);
        v += m[3 * channel + k] *
             (companding ? std::pow(x, 2.2) : x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
    // Not clamped at 65535: the Z row sums to 1.0888, so white reaches index 71,356. The 48/52.37
    // factor in encode brings that back under the top code.
    const double k = std::round(v * 65535);
    const auto encode = [&](double i) {
        // k - 3 is negative near black, where pow with a fractional exponent would give NaN, hence
        // the max. The curve is steep there: index 0 gives an upper bound of 255 * (3/65535 *
        // 48/52.37)^(1/2.6) = 5.3, so 8-bit black may land on 0 to 5.
        return std::min(top, top * std::pow(std::max(i, 0.0) / 65535 * 48.0 / 52.37, 1 / 2.6));
    };
    return {encode(k - 3), encode(k + 3)};
}

// Keeps the drawn Y, Cb and Cr in arrays, so the check need not know how each source is laid out.
// The arithmetic is forced to float because the model describes that chain; fixed-point results
// are not covered by its bounds.
TEST(YuvToXyzConvert, RandomPixelsFollowTheDoubleModel) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(13);
    const struct {
        const char *src, *dst;
        uint32_t depth;
        bool packed;
    } pairs[] = {{"YV24", "PLXYZ8", 8, false}, {"VUYA", "PLXYZ8", 8, true}, {"W410", "PLXYZ10", 10, false},
                 {"W416", "PLXYZ16", 16, false}};
    for (const auto& pr : pairs)
        for (int comp : {0, 1})
            for (bool scalar : {false, true}) {
                SCOPED_TRACE(std::string(pr.src) + " companding " + std::to_string(comp) + (scalar ? " scalar" : ""));
                constexpr uint32_t W = 37, H = 8;
                picture src(fourcc_of(pr.src), W, H), dst(fourcc_of(pr.dst), W, H);
                const uint32_t top = (1u << pr.depth) - 1, bytes = pr.depth > 8 ? 2 : 1;
                std::vector<uint32_t> yy(W * H), uu(W * H), vv(W * H);
                for (uint32_t y = 0; y < H; y++)
                    for (uint32_t x = 0; x < W; x++) {
                        const size_t i = y * W + x;
                        // Separate assignments joined by commas run left to right, so the draws
                        // reach Y, Cb and Cr in a fixed order.
                        yy[i] = rng() % (top + 1), uu[i] = rng() % (top + 1), vv[i] = rng() % (top + 1);
                        if (pr.packed) {
                            uint8_t* q = src.row(0, y) + 4 * x;
                            // VUYA byte order: Cr first, then Cb, Y and alpha.
                            q[0] = uint8_t(vv[i]), q[1] = uint8_t(uu[i]), q[2] = uint8_t(yy[i]), q[3] = 0;
                        } else {
                            // The planar sources put Cr in plane 1 and Cb in plane 2, so the
                            // values are reordered here while the model takes Cb first.
                            const uint16_t v[3] = {uint16_t(yy[i]), uint16_t(vv[i]), uint16_t(uu[i])};
                            for (uint32_t p = 0; p < 3; p++) std::memcpy(src.row(p, y) + bytes * x, &v[p], bytes);
                        }
                    }
                pxm_config_s cfg{};
                cfg.threads = 1;
                cfg.srgb_companding = uint32_t(comp);
                cfg.flags = PXM_FLAG_FLOAT | (scalar ? PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2 : 0);
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
                for (uint32_t y = 0; y < H; y++)
                    for (uint32_t x = 0; x < W; x++) {
                        const size_t i = y * W + x;
                        for (int ch = 0; ch < 3; ch++) {
                            uint16_t got = 0;
                            std::memcpy(&got, dst.row(uint32_t(ch), y) + bytes * x, bytes);
                            const auto [lo, hi] = yuv_to_xyz_model(yy[i], uu[i], vv[i], ch, pr.depth, comp);
                            ASSERT_GE(double(got), std::round(lo))
                                << "Y'CbCr " << yy[i] << "," << uu[i] << "," << vv[i] << " channel " << ch;
                            ASSERT_LE(double(got), std::round(hi))
                                << "Y'CbCr " << yy[i] << "," << uu[i] << "," << vv[i] << " channel " << ch;
                        }
                    }
            }
    pxm_destroy(m);
}

// The engine's stage for a custom white luminance the configuration would refuse (it keeps 43 to 53): the builders
// take any value, and above 48 the codes pass the target's depth.
struct built_stage {
    // Indexed by the PXM_XYZ_TAB_ constants; built is indexed by the PXM_XYZ_BUILT_ ones and
    // starts at zero, meaning that no table is filled yet.
    void* tables[6] = {};
    uint32_t built[4] = {};
    pxm_stage_t stage{};
    picture src, dst;
    built_stage(const char* s, const char* d, uint32_t depth, bool is_float, float white)
        : src(fourcc_of(s), 8, 1), dst(fourcc_of(d), 8, 1) {
        // Every slot gets room for four-byte entries, enough for the float tables and more than
        // the 16-bit ones need.
        for (int i = 0; i < 6; i++) tables[i] = std::calloc(4 * kPxmXyzTableEntries + 32, 1);
        // The weights and primaries the converter derives before building its stages.
        pxm_kr_kb(&src.frame);
        pxm_kr_kb(&dst.frame);
        pxm_convert_desc_t desc{};
        desc.src_model = PXM_MODEL_YCBCR, desc.dst_model = PXM_MODEL_XYZ;
        desc.src_frame = &src.frame, desc.dst_frame = &dst.frame;
        desc.is_float = is_float;
        desc.depth = depth;
        // The white of each channel is the top code of the depth, 1023 for 10 bits; source and
        // target share one depth here.
        for (int i = 0; i < 4; i++) desc.src_white[i] = desc.dst_white[i] = (1u << depth) - 1;
        desc.transfer_tables = tables, desc.transfer_built = built;
        desc.white_luminance = white;
        const kr_callbacks_t cb = heap();
        // A typed view of the same memory as tables and built, so what the builder writes can be
        // read through either.
        const pxm_rgb_xyz_tables_t t{static_cast<float*>(tables[PXM_XYZ_TAB_RGB_DECODE]),
                                     static_cast<uint16_t*>(tables[PXM_XYZ_TAB_RGB_DECODE16]),
                                     static_cast<float*>(tables[PXM_XYZ_TAB_XYZ_ENCODE]),
                                     static_cast<uint16_t*>(tables[PXM_XYZ_TAB_XYZ_ENCODE16]),
                                     &built[PXM_XYZ_BUILT_RGB_DECODE], &built[PXM_XYZ_BUILT_XYZ_ENCODE]};
        EXPECT_EQ(pxm_yuv_to_xyz_stage(&stage, cb.malloc, nullptr, desc, t), PXM_OK);
    }
    // The tables came from calloc and go back through free. The record and block were allocated by
    // the stage builder with the heap callbacks, so they are released by the matching aligned
    // free.
    ~built_stage() {
        for (void* t : tables) std::free(t);
        const kr_callbacks_t cb = heap();
        pxm_aligned_free(cb.free, nullptr, stage.record);
        pxm_aligned_free(cb.free, nullptr, stage.block);
    }
};

// With a white of 100 the encode is (XYZ * 100/52.37)^(1/2.6). White's X gives (0.9505 *
// 1.9095)^(1/2.6) = 1.2577, and 1.2577 * 1023 rounds to 1287, above the 10-bit top of 1023. The
// 16-bit outputs hold such codes as they are, while 8-bit outputs have to saturate.
TEST(YuvToXyzConvert, BrightWhiteLuminancePassesTheDepth) {
    built_stage w410("W410", "PLXYZ10", 10, true, 100.0f);
    const uint16_t y = 1023, c = 512;
    uint16_t x[1], yy[1], z[1];
    // Calls the scalar kernel directly with a width of one pixel and the record of the built
    // stage, so the converter's own checks on the configuration play no part.
    pxm_k_w409_to_plxyz9_flt_c(reinterpret_cast<uint8_t*>(x), reinterpret_cast<uint8_t*>(yy), reinterpret_cast<uint8_t*>(z),
                               reinterpret_cast<const uint8_t*>(&y), reinterpret_cast<const uint8_t*>(&c),
                               reinterpret_cast<const uint8_t*>(&c), 1, w410.stage.record);
    EXPECT_EQ(x[0], 1287);
    EXPECT_EQ(yy[0], 1312);
    EXPECT_EQ(z[0], 1356);
    // 8-bit white saturates at 255 in both arithmetics (codes 321, 327, 338).
    for (bool is_float : {true, false}) {
        built_stage yv24("YV24", "PLXYZ8", 8, is_float, 100.0f);
        const uint8_t luma = 255, mid = 128;
        uint8_t out[3];
        // The kernel must use the arithmetic that the stage was built for, since is_float also
        // decides how the builder scales the tables.
        const pxm_k_3_3_fn k = is_float ? pxm_k_yv24_to_plxyz8_flt_c : pxm_k_yv24_to_plxyz8_fix_c;
        k(&out[0], &out[1], &out[2], &luma, &mid, &mid, 1, yv24.stage.record);
        EXPECT_EQ(out[0], 255);
        EXPECT_EQ(out[1], 255);
        EXPECT_EQ(out[2], 255);
    }
}

TEST(YuvToXyzConvert, RecordsAndTablesOfTheStage) {
    built_stage fix("YV24", "PLXYZ8", 8, false, 48.0f);
    const auto& r = *static_cast<const pxm_yuv_to_xyz_record_t*>(fix.stage.record);
    // The matrix in 16 bits. Row 0 is scaled by 2^15 (0.4124564 * 32768 = 13515), rows 1 and 2 by
    // 2^14 (0.7151522 * 16384 = 11717), and row_shift records the missing bit. At 2^15 row 0 sums
    // to 31,145, but row 1 would sum to 32,768 and row 2 to 35,679, past the signed 16-bit top of
    // 32,767.
    const uint16_t coef[9] = {13515, 11717, 5913, 3484, 11717, 1183, 317, 1953, 15570};
    for (int i = 0; i < 9; i++) EXPECT_EQ(r.xyz.m16[i], coef[i]) << i;
    EXPECT_EQ(r.xyz.row_shift[0], 0u);
    EXPECT_EQ(r.xyz.row_shift[1], 1u);
    EXPECT_EQ(r.xyz.row_shift[2], 1u);
    EXPECT_EQ(r.xyz.encode_limit, 32767u);
    // BT.709 weights of the source, and their fixed-point shifts (each term within a 16-bit lane).
    EXPECT_NEAR(r.yuv.k_r_cr, 1.5748, 1e-4);
    EXPECT_NEAR(r.yuv.k_g_cb, -0.1873, 1e-4);
    EXPECT_NEAR(r.yuv.k_g_cr, -0.4681, 1e-4);
    EXPECT_NEAR(r.yuv.k_b_cb, 1.8556, 1e-4);
    // Both weights are scaled by 2^14: 25801 / 16384 = 1.5748 and 30402 / 16384 = 1.8556.
    EXPECT_EQ(r.yuv.kq_r_cr, 25801);
    EXPECT_EQ(r.yuv.kq_b_cb, 30402);
    const int32_t pre[4] = {r.yuv.pre_r_cr, r.yuv.pre_g_cb, r.yuv.pre_g_cr, r.yuv.pre_b_cb};
    const int32_t want_pre[4] = {7, 6, 7, 7};
    for (int i = 0; i < 4; i++) EXPECT_EQ(pre[i], want_pre[i]) << i;
    EXPECT_EQ(r.yuv.post_r, 5);
    EXPECT_EQ(r.yuv.post_g, 7);
    EXPECT_EQ(r.yuv.post_b, 5);
    // Half of 2^post_g, which makes the final shift by 7 round to nearest.
    EXPECT_EQ(r.yuv.round_g, 64);
    EXPECT_EQ(r.yuv.min, 0);
    EXPECT_EQ(r.yuv.max, 255);
    // 257 is 65535 / 255, so code 255 maps exactly to 65535.
    EXPECT_EQ(r.rgb_scale, 257.0f);
    // The fixed-point stage decodes the 256 codes to 16 bits and keeps the float table in unit scale.
    const auto* d16 = static_cast<const uint16_t*>(fix.tables[PXM_XYZ_TAB_RGB_DECODE16]);
    const auto* d = static_cast<const float*>(fix.tables[PXM_XYZ_TAB_RGB_DECODE]);
    EXPECT_EQ(d16[255], 65535);
    EXPECT_EQ(d[255], 1.0f);
    EXPECT_EQ(fix.built[PXM_XYZ_BUILT_RGB_DECODE], 1u);
    const auto& b = *static_cast<const pxm_yuv_to_xyz_fix_params_t*>(fix.stage.block);
    // 0x8000 is 65535 - 32767, the complement of encode_limit in 16 bits. Index 7 is the last of
    // eight 16-bit lanes, so this shows that the value was spread to the end of the vector.
    EXPECT_EQ(b.limit_complement[7], 0x8000);
    EXPECT_EQ(b.m16[8][7], 15570);
    EXPECT_EQ(b.row_shift[2], 1u);

    // The float stage scales its decode table differently: entries run up to 65535 instead of 1,
    // and the table is indexed at 65,536 steps rather than by code. rgb_scale turns a 12-bit code
    // into that index, 4095 to 65535.
    built_stage flt("W412", "PLXYZ12", 12, true, 48.0f);
    const auto* df = static_cast<const float*>(flt.tables[PXM_XYZ_TAB_RGB_DECODE]);
    EXPECT_EQ(df[65535], 65535.0f);
    EXPECT_EQ(static_cast<const pxm_yuv_to_xyz_record_t*>(flt.stage.record)->rgb_scale, 65535.0f / 4095.0f);
    const auto& fb = *static_cast<const pxm_yuv_to_xyz_flt_params_t*>(flt.stage.block);
    EXPECT_EQ(fb.rgb_scale[3], 65535.0f / 4095.0f);
    // The middle code at 12 bits, 1 << 11. The float block has four lanes, so index 3 in the
    // checks around it is the last.
    EXPECT_EQ(fb.yuv.chroma_offset[0], 2048.0f);
    EXPECT_EQ(fb.m[8][3], kPxmRgbToXyz[8]);
}

}  // namespace

namespace {

// Slices share the instance's tables, which the first slice's stage builds: a picture cut into slices on several
// workers comes out as one converted whole on one thread.
TEST(XyzRgbConvert, SlicesShareTheTables) {
    const kr_callbacks_t cb = heap();
    pxm_master_t* m = pxm_create(&cb);
    ASSERT_NE(m, nullptr);
    const struct {
        const char *src, *dst;
        bool fixed;
    } pairs[] = {{"PLXYZ8", "BGRA", false}, {"PLXYZ12", "R36P", false}, {"YV24", "PLXYZ8", true},
                 {"VUYA", "PLXYZ8", false}, {"W410", "PLXYZ10", false}};
    for (const auto& pr : pairs) {
        SCOPED_TRACE(std::string(pr.src) + " -> " + pr.dst);
        picture src(fourcc_of(pr.src), 37, 64), one(fourcc_of(pr.dst), 37, 64), many(fourcc_of(pr.dst), 37, 64);
        // Patterned rows differ from one another, so a slice written at the wrong height would
        // show in the comparison.
        src.fill(5);
        // Both outputs go through the same instance and differ only in thread count, with the
        // single-threaded one converted first as the reference.
        for (picture* out : {&one, &many}) {
            pxm_config_s cfg{};
            cfg.threads = out == &one ? 1 : 4;
            cfg.flags = pr.fixed ? 0 : PXM_FLAG_FLOAT;
            ASSERT_EQ(pxm_convert(m, &out->frame, &src.frame, &cfg), PXM_OK);
        }
        // Compares whole strides, padding included. Both pictures start zeroed, so padding matches
        // if it is left alone, and a stray write past the row's end in only one of them would
        // show.
        for (uint32_t p = 0; p < one.layout.plane_count; p++)
            for (uint32_t y = 0; y < one.layout.plane_height[p]; y++)
                ASSERT_EQ(std::memcmp(one.row(p, y), many.row(p, y), size_t(one.layout.stride[p])), 0)
                    << "plane " << p << " row " << y;
    }
    pxm_destroy(m);
}

}  // namespace
