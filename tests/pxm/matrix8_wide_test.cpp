// The 256-bit fixed-point Y'CbCr -> RGB kernels beside the 128-bit and scalar ones: the R channel of a known record
// at the edges of its reach, and every (Y', Cb, Cr) triple through every entry with a 256-bit form, on records the
// stage builder makes from colour descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "described_frames.h"
#include "matrix8_tiers.h"
#include "pxm/colorimetry.h"
#include "pxm/colour_matrix.h"
#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/pipeline.h"
#include "own_table.h"

namespace {

using pxm_test::described;

const pxm_kernel_entry_t& entry(uint32_t index) { return pxm_test::own_entry(index); }

struct wide_entry {
    uint32_t index;
    const char* name;
    std::string shape;
    int s, d, dst_bytes;
};
const wide_entry wide_entries[] = {
    {11889, "PLYUVA8 to ARGB", "1_4", 4, 1, 4}, {11888, "PLYUVA8 to BGRA", "1_4", 4, 1, 4},
    {11912, "PLYUVA8 to RGBA", "1_4", 4, 1, 4}, {11945, "PLYUVA8 to PLRGBA8", "4_4", 4, 4, 1},
    {1654, "YV24 to ARGB", "1_3", 3, 1, 4},     {1653, "YV24 to BGRA", "1_3", 3, 1, 4},
    {1677, "YV24 to RGBA", "1_3", 3, 1, 4},     {1659, "YV24 to BGR4", "1_3", 3, 1, 4},
    {1660, "YV24 to R24P", "3_3", 3, 3, 1},
};

// Rows 32-byte aligned, for the twins.
struct row_t {
    std::unique_ptr<uint8_t, decltype(&std::free)> p{nullptr, &std::free};
    explicit row_t(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(32, (n + 31) / 32 * 32)), &std::free) {}
    uint8_t* data() { return p.get(); }
};

struct form_t {
    std::string name;
    pxm_kernel_ptr kernel;
    const void* params;
};

std::vector<form_t> vector_forms(const pxm_kernel_entry_t& e, const void* block) {
    std::vector<form_t> out;
    if (__builtin_cpu_supports("sse4.1"))
        out.insert(out.end(), {{"sse41", e.sse41_fix.kernel, block}, {"sse41_nt", e.sse41_fix.kernel_nt, block}});
    if (__builtin_cpu_supports("avx2"))
        out.insert(out.end(), {{"avx2", e.avx2_fix.kernel, block}, {"avx2_nt", e.avx2_fix.kernel_nt, block}});
    return out;
}

// The stage-0 record of a Y'CbCr frame into an RGB one at 8 bits, each side at its own levels.
pxm_yuv_rgb_params_t built_record(int32_t primaries, int32_t matrix, bool yuv_short, bool rgb_short) {
    const pxm_frame_t src = described(primaries, matrix, yuv_short ? PXM_RANGE_SHORT : PXM_RANGE_FULL),
                      dst = described(primaries, matrix, rgb_short ? PXM_RANGE_SHORT : PXM_RANGE_FULL);
    pxm_convert_desc_t d{};
    d.src_model = PXM_MODEL_YCBCR;
    d.dst_model = PXM_MODEL_RGB;
    d.src_frame = &src;
    d.dst_frame = &dst;
    d.depth = 8;
    for (int i = 0; i < 3; i++) {
        d.src_black[i] = yuv_short ? 16 : 0;
        d.src_white[i] = yuv_short ? (i ? 240 : 235) : 255;
        d.dst_black[i] = rgb_short ? 16 : 0;
        d.dst_white[i] = rgb_short ? 235 : 255;
    }
    pxm_yuv_rgb_params_t p{};
    EXPECT_EQ(pxm_yuv_rgb_record(d, &p), PXM_OK);
    return p;
}

}  // namespace

// The R fields of a weight of 1.402 held at s = 14: 72 above the chroma middle adds 101, one code either side of
// it moves R by one, and the far end of the range falls below the lower bound; neutral chroma leaves Y'.
TEST(ColourMatrixWide, RedOfAKnownRecord) {
    pxm_yuv_rgb_params_t p = matrix8_tiers::yuv_rgb_record(0.299, 0.114, false);
    p.min = 16, p.max = 235;
    ASSERT_EQ(p.kq_r_cr, 22970);
    ASSERT_EQ(p.pre_r_cr, 7);
    ASSERT_EQ(p.round_r, 16);
    ASSERT_EQ(p.post_r, 5);
    pxm_yuv_rgb_fixed_block_t block;
    pxm_yuv_rgb_fixed_block_fill8(&block, p);
    struct case_t {
        uint8_t y, cr, r;
    };
    const case_t cases[] = {{100, 200, 201}, {100, 127, 99}, {100, 129, 101}, {100, 0, 16}, {100, 128, 100},
                            {255, 255, 235}, {250, 128, 235}, {3, 128, 16}};
    const pxm_kernel_entry_t& e = entry(1660);
    const int32_t w = 64;
    row_t y(w), cr(w), cb(w), r(w), g(w), b(w);
    std::vector<form_t> forms = vector_forms(e, &block);
    forms.push_back({"c", e.c_fix.kernel, &p});
    for (const case_t& c : cases)
        for (const form_t& f : forms) {
            std::memset(y.data(), c.y, w), std::memset(cr.data(), c.cr, w), std::memset(cb.data(), 128, w);
            std::memset(r.data(), 0xcd, w);
            pxm_unerase<pxm_k_3_3_fn>(f.kernel)(r.data(), g.data(), b.data(), y.data(), cr.data(), cb.data(), w,
                                                f.params);
            for (int32_t x = 0; x < w; x++)
                ASSERT_EQ(r.data()[x], c.r) << f.name << " Y' " << int(c.y) << " Cr " << int(c.cr) << " at " << x;
        }
}

// Every (Y', Cb, Cr) triple, in rows of 65,536 pixels (one Y' each), through every entry with a 256-bit form: the
// 256-bit kernel and its twin give the 128-bit kernels' bytes and the scalar kernel's, for three builder records.
TEST(ColourMatrixWide, EveryTripleEqualsTheOtherLevels) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this machine";
    struct rec_t {
        const char* name;
        pxm_yuv_rgb_params_t p;
    };
    const rec_t records[] = {{"BT.709 limited to full RGB", built_record(1, 1, true, false)},
                             {"BT.601 full to full RGB", built_record(6, 6, false, false)},
                             {"BT.2020 limited to limited RGB", built_record(9, 9, true, true)}};
    constexpr int32_t w = 1 << 16;
    std::vector<row_t> in;
    for (int p = 0; p < 4; p++) in.emplace_back(w);
    for (int32_t i = 0; i < w; i++) {
        in[1].data()[i] = uint8_t(i >> 8);  // Cr
        in[2].data()[i] = uint8_t(i);       // Cb
        in[3].data()[i] = uint8_t(i * 7);   // alpha
    }
    for (const rec_t& rec : records) {
        pxm_yuv_rgb_fixed_block_t block;
        pxm_yuv_rgb_fixed_block_fill8(&block, rec.p);
        for (const wide_entry& x : wide_entries) {
            const pxm_kernel_entry_t& e = entry(x.index);
            ASSERT_NE(e.avx2_fix.kernel, nullptr) << x.name;
            const std::vector<form_t> forms = vector_forms(e, &block);
            const size_t bytes = size_t(w) * size_t(x.dst_bytes);
            std::vector<row_t> want, got;
            for (int p = 0; p < x.d; p++) want.emplace_back(bytes), got.emplace_back(bytes);
            uint8_t* dw[4] = {}, *dg[4] = {};
            for (int p = 0; p < x.d; p++) dw[p] = want[size_t(p)].data(), dg[p] = got[size_t(p)].data();
            const uint8_t* s[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
            bool same = true;
            for (int32_t luma = 0; luma < 256 && same; luma++) {
                std::memset(in[0].data(), luma, w);
                matrix8_tiers::call(x.shape, e.c_fix.kernel, dw, s, w, &rec.p);
                for (const form_t& f : forms) {
                    for (int p = 0; p < x.d; p++) std::memset(dg[p], 0xcd, bytes);
                    matrix8_tiers::call(x.shape, f.kernel, dg, s, w, f.params);
                    for (int p = 0; p < x.d && same; p++)
                        if (std::memcmp(dw[p], dg[p], bytes) != 0) {
                            size_t at = 0;
                            while (dw[p][at] == dg[p][at]) at++;
                            ADD_FAILURE() << rec.name << ", " << x.name << ", " << f.name << ": Y' " << luma
                                          << ", byte " << at << " of plane " << p << " is " << int(dg[p][at])
                                          << ", scalar " << int(dw[p][at]);
                            same = false;
                        }
                }
            }
        }
    }
}

// The 608-byte block the conversion stage builds for BT.709 limited into full-range RGB, read at the byte offsets
// the vector kernels load from: coefficient and rounding lanes, shift counts in the low word of their lanes with
// zeros after them, the chroma offset and both bounds.
TEST(ColourMatrixWide, StageBlockAtItsOffsets) {
    const pxm_frame_t src = described(1, 1, PXM_RANGE_SHORT), dst = described(1, 1, PXM_RANGE_FULL);
    pxm_convert_desc_t d{};
    d.src_model = PXM_MODEL_YCBCR;
    d.dst_model = PXM_MODEL_RGB;
    d.src_planes = d.dst_planes = 3;
    d.src_frame = &src;
    d.dst_frame = &dst;
    d.depth = 8;
    for (int i = 0; i < 3; i++) {
        d.src_black[i] = 16, d.src_white[i] = i ? 240 : 235;
        d.dst_black[i] = 0, d.dst_white[i] = 255;
    }
    pxm_stage_t st{};
    const auto grab = [](void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); };
    ASSERT_EQ(pxm_convert_stage(&st, grab, nullptr, d), PXM_OK);
    ASSERT_NE(st.block, nullptr);
    const auto* b = static_cast<const uint8_t*>(st.block);
    const auto* rec = static_cast<const pxm_yuv_rgb_params_t*>(st.record);
    const auto word = [b](size_t at) {
        int16_t v;
        std::memcpy(&v, b + at, 2);
        return int32_t(v);
    };
    const auto lanes = [&](size_t at, int32_t want, const char* what) {
        for (size_t i = 0; i < 16; i++) EXPECT_EQ(word(at + 2 * i), want) << what << " lane " << i;
    };
    const auto count = [&](size_t at, int32_t want, const char* what) {
        EXPECT_EQ(word(at), want) << what;
        for (size_t i = 2; i < 16; i++) EXPECT_EQ(b[at + i], 0) << what << " byte " << i;
    };
    EXPECT_NEAR(rec->kq_r_cr, 1.5748 * 219 / 224 * 16384, 2);
    lanes(0, rec->kq_r_cr, "K_R");
    lanes(32, rec->kq_g_cb, "K_Gb");
    lanes(64, rec->kq_g_cr, "K_Gr");
    lanes(96, rec->kq_b_cb, "K_B");
    count(128, 5, "q_R"), count(160, 7, "q_G"), count(192, 5, "q_B");
    count(224, 6, "p_Gb"), count(256, 7, "p_B"), count(288, 7, "p_Gr"), count(320, 7, "p_R");
    lanes(352, 16, "r_R"), lanes(384, 64, "r_G"), lanes(416, 16, "r_B");
    for (size_t i = 0; i < 32; i++) {
        EXPECT_EQ(b[448 + i], 0) << "lower bound byte " << i;
        EXPECT_EQ(b[480 + i], 0) << "headroom byte " << i;
        EXPECT_EQ(b[512 + i], 128) << "offset byte " << i;
    }
    lanes(544, 0, "lo");
    lanes(576, 255, "hi");
    const auto drop = [](void*, void* p) { std::free(p); };
    for (void* p : {static_cast<void*>(st.pattern), st.record, st.block}) pxm_aligned_free(drop, nullptr, p);
}
