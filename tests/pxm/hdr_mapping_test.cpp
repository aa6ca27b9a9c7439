// HDR mapping: the display range taken from the colour block, the transfer curves against an independent
// evaluation, the tables of each mapping and when they are rebuilt, the scalar stage kernel, and pictures through
// the converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pxm/converter.h"
#include "pxm/hdr_mapping.h"
#include "pxm/format_nodes.h"
#include "adjust_tiers.h"
#include "described_frames.h"
#include "double_model.h"
#include "stage_reference.h"

namespace {

using pxm_test::picture;

// A transfer object with the process's allocator, freed with its tables.
struct owned_lut {
    pxm_hdr_lut_t* lut = pxm_hdr_luts_create(nullptr, nullptr, nullptr);
    owned_lut() { EXPECT_NE(lut, nullptr); }
    ~owned_lut() { pxm_hdr_luts_destroy(lut); }
    owned_lut(const owned_lut&) = delete;
    owned_lut& operator=(const owned_lut&) = delete;
};

TEST(HdrMapping, DisplayRangeFromTheColourBlock) {
    struct range_case {
        const char* name;
        bool cll_present, display_present;
        int32_t max_cll;
        int64_t min_mastering, max_mastering;
        double black, white, gamma;
    };
    const range_case cases[] = {
        {"no metadata", false, false, 0, 0, 0, 0.0001, 10000, 1.62},
        {"content light level 1000", true, false, 1000, 0, 0, 0.0001, 1000, 1.2},
        {"content light level 0 beside display metadata", true, true, 0, 50, 40000000, 0.0001, 10000, 1.62},
        {"content light level wins over display metadata", true, true, 4000, 50, 10000000, 0.0001, 4000,
         1.2 + 0.42 * std::log10(4.0)},
        {"mastering 0.005 to 4000", false, true, 0, 50, 40000000, 0.005, 4000, 1.2 + 0.42 * std::log10(4.0)},
        {"mastering peak below black keeps the defaults", false, true, 0, 500, 100, 0.0001, 10000, 1.62},
        {"mastering peak equal to black keeps the defaults", false, true, 0, 500, 500, 0.0001, 10000, 1.62},
    };
    for (const range_case& c : cases) {
        pxm_colour_t colour{};
        colour.content_light_level_present = c.cll_present;
        colour.display_metadata_present = c.display_present;
        colour.content_light_level.max_content_light_level = c.max_cll;
        colour.display_metadata.min_display_mastering_luminance = c.min_mastering;
        colour.display_metadata.max_display_mastering_luminance = c.max_mastering;
        double lb = 0, lw = 0;
        pxm_hdr_luminance(colour, &lb, &lw);
        EXPECT_DOUBLE_EQ(lb, c.black) << c.name;
        EXPECT_DOUBLE_EQ(lw, c.white) << c.name;
        pxm_hdr_lut_t lut;
        pxm_hdr_set_range(&lut, lb, lw);
        EXPECT_NEAR(lut.gamma, c.gamma, 1e-6) << c.name;
        EXPECT_DOUBLE_EQ(lut.span, lw - lb) << c.name;
    }
}

// ST 2084 and BT.2100 written from their rational constants, apart from the converter's own constants.
double pq_encode_ref(double l) {
    const double n = 2610.0 / 16384, m = 2523.0 / 4096 * 128, a = 3424.0 / 4096, b = 2413.0 / 4096 * 32,
                 c = 2392.0 / 4096 * 32;
    const double y = std::pow(l / 10000, n);
    return std::pow((a + b * y) / (1 + c * y), m);
}
double pq_decode_ref(double v) {
    const double n = 2610.0 / 16384, m = 2523.0 / 4096 * 128, a = 3424.0 / 4096, b = 2413.0 / 4096 * 32,
                 c = 2392.0 / 4096 * 32;
    const double p = std::pow(v, 1 / m);
    return 10000 * std::pow(std::max(p - a, 0.0) / (b - c * p), 1 / n);
}
double hlg_ref(double e) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

TEST(HdrMapping, CurvesAgreeWithTheStandards) {
    for (double l : {0.0001, 0.005, 0.5, 1.0, 100.0, 203.0, 1000.0, 4000.0, 9999.0, 10000.0})
        EXPECT_NEAR(pxm_pq_encode(l), pq_encode_ref(l), 1e-9) << l;
    for (double v : {0.1, 0.25, 0.5, 0.58, 0.75, 0.9, 1.0})
        EXPECT_NEAR(pxm_pq_decode(v), pq_decode_ref(v), 1e-9 * std::max(1.0, pq_decode_ref(v))) << v;
    EXPECT_NEAR(pxm_pq_decode(65535.0 / 65535.0), 10000.0, 1e-9);
    EXPECT_EQ(pxm_pq_decode(0.0), 0.0);
    for (double e : {0.0, 0.01, 1.0 / 12, 0.1, 0.3, 0.7, 1.0}) {
        EXPECT_NEAR(pxm_hlg_oetf(e), hlg_ref(e), 1e-9) << e;
        EXPECT_NEAR(pxm_hlg_inverse_oetf(pxm_hlg_oetf(e)), e, 1e-9) << e;
    }
    EXPECT_NEAR(pxm_hlg_oetf(1.0 / 12), 0.5, 1e-7);
    EXPECT_NEAR(pxm_hlg_oetf(1.0), 1.0, 1e-7);
}

TEST(HdrMapping, SdrAndPqTableEnds) {
    owned_lut owned;
    pxm_hdr_lut_t& lut = *owned.lut;
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_SDR_TO_PQ, 0.0001, 10000, 0.2627, 0.0593), PXM_OK);
    EXPECT_EQ(lut.sdr_to_pq_table[65535], uint16_t(std::lround(pq_encode_ref(200) * 65535)));
    EXPECT_EQ(lut.sdr_to_pq_table[0], 0);
    for (uint32_t i = 1; i < 65536; i++) ASSERT_GE(lut.sdr_to_pq_table[i], lut.sdr_to_pq_table[i - 1]) << i;

    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_SDR, 0.0001, 10000, 0.2627, 0.0593), PXM_OK);
    // Code 0 shows the target display's black, 0.5 cd/m2 through the BT.709 OETF.
    EXPECT_NEAR(lut.pq_to_sdr_table[0], 4.5 * 0.005 * 65535, 3);
    EXPECT_EQ(lut.pq_to_sdr_table[65535], 65535);
    EXPECT_EQ(lut.pq_to_sdr_table[65000], 65535);
    for (uint32_t i = 1; i < 65536; i++) ASSERT_GE(lut.pq_to_sdr_table[i], lut.pq_to_sdr_table[i - 1]) << i;
}

// Unchanged range, weights and kind keep the tables; another range rebuilds them, even for the same kind.
TEST(HdrMapping, TablesAreRebuiltOnlyWhenTheirInputsChange) {
    owned_lut owned;
    pxm_hdr_lut_t& lut = *owned.lut;
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_SDR, 0.0001, 10000, 0.2627, 0.0593), PXM_OK);
    const uint16_t first = lut.pq_to_sdr_table[40000];
    lut.pq_to_sdr_table[40000] = 7;  // a mark that a rebuild overwrites
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_SDR, 0.0001, 10000, 0.2627, 0.0593), PXM_OK);
    EXPECT_EQ(lut.pq_to_sdr_table[40000], 7);
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_SDR, 0.005, 4000, 0.2627, 0.0593), PXM_OK);
    EXPECT_NE(lut.pq_to_sdr_table[40000], 7);
    EXPECT_NE(lut.pq_to_sdr_table[40000], first);
    lut.pq_to_sdr_table[40000] = 7;
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_SDR, 0.005, 4000, 0.2126, 0.0722), PXM_OK);
    EXPECT_NE(lut.pq_to_sdr_table[40000], 7) << "new weights";
    ASSERT_EQ(pxm_hdr_prepare(&lut, PXM_HDR_PQ_TO_HLG, 0.005, 4000, 0.2126, 0.0722), PXM_OK);
    EXPECT_EQ(lut.mode, uint32_t(PXM_HDR_PQ_TO_HLG));
    EXPECT_EQ(lut.row_fn_exact, &pxm_hdr_row_pq_to_hlg);
}

// The table path (used by the vector bodies) against the exact one: within a few codes over the whole range.
TEST(HdrMapping, TablePathFollowsTheExactPath) {
    for (uint32_t mode : {uint32_t(PXM_HDR_PQ_TO_HLG), uint32_t(PXM_HDR_HLG_TO_PQ)}) {
        owned_lut owned;
        pxm_hdr_lut_t& lut = *owned.lut;
        ASSERT_EQ(pxm_hdr_prepare(&lut, mode, 0.0001, 1000, 0.2627, 0.0593), PXM_OK);
        std::vector<uint16_t> a[3], b[3];
        for (int k = 0; k < 3; k++) a[k].resize(3000);
        for (uint32_t i = 0; i < 3000; i++) {
            a[0][i] = uint16_t(i * 21 + 1000);
            a[1][i] = uint16_t(i * 13 + 5000 + (i % 7) * 300);
            a[2][i] = uint16_t(65535 - i * 17);
        }
        for (int k = 0; k < 3; k++) b[k] = a[k];
        uint16_t* ra[3] = {a[0].data(), a[1].data(), a[2].data()};
        uint16_t* rb[3] = {b[0].data(), b[1].data(), b[2].data()};
        lut.row_fn_exact(&lut, ra, 3000);
        pxm_hdr_row_tables(&lut, rb, 3000);
        for (int k = 0; k < 3; k++)
            for (uint32_t i = 0; i < 3000; i++) ASSERT_NEAR(a[k][i], b[k][i], 64) << mode << " " << k << " " << i;
    }
}

// Near black a whole 20-bit step is many output codes and light under half a step would read black: the table
// path stays within one 10-bit code of the exact path for every dark 10-bit input, grey or coloured, at both
// peaks (10000 is the default without metadata).
TEST(HdrMapping, TablePathKeepsDarkSamples) {
    for (uint32_t mode : {uint32_t(PXM_HDR_PQ_TO_HLG), uint32_t(PXM_HDR_HLG_TO_PQ)})
        for (double peak : {1000.0, 10000.0}) {
            owned_lut owned;
            pxm_hdr_lut_t& lut = *owned.lut;
            ASSERT_EQ(pxm_hdr_prepare(&lut, mode, 0.0001, peak, 0.2627, 0.0593), PXM_OK);
            const uint32_t n = 3 * 160;
            std::vector<uint16_t> a[3], b[3];
            for (int k = 0; k < 3; k++) a[k].resize(n);
            for (uint32_t i = 0; i < n; i++) {
                const uint32_t c = i % 160, mix = i / 160;  // grey, then two colour mixes
                const auto at16 = [](uint32_t c10) { return uint16_t(std::lround(c10 * 65535.0 / 1023.0)); };
                a[0][i] = at16(c);
                a[1][i] = at16(mix == 0 ? c : mix == 1 ? c / 2 : c / 4);
                a[2][i] = at16(mix == 0 ? c : mix == 1 ? c / 4 : c);
            }
            for (int k = 0; k < 3; k++) b[k] = a[k];
            uint16_t* ra[3] = {a[0].data(), a[1].data(), a[2].data()};
            uint16_t* rb[3] = {b[0].data(), b[1].data(), b[2].data()};
            lut.row_fn_exact(&lut, ra, n);
            pxm_hdr_row_tables(&lut, rb, n);
            for (int k = 0; k < 3; k++)
                for (uint32_t i = 0; i < n; i++)
                    ASSERT_NEAR(a[k][i], b[k][i], 65535.0 / 1023.0)
                        << mode << " peak " << peak << " plane " << k << " input " << i % 160 << " mix " << i / 160;
        }
}

TEST(HdrMapping, ScalarKernelKeepsGreyAndRunsInPlace) {
    // BT.2020 full-range 16-bit records through the stage builder of a PQ to SDR pass.
    pxm_frame_t f = pxm_test::bt2020();
    pxm_convert_desc_t d{};
    d.src_frame = d.dst_frame = &f;
    adjust_tiers::owned_stage st;
    pxm_hdr_lut_t* lut = nullptr;
    const pxm_colour_t colour{};
    ASSERT_EQ(pxm_hdr_stage(&st.st, adjust_tiers::take, nullptr, nullptr, d, PXM_HDR_PQ_TO_SDR, &lut, colour), PXM_OK);
    const auto* p = static_cast<const pxm_hdr_params_t*>(st.st.record);
    const int32_t w = 37;
    std::vector<uint16_t> y(w), cb(w, 32768), cr(w, 32768), r(w), g(w), b(w);
    for (int32_t i = 0; i < w; i++) y[size_t(i)] = uint16_t(i * 1771);
    const auto u8 = [](std::vector<uint16_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); };
    pxm_k_hdr_yuv_to_rgb_c(u8(r), u8(g), u8(b), u8(y), u8(cr), u8(cb), w, &p->to_rgb);
    for (int32_t i = 0; i < w; i++) {
        EXPECT_EQ(r[size_t(i)], y[size_t(i)]) << i;
        EXPECT_EQ(g[size_t(i)], y[size_t(i)]) << i;
        EXPECT_EQ(b[size_t(i)], y[size_t(i)]) << i;
    }
    // A coloured row there and back in place: within a code of where it started.
    for (int32_t i = 0; i < w; i++) {
        r[size_t(i)] = uint16_t(i * 1700), g[size_t(i)] = uint16_t(65535 - i * 1500), b[size_t(i)] = uint16_t(i * 900 + 7000);
    }
    const std::vector<uint16_t> r0 = r, g0 = g, b0 = b;
    pxm_k_hdr_rgb_to_yuv_c(u8(r), u8(b), u8(g), u8(r), u8(g), u8(b), w, &p->to_yuv);  // Y' over R, Cr over B
    std::vector<uint16_t> r1(w), g1(w), b1(w);
    pxm_k_hdr_yuv_to_rgb_c(u8(r1), u8(g1), u8(b1), u8(r), u8(b), u8(g), w, &p->to_rgb);
    for (int32_t i = 0; i < w; i++) {
        EXPECT_NEAR(r1[size_t(i)], r0[size_t(i)], 2) << i;
        EXPECT_NEAR(g1[size_t(i)], g0[size_t(i)], 2) << i;
        EXPECT_NEAR(b1[size_t(i)], b0[size_t(i)], 2) << i;
    }
    pxm_hdr_luts_destroy(lut);
}

// Grey pictures through the converter: PQ to HLG at 10 bits stays grey and lands where the exact curves put it.
void print_error(void*, const char* format, ...) {
    va_list a;
    va_start(a, format);
    std::vfprintf(stderr, format, a);
    std::fputc('\n', stderr);
    va_end(a);
}

TEST(HdrMapping, GreyPictureThroughTheConverter) {
    kr_callbacks_t cb{};
    cb.error_printf = print_error;
    pxm_master_t* master = pxm_create(&cb);
    ASSERT_NE(master, nullptr);
    picture src(pxm_test::fourcc("W410"), 64, 8), dst(pxm_test::fourcc("W410"), 64, 8);
    const auto px = [](picture& p, uint32_t plane, uint32_t y, uint32_t x) -> uint16_t& {
        return reinterpret_cast<uint16_t*>(p.row(plane, y))[x];
    };
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 64; x++) {
            px(src, 0, y, x) = uint16_t(x * 16);
            px(src, 1, y, x) = px(src, 2, y, x) = 512;
        }
    for (picture* p : {&src, &dst}) {
        p->frame.colour.color_primaries = 9;
        p->frame.colour.matrix_coefficients = 9;
    }
    src.frame.colour.transfer_characteristics = 16;
    dst.frame.colour.transfer_characteristics = 18;
    // The vector paths read the tables, whose finer steps near black keep the darkest lit samples.
    const struct {
        const char* name;
        uint32_t flags;
        uint32_t first;
    } paths[] = {{"scalar", PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2, 1}, {"128-bit", PXM_FLAG_NO_AVX2, 1}, {"256-bit", 0, 1}};
    for (const auto& path : paths) {
        pxm_config_s cfg{};
        cfg.flags = path.flags;
        ASSERT_EQ(pxm_convert(master, &dst.frame, &src.frame, &cfg), PXM_OK);
        const double g = 1.62;
        for (uint32_t x = path.first; x < 64; x++) {
            const double f = std::min(1.0, pq_decode_ref(x * 16 / 1023.0) / (10000 - 0.0001));
            const double want = hlg_ref(std::pow(f, 1 / g)) * 1023;
            EXPECT_NEAR(px(dst, 0, 3, x), want, 1.0) << path.name << " " << x;
        }
        // Grey stays exactly grey, black included.
        for (uint32_t x = 0; x < 64; x++) {
            EXPECT_EQ(px(dst, 1, 3, x), 512) << path.name << " " << x;
            EXPECT_EQ(px(dst, 2, 3, x), 512) << path.name << " " << x;
        }
    }
    pxm_destroy(master);
}

// Neutral chroma of every input depth and range stays exactly neutral through the depth step, the mapping and
// back: scaling chroma about black instead of mid-range tints grey and black pictures by a code or two.
TEST(HdrMapping, GreyPicturesKeepNeutralChroma) {
    kr_callbacks_t cb{};
    cb.error_printf = print_error;
    pxm_master_t* master = pxm_create(&cb);
    ASSERT_NE(master, nullptr);
    const struct {
        const char* in;
        uint32_t depth;
        int32_t transfer_in, transfer_out;
    } sources[] = {{"I444", 8, 1, 16}, {"W410", 10, 16, 18}, {"W412", 12, 16, 18}, {"W412", 12, 18, 16},
                   {"W410", 10, 16, 1}};
    const struct {
        const char* name;
        uint32_t flags;
    } paths[] = {{"scalar", PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2}, {"128-bit", PXM_FLAG_NO_AVX2}, {"256-bit", 0},
                 {"float", PXM_FLAG_FLOAT}};
    for (const auto& s : sources)
        for (int32_t range : {PXM_RANGE_FULL, PXM_RANGE_SHORT})
            for (const auto& path : paths) {
                const std::string what = std::string(s.in) + (range == PXM_RANGE_FULL ? " full " : " limited ") +
                                         path.name + " " + std::to_string(s.transfer_in) + "->" +
                                         std::to_string(s.transfer_out);
                picture src(pxm_test::fourcc(s.in), 40, 4, range), dst(pxm_test::fourcc("W410"), 40, 4, range);
                const uint32_t mid = 1u << (s.depth - 1), lo = range == PXM_RANGE_FULL ? 0 : 16u << (s.depth - 8);
                for (uint32_t y = 0; y < 4; y++)
                    for (uint32_t x = 0; x < 40; x++) {
                        // Black, then a ramp of greys.
                        const uint32_t luma = x < 8 ? lo : lo + (x - 8) * (mid / 32);
                        for (uint32_t p = 0; p < 3; p++) {
                            const uint32_t v = p == 0 ? luma : mid;
                            if (s.depth == 8)
                                src.row(p, y)[x] = uint8_t(v);
                            else
                                reinterpret_cast<uint16_t*>(src.row(p, y))[x] = uint16_t(v);
                        }
                    }
                for (picture* p : {&src, &dst}) {
                    p->frame.colour.color_primaries = 9;
                    p->frame.colour.matrix_coefficients = 9;
                }
                src.frame.colour.transfer_characteristics = s.transfer_in;
                dst.frame.colour.transfer_characteristics = s.transfer_out;
                pxm_config_s cfg{};
                cfg.flags = path.flags;
                ASSERT_EQ(pxm_convert(master, &dst.frame, &src.frame, &cfg), PXM_OK) << what;
                for (uint32_t y = 0; y < 4; y++)
                    for (uint32_t x = 0; x < 40; x++)
                        for (uint32_t p = 1; p < 3; p++)
                            ASSERT_EQ(reinterpret_cast<uint16_t*>(dst.row(p, y))[x], 512) << what << " x " << x;
            }
    pxm_destroy(master);
}

// A transfer mapping between different primaries: the mapping alone (into the source's primaries and weights,
// shown above) followed by the double-precision change of primaries in R'G'B' gives what the whole conversion
// gives. Dropping the primaries change leaves saturated colours tens of codes away.
TEST(HdrMapping, PrimariesChangeAfterTheMapping) {
    kr_callbacks_t cb{};
    cb.error_printf = print_error;
    pxm_master_t* master = pxm_create(&cb);
    ASSERT_NE(master, nullptr);
    const float bt709[8] = {0.640f, 0.330f, 0.300f, 0.600f, 0.150f, 0.060f, 0.3127f, 0.3290f};
    const float bt2020[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};
    struct side {
        int32_t transfer, primaries;
        const float* xy;
        double kr, kb;
    };
    const side pq2020{16, 9, bt2020, 0.2627, 0.0593}, hlg709{18, 1, bt709, 0.2126, 0.0722},
        sdr709{1, 1, bt709, 0.2126, 0.0722};
    const struct {
        const char* name;
        side from, to;
    } cases[] = {{"pq_2020_to_sdr_709", pq2020, sdr709},
                 {"pq_2020_to_hlg_709", pq2020, hlg709},
                 {"sdr_709_to_pq_2020", sdr709, pq2020},
                 // No mapping: the matrix step alone, which the model must also follow.
                 {"sdr_2020_to_sdr_709", {1, 9, bt2020, 0.2627, 0.0593}, sdr709}};
    constexpr uint32_t w = 64, h = 4;
    const auto px = [](picture& p, uint32_t plane, uint32_t y, uint32_t x) -> uint16_t& {
        return reinterpret_cast<uint16_t*>(p.row(plane, y))[x];
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picture src(pxm_test::fourcc("W410"), w, h), mapped(pxm_test::fourcc("W410"), w, h),
            whole(pxm_test::fourcc("W410"), w, h);
        pxm_format_node_t node{};
        ASSERT_EQ(pxm_format_node_init(&node, int32_t(src.frame.format), PXM_RANGE_FULL), PXM_OK);
        std::mt19937 rng(5);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                for (uint32_t p = 0; p < 3; p++)
                    px(src, p, y, x) = uint16_t(node.component[p] == PXM_C_Y ? 200 + rng() % 600 : 212 + rng() % 600);
        const auto tag = [](picture& p, const side& s, const side& weights) {
            p.frame.colour.transfer_characteristics = s.transfer;
            p.frame.colour.color_primaries = weights.primaries;
            p.frame.colour.matrix_coefficients = weights.primaries == 9 ? 9 : 1;
        };
        tag(src, c.from, c.from);
        tag(mapped, c.to, c.from);
        tag(whole, c.to, c.to);
        pxm_config_s cfg{};
        cfg.threads = 1;
        ASSERT_EQ(pxm_convert(master, &mapped.frame, &src.frame, &cfg), PXM_OK);
        ASSERT_EQ(pxm_convert(master, &whole.frame, &src.frame, &cfg), PXM_OK);

        const pxm_test::dmat g = pxm_test::mul(pxm_test::inverse(pxm_test::npm(c.to.xy)), pxm_test::npm(c.from.xy));
        double worst = 0, moved = 0;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                double ycc[3];
                for (uint32_t p = 0; p < 3; p++) {
                    const double v = px(mapped, p, y, x) / 1023.0;
                    ycc[node.component[p] == PXM_C_Y ? 0 : node.component[p] == PXM_C_CB ? 1 : 2] = v;
                }
                const double kr = c.from.kr, kb = c.from.kb, kg = 1 - kr - kb;
                const double cb_ = ycc[1] - 512 / 1023.0, cr = ycc[2] - 512 / 1023.0;
                const double r = ycc[0] + 2 * (1 - kr) * cr, b = ycc[0] + 2 * (1 - kb) * cb_;
                const double rgb[3] = {r, (ycc[0] - kr * r - kb * b) / kg, b};
                double t[3];
                for (int i = 0; i < 3; i++) t[i] = g[3 * i] * rgb[0] + g[3 * i + 1] * rgb[1] + g[3 * i + 2] * rgb[2];
                const double dkr = c.to.kr, dkb = c.to.kb;
                const double yy = dkr * t[0] + (1 - dkr - dkb) * t[1] + dkb * t[2];
                const double want[3] = {yy * 1023, 512 + (t[2] - yy) / (2 * (1 - dkb)) * 1023,
                                        512 + (t[0] - yy) / (2 * (1 - dkr)) * 1023};
                for (uint32_t p = 0; p < 3; p++) {
                    const int k = node.component[p] == PXM_C_Y ? 0 : node.component[p] == PXM_C_CB ? 1 : 2;
                    const double expect = std::clamp(want[k], 0.0, 1023.0);
                    worst = std::max(worst, std::fabs(px(whole, p, y, x) - expect));
                    moved = std::max(moved, std::fabs(px(mapped, p, y, x) - expect));
                }
            }
        // Two rounded steps, each within a code, the second's gain on the first's error below 2.
        EXPECT_LE(worst, 3.0);
        // The samples are saturated enough for a lost change of primaries to show.
        if (c.from.primaries != c.to.primaries) {
            EXPECT_GT(moved, 20.0);
        }
    }
    pxm_destroy(master);
}


// Saturated colours through the converter against a double-precision model of each mapping in BT.2020 R'G'B'
// (the SDR mappings through the converter's own per-channel tables, which other tests check).
// Red and blue weigh very differently in the luminance that drives the HLG system gamma, so weights taken the
// wrong way round, or chroma planes read in the wrong order, move these pixels by many codes.
TEST(HdrMapping, SaturatedColoursFollowTheModel) {
    kr_callbacks_t cb{};
    cb.error_printf = print_error;
    pxm_master_t* master = pxm_create(&cb);
    ASSERT_NE(master, nullptr);
    const double kr = 0.2627, kb = 0.0593, kg = 1 - kr - kb, span = 10000 - 0.0001, gamma = 1.62;
    owned_lut sdr, pq;
    ASSERT_EQ(pxm_hdr_prepare(sdr.lut, PXM_HDR_PQ_TO_SDR, 0.0001, 10000, kr, kb), PXM_OK);
    ASSERT_EQ(pxm_hdr_prepare(pq.lut, PXM_HDR_SDR_TO_PQ, 0.0001, 10000, kr, kb), PXM_OK);
    const auto pq_to_hlg = [&](const double* in, double* out) {
        double f[3];
        for (int k = 0; k < 3; k++) f[k] = std::min(1.0, pq_decode_ref(in[k]) / span);
        const double y = kr * f[0] + kg * f[1] + kb * f[2];
        for (int k = 0; k < 3; k++) out[k] = hlg_ref(std::min(1.0, f[k] * std::pow(y, (1 - gamma) / gamma)));
    };
    const auto pq_to_sdr = [&](const double* in, double* out) {
        for (int k = 0; k < 3; k++) out[k] = sdr.lut->pq_to_sdr_table[uint32_t(std::lround(in[k] * 65535))] / 65535.0;
    };
    const auto sdr_to_pq = [&](const double* in, double* out) {
        for (int k = 0; k < 3; k++) out[k] = pq.lut->sdr_to_pq_table[uint32_t(std::lround(in[k] * 65535))] / 65535.0;
    };
    const struct {
        const char* name;
        int32_t from, to;
        std::function<void(const double*, double*)> model;
    } mappings[] = {{"pq_to_hlg", 16, 18, pq_to_hlg}, {"pq_to_sdr", 16, 1, pq_to_sdr}, {"sdr_to_pq", 1, 16, sdr_to_pq}};
    // R'G'B' of the source.
    const double colours[][3] = {{0.75, 0.10, 0.10}, {0.10, 0.10, 0.75}, {0.70, 0.60, 0.15}, {0.20, 0.65, 0.70}};
    constexpr uint32_t w = 16, h = 2, n = sizeof(colours) / sizeof(colours[0]);
    const auto px = [](picture& p, uint32_t plane, uint32_t y, uint32_t x) -> uint16_t& {
        return reinterpret_cast<uint16_t*>(p.row(plane, y))[x];
    };
    const auto index = [](int32_t id) { return id == PXM_C_Y ? 0 : id == PXM_C_CB ? 1 : 2; };
    const auto to_ycc = [&](const double* rgb, double* ycc) {
        ycc[0] = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
        ycc[1] = 512 / 1023.0 + (rgb[2] - ycc[0]) / (2 * (1 - kb));
        ycc[2] = 512 / 1023.0 + (rgb[0] - ycc[0]) / (2 * (1 - kr));
    };
    const struct {
        const char* name;
        uint32_t flags;
    } paths[] = {{"scalar", PXM_FLAG_NO_SSE4 | PXM_FLAG_NO_AVX2}, {"128-bit", PXM_FLAG_NO_AVX2}, {"256-bit", 0}};
    for (const auto& m : mappings)
        for (const auto& path : paths) {
            SCOPED_TRACE(std::string(m.name) + " " + path.name);
            picture src(pxm_test::fourcc("W410"), w, h), dst(pxm_test::fourcc("W410"), w, h);
            pxm_format_node_t node{};
            ASSERT_EQ(pxm_format_node_init(&node, int32_t(src.frame.format), PXM_RANGE_FULL), PXM_OK);
            for (uint32_t y = 0; y < h; y++)
                for (uint32_t x = 0; x < w; x++) {
                    double ycc[3];
                    to_ycc(colours[x % n], ycc);
                    for (uint32_t p = 0; p < 3; p++)
                        px(src, p, y, x) = uint16_t(std::lround(ycc[index(node.component[p])] * 1023));
                }
            for (picture* p : {&src, &dst}) {
                p->frame.colour.color_primaries = 9;
                p->frame.colour.matrix_coefficients = 9;
            }
            src.frame.colour.transfer_characteristics = m.from;
            dst.frame.colour.transfer_characteristics = m.to;
            pxm_config_s cfg{};
            cfg.flags = path.flags;
            cfg.threads = 1;
            ASSERT_EQ(pxm_convert(master, &dst.frame, &src.frame, &cfg), PXM_OK);
            for (uint32_t x = 0; x < w; x++) {
                // The model starts from the coded source samples, as the converter does.
                double ycc[3], rgb[3], out[3], want[3];
                for (uint32_t p = 0; p < 3; p++) ycc[index(node.component[p])] = px(src, p, 1, x) / 1023.0;
                const double cb_ = ycc[1] - 512 / 1023.0, cr = ycc[2] - 512 / 1023.0;
                rgb[0] = ycc[0] + 2 * (1 - kr) * cr;
                rgb[2] = ycc[0] + 2 * (1 - kb) * cb_;
                rgb[1] = (ycc[0] - kr * rgb[0] - kb * rgb[2]) / kg;
                m.model(rgb, out);
                to_ycc(out, want);
                for (uint32_t p = 0; p < 3; p++)
                    EXPECT_NEAR(px(dst, p, 1, x), std::clamp(want[index(node.component[p])] * 1023, 0.0, 1023.0), 2.0)
                        << "colour " << x % n << " plane " << p;
            }
        }
    pxm_destroy(master);
}

}  // namespace

namespace {

// A host allocator that can refuse every block of at least a given size, and counts what is still out.
struct table_host {
    uint64_t refuse_from = ~uint64_t(0);
    uint64_t largest = 0;
    long live = 0;
    kr_callbacks_t cb{};
    table_host() {
        cb.error_printf = print_error;
        cb.malloc = [](void* c, uint64_t n, int32_t) -> void* {
            auto* h = static_cast<table_host*>(c);
            if (n >= h->refuse_from) return nullptr;
            h->largest = std::max(h->largest, n);
            h->live++;
            return std::malloc(size_t(n));
        };
        cb.free = [](void* c, void* p) {
            if (p) static_cast<table_host*>(c)->live--;
            std::free(p);
        };
        cb.context = this;
    }
};

}  // namespace

// The transfer tables come from the host's allocator: a host that refuses table-sized blocks fails the conversion
// as an allocation failure, the next conversion with memory back succeeds, and destroying the converter returns
// every block.
TEST(HdrMapping, TablesComeFromTheHostAllocator) {
    for (const auto& [name, transfer] : {std::pair{"pq_to_sdr", 1}, std::pair{"pq_to_hlg", 18}}) {
        SCOPED_TRACE(name);
        table_host host;
        pxm_master_t* master = pxm_create(&host.cb);
        ASSERT_NE(master, nullptr);
        picture src(pxm_test::fourcc("W410"), 64, 8), dst(pxm_test::fourcc("W410"), 64, 8);
        for (picture* p : {&src, &dst}) {
            p->frame.colour.color_primaries = 9;
            p->frame.colour.matrix_coefficients = 9;
        }
        src.frame.colour.transfer_characteristics = 16;
        dst.frame.colour.transfer_characteristics = transfer;
        pxm_config_s cfg{};
        cfg.threads = 1;
        // The smallest table holds 65536 16-bit codes; nothing else of a 64x8 conversion comes near.
        host.refuse_from = 65536 * 2;
        EXPECT_EQ(pxm_convert(master, &dst.frame, &src.frame, &cfg), PXM_ERR_ALLOC);
        host.refuse_from = ~uint64_t(0);
        EXPECT_EQ(pxm_convert(master, &dst.frame, &src.frame, &cfg), PXM_OK);
        EXPECT_GE(host.largest, uint64_t(65536 * 2));
        pxm_destroy(master);
        EXPECT_EQ(host.live, 0);
    }
}
