#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/fixed_shift.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/pipeline.h"
#include "stage_reference.h"

namespace {

using pxm_test::picture;

constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }

class Pipeline : public testing::Test {
protected:
    void SetUp() override {
        master_ = pxm_create(nullptr);
        ASSERT_NE(master_, nullptr);
        inst_ = master_->instances.instances[0];
    }
    void TearDown() override { pxm_destroy(master_); }

    void set_side(pxm_frame_t& f, pxm_format_node_t& n, const picture& pic) {
        f = pic.frame;
        ASSERT_EQ(pxm_format_node_init(&n, int32_t(f.format), pic.range), 0);
        for (int p = 0; p < 4; p++) {
            n.width[p] = pic.width;
            n.height[p] = pic.height;
        }
    }
    // Builds and runs a conversion the way the flow does, without its checks.
    int32_t convert(picture& dst, const picture& src, int32_t slices, const std::function<void(pxm_t&)>& tweak = {}) {
        inst_->release_pipeline();
        set_side(inst_->src, inst_->src_node, src);
        set_side(inst_->dst, inst_->dst_node, dst);
        inst_->src_caller = inst_->src;
        inst_->dst_caller = inst_->dst;
        std::memset(static_cast<pxm_config_s*>(&inst_->config), 0, sizeof(pxm_config_s));
        inst_->config.overlay_list.clear();
        if (tweak) tweak(*inst_);
        int32_t r = pxm_alloc_slices(inst_, slices);
        if (r == PXM_OK) r = pxm_build_slices(inst_);
        if (r != PXM_OK) return r;
        pxm_prepare_run(inst_);
        for (int32_t s = 0; s < inst_->slice_count; s++) pxm_run_slice(&inst_->slices[s].task);
        return PXM_OK;
    }

    pxm_master_t* master_ = nullptr;
    pxm_t* inst_ = nullptr;
};

TEST_F(Pipeline, SliceCountAndHeights) {
    const struct {
        uint32_t fourcc, height, threads, flags;
        int32_t count;
        std::vector<uint32_t> heights;
    } cases[] = {
        {fc("YV12"), 1080, 4, 0, 4, {272, 272, 272, 264}},
        {fc("YV12"), 1080, 3, 0, 3, {360, 360, 360}},
        {fc("YV12"), 20, 8, 0, 1, {20}},
        {fc("YV24"), 20, 8, 0, 2, {8, 12}},
        {fc("YV12"), 1088, 8, 0, 8, {136, 136, 136, 136, 136, 136, 136, 136}},
        {fc("YV12"), 1080, 16, PXM_FLAG_NO_THREADS, 1, {1080}},
    };
    for (const auto& c : cases) {
        picture src(c.fourcc, 64, c.height), dst(c.fourcc, 64, c.height);
        set_side(inst_->src, inst_->src_node, src);
        set_side(inst_->dst, inst_->dst_node, dst);
        inst_->config.threads = c.threads;
        inst_->config.flags = c.flags;
        const int32_t n = pxm_slice_count(inst_);
        ASSERT_EQ(n, c.count) << c.height << "/" << c.threads;
        ASSERT_EQ(convert(dst, src, n, [&](pxm_t& i) { i.config.flags = c.flags; }), PXM_OK);
        for (int32_t s = 0; s < n; s++) EXPECT_EQ(inst_->slices[s].rows, c.heights[size_t(s)]) << s;
    }
}

// With no step every plane is copied; the bytes must not depend on the slice count or a flipped destination.
TEST_F(Pipeline, CopyPlanIsExactForEverySliceCount) {
    for (const uint32_t f : {fc("YV12"), fc("YV24"), fc("NV12")}) {
        picture src(f, 70, 132);
        src.fill(f);
        for (bool flip : {false, true}) {
            for (int32_t slices = 1; slices <= 16; slices++) {
                picture dst(f, 70, 132, PXM_RANGE_FULL, flip);
                ASSERT_EQ(convert(dst, src, slices), PXM_OK) << slices;
                for (uint32_t p = 0; p < src.layout.plane_count; p++)
                    for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
                        ASSERT_EQ(std::memcmp(dst.row(p, y), src.row(p, y), size_t(src.layout.stride[p])), 0)
                            << f << " flip " << flip << " slices " << slices << " plane " << p << " row " << y;
            }
        }
    }
}

TEST_F(Pipeline, SinkRingFollowsVerticalSubsampling) {
    picture src(fc("YV12"), 32, 16), dst(fc("YV12"), 32, 16);
    ASSERT_EQ(convert(dst, src, 1), PXM_OK);
    const pxm_slice_task_t& t = inst_->slices[0].task;
    ASSERT_EQ(t.group_count, 2u);
    ASSERT_EQ(t.group_size[0], 3u);
    EXPECT_EQ(t.group[0][0], 0);
    EXPECT_EQ(t.group[0][1], 1);
    EXPECT_EQ(t.group[0][2], 2);
    ASSERT_EQ(t.group_size[1], 1u);
    EXPECT_EQ(t.group[1][0], 0);
    EXPECT_EQ(inst_->slices[0].stage[0].input_count, 3u);
}

int g_nt_calls = 0, g_plain_calls = 0;
void copy_nt(uint8_t* d, const uint8_t* s, int32_t n, const void* p) { g_nt_calls++, pxm_k_copy(d, s, n, p); }
void copy_plain(uint8_t* d, const uint8_t* s, int32_t n, const void* p) { g_plain_calls++, pxm_k_copy(d, s, n, p); }

TEST_F(Pipeline, NonTemporalOnlyOnAlignedDestinationRows) {
    picture src(fc("YV24"), 64, 16);
    src.fill(3);
    for (int shift : {0, 16}) {
        picture dst(fc("YV24"), 64, 16);
        ASSERT_EQ(dst.layout.stride[0] % 32, 0);
        ASSERT_EQ(convert(dst, src, 1), PXM_OK);
        // Swap the copy stage of plane 0 for counting twins, and move its destination by shift bytes.
        pxm_slice_t& sl = inst_->slices[0];
        pxm_stage_t* st = sl.stage[0].input[0]->producer;
        ASSERT_EQ(st->type, PXM_STAGE_COPY);
        st->main_kernel = pxm_erase(&copy_nt);
        st->main_plain = pxm_erase(&copy_plain);
        std::vector<uint8_t> shifted(64 * 16 + 64);
        uint8_t* base = shifted.data() + (32 - reinterpret_cast<uintptr_t>(shifted.data()) % 32) % 32 + shift;
        inst_->dst.plane[0] = base;
        inst_->dst.stride[0] = 64;
        g_nt_calls = g_plain_calls = 0;
        pxm_prepare_run(inst_);
        pxm_run_slice(&sl.task);
        EXPECT_EQ(g_nt_calls, shift ? 0 : 16);
        EXPECT_EQ(g_plain_calls, shift ? 16 : 0);
        for (uint32_t y = 0; y < 16; y++) ASSERT_EQ(std::memcmp(base + 64 * y, src.row(0, y), 64), 0) << y;
    }
}

TEST_F(Pipeline, ScalarOnlyUnderBothFlags) {
    picture src(fc("YV24"), 100, 8), dst(fc("YV24"), 100, 8);
    ASSERT_EQ(convert(dst, src, 1, [](pxm_t& i) { i.config.flags = PXM_FLAG_NO_AVX2 | PXM_FLAG_NO_SSE4; }), PXM_OK);
    const pxm_stage_t& st = inst_->slices[0].stage[1];
    EXPECT_EQ(st.main_kernel, pxm_erase(&pxm_k_copy));
    EXPECT_EQ(st.tail_kernel, pxm_erase(&pxm_k_copy));
    EXPECT_EQ(st.main.width, 100u);
    EXPECT_EQ(st.tail.width, 0u);
}

TEST_F(Pipeline, RangeStages) {
    // 8-bit full to 10-bit full: every code scales to the wider range, luma about black and chroma about its
    // neutral mid-range value.
    picture src(fc("YV24"), 256, 2), dst(fc("W410"), 256, 2);
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 256; x++) src.row(p, y)[x] = uint8_t(x);
    ASSERT_EQ(convert(dst, src, 1), PXM_OK);
    const pxm_stage_t* range = nullptr;
    for (uint32_t s = 1; s <= inst_->slices[0].stage_count; s++)
        if (inst_->slices[0].stage[s].type == PXM_STAGE_DEPTH_EARLY) range = &inst_->slices[0].stage[s];
    ASSERT_NE(range, nullptr);
    const auto* rec = static_cast<const pxm_range_params_t*>(range->record);
    EXPECT_EQ(rec->shift, 12);
    EXPECT_EQ(rec->mul, 16432);
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t x = 0; x < 256; x += 17) {
            uint16_t v;
            std::memcpy(&v, dst.row(p, 1) + 2 * x, 2);
            const double want = p == 0 ? x * 1023.0 / 255.0 : 512 + (double(x) - 128) * 1023.0 / 255.0;
            EXPECT_EQ(v, uint32_t(std::clamp(std::nearbyint(want), 0.0, 1023.0))) << p << " " << x;
        }
    uint16_t top;
    std::memcpy(&top, dst.row(0, 0) + 2 * 255, 2);
    EXPECT_EQ(top, 1023);

    // 8-bit short to full: luma 16..235 and chroma 16..240 open up to 0..255, outside values clip.
    picture s2(fc("YV24"), 256, 2, PXM_RANGE_SHORT), d2(fc("YV24"), 256, 2, PXM_RANGE_FULL);
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 256; x++) s2.row(p, y)[x] = uint8_t(x);
    ASSERT_EQ(convert(d2, s2, 1), PXM_OK);
    const struct {
        uint32_t plane, in, out;
    } levels[] = {{0, 16, 0},    {0, 235, 255}, {0, 0, 0},     {0, 250, 255},
                  {0, 126, 128}, {1, 16, 0},    {1, 240, 255}, {2, 100, 96}};
    for (const auto& l : levels) EXPECT_EQ(d2.row(l.plane, 1)[l.in], l.out) << l.plane << " " << l.in;
}

TEST_F(Pipeline, BrightnessAndSharpenRecords) {
    pxm_kernel_table.conversion[0][0].has_kernel = pxm_kernel_table.conversion[0][0].has_kernel;  // table is ready once a master exists
    const struct {
        int8_t b;
        uint8_t depth;
        int16_t offset;
    } bright[] = {{100, 8, 127}, {-100, 8, -127}, {50, 8, 63}, {100, 10, 511}, {0, 8, 0}};
    for (const auto& c : bright) {
        pxm_stage_t st{};
        ASSERT_EQ(pxm_brightness_stage(&st, inst_->malloc_fn, inst_->context, c.b, c.depth, 0), PXM_OK);
        const auto* r = static_cast<const pxm_brightness_params_t*>(st.record);
        EXPECT_EQ(r->offset, c.offset) << int(c.b);
        EXPECT_EQ(r->max, (1u << c.depth) - 1);
        EXPECT_EQ(std::memcmp(st.record, st.block, sizeof(pxm_brightness_params_t)), 0);
        for (void* b : {st.record, st.block, static_cast<void*>(st.pattern)})
            pxm_aligned_free(inst_->free_fn, inst_->context, b);
    }
    const struct {
        int16_t strength;  // after the builder's tripling of positive values
        int16_t k;
    } sharp[] = {{300, 96}, {3, 1}, {-4, 0}, {-5, -1}, {-100, -31}, {0, 0}};
    for (const auto& c : sharp) {
        pxm_stage_t st{};
        ASSERT_EQ(pxm_sharpen_stage(&st, inst_->malloc_fn, inst_->context, c.strength, 10, 0), PXM_OK);
        const auto* r = static_cast<const pxm_sharpen_params_t*>(st.record);
        const auto* b = static_cast<const pxm_sharpen_block_t*>(st.block);
        EXPECT_EQ(r->strength, c.k) << c.strength;
        EXPECT_EQ(r->shift, 8);
        EXPECT_EQ(r->max, 1023);
        EXPECT_EQ(b->strength[3], c.k);
        EXPECT_EQ(b->high_mask[7], 0xfc00);
        EXPECT_EQ(b->params, r);
        for (void* p : {st.record, st.block, static_cast<void*>(st.pattern)})
            pxm_aligned_free(inst_->free_fn, inst_->context, p);
    }
    EXPECT_EQ(pxm_fixed_shift(1023.0 / 255.0, 32767, 0), 12);
    EXPECT_EQ(pxm_fixed_shift(1e300, 32767, 0), -1);
    EXPECT_EQ(pxm_fixed_shift(0.0, 32767, 0), 127);
}

TEST_F(Pipeline, FieldSwapEmitsPairsSwapped) {
    picture src(fc("YV24"), 40, 12), dst(fc("YV24"), 40, 12);
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t y = 0; y < 12; y++) std::memset(src.row(p, y), int(y), 40);
    for (int32_t slices : {1, 2}) {
        ASSERT_EQ(convert(dst, src, slices, [](pxm_t& i) { i.config.flags = PXM_FLAG_REORDER; }), PXM_OK);
        for (uint32_t p = 0; p < 3; p++)
            for (uint32_t y = 0; y < 12; y++) EXPECT_EQ(dst.row(p, y)[39], y ^ 1) << slices << " " << p << " " << y;
    }
}

// A 4-row window: rows above the top repeat row 0, rows past the bottom repeat the last row, in every slice. Each
// row holds one value and the values differ from row to row, so a wrong neighbour row moves the result.
TEST_F(Pipeline, WindowEdgesReplicateRows) {
    picture src(fc("YV24"), 48, 40), dst(fc("YV24"), 48, 40);
    auto value = [](uint32_t y) { return int32_t((y * 37 + 11) % 200 + 20); };
    for (uint32_t y = 0; y < 40; y++) std::memset(src.row(0, y), value(y), 48);
    // Sharpness 50: strength trunc(150 * 0.32 + 0.5) = 48; a flat row sees 3 samples above, 2 beside, 3 below.
    for (int32_t slices : {1, 3, 4}) {
        ASSERT_EQ(convert(dst, src, slices, [](pxm_t& i) { i.config.sharpness = 50; }), PXM_OK);
        for (uint32_t y = 0; y < 40; y++) {
            const int32_t a = value(y ? y - 1 : 0), c = value(y), b = value(y + 1 < 40 ? y + 1 : 39);
            const int32_t want = std::clamp(c + (((8 * c - 3 * a - 2 * c - 3 * b) * 48) >> 8), 0, 255);
            ASSERT_EQ(dst.row(0, y)[47], want) << slices << " row " << y;
            ASSERT_EQ(dst.row(0, y)[0], want) << slices << " row " << y;
        }
    }
    // Without edge replication the scheduler reports the missing rows instead.
    ASSERT_EQ(convert(dst, src, 1, [](pxm_t& i) { i.config.sharpness = 50; }), PXM_OK);
    pxm_stage_t* sharpen = nullptr;
    for (uint32_t s = 1; s <= inst_->slices[0].stage_count; s++)
        if (inst_->slices[0].stage[s].type == PXM_STAGE_SHARPEN) sharpen = &inst_->slices[0].stage[s];
    ASSERT_NE(sharpen, nullptr);
    sharpen->edge_rows = 0;
    pxm_prepare_run(inst_);
    EXPECT_EQ(pxm_row_scheduler(sharpen, 38), 0);
    EXPECT_EQ(pxm_row_scheduler(sharpen, 1), 1);
}

TEST_F(Pipeline, OverlayOnSubsampledChroma) {
    picture src(fc("YV12"), 32, 16), dst(fc("YV12"), 32, 16);
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
            std::memset(src.row(p, y), 40, src.layout.plane_width[p]);
    std::vector<uint8_t> lum(8 * 4, 9);
    pxm_overlay_config_s node{nullptr, OVERLAY_OSD, lum.data(), 10, 6, 8, 4};
    for (int32_t slices : {1, 2}) {
        ASSERT_EQ(convert(dst, src, slices, [&](pxm_t& i) { i.config.overlays = &node; }), PXM_OK);
        for (uint32_t p = 1; p < 3; p++)
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 16; x++) {
                    const bool covered = y >= 3 && y <= 4 && x >= 5 && x <= 8;
                    ASSERT_EQ(dst.row(p, y)[x], covered ? 128 : 40) << slices << " " << p << " " << y << " " << x;
                }
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 32; x++) {
                const bool covered = y >= 6 && y < 10 && x >= 10 && x < 18;
                ASSERT_EQ(dst.row(0, y)[x], covered ? 9 : 40) << y << " " << x;
            }
    }
}

// Without a colour description there is no matrix for the HDR stage's Y'CbCr steps: refused, not run.
TEST_F(Pipeline, HdrStageWithoutPrimariesIsRefused) {
    picture src(fc("YV12"), 32, 16), dst(fc("YV12"), 32, 16);
    src.frame.colour.transfer_characteristics = 16;  // PQ to HLG: an HDR mapping
    dst.frame.colour.transfer_characteristics = 18;
    EXPECT_EQ(convert(dst, src, 1), PXM_ERR_INVALID);
}

}  // namespace
