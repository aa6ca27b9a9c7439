// A P picture of a fade coded by the CTU coder with the inter decision: the texture moves two samples left while
// the picture darkens by 16 levels over a steep brightness ramp. Measured with the plain SAD, a vector along the
// ramp that makes up for the darkening looks best; measured with the mean-removed SAD, the true motion does. The
// picture's per-list flag chooses the measure.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "intra_stream_fixture.h"
#include "search/inter/inter_decision.h"

using namespace ctu_test;

namespace {

constexpr int kSize = 64, kMargin = 80, kStride = kSize + 2 * kMargin;
constexpr int kShift = 2, kDarker = 16;

// Fine texture of a few levels over a ramp of 2 levels a sample.
int reference_sample(int x, int y) {
    uint32_t v = uint32_t(x / 2) * 2654435761u ^ uint32_t(y / 2) * 40503u;
    v ^= v >> 15;
    v *= 0x2c1b3c6du;
    return 40 + 2 * x + int(v >> 28);
}

// A padded plane of the reference, its border replicated.
struct reference_plane {
    std::vector<uint8_t> luma, chroma[2];
    reference_plane() : luma(size_t(kStride) * (kSize + 2 * kMargin)) {
        for (int y = -kMargin; y < kSize + kMargin; ++y)
            for (int x = -kMargin; x < kSize + kMargin; ++x)
                luma[size_t(y + kMargin) * kStride + size_t(x + kMargin)] =
                    uint8_t(reference_sample(std::clamp(x, 0, kSize - 1), std::clamp(y, 0, kSize - 1)));
        for (auto& c : chroma) c.assign(size_t(kStride / 2) * (kSize / 2 + kMargin), uint8_t(128));
    }
};

struct fade_result {
    int true_motion = 0, inter_units = 0, units = 0;
};

fade_result code_fade(bool mean_removed) {
    coding_case k{"fade", kSize, kSize, 8, 6, false, false, false, false, false, 32};
    layer_params_t p = make_case_params(k, kSize, kSize);
    p.luma_margin = kMargin, p.luma_stride = kStride;
    p.chroma_margin = kMargin / 2, p.chroma_stride = kStride / 2;
    p.motion_search_pattern = 1;
    p.motion_search_precision = 3;
    p.inter_rdo_cand = 2;
    intra_coder_t<uint8_t> ic(k, p);
    cabac_init_slice_contexts<uint8_t>(ic.est.ctx_set, 1, k.qp, false);
    const CExtAllocator alloc;  // the decision keeps a reference to it
    inter_decision_c<uint8_t> md(alloc, ic.coder);
    EXPECT_EQ(md.init(), 0);
    ic.coder.set_mode_decision(&md);

    yuv_t in;
    in.width = in.height = kSize;
    for (int c = 0; c < 3; ++c) in.plane[c].assign(size_t(c ? kSize * kSize / 4 : kSize * kSize), uint16_t(128));
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            in.plane[0][size_t(y) * kSize + x] = uint16_t(reference_sample(std::clamp(x + kShift, 0, kSize - 1), y) - kDarker);
    coded_picture<uint8_t> pic(ic.params, in, k.qp);
    pic.pic.slice_type = 1;
    pic.pic.num_ref_idx_active[0] = 1;
    std::vector<motion_entry_t> field(size_t(kSize / 4) * (kSize / 4), motion_entry_t{{0, 0}, 99});
    pic.shared.motion[0][0] = {2, uint32_t(kSize / 4), field.data()};

    const reference_plane ref;
    inter_picture_setup_t s;
    s.poc = 1;
    ref_picture_t& r = s.refs[0][0];
    r.geometry[0] = {kSize, kSize, kSize, kSize, kMargin, kStride};
    r.geometry[1] = {kSize / 2, kSize / 2, kSize / 2, kSize / 2, kMargin / 2, kStride / 2};
    r.planes[0] = ref.luma.data() + size_t(kMargin) * kStride + kMargin;
    for (int c = 0; c < 2; ++c) r.planes[1 + c] = ref.chroma[c].data() + size_t(kMargin / 2) * (kStride / 2) + kMargin / 2;
    s.scaling[0][0] = {ref_scale_unit, ref_scale_unit, 0, 0, 0, 0, 0, 0, 0, 0};
    s.mean_removed[0] = uint8_t(mean_removed);

    ic.coder.begin_picture(&pic.pic, nullptr);
    md.begin_picture(s);
    code_row_tasks(ic);
    ic.coder.end_picture();

    fade_result out;
    for (const motion_entry_t& e : field) {
        ++out.units;
        if (e.ref_idx != 0) continue;
        ++out.inter_units;
        out.true_motion += e.mv.x == 16 * kShift && e.mv.y == 0;
    }
    return out;
}

}  // namespace

TEST(InterFade, MeanRemovedMeasureFindsTheMotionOfAFade) {
    const fade_result plain = code_fade(false), mean_removed = code_fade(true);
    std::printf("  plain SAD: %d of %d units inter, %d with the true motion; mean-removed: %d inter, %d true\n",
                plain.inter_units, plain.units, plain.true_motion, mean_removed.inter_units, mean_removed.true_motion);
    EXPECT_GE(mean_removed.true_motion, mean_removed.units * 9 / 10);
    EXPECT_LE(plain.true_motion, plain.units / 10);
}
