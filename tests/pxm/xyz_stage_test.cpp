// Stage 0 from XYZ: the instance's transfer tables (allocated once, zeroed, 32-byte aligned, built once per
// initialisation and rebuilt after each), the white luminance they are built for, the blocks of both arithmetics
// at their byte offsets, and XYZ -> XYZ repacks that need neither records nor tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pxm/colorimetry.h"
#include "pxm/converter.h"
#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/kernels/xyz/xyz_yuv_blocks.h"
#include "pxm/pipeline.h"
#include "stage_reference.h"

namespace {

using pxm_test::picture;

constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }
constexpr uint32_t fc4(char a, char b, char c, uint8_t d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(d) << 24;
}

// The instance's buffers and flags, in the order stage 0 keeps them.
enum { rgb_encode, rgb_decode, rgb_decode16, xyz_decode, xyz_encode, xyz_encode16 };
constexpr uint32_t kBytes[6] = {286008, 286008, 143004, 286008, 286008, 143006};

// Every request the converter makes, by size.
struct requests_t {
    std::vector<uint64_t> sizes;
    size_t of(uint64_t n) const {
        size_t k = 0;
        for (uint64_t s : sizes) k += s == n;
        return k;
    }
};

class XyzStage : public testing::Test {
protected:
    void SetUp() override {
        kr_callbacks_t cb{};
        cb.context = &requests_;
        cb.malloc = [](void* c, uint64_t n, int32_t) {
            static_cast<requests_t*>(c)->sizes.push_back(n);
            return std::malloc(size_t(n));
        };
        cb.free = [](void*, void* p) { std::free(p); };
        master_ = pxm_create(&cb);
        ASSERT_NE(master_, nullptr);
        inst_ = master_->instances.instances[0];
    }
    void TearDown() override { pxm_destroy(master_); }

    int32_t convert(picture& dst, picture& src, pxm_config_s cfg) { return pxm_convert(master_, &dst.frame, &src.frame, &cfg); }
    const float* table(int i) const { return static_cast<const float*>(inst_->transfer_tables[i]); }

    requests_t requests_;
    pxm_master_t* master_ = nullptr;
    pxm_t* inst_ = nullptr;
};

// A picture's samples, plane after plane, without the padding around them.
std::vector<uint8_t> samples(picture& p) {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < p.layout.plane_count; k++)
        for (uint32_t y = 0; y < p.layout.plane_height[k]; y++)
            out.insert(out.end(), p.row(k, y), p.row(k, y) + p.layout.stride[k]);
    return out;
}

// The padding pxm_aligned_alloc adds to a 32-byte aligned request.
uint64_t requested(uint32_t bytes) { return uint64_t(bytes) + 32 + 16; }

TEST_F(XyzStage, TablesAreMadeOnceZeroedAndAligned) {
    picture src(fc("PXY\x08"), 64, 16), dst(fc("YV24"), 64, 16);
    src.fill(3);
    pxm_config_s cfg{};
    cfg.flags = PXM_FLAG_NO_THREADS;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(inst_->transfer_tables[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(inst_->transfer_tables[i]) % 32, 0u);
    }
    EXPECT_EQ(requests_.of(requested(286008)), 4u);
    EXPECT_EQ(requests_.of(requested(143004)), 1u);
    EXPECT_EQ(requests_.of(requested(143006)), 1u);
    // An 8-bit conversion fills 256 decode entries and 65,536 encode entries; the rest, and the tables of the
    // other directions, are as allocated.
    const auto zero_from = [&](int t, uint32_t first) {
        const auto* b = static_cast<const uint8_t*>(inst_->transfer_tables[t]);
        for (uint32_t i = first; i < kBytes[t]; i++)
            if (b[i]) return false;
        return true;
    };
    EXPECT_TRUE(zero_from(xyz_decode, 4 * 256));
    EXPECT_NE(table(xyz_decode)[255], 0.0f);
    EXPECT_TRUE(zero_from(rgb_encode, 4 * 65536));
    EXPECT_NE(table(rgb_encode)[65535], 0.0f);
    for (int t : {rgb_decode, rgb_decode16, xyz_encode, xyz_encode16}) EXPECT_TRUE(zero_from(t, 0)) << t;

    // Reinitialisations keep the buffers: another companding, a float stage, another depth.
    void* kept[6];
    std::memcpy(kept, inst_->transfer_tables, sizeof kept);
    cfg.srgb_companding = 1;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    cfg.flags |= PXM_FLAG_FLOAT;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    picture deep(fc4('P', 'X', 'Y', 12), 64, 16), w412(fc4('W', '4', '1', '2'), 64, 16);
    ASSERT_EQ(convert(w412, deep, cfg), PXM_OK);
    EXPECT_EQ(std::memcmp(kept, inst_->transfer_tables, sizeof kept), 0);
    EXPECT_EQ(requests_.of(requested(286008)), 4u);
    EXPECT_EQ(requests_.of(requested(143004)) + requests_.of(requested(143006)), 2u);
}

// Each initialisation builds the groups it needs and sets their flags; releasing the pipeline clears all four, so
// that a changed configuration gets tables of its own.
TEST_F(XyzStage, FlagsLastOneInitialisation) {
    picture src(fc("PXY\x08"), 64, 16), dst(fc("YV24"), 64, 16), dst2(fc("YV24"), 64, 16);
    src.fill(5);
    pxm_config_s cfg{};
    cfg.flags = PXM_FLAG_NO_THREADS;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    EXPECT_EQ(inst_->transfer_built[PXM_XYZ_BUILT_RGB_ENCODE], 1u);
    EXPECT_EQ(inst_->transfer_built[PXM_XYZ_BUILT_XYZ_DECODE], 1u);
    EXPECT_EQ(inst_->transfer_built[PXM_XYZ_BUILT_RGB_DECODE], 0u);
    EXPECT_EQ(inst_->transfer_built[PXM_XYZ_BUILT_XYZ_ENCODE], 0u);
    const float srgb = table(rgb_encode)[100];

    cfg.srgb_companding = 1;
    ASSERT_EQ(convert(dst2, src, cfg), PXM_OK);
    std::vector<float> gamma(65536);
    pxm_rgb_encode_table(gamma.data(), 0.0f, 255.0f, 65536, 1, 255.0f);
    EXPECT_EQ(table(rgb_encode)[100], gamma[100]);
    EXPECT_NE(srgb, gamma[100]);
    EXPECT_NE(samples(dst), samples(dst2));

    inst_->release_pipeline();
    for (uint32_t f : inst_->transfer_built) EXPECT_EQ(f, 0u);
}

// The XYZ side is relative to 48 cd/m2 unless the configuration picks its custom white luminance.
TEST_F(XyzStage, WhiteLuminanceIndexPicksThePeak) {
    const struct {
        uint32_t index;
        float custom, peak;
    } rows[] = {{0, 53.0f, 48.0f}, {0, 43.0f, 48.0f}, {1, 53.0f, 53.0f}, {1, 43.0f, 43.0f}, {2, 50.0f, 50.0f}};
    picture src(fc("PXY\x08"), 64, 16);
    src.fill(9);
    std::vector<uint8_t> at48;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.index) + " " + std::to_string(r.custom));
        picture dst(fc("YV24"), 64, 16);
        pxm_config_s cfg{};
        cfg.flags = PXM_FLAG_NO_THREADS;
        cfg.white_luminance_index = r.index;
        cfg.custom_white_luminance = r.custom;
        ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
        std::vector<float> want(256);
        pxm_xyz_degamma26_table(want.data(), 256, r.peak);
        EXPECT_EQ(std::memcmp(table(xyz_decode), want.data(), 4 * 256), 0);
        if (r.peak == 48.0f) {
            if (at48.empty()) at48 = samples(dst);
            EXPECT_EQ(samples(dst), at48);
        } else {
            EXPECT_NE(samples(dst), at48);
        }
    }
}

// BT.709 frames of a range, as frame normalisation leaves them.
pxm_frame_t described(int32_t range) {
    pxm_frame_t f{};
    f.colour.color_primaries = 1;
    f.colour.matrix_coefficients = 1;
    f.colour.signal_range = range;
    pxm_kr_kb(&f);
    return f;
}

// A stage description as the pipeline builder makes it for PLXYZ8 into YV24 (or PLXYZ12 into W412), limited range.
struct described_t {
    pxm_frame_t src = described(PXM_RANGE_FULL), dst = described(PXM_RANGE_SHORT);
    void* tables[6] = {};
    uint32_t built[4] = {};
    pxm_convert_desc_t d{};
    described_t(uint32_t depth, bool flt) {
        d.src_model = PXM_MODEL_XYZ;
        d.dst_model = PXM_MODEL_YCBCR;
        d.src_planes = d.dst_planes = 3;
        d.src_frame = &src;
        d.dst_frame = &dst;
        d.is_float = flt;
        d.depth = depth;
        for (int i = 0; i < 4; i++) {
            d.dst_black[i] = 16u << (depth - 8);
            d.dst_white[i] = (i ? 240u : 235u) << (depth - 8);
            d.src_black[i] = 0, d.src_white[i] = (1u << depth) - 1;
        }
        d.transfer_tables = tables;
        d.transfer_built = built;
        d.white_luminance = 48.0f;
    }
    ~described_t() {
        for (void* t : tables) pxm_aligned_free(release, nullptr, t);
    }
    static void* grab(void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); }
    static void release(void*, void* p) { std::free(p); }
};

struct built_stage_t {
    pxm_stage_t st{};
    ~built_stage_t() {
        for (void* p : {st.record, st.block}) pxm_aligned_free(described_t::release, nullptr, p);
    }
};

// The slices of one initialisation each build stage 0: the first builds the tables, the others find the flags set
// and leave the tables as they are.
TEST(XyzStageBuild, SecondBuildKeepsTheTables) {
    described_t x(8, false);
    built_stage_t a, b, c;
    ASSERT_EQ(pxm_xyz_stage(&a.st, described_t::grab, nullptr, x.d), PXM_OK);
    auto* encode = static_cast<float*>(x.tables[rgb_encode]);
    auto* decode = static_cast<float*>(x.tables[xyz_decode]);
    const float e = encode[1000], dec = decode[100];
    encode[1000] = -1.0f, decode[100] = -1.0f;
    ASSERT_EQ(pxm_xyz_stage(&b.st, described_t::grab, nullptr, x.d), PXM_OK);
    EXPECT_EQ(encode[1000], -1.0f);
    EXPECT_EQ(decode[100], -1.0f);
    const auto* rec = static_cast<const pxm_xyz_to_yuv_record_t*>(b.st.record);
    EXPECT_EQ(rec->encode_lut, encode);
    EXPECT_EQ(rec->decode_lut, decode);
    // Cleared flags, as a released pipeline leaves them, rebuild both.
    for (uint32_t& f : x.built) f = 0;
    ASSERT_EQ(pxm_xyz_stage(&c.st, described_t::grab, nullptr, x.d), PXM_OK);
    EXPECT_EQ(encode[1000], e);
    EXPECT_EQ(decode[100], dec);
}

// XYZ -> XYZ is a repack: no record, no block, no tables.
TEST(XyzStageBuild, XyzToXyzHasNoRecord) {
    described_t x(8, false);
    x.d.dst_model = PXM_MODEL_XYZ;
    built_stage_t s;
    ASSERT_EQ(pxm_xyz_stage(&s.st, described_t::grab, nullptr, x.d), PXM_OK);
    EXPECT_EQ(s.st.record, nullptr);
    EXPECT_EQ(s.st.block, nullptr);
    for (void* t : x.tables) EXPECT_EQ(t, nullptr);
}

// The blocks hold the fixed matrix in four lanes, the two table pointers at 144 and 152, zeros, 2^d - 1 at 176 and
// from 192 the RGB -> Y'CbCr block of the embedded record, float at the depth of the conversion, fixed point at
// 8 bits.
TEST(XyzStageBuild, BlocksAtTheirOffsets) {
    for (uint32_t depth : {8u, 12u}) {
        for (bool flt : {false, true}) {
            if (depth > 8 && !flt) continue;
            SCOPED_TRACE(std::to_string(depth) + (flt ? " float" : " fixed"));
            described_t x(depth, flt);
            built_stage_t s;
            ASSERT_EQ(pxm_xyz_stage(&s.st, described_t::grab, nullptr, x.d), PXM_OK);
            ASSERT_NE(s.st.block, nullptr);
            const auto* b = static_cast<const uint8_t*>(s.st.block);
            const auto& rec = *static_cast<const pxm_xyz_to_yuv_record_t*>(s.st.record);
            for (int k = 0; k < 9; k++)
                for (int lane = 0; lane < 4; lane++) {
                    float v;
                    std::memcpy(&v, b + 16 * k + 4 * lane, 4);
                    EXPECT_EQ(v, kPxmXyzToRgb[k]) << k;
                }
            const void* ptr[2];
            std::memcpy(ptr, b + 144, 16);
            EXPECT_EQ(ptr[0], x.tables[rgb_encode]);
            EXPECT_EQ(ptr[1], x.tables[xyz_decode]);
            for (int i = 160; i < 176; i++) EXPECT_EQ(b[i], 0) << i;
            for (int lane = 0; lane < 4; lane++) {
                float v;
                std::memcpy(&v, b + 176 + 4 * lane, 4);
                EXPECT_EQ(v, float((1u << depth) - 1));
            }
            EXPECT_EQ(rec.rgb.min, int32_t(16u << (depth - 8)));
            EXPECT_EQ(rec.rgb.luma_max, int32_t(235u << (depth - 8)));
            if (flt) {
                pxm_rgb_yuv_float_block_t want;
                pxm_rgb_yuv_float_block_fill(&want, rec.rgb, depth);
                EXPECT_EQ(std::memcmp(b + 192, &want, sizeof want), 0);
            } else {
                pxm_rgb_yuv_fixed_block_t want;
                pxm_rgb_yuv_fixed_block_fill(&want, rec.rgb, 8);
                EXPECT_EQ(std::memcmp(b + 192, &want, sizeof want), 0);
                EXPECT_EQ(b[31 * 16], 128);  // chroma offset, vector 31 of the whole block
            }
        }
    }
}

}  // namespace
