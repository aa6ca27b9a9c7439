// The scalar XYZ -> Y'CbCr kernels: every target against a double-precision model of the whole chain (2.6-power
// decode, the fixed XYZ -> RGB matrix, sRGB or 2.2 encode, the Y'CbCr weights), the exact codes at black and past
// reference white, the constant alpha, the clamp of out-of-depth 16-bit codes and the float target's clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/kernels/xyz/xyz_yuv_kernels.h"
#include "pxm_tiers.h"

namespace {

constexpr double kKr = 0.2126, kKb = 0.0722;

struct Xyz {
    uint32_t x, y, z;
};
struct Yuv {
    double y, cb, cr, a;
};

// The tables and record of one stage, as the engine sets them up.
struct Stage {
    std::vector<float> decode = std::vector<float>(kPxmXyzTableEntries, 0.0f);
    std::vector<float> encode = std::vector<float>(kPxmXyzTableEntries, 0.0f);
    pxm_xyz_to_yuv_record_t rec{};

    Stage(uint32_t depth, bool fixed, int companding, float white, int32_t lower, int32_t luma_max,
          int32_t chroma_max) {
        const int32_t top = (1 << depth) - 1;
        pxm_xyz_degamma26_table(decode.data(), top + 1, white);
        pxm_rgb_encode_table(encode.data(), 0.0f, float(top), 65536, companding, fixed ? float(top) : 1.0f);
        rec.encode_lut = encode.data();
        rec.decode_lut = decode.data();
        std::memcpy(rec.m, kPxmXyzToRgb, sizeof rec.m);
        rec.full_scale = float(top);
        pxm_rgb_yuv_params_t& p = rec.rgb;
        p.k_y_r = float(kKr), p.k_y_b = float(kKb), p.k_y_g = float(1 - kKr - kKb);
        p.k_cb = float(0.5 / (1 - kKb)), p.k_cr = float(0.5 / (1 - kKr));
        pxm_rgb_yuv_fixed_fields(&p, 16);
        p.min = lower, p.luma_max = luma_max, p.chroma_max = chroma_max;
        p.chroma_mid = 1 << (depth - 1);
    }
};

// One kernel with its source and target layouts: runs a row and reads back Y', Cb, Cr and alpha.
struct Target {
    std::string name;
    uint32_t depth;
    bool fixed;
    bool packed_src;
    std::function<std::vector<Yuv>(const std::vector<Xyz>&, const pxm_xyz_to_yuv_record_t&)> run;
};

std::vector<std::vector<uint8_t>> planes_of(const std::vector<Xyz>& px, uint32_t depth, bool packed) {
    const size_t n = px.size(), bytes = depth > 8 ? 2 : 1;
    if (packed) {
        std::vector<uint8_t> p(3 * n);
        for (size_t i = 0; i < n; i++) p[3 * i] = uint8_t(px[i].x), p[3 * i + 1] = uint8_t(px[i].y), p[3 * i + 2] = uint8_t(px[i].z);
        return {p};
    }
    std::vector<std::vector<uint8_t>> s(3, std::vector<uint8_t>(bytes * n));
    for (size_t i = 0; i < n; i++) {
        const uint32_t v[3] = {px[i].x, px[i].y, px[i].z};
        for (int c = 0; c < 3; c++) {
            const uint16_t w = uint16_t(v[c]);
            if (bytes == 2) std::memcpy(&s[c][2 * i], &w, 2); else s[c][i] = uint8_t(w);
        }
    }
    return s;
}

// AYUV (A, Y, Cb, Cr) or VUYA (Cr, Cb, Y, A).
Target packed(std::string name, pxm_k_1_3_fn fn, bool fixed, bool ayuv) {
    return {name, 8, fixed, false, [=](const std::vector<Xyz>& px, const pxm_xyz_to_yuv_record_t& r) {
                auto s = planes_of(px, 8, false);
                std::vector<uint8_t> d(4 * px.size());
                fn(d.data(), s[0].data(), s[1].data(), s[2].data(), int32_t(px.size()), &r);
                std::vector<Yuv> out;
                for (size_t i = 0; i < px.size(); i++) {
                    const uint8_t* q = &d[4 * i];
                    out.push_back(ayuv ? Yuv{double(q[1]), double(q[2]), double(q[3]), double(q[0])}
                                       : Yuv{double(q[2]), double(q[1]), double(q[0]), double(q[3])});
                }
                return out;
            }};
}

// Planes Y', Cr, Cb, bytes or 16-bit words.
template <class Fn>
Target planar(std::string name, Fn fn, uint32_t depth, bool fixed, bool packed_src) {
    return {name, depth, fixed, packed_src, [=](const std::vector<Xyz>& px, const pxm_xyz_to_yuv_record_t& r) {
                auto s = planes_of(px, depth, packed_src);
                const size_t bytes = depth > 8 ? 2 : 1;
                std::vector<std::vector<uint8_t>> d(3, std::vector<uint8_t>(bytes * px.size()));
                if constexpr (std::is_same_v<Fn, pxm_k_3_1_fn>)
                    fn(d[0].data(), d[1].data(), d[2].data(), s[0].data(), int32_t(px.size()), &r);
                else
                    fn(d[0].data(), d[1].data(), d[2].data(), s[0].data(), s[1].data(), s[2].data(),
                       int32_t(px.size()), &r);
                auto at = [&](int c, size_t i) {
                    uint16_t w = 0;
                    std::memcpy(&w, &d[c][bytes * i], bytes);
                    return double(w);
                };
                std::vector<Yuv> out;
                for (size_t i = 0; i < px.size(); i++) out.push_back({at(0, i), at(2, i), at(1, i), -1});
                return out;
            }};
}

// VUYA32F, scaled to 8-bit codes for the model comparison; alpha as stored.
Target y32f() {
    return {"plxyz8_to_y32f_flt", 8, false, false, [](const std::vector<Xyz>& px, const pxm_xyz_to_yuv_record_t& r) {
                auto s = planes_of(px, 8, false);
                std::vector<float> d(4 * px.size());
                pxm_k_plxyz8_to_y32f_flt_c(reinterpret_cast<uint8_t*>(d.data()), s[0].data(), s[1].data(),
                                           s[2].data(), int32_t(px.size()), &r);
                std::vector<Yuv> out;
                for (size_t i = 0; i < px.size(); i++)
                    out.push_back({255.0 * d[4 * i + 2], 255.0 * (d[4 * i + 1] + 0.5), 255.0 * (d[4 * i] + 0.5),
                                   d[4 * i + 3]});
                return out;
            }};
}

std::vector<Target> targets() {
    return {packed("plxyz8_to_ayuv_fix", pxm_k_plxyz8_to_ayuv_fix_c, true, true),
            packed("plxyz8_to_ayuv_flt", pxm_k_plxyz8_to_ayuv_flt_c, false, true),
            packed("plxyz8_to_vuya_fix", pxm_k_plxyz8_to_vuya_fix_c, true, false),
            packed("plxyz8_to_vuya_flt", pxm_k_plxyz8_to_vuya_flt_c, false, false),
            planar("plxyz8_to_yv24_fix", pxm_k_plxyz8_to_yv24_fix_c, 8, true, false),
            planar("plxyz8_to_yv24_flt", pxm_k_plxyz8_to_yv24_flt_c, 8, false, false),
            planar("xyz8_to_yv24_fix", pxm_k_xyz8_to_yv24_fix_c, 8, true, true),
            planar("xyz8_to_yv24_flt", pxm_k_xyz8_to_yv24_flt_c, 8, false, true),
            planar("plxyz9_to_w409", pxm_k_plxyz10_to_w410_flt_c, 9, false, false),
            planar("plxyz10_to_w410", pxm_k_plxyz10_to_w410_flt_c, 10, false, false),
            planar("plxyz12_to_w412", pxm_k_plxyz10_to_w410_flt_c, 12, false, false),
            planar("plxyz16_to_w416", pxm_k_plxyz10_to_w410_flt_c, 16, false, false),
            y32f()};
}

// The whole chain in double, full-range codes.
Yuv model(Xyz c, uint32_t depth, int companding, double white) {
    const double top = double((1u << depth) - 1);
    const double in[3] = {c.x / top, c.y / top, c.z / top};
    double lin[3], rgb[3];
    for (int i = 0; i < 3; i++) lin[i] = std::pow(in[i], 2.6) * 52.37 / white;
    const double m[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                         0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    for (int r = 0; r < 3; r++) {
        const double v = std::clamp(m[3 * r] * lin[0] + m[3 * r + 1] * lin[1] + m[3 * r + 2] * lin[2], 0.0, 1.0);
        rgb[r] = companding ? std::pow(v, 1 / 2.2) : v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    }
    const double y = kKr * rgb[0] + (1 - kKr - kKb) * rgb[1] + kKb * rgb[2];
    return {top * y, top * ((rgb[2] - y) / (2 * (1 - kKb)) + 0.5), top * ((rgb[0] - y) / (2 * (1 - kKr)) + 0.5), 0};
}

// Codes with Z at full scale whose linear RGB is at least reference white in all three channels: a white just
// above reference white, which every channel's encode takes to its last entry.
Xyz above_white(uint32_t depth) {
    const uint32_t top = (1u << depth) - 1;
    const double m[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                         0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    auto lin = [&](uint32_t c) { return std::pow(c / double(top), 2.6) * 52.37 / 48.0; };
    const uint32_t step = std::max(1u, top >> 10);
    for (uint32_t x = top * 93 / 100; x <= top; x += step)
        for (uint32_t y = top * 95 / 100; y <= top; y += step) {
            bool ok = true;
            for (int r = 0; r < 3; r++)
                ok = ok && m[3 * r] * lin(x) + m[3 * r + 1] * lin(y) + m[3 * r + 2] * lin(top) >= 1.0 + 1.0 / 65535;
            if (ok) return {x, y, top};
        }
    ADD_FAILURE() << "no white above reference white at depth " << depth;
    return {top, top, top};
}

TEST(XyzToYuv, EveryTargetFollowsTheDoubleModel) {
    for (const Target& t : targets()) {
        for (int comp : {0, 1}) {
            for (float white : {48.0f, 53.0f}) {
                SCOPED_TRACE(t.name + " companding " + std::to_string(comp) + " L " + std::to_string(white));
                const int32_t top = (1 << t.depth) - 1;
                Stage st(t.depth, t.fixed, comp, white, 0, top, top);
                std::mt19937 rng(7 + comp);
                std::uniform_int_distribution<uint32_t> code(0, uint32_t(top));
                std::vector<Xyz> px = {{0, 0, 0}, {uint32_t(top), uint32_t(top), uint32_t(top)}};
                for (int i = 0; i < 3000; i++) px.push_back({code(rng), code(rng), code(rng)});
                const std::vector<Yuv> got = t.run(px, st.rec);
                // Index rounding of the 65,536-entry encode table moves a 2.2-law code near black by up to two, and
                // the fixed-point matrix starts from R'G'B' rounded to integers.
                const double tol = comp || t.fixed ? 2.0 : 1.0, scale = double(top) / 255.0;
                double worst = 0;
                size_t at = 0;
                for (size_t i = 0; i < px.size(); i++) {
                    const Yuv m = model(px[i], t.depth, comp, white);
                    const double e = std::max({std::fabs(got[i].y - std::round(m.y)),
                                               std::fabs(got[i].cb - std::round(m.cb)),
                                               std::fabs(got[i].cr - std::round(m.cr))}) / std::max(1.0, scale);
                    if (e > worst) worst = e, at = i;
                }
                EXPECT_LE(worst, tol) << "XYZ " << px[at].x << "," << px[at].y << "," << px[at].z << " gives "
                                      << got[at].y << "," << got[at].cb << "," << got[at].cr;
            }
        }
    }
}

TEST(XyzToYuv, BlackWhiteAndAlpha) {
    for (const Target& t : targets()) {
        SCOPED_TRACE(t.name);
        const int32_t top = (1 << t.depth) - 1;
        const bool is_float = t.name.find("y32f") != std::string::npos;
        const double mid = is_float ? 127.5 : double(1 << (t.depth - 1));  // the float target stores chroma 0.0
        // Black lands on the lower bound, chroma on its middle (255 * 0.5 = 127.5 rounds to 128).
        for (int32_t lower : {0, 16 << (t.depth - 8)}) {
            if (is_float && lower) continue;
            Stage st(t.depth, t.fixed, 0, 48.0f, lower, top, top);
            const Yuv b = t.run({{0, 0, 0}}, st.rec)[0];
            EXPECT_EQ(b.y, is_float ? 0.0 : double(lower));
            EXPECT_EQ(b.cb, mid);
            EXPECT_EQ(b.cr, mid);
        }
        // Past reference white every channel takes the encode table's last entry: Y' = 1.0 gives the luma upper
        // bound, equal R'G'B' give the chroma middle (1023 * 0.5 = 511.5 rounds to 512).
        Stage st(t.depth, t.fixed, 1, 48.0f, 0, top, top);
        const Yuv w = t.run({above_white(t.depth)}, st.rec)[0];
        EXPECT_EQ(w.y, double(top));
        EXPECT_EQ(w.cb, mid);
        EXPECT_EQ(w.cr, mid);
        // Alpha is opaque whatever the colour.
        if (w.a >= 0) {
            for (const Yuv& p : t.run({{0, 0, 0}, {17, 200, 3}, {255, 255, 255}}, st.rec))
                EXPECT_EQ(p.a, is_float ? 1.0 : 255.0);
        }
    }
}

TEST(XyzToYuv, OutOfDepthCodesReadTheLastEntry) {
    // A 10-bit conversion after a 16-bit one: the table beyond entry 1023 still holds the deeper conversion's
    // values, which a container code above 1023 must not reach.
    const Target t = targets()[9];
    Stage st(10, false, 0, 48.0f, 0, 1023, 1023);
    std::vector<float> stale(kPxmXyzTableEntries);
    pxm_xyz_degamma26_table(stale.data(), 65536, 48.0f);
    std::copy(stale.begin() + 1024, stale.end(), st.decode.begin() + 1024);
    const std::vector<Yuv> got = t.run({{1023, 1023, 1023}, {65535, 1024, 40000}, {300, 2000, 300}, {300, 1023, 300}},
                                       st.rec);
    EXPECT_EQ(got[1].y, got[0].y);
    EXPECT_EQ(got[1].cb, got[0].cb);
    EXPECT_EQ(got[2].y, got[3].y);
    EXPECT_EQ(got[2].cr, got[3].cr);
}

TEST(XyzToYuv, FloatTargetClampsChromaAndLuma) {
    // Chroma scales twice the usual push saturated colours past +-0.5; they stop there.
    Stage st(8, false, 0, 48.0f, 0, 255, 255);
    st.rec.rgb.k_cb *= 2, st.rec.rgb.k_cr *= 2;
    std::vector<uint8_t> x = {0, 255, 120}, y = {0, 0, 255}, z = {255, 0, 40};
    std::vector<float> d(12);
    pxm_k_plxyz8_to_y32f_flt_c(reinterpret_cast<uint8_t*>(d.data()), x.data(), y.data(), z.data(), 3, &st.rec);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_GE(d[4 * i], -0.5f);
        EXPECT_LE(d[4 * i], 0.5f);
        EXPECT_GE(d[4 * i + 1], -0.5f);
        EXPECT_LE(d[4 * i + 1], 0.5f);
        EXPECT_GE(d[4 * i + 2], 0.0f);
        EXPECT_LE(d[4 * i + 2], 1.0f);
    }
    EXPECT_EQ(d[1], 0.5f);   // pure blue: Cb at its top
    EXPECT_EQ(d[4], 0.5f);   // red: Cr at its top
}

// Every entry holds a scalar and a 128-bit member of its arithmetic (both for the 8-bit targets, float only for
// VUYA32F and W4nn), the vector member with its non-temporal twin, four pixels a float call and eight a fixed-point
// one, sixteen for the packed source.
TEST(XyzToYuv, VectorSlotsAndGroups) {
    for (const xyz_yuv_tiers::entry_t& e : xyz_yuv_tiers::entries()) {
        SCOPED_TRACE(e.name);
        const pxm_kernel_entry_t& k = pxm_tiers::filled_entry(e.src * PXM_TABLE_FORMATS + e.dst);
        const pxm_kernel_slot_t& c = e.flt ? k.c_flt : k.c_fix;
        const pxm_kernel_slot_t& v = e.flt ? k.sse41_flt : k.sse41_fix;
        EXPECT_NE(c.kernel, nullptr);
        ASSERT_NE(v.kernel, nullptr);
        EXPECT_NE(v.kernel_nt, nullptr);
        EXPECT_NE(v.kernel_nt, v.kernel);
        EXPECT_EQ(v.pixels_per_call, e.flt ? 4 : e.src == 55 ? 16 : 8);
        EXPECT_EQ(k.avx2_fix.kernel, nullptr);
        EXPECT_EQ(k.avx2_flt.kernel, nullptr);
        EXPECT_EQ(k.float_only, e.dst == 53 || e.depth > 8 ? 1 : 0);
    }
}

// The vector members and their twins give the scalar pixels on every entry: SIMD over whole calls and the scalar
// tail after, against guard pages, with either companding, white luminances above and below 48, random weights
// (negative luma weights among them) and bounds, and 16-bit codes past the conversion's depth.
TEST(XyzToYuv, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "xyz_yuv"));
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

}  // namespace
