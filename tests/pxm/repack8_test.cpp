#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/repack/rgb8_layouts.h"
#include "pxm/pipeline.h"
#include "pxm/kernels/repack/ycbcr8_layouts.h"
#include "pxm_tiers.h"
#include "stage_reference.h"
#include "support/tier_check.h"

namespace {

using pxm_test::picture;

constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }

using pxm_tiers::call_shape;

// The table holds what the family's lists give: the pixels per call of every level, and a twin for every SIMD form.
TEST(Repack8, EntriesFollowTheLists) {
    pxm_master_t* m = pxm_create(nullptr);
    for (const pxm_tiers::entry_case& ec : pxm_tiers::repack_entries()) {
        const pxm_kernel_entry_t& e = pxm_conversion_entry(ec.src, ec.dst);
        ASSERT_EQ(e.has_kernel, 1) << ec.kernel;
        EXPECT_EQ(e.c_rep.pixels_per_call, ec.c_ppc) << ec.kernel;
        EXPECT_EQ(e.sse41_rep.pixels_per_call, ec.sse_ppc) << ec.kernel;
        EXPECT_EQ(e.avx2_rep.pixels_per_call, ec.avx_ppc) << ec.kernel;
        EXPECT_FALSE(pxm_tiers::info_for(ec.kernel).shape.empty()) << ec.kernel;
        for (const pxm_kernel_slot_t* slot : {&e.sse41_rep, &e.avx2_rep}) {
            if (slot->kernel) {
                EXPECT_NE(slot->kernel_nt, nullptr) << ec.kernel;
            }
        }
    }
    pxm_destroy(m);
}

// Every SIMD form and twin of the family gives the scalar bytes, SIMD over whole calls and the scalar tail after,
// for random and extreme rows of many widths against guard pages; the row copy on every length and misalignment.
TEST(Repack8, EveryTierEqualsScalar) {
    tier_check::family_t<pxm_tiers::levels_t> f = pxm_tiers::pxm_family();
    // Rows that other tests check.
    for (const char* other : {"chroma", "matrix", "scale", "plane matrix", "xyz", "linear"})
        f = pxm_tiers::rows_named(std::move(f), other, false);
    const tier_check::report_t r = tier_check::check(f);
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

// Scalar rows of a few bytes, against hand-written expectations.
struct byte_case {
    const char* name;
    uint32_t src, dst;
    int32_t width;
    std::vector<std::vector<uint8_t>> in;
    std::vector<std::vector<uint8_t>> out;
};

std::vector<uint8_t> le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

TEST(Repack8, ExactCases) {
    pxm_master_t* m = pxm_create(nullptr);
    const std::vector<byte_case> cases = {
        {"CLJR all ones", 12, 40, 4, {{0xff, 0xff, 0xff, 0xff}}, {{248, 248, 248, 248}, {252}, {252}}},
        {"411P Y 7 drops", 40, 12, 4, {{7, 7, 7, 7}, {0}, {0}}, {{0, 0, 0, 0}}},
        {"GRAY to YV24", 79, 14, 3, {{1, 2, 3}}, {{1, 2, 3}, {128, 128, 128}, {128, 128, 128}}},
        {"YV24 to AYUV", 14, 1, 2, {{10, 11}, {20, 21}, {30, 31}}, {{255, 10, 30, 20, 255, 11, 31, 21}}},
        {"YV24 to VUYA", 14, 0, 1, {{10}, {20}, {30}}, {{20, 30, 10, 255}}},
        {"NV12 to YV12", 29, 28, 2, {{1, 2, 3, 4}}, {{1, 3}, {2, 4}}},
        {"UYVY to YUY2", 4, 5, 2, {{1, 2, 3, 4}}, {{2, 1, 4, 3}}},
        {"YUY2 to YV16", 5, 20, 2, {{1, 2, 3, 4}}, {{1, 3}, {4}, {2}}},
        {"R565 white to BGRA", 46, 43, 1, {le16(0xffff)}, {{0xf8, 0xfc, 0xf8, 0xff}}},
        {"R555 white to ARGB", 45, 44, 1, {le16(0x7fff)}, {{0xff, 0xf8, 0xf8, 0xf8}}},
        {"R555 bit 15 ignored", 45, 44, 1, {le16(0xffff)}, {{0xff, 0xf8, 0xf8, 0xf8}}},
        {"BGRA to R565", 43, 46, 1, {{0x07, 0x80, 0xff, 0x12}}, {le16(0xfc00)}},
        {"BGRA to R555", 43, 45, 1, {{0x07, 0x80, 0xff, 0x12}}, {le16(0x7e00)}},
        {"BGRA to BGR4 pad 0", 43, 49, 1, {{1, 2, 3, 4}}, {{1, 2, 3, 0}}},
        {"BGR4 source opaque", 49, 44, 1, {{1, 2, 3, 4}}, {{255, 3, 2, 1}}},
        {"R555 to R565", 45, 46, 1, {le16(0xffff)}, {le16(0xffdf)}},
        {"R565 to R555", 46, 45, 1, {le16(0xffff)}, {le16(0x7fff)}},
        {"R24P to RGBA", 50, 67, 1, {{1}, {2}, {3}}, {{1, 2, 3, 255}}},
        {"BGR3 to PLRGBA? none: RGB3 to R24P", 47, 50, 2, {{1, 2, 3, 4, 5, 6}}, {{1, 4}, {2, 5}, {3, 6}}},
    };
    for (const byte_case& c : cases) {
        const pxm_kernel_entry_t& e = pxm_conversion_entry(c.src, c.dst);
        ASSERT_EQ(e.has_kernel, 1) << c.name;
        std::vector<std::vector<uint8_t>> in = c.in, out;
        const uint8_t* s[4] = {};
        uint8_t* d[4] = {};
        for (size_t k = 0; k < in.size(); k++) s[k] = in[k].data();
        for (size_t k = 0; k < c.out.size(); k++) out.emplace_back(c.out[k].size(), 0xee);
        for (size_t k = 0; k < out.size(); k++) d[k] = out[k].data();
        const int ns = int(in.size()), nd = int(out.size());
        const std::string shape = ns == 1 ? (nd == 1 ? "1_1" : nd == 4 ? "4_1" : "3_1") : (ns == 4 ? "1_4" : "1_3");
        // Semi-planar chroma calls pass two rows in a three-row shape.
        call_shape(shape, e.c_rep.kernel, d, s, c.width);
        EXPECT_EQ(out, c.out) << c.name;
    }

    // CLJR to Y41P at width 12: two groups, the second only half converted.
    std::vector<uint8_t> cljr(12, 0xff), y41p(24, 0xee);
    call_shape("1_1", pxm_conversion_entry(12, 11).c_rep.kernel, std::vector<uint8_t*>{y41p.data()}.data(),
         std::vector<const uint8_t*>{cljr.data()}.data(), 12);
    for (int b : {16, 18, 20, 21, 22, 23}) EXPECT_EQ(y41p[size_t(b)], 0) << b;
    for (int b : {12, 13, 14, 15, 17, 19}) EXPECT_NE(y41p[size_t(b)], 0) << b;
    // Y41P to 411P reads only the first eight bytes of a half group.
    kr_test::guarded_buffer tight(20);  // one group and the eight bytes of the half group, then a fence
    for (int i = 0; i < 20; i++) tight.data()[i] = uint8_t(i + 1);
    std::vector<uint8_t> y(12), cr(3), cb(3);
    uint8_t* d411[4] = {y.data(), cr.data(), cb.data()};
    const uint8_t* s41[4] = {tight.data()};
    call_shape("3_1", pxm_conversion_entry(11, 40).c_rep.kernel, d411, s41, 12);
    EXPECT_EQ(y[8], 14);
    EXPECT_EQ(y[11], 20);
    EXPECT_EQ(cb[2], 13);
    EXPECT_EQ(cr[2], 15);

    // Round trips.
    const struct {
        uint32_t a, b;
        std::vector<uint8_t> px;
        std::vector<uint8_t> back;
    } trips[] = {
        {45, 46, le16(0xffff), le16(0x7fff)},
        {46, 45, le16(0xffff), le16(0xffdf)},
        {47, 48, {1, 2, 3}, {1, 2, 3}},
        {44, 67, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const auto& t : trips) {
        std::vector<uint8_t> mid(8), back(t.px.size());
        uint8_t* d1[4] = {mid.data()};
        const uint8_t* s1[4] = {t.px.data()};
        call_shape("1_1", pxm_conversion_entry(t.a, t.b).c_rep.kernel, d1, s1, 1);
        uint8_t* d2[4] = {back.data()};
        const uint8_t* s2[4] = {mid.data()};
        call_shape("1_1", pxm_conversion_entry(t.b, t.a).c_rep.kernel, d2, s2, 1);
        EXPECT_EQ(back, t.back) << t.a << "->" << t.b;
    }
    pxm_destroy(m);
}

// Whole pictures through the engine, there and back.
TEST(Repack8, PicturesRoundTrip) {
    pxm_master_t* m = pxm_create(nullptr);
    const struct {
        uint32_t from, via;
        uint32_t width, height;
    } trips[] = {
        {fc("I420"), fc("NV12"), 70, 36}, {fc("YV12"), fc("NV21"), 64, 20}, {fc("YV16"), fc("YUY2"), 66, 18},
        {fc("YV16"), fc("UYVY"), 66, 18}, {fc("YV24"), fc("AYUV"), 33, 9},  {fc("YV24"), fc("NV24"), 33, 9},
        {fc("R24P"), fc("BGR3"), 37, 5},  {fc("BGRA"), fc("RGBA"), 37, 5},
    };
    for (const auto& t : trips) {
        for (uint32_t threads : {1u, 3u}) {
            picture a(t.from, t.width, t.height), mid(t.via, t.width, t.height), back(t.from, t.width, t.height);
            a.fill(t.via);
            pxm_config_s cfg{};
            cfg.threads = threads;
            pxm_config_s c2 = cfg;
            ASSERT_EQ(pxm_convert(m, &mid.frame, &a.frame, &cfg), PXM_OK) << t.from << "->" << t.via;
            ASSERT_EQ(pxm_convert(m, &back.frame, &mid.frame, &c2), PXM_OK) << t.via << "->" << t.from;
            for (uint32_t p = 0; p < a.layout.plane_count; p++)
                for (uint32_t y = 0; y < a.layout.plane_height[p]; y++)
                    ASSERT_EQ(std::memcmp(back.row(p, y), a.row(p, y), size_t(a.layout.stride[p])), 0)
                        << t.from << " via " << t.via << " plane " << p << " row " << y;
        }
    }
    // NV12 bytes land in the right YV12 planes: U first in the pair, then V.
    picture nv(fc("NV12"), 4, 2), yv(fc("YV12"), 4, 2);
    const uint8_t pairs[4] = {10, 20, 11, 21};
    std::memcpy(nv.row(1, 0), pairs, 4);
    pxm_config_s cfg{};
    ASSERT_EQ(pxm_convert(m, &yv.frame, &nv.frame, &cfg), PXM_OK);
    // YV12 stores V (plane 1) before U (plane 2).
    EXPECT_EQ(yv.row(1, 0)[0], 20);
    EXPECT_EQ(yv.row(2, 0)[0], 10);
    EXPECT_EQ(yv.row(2, 0)[1], 11);
    // The sink of NV12 to YV12: the luma copy and the chroma convert stage, pulled as (0, 1), (0).
    const pxm_slice_task_t& task = m->instances.instances[0]->slices[0].task;
    ASSERT_EQ(task.group_count, 2u);
    EXPECT_EQ(task.group_size[0], 2u);
    EXPECT_EQ(task.group_size[1], 1u);
    pxm_destroy(m);
}

}  // namespace
