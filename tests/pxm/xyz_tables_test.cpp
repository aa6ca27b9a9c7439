// The transfer tables of the XYZ conversions: how many entries each builder writes (and that it leaves the rest
// alone), every entry against a long-double model of its curve, the anchor values at reference white and full
// scale, the exact ends of the sRGB linear segments, and the bounds and saturation of the clamped forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pxm/kernels/xyz/xyz_tables.h"

namespace {

constexpr float kSentinel = -7.0f;
constexpr uint16_t kSentinel16 = 0xBEEF;

// Distance in units in the last place of float, for values of one sign.
int64_t ulps(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::llabs(int64_t(ia) - int64_t(ib));
}

long double srgb_decode(long double x) {
    return x <= 0.04045L ? x / 12.92L : std::pow((x + 0.055L) / 1.055L, 2.4L);
}
long double srgb_encode(long double x) {
    return x <= 0.0031308L ? 12.92L * x : 1.055L * std::pow(x, 1.0L / 2.4L) - 0.055L;
}

TEST(XyzTables, EncodeCountsAndUntouchedTail) {
    struct Case {
        uint32_t length, count;
    } cases[] = {{65536, 71502}, {32768, 35750}, {1, 0}, {0, 0}, {2, 1}, {16384, 17875}};
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        EXPECT_EQ(pxm_xyz_encode_count(c.length), c.count);
        std::vector<float> t(kPxmXyzTableEntries + 1, kSentinel);
        std::vector<uint16_t> t16(kPxmXyzTableEntries + 2, kSentinel16);
        pxm_xyz_gamma26_table(t.data(), t16.data(), c.length, 48.0f, 255.0f);
        EXPECT_EQ(t[c.count], kSentinel);
        EXPECT_EQ(t16[c.count], kSentinel16);
        if (c.count > 0) {
            EXPECT_NE(t[c.count - 1], kSentinel);
            EXPECT_NE(t16[c.count - 1], kSentinel16);
        }
    }
    // The other builders write exactly count entries, and none for a count below 1.
    for (int32_t count : {0, -3, 1, 4096}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<float> a(4097, kSentinel), b(4097, kSentinel), c(4097, kSentinel);
        pxm_rgb_decode_table(a.data(), count, 0);
        pxm_xyz_degamma26_table(b.data(), count, 48.0f);
        pxm_rgb_encode_table(c.data(), 0.0f, 255.0f, count, 1, 255.0f);
        size_t n = count > 0 ? size_t(count) : 0;
        for (const auto* t : {&a, &b, &c}) {
            EXPECT_EQ((*t)[n], kSentinel);
            for (size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite((*t)[i])) << i;
        }
    }
}

TEST(XyzTables, EveryEntryWithinOneUlpOfItsCurve) {
    const int32_t n = 65536;
    struct Case {
        std::string name;
        std::function<void(float*)> build;
        int32_t count;
        std::function<long double(int32_t)> model;
    };
    const long double d = n - 1;
    std::vector<Case> cases;
    for (int comp : {0, 1}) {
        auto dec = [=](int32_t i) { long double x = i / d; return comp ? std::pow(x, 2.2L) : srgb_decode(x); };
        auto enc = [=](int32_t i) {
            long double x = i / d;
            return 1023.0L * (comp ? std::pow(x, 1.0L / 2.2L) : srgb_encode(x));
        };
        cases.push_back({"decode " + std::to_string(comp), [=](float* t) { pxm_rgb_decode_table(t, n, comp); }, n, dec});
        cases.push_back({"encode " + std::to_string(comp),
                         [=](float* t) { pxm_rgb_encode_table(t, 0.0f, 1023.0f, n, comp, 1023.0f); }, n, enc});
    }
    for (float L : {48.0f, 53.0f}) {
        cases.push_back({"degamma " + std::to_string(L), [=](float* t) { pxm_xyz_degamma26_table(t, 4096, L); }, 4096,
                         [=](int32_t i) { return std::pow(i / 4095.0L, 2.6L) * 52.37L / L * 65535.0L; }});
        cases.push_back({"gamma " + std::to_string(L),
                         [=](float* t) {
                             std::vector<uint16_t> t16(kPxmXyzTableEntries);
                             pxm_xyz_gamma26_table(t, t16.data(), n, L, 4095.0f);
                         },
                         71502, [=](int32_t i) { return 4095.0L * std::pow(i / d * L / 52.37L, 1.0L / 2.6L); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> t(kPxmXyzTableEntries, kSentinel);
        c.build(t.data());
        int64_t worst = 0;
        int32_t at = 0;
        for (int32_t i = 0; i < c.count; ++i) {
            int64_t u = ulps(t[i], float(c.model(i)));
            if (u > worst) worst = u, at = i;
        }
        EXPECT_LE(worst, 1) << "entry " << at << " " << t[at] << " vs " << double(c.model(at));
    }
}

TEST(XyzTables, AnchorValues) {
    std::vector<float> t(kPxmXyzTableEntries);
    std::vector<uint16_t> t16(kPxmXyzTableEntries);
    pxm_xyz_gamma26_table(t.data(), t16.data(), 65536, 48.0f, 1000.0f);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t16[0], 0);
    EXPECT_NEAR(t[65535], 967.04f, 0.01f);  // reference white sits below full scale
    EXPECT_NEAR(t[71501], 999.9978f, 0.001f);
    EXPECT_EQ(t16[65535], 967);

    std::vector<float> g(4096);
    pxm_xyz_degamma26_table(g.data(), 4096, 48.0f);
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[4095], float(52.37 / 48.0 * 65535.0));
    EXPECT_NEAR(g[4095], 71501.414f, 0.001f);

    std::vector<float> e(65536);
    pxm_rgb_encode_table(e.data(), 0.0f, 1023.0f, 65536, 0, 1023.0f);
    EXPECT_EQ(e[65535], 1023.0f);
    EXPECT_EQ(e[0], 0.0f);
    std::vector<float> lin(65536);
    pxm_rgb_decode_table(lin.data(), 65536, 1);
    EXPECT_EQ(lin[65535], 1.0f);
    EXPECT_EQ(lin[0], 0.0f);
}

TEST(XyzTables, SrgbLinearSegmentsIncludeTheirEnds) {
    // 809 / 20000 is the double nearest 0.04045, and 7827 / 2500000 the one nearest 0.0031308; at those points the
    // linear segment and the power curve differ by several float steps.
    std::vector<float> dec(20001);
    pxm_rgb_decode_table(dec.data(), 20001, 0);
    EXPECT_EQ(dec[809], float(0.04045 / 12.92));
    EXPECT_NE(dec[809], float(std::pow((0.04045 + 0.055) / 1.055, 2.4)));
    EXPECT_EQ(dec[810], float(std::pow((810.0 / 20000 + 0.055) / 1.055, 2.4)));

    std::vector<float> enc(2500001);
    pxm_rgb_encode_table(enc.data(), 0.0f, 1023.0f, 2500001, 0, 1023.0f);
    EXPECT_EQ(enc[7827], float(1023.0 * (12.92 * 0.0031308)));
    EXPECT_NE(enc[7827], float(1023.0 * (1.055 * std::pow(0.0031308, 0.4166666666666667) - 0.055)));
}

TEST(XyzTables, ClampedForms) {
    // The encode table never leaves its bounds, even with a scale past them.
    struct Case {
        float lower, upper, scale;
        int32_t comp;
    } cases[] = {{0, 1023, 1023, 0}, {16, 235, 255, 1}, {64, 940, 1023, 0}, {0, 255, 300, 1}, {0.1f, 0.9f, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper));
        std::vector<float> e(65536);
        pxm_rgb_encode_table(e.data(), c.lower, c.upper, 65536, c.comp, c.scale);
        EXPECT_EQ(e[0], c.lower);
        EXPECT_EQ(e[65535], c.upper);
        for (int32_t i = 0; i < 65536; ++i) {
            ASSERT_GE(e[i], c.lower) << i;
            ASSERT_LE(e[i], c.upper) << i;
            if (i > 0) {
                ASSERT_GE(e[i], e[i - 1]) << i;
            }
        }
    }
    // Above 48 cd/m2 at a 16-bit scale the code passes 65535: the 16-bit copy saturates instead of wrapping, and
    // keeps rising up to there.
    std::vector<float> t(kPxmXyzTableEntries);
    std::vector<uint16_t> t16(kPxmXyzTableEntries);
    pxm_xyz_gamma26_table(t.data(), t16.data(), 65536, 53.0f, 65535.0f);
    EXPECT_GT(t[71501], 65535.0f);
    for (uint32_t i = 1; i < kPxmXyzTableEntries; ++i) {
        ASSERT_GE(t16[i], t16[i - 1]) << i;
        ASSERT_EQ(t16[i], t[i] >= 65535.0f ? 65535 : uint16_t(std::lrint(t[i]))) << i;
    }
    EXPECT_EQ(t16[71501], 65535);
}

}  // namespace
