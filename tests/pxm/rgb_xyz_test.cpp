// RGB -> planar XYZ: the stage's record, blocks and tables; the known colours of every entry in both arithmetics
// and at every level the machine has; deep samples past their depth; saturation past the container; whole
// pictures through the converter; and every vector form against the scalar one through the tier rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/xyz/xyz_records.h"
#include "own_table.h"
#include "pxm/pixel_formats.h"
#include "pxm_tiers.h"
#include "rgb_xyz_tiers.h"
#include "stage_reference.h"
#include "support/tier_check.h"

namespace {

using rgb_xyz_tiers::entry_t;

struct level_t {
    std::string name;
    uint32_t flags;
};
std::vector<level_t> levels() {
    std::vector<level_t> out = {{"scalar", PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2}};
    for (const tier_check::tier_t& t : tier_check::machine_tiers())
        if (std::string(t.name) == "sse41") out.push_back({"sse41", PXM_SEL_NO_AVX2});
    return out;
}

struct xyz_t {
    uint32_t x, y, z;
    bool operator==(const xyz_t&) const = default;
};
std::ostream& operator<<(std::ostream& o, const xyz_t& v) { return o << v.x << "," << v.y << "," << v.z; }

// A source pixel: integer codes, or floats for B32F; alpha is written but must not matter.
struct pixel_t {
    float r, g, b;
};

std::vector<std::vector<uint8_t>> source_of(const entry_t& e, const std::vector<pixel_t>& px, uint32_t alpha_seed) {
    const size_t n = px.size();
    std::vector<std::vector<uint8_t>> s(size_t(e.planes), std::vector<uint8_t>(n * size_t(e.src_bytes)));
    for (size_t i = 0; i < n; i++) {
        const uint8_t a = uint8_t(alpha_seed * 37 + i * 11);
        const uint32_t r = uint32_t(px[i].r), g = uint32_t(px[i].g), b = uint32_t(px[i].b);
        uint8_t* p = s[0].data() + i * size_t(e.src_bytes);
        if (e.b32f) {
            const float v[4] = {px[i].b, px[i].g, px[i].r, float(a) / 7.0f};
            std::memcpy(p, v, 16);
        } else if (e.name == "argb") {
            p[0] = a, p[1] = uint8_t(r), p[2] = uint8_t(g), p[3] = uint8_t(b);
        } else if (e.name == "bgra" || e.name == "bgr4") {
            p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = a;
        } else if (e.name == "bgr3") {
            p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        } else if (e.name == "rgb3") {
            p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
        } else {
            const uint32_t v[3] = {r, g, b};
            for (int c = 0; c < 3; c++) {
                if (e.src_bytes == 2) {
                    const uint16_t w = uint16_t(v[c]);
                    std::memcpy(s[size_t(c)].data() + 2 * i, &w, 2);
                } else {
                    s[size_t(c)][i] = uint8_t(v[c]);
                }
            }
        }
    }
    return s;
}

// One row the way a stage runs it at a level, with the engine's record and blocks.
std::vector<xyz_t> convert_row(const entry_t& e, bool flt, uint32_t flags, const rgb_xyz_tiers::tables_t& t,
                               const std::vector<std::vector<uint8_t>>& src, size_t n) {
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(pxm_tiers::filled_entry(e.src * PXM_TABLE_FORMATS + e.dst), flags | (flt ? PXM_SEL_FLT : PXM_SEL_FIX), false);
    pxm_rgb_to_xyz_flt_params_t fb;
    pxm_rgb_to_xyz_fix_params_t xb;
    pxm_rgb_to_xyz_flt_params_fill(&fb, t.record);
    pxm_rgb_to_xyz_fix_params_fill(&xb, t.record);
    std::vector<std::vector<uint8_t>> out(3, std::vector<uint8_t>(n * size_t(e.dst_bytes), 0xEE));
    uint8_t* d[4] = {out[0].data(), out[1].data(), out[2].data()};
    const uint8_t* s[4] = {};
    for (int p = 0; p < e.planes; p++) s[p] = src[size_t(p)].data();
    matrix8_tiers::split_row(e.shape, k, d, s, e.dst_bytes, e.src_bytes, int32_t(n),
                             flt ? static_cast<const void*>(&fb) : &xb, &t.record);
    std::vector<xyz_t> v(n);
    for (size_t i = 0; i < n; i++) {
        uint32_t c[3];
        for (int p = 0; p < 3; p++) {
            uint16_t w = out[size_t(p)][i];
            if (e.dst_bytes == 2) std::memcpy(&w, out[size_t(p)].data() + 2 * i, 2);
            c[p] = w;
        }
        v[i] = {c[0], c[1], c[2]};
    }
    return v;
}

entry_t entry_named(const std::string& n) { return pxm_test::named(rgb_xyz_tiers::entries(), n); }

// Known colours at 48 cd/m2, one per case, repeated along a row long enough for vector groups and a tail; the
// white luminance config indexes rgb_xyz_tiers::configs.
struct colour_case {
    std::string what;
    std::vector<std::string> entries;
    pixel_t in;
    xyz_t out;
};

const std::vector<std::string> eight_bit = {"argb", "bgra", "bgr4", "bgr3", "rgb3", "r24p", "b32f"};

TEST(RgbToXyz, KnownColoursInEveryFormAndArithmetic) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<colour_case> cases = {
        {"black", eight_bit, {0, 0, 0}, {0, 0, 0}},
        {"white", eight_bit, {255, 255, 255}, {242, 247, 255}},
        {"red", eight_bit, {255, 0, 0}, {175, 136, 54}},
        {"green", eight_bit, {0, 255, 0}, {166, 217, 109}},
        {"blue", eight_bit, {0, 0, 255}, {128, 90, 242}},
        {"R30P white", {"r30p"}, {1023, 1023, 1023}, {970, 989, 1022}},
        {"R36P white", {"r36p"}, {4095, 4095, 4095}, {3883, 3960, 4092}},
        {"R48P white", {"r48p"}, {65535, 65535, 65535}, {62149, 63375, 65484}},
        {"deep black", {"r27p", "r30p", "r48p"}, {0, 0, 0}, {0, 0, 0}},
        // A sample past its depth reads the top entry, whatever lies beyond it in the table.
        {"R30P past its depth", {"r30p"}, {65535, 1024, 40000}, {970, 989, 1022}},
        {"R36P past its depth", {"r36p"}, {4096, 65535, 4097}, {3883, 3960, 4092}},
        {"B32F over 1", {"b32f"}, {1.5f, 2.0f, 1.0f}, {242, 247, 255}},
        {"B32F +inf", {"b32f"}, {inf, inf, inf}, {242, 247, 255}},
        {"B32F negative", {"b32f"}, {-0.5f, -0.5f, -0.5f}, {0, 0, 0}},
        {"B32F -inf", {"b32f"}, {-inf, -inf, -inf}, {0, 0, 0}},
        {"B32F NaN", {"b32f"}, {nan, nan, nan}, {0, 0, 0}},
        {"B32F NaN red", {"b32f"}, {1.0f, nan, nan}, {175, 136, 54}},
    };
    for (const colour_case& c : cases)
        for (const std::string& name : c.entries) {
            entry_t e = entry_named(name);
            pixel_t in = c.in;
            if (e.b32f && name != "b32f") continue;
            if (e.b32f && c.what.rfind("B32F", 0) != 0) in = {c.in.r / 255.0f, c.in.g / 255.0f, c.in.b / 255.0f};
            for (int flt = e.fix ? 0 : 1; flt < 2; flt++)
                for (int config = 0; config < 2; config++) {
                    const rgb_xyz_tiers::tables_t& t = rgb_xyz_tiers::tables_for(e, flt != 0, config);
                    for (const level_t& l : levels()) {
                        const std::vector<pixel_t> px(19, in);
                        const std::vector<xyz_t> got = convert_row(e, flt != 0, l.flags, t, source_of(e, px, config), px.size());
                        for (size_t i = 0; i < got.size(); i++)
                            ASSERT_EQ(got[i], c.out) << c.what << " " << name << (flt ? " flt" : " fix") << " companding "
                                                     << rgb_xyz_tiers::configs[config].companding << " " << l.name
                                                     << " pixel " << i;
                    }
                }
        }
}

// Random colours against a model in double: the R'G'B' decode of the companding type, the matrix, the 2.6-power
// encode at the white luminance. The tables quantise linear light (65535 steps to white in float, 2^15 in fixed
// point, whose products also truncate), and near black one step spans many codes, so each sample must lie between
// the model's codes a few steps below and above its light.
double decode_model(double x, int companding) {
    if (companding != 0) return std::pow(x, 2.2);
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

TEST(RgbToXyz, RandomColoursFollowTheDoubleModel) {
    const std::vector<std::string> names = {"argb", "bgr4", "bgr3", "rgb3", "r24p", "b32f", "r27p", "r30p", "r42p", "r48p"};
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const std::string& name : names) {
        const entry_t& e = entry_named(name);
        const uint32_t top = e.b32f ? 65535 : (1u << (e.depth)) - 1, container = e.depth > 8 ? 65535 : 255;
        const double out_top = double((1u << e.depth) - 1);
        for (int flt = e.fix ? 0 : 1; flt < 2; flt++)
            for (int config : {0, 1, 3}) {
                const rgb_xyz_tiers::tables_t& t = rgb_xyz_tiers::tables_for(e, flt != 0, config);
                const double white = rgb_xyz_tiers::configs[config].white;
                const int companding = rgb_xyz_tiers::configs[config].companding;
                std::vector<pixel_t> px(203);
                std::vector<uint32_t> codes(3 * px.size());
                for (size_t i = 0; i < px.size(); i++) {
                    for (int c = 0; c < 3; c++) {
                        const uint32_t r = next() >> 8;
                        codes[3 * i + size_t(c)] = r % 4 == 0 ? (r >> 2) % (top / 16 + 1) : (r >> 2) % (top + 1);
                    }
                    const uint32_t* k = &codes[3 * i];
                    px[i] = e.b32f ? pixel_t{float(k[0]) / 65535.0f, float(k[1]) / 65535.0f, float(k[2]) / 65535.0f}
                                   : pixel_t{float(k[0]), float(k[1]), float(k[2])};
                }
                const double steps = flt ? 1.5 : 8.0, scale = flt ? 65535.0 : 32767.0;
                const auto encode = [&](double light) {
                    if (light <= 0) return 0.0;
                    return std::pow(light * white / 52.37, 1.0 / 2.6) * out_top;
                };
                for (const level_t& l : levels()) {
                    const std::vector<xyz_t> got = convert_row(e, flt != 0, l.flags, t, source_of(e, px, 0), px.size());
                    for (size_t i = 0; i < px.size(); i++) {
                        double lin[3];
                        for (int c = 0; c < 3; c++) lin[c] = decode_model(double(codes[3 * i + size_t(c)]) / top, companding);
                        const uint32_t v[3] = {got[i].x, got[i].y, got[i].z};
                        for (int row = 0; row < 3; row++) {
                            double light = 0;
                            for (int c = 0; c < 3; c++) light += double(kPxmRgbToXyz[3 * row + c]) * lin[c];
                            const double lo = std::floor(encode(light - steps / scale)) - 1;
                            const double hi = std::min(std::ceil(encode(light + steps / scale)) + 1, double(container));
                            ASSERT_TRUE(double(v[row]) >= lo && double(v[row]) <= hi)
                                << name << (flt ? " flt" : " fix") << " config " << config << " " << l.name << " pixel "
                                << i << " codes " << codes[3 * i] << "," << codes[3 * i + 1] << "," << codes[3 * i + 2]
                                << " row " << row << ": " << v[row] << " outside " << lo << ".." << hi;
                        }
                    }
                }
            }
    }
}

// Past 48 cd/m2 white encodes above the container: Y and Z saturate, X stays below; the 16-bit saturation is to
// the container, not to the depth.
TEST(RgbToXyz, BrightWhiteSaturatesToTheContainer) {
    const struct {
        std::string name;
        float code;
        uint32_t top;
    } cases[] = {{"bgra", 255, 255}, {"r24p", 255, 255}, {"b32f", 1.0f, 255}, {"r48p", 65535, 65535}, {"r30p", 1023, 65535}};
    for (const auto& c : cases) {
        const entry_t& e = entry_named(c.name);
        for (int flt = e.fix ? 0 : 1; flt < 2; flt++) {
            const rgb_xyz_tiers::tables_t& t = rgb_xyz_tiers::tables_for(e, flt != 0, 2);  // 53 cd/m2
            for (const level_t& l : levels()) {
                const std::vector<pixel_t> px(9, {c.code, c.code, c.code});
                const std::vector<xyz_t> got = convert_row(e, flt != 0, l.flags, t, source_of(e, px, 1), px.size());
                for (const xyz_t& v : got) {
                    if (c.top == 65535 && e.depth < 16) {
                        // R30P white at 53 cd/m2 passes 1023 but is far from the container's top.
                        EXPECT_GT(v.z, 1023u) << c.name << " " << l.name;
                        continue;
                    }
                    EXPECT_EQ(v.z, c.top) << c.name << (flt ? " flt " : " fix ") << l.name;
                    EXPECT_EQ(v.y, c.top) << c.name << (flt ? " flt " : " fix ") << l.name;
                    EXPECT_LT(v.x, c.top) << c.name << (flt ? " flt " : " fix ") << l.name;
                }
            }
        }
    }
}

// The value of a block at a byte offset, where the vector kernels load it.
template <class T>
T at(const uint8_t* bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// The record the stage builds for each arithmetic, and the blocks read at their byte offsets.
TEST(RgbToXyz, StageRecordsBlocksAndTables) {
    const entry_t& bgra = entry_named("bgra");
    const rgb_xyz_tiers::tables_t& fix = rgb_xyz_tiers::tables_for(bgra, false, 0);
    const pxm_rgb_to_xyz_record_t& r = fix.record;
    const uint16_t coefficients[9] = {13515, 11717, 5913, 3484, 11717, 1183, 317, 1953, 15570};
    for (int j = 0; j < 9; j++) EXPECT_EQ(r.m16[j], coefficients[j]) << j;
    EXPECT_EQ(r.row_shift[0], 0u);
    EXPECT_EQ(r.row_shift[1], 1u);
    EXPECT_EQ(r.row_shift[2], 1u);
    EXPECT_EQ(r.encode_limit, 32767u);
    EXPECT_EQ(r.code_limit, 255u);
    EXPECT_EQ(fix.decode[255], 1.0f);  // the fixed-point set-up keeps the float table in unit scale
    EXPECT_EQ(fix.decode16[255], 65535);
    EXPECT_EQ(fix.decode16[0], 0);
    // The 16-bit encode table of length 2^15 writes 35,750 entries; past them the buffer keeps its zeros.
    EXPECT_GT(fix.encode16[35749], 250);
    EXPECT_EQ(fix.encode16[35750], 0);

    const rgb_xyz_tiers::tables_t& flt = rgb_xyz_tiers::tables_for(bgra, true, 0);
    EXPECT_EQ(flt.decode[255], 65535.0f);
    EXPECT_EQ(flt.record.code_limit, 255u);
    for (int j = 0; j < 9; j++) EXPECT_EQ(flt.record.m[j], kPxmRgbToXyz[j]);
    EXPECT_EQ(rgb_xyz_tiers::tables_for(entry_named("b32f"), true, 0).record.code_limit, 65535u);
    EXPECT_EQ(rgb_xyz_tiers::tables_for(entry_named("r36p"), true, 0).record.code_limit, 4095u);

    pxm_rgb_to_xyz_fix_params_t xb;
    pxm_rgb_to_xyz_fix_params_fill(&xb, r);
    const auto* xbytes = reinterpret_cast<const uint8_t*>(&xb);
    for (int v = 0; v < 9; v++)
        for (int lane = 0; lane < 8; lane++) EXPECT_EQ(at<uint16_t>(xbytes, 16 * v + 2 * lane), coefficients[v]);
    EXPECT_EQ(at<const void*>(xbytes, 144), r.decode_lut16);
    EXPECT_EQ(at<const void*>(xbytes, 152), r.encode_lut16);
    for (int lane = 0; lane < 8; lane++) EXPECT_EQ(at<uint16_t>(xbytes, 176 + 2 * lane), 0x8000);
    for (int k = 0; k < 3; k++) EXPECT_EQ(at<uint32_t>(xbytes, 192 + 4 * k), k == 0 ? 0u : 1u);

    pxm_rgb_to_xyz_flt_params_t fb;
    pxm_rgb_to_xyz_flt_params_fill(&fb, flt.record);
    const auto* fbytes = reinterpret_cast<const uint8_t*>(&fb);
    for (int v = 0; v < 9; v++)
        for (int lane = 0; lane < 4; lane++) EXPECT_EQ(at<float>(fbytes, 16 * v + 4 * lane), kPxmRgbToXyz[v]);
    EXPECT_EQ(at<const void*>(fbytes, 144), flt.record.decode_lut);
    EXPECT_EQ(at<const void*>(fbytes, 152), flt.record.encode_lut);
}

// Every entry is registered with scalar and 128-bit slots, twins included, and nothing at 256 bits; the deep and
// B32F entries are float-only.
TEST(RgbToXyz, Registration) {
    for (const entry_t& e : rgb_xyz_tiers::entries()) {
        const pxm_kernel_entry_t& k = pxm_tiers::filled_entry(e.src * PXM_TABLE_FORMATS + e.dst);
        EXPECT_EQ(k.has_kernel, 1) << e.name;
        EXPECT_EQ(k.float_only, e.fix ? 0 : 1) << e.name;
        EXPECT_NE(k.c_flt.kernel, nullptr) << e.name;
        EXPECT_EQ(k.c_fix.kernel != nullptr, e.fix) << e.name;
        EXPECT_NE(k.sse41_flt.kernel, nullptr) << e.name;
        EXPECT_NE(k.sse41_flt.kernel_nt, nullptr) << e.name;
        EXPECT_EQ(k.sse41_flt.pixels_per_call, e.b32f ? 8 : 4) << e.name;
        EXPECT_EQ(k.sse41_fix.kernel != nullptr, e.fix) << e.name;
        EXPECT_EQ(k.sse41_fix.kernel_nt != nullptr, e.fix) << e.name;
        EXPECT_EQ(k.sse41_fix.pixels_per_call, e.fix ? 8 : 0) << e.name;
        EXPECT_EQ(k.avx2_fix.kernel, nullptr) << e.name;
        EXPECT_EQ(k.avx2_flt.kernel, nullptr) << e.name;
    }
    // One kernel pair serves BGRA and BGR4, one every deep depth.
    EXPECT_EQ(pxm_tiers::filled_entry(43 * PXM_TABLE_FORMATS + 57).c_fix.kernel,
              pxm_tiers::filled_entry(49 * PXM_TABLE_FORMATS + 57).c_fix.kernel);
    EXPECT_EQ(pxm_tiers::filled_entry(61 * PXM_TABLE_FORMATS + 68).sse41_flt.kernel,
              pxm_tiers::filled_entry(51 * PXM_TABLE_FORMATS + 60).sse41_flt.kernel);
}

// A width below 1 touches nothing.
TEST(RgbToXyz, EmptyRowsWriteNothing) {
    for (const entry_t& e : rgb_xyz_tiers::entries())
        for (int flt = e.fix ? 0 : 1; flt < 2; flt++) {
            const pxm_kernel_entry_t& k = pxm_tiers::filled_entry(e.src * PXM_TABLE_FORMATS + e.dst);
            const rgb_xyz_tiers::tables_t& t = rgb_xyz_tiers::tables_for(e, flt != 0, 0);
            uint8_t out[3][16];
            std::memset(out, 0x5a, sizeof out);
            uint8_t* d[4] = {out[0], out[1], out[2]};
            const uint8_t* s[4] = {};  // never read
            for (pxm_kernel_ptr fn : {(flt ? k.c_flt : k.c_fix).kernel, (flt ? k.sse41_flt : k.sse41_fix).kernel})
                for (int32_t w : {0, -1, -100}) matrix8_tiers::call(e.shape, fn, d, s, w, &t.record);
            for (const auto& plane : out)
                for (uint8_t b : plane) ASSERT_EQ(b, 0x5a) << e.name;
        }
}

uint32_t fourcc_of(const char* n) {
    for (const pixel_format_desc_t& f : pixel_format_table)
        if (std::strcmp(f.name, n) == 0) return f.fourcc;
    ADD_FAILURE() << "no format " << n;
    return 0u;
}

// Whole pictures through the converter: the known colours in columns, in both arithmetics, with and without SIMD,
// for either companding, on one slice and on several (the tables are built once, by the first slice's stage);
// a custom white luminance counts only when its index selects it. Each call changes the configuration, so the
// instance must rebuild its tables: a float stage reading a fixed-point build's unit-scale table gives black.
TEST(RgbToXyz, PicturesThroughTheConverter) {
    struct picture_case {
        const char *src, *dst, *entry;
        std::vector<pixel_t> colours;
        std::vector<xyz_t> expected;
        uint32_t white_index;
        float custom;
    };
    const std::vector<pixel_t> four = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    const std::vector<xyz_t> four_xyz = {{242, 247, 255}, {175, 136, 54}, {166, 217, 109}, {128, 90, 242}, {0, 0, 0}};
    const std::vector<picture_case> cases = {
        {"BGRA", "PLXYZ8", "bgra", four, four_xyz, 0, 53.0f},
        {"R24P", "PLXYZ8", "r24p", four, four_xyz, 0, 0.0f},
        {"RGB3", "XYZ8", "rgb3", four, four_xyz, 0, 0.0f},
        {"BGRA32F", "PLXYZ8", "b32f", {{1, 1, 1}, {1, 0, 0}, {1.5f, 2.0f, 1.0f}, {-0.5f, -0.5f, -0.5f}},
         {{242, 247, 255}, {175, 136, 54}, {242, 247, 255}, {0, 0, 0}}, 0, 0.0f},
        {"R30P", "PLXYZ10", "r30p", {{1023, 1023, 1023}, {0, 0, 0}}, {{970, 989, 1022}, {0, 0, 0}}, 0, 0.0f},
        {"R36P", "PLXYZ12", "r36p", {{4095, 4095, 4095}}, {{3883, 3960, 4092}}, 0, 0.0f},
        {"R48P", "PLXYZ16", "r48p", {{65535, 65535, 65535}}, {{62149, 63375, 65484}}, 0, 0.0f},
        {"BGRA", "PLXYZ8", "bgra", {{255, 255, 255}}, {{251, 255, 255}}, 1, 53.0f},
    };
    pxm_master_t* m = pxm_create(nullptr);
    for (const picture_case& c : cases)
        for (uint32_t flags : {0u, PXM_FLAG_FLOAT, PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2,
                               PXM_FLAG_FLOAT | PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2})
            for (uint32_t companding : {0u, 1u}) {
                const uint32_t w = 37, h = 8;
                pxm_test::picture src(fourcc_of(c.src), w, h), dst(fourcc_of(c.dst), w, h);
                const entry_t& e = entry_named(c.entry);
                for (uint32_t y = 0; y < h; y++) {
                    std::vector<pixel_t> row(w);
                    for (uint32_t x = 0; x < w; x++) row[x] = c.colours[(x + y) % c.colours.size()];
                    const auto planes = source_of(e, row, y);
                    for (size_t p = 0; p < planes.size(); p++)
                        std::memcpy(src.row(uint32_t(p), y), planes[p].data(), planes[p].size());
                }
                pxm_config_s cfg{};
                cfg.flags = flags;
                cfg.srgb_companding = companding;
                cfg.threads = 1 + 2 * companding;
                cfg.white_luminance_index = c.white_index;
                cfg.custom_white_luminance = c.custom;
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK) << c.src << "->" << c.dst;
                const bool packed = std::string(c.dst) == "XYZ8", deep = e.depth > 8;
                for (uint32_t y = 0; y < h; y++)
                    for (uint32_t x = 0; x < w; x++) {
                        uint32_t v[3];
                        for (int p = 0; p < 3; p++) {
                            if (packed) {
                                v[p] = dst.row(0, y)[3 * x + uint32_t(p)];
                            } else if (deep) {
                                uint16_t s;
                                std::memcpy(&s, dst.row(uint32_t(p), y) + 2 * x, 2);
                                v[p] = s;
                            } else {
                                v[p] = dst.row(uint32_t(p), y)[x];
                            }
                        }
                        ASSERT_EQ((xyz_t{v[0], v[1], v[2]}), c.expected[(x + y) % c.colours.size()])
                            << c.src << "->" << c.dst << " flags " << flags << " companding " << companding << " at "
                            << x << "," << y;
                    }
            }
    pxm_destroy(m);
}

// Every vector form and twin gives the scalar samples, the vector kernel over whole groups and the scalar tail
// after it, for every configuration.
TEST(RgbToXyz, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "xyz rgb_xyz"));
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

}  // namespace
