// The level's shortcuts of the rough intra mode decision, as the intra decision inside the CTU coder applies them:
// the 2-tap filter for angular luma predictions and PDPC only up to a block side. The final predictions never
// change with them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "intra_stream_fixture.h"

using namespace ctu_test;

namespace {

struct prediction_pair {
    std::vector<uint16_t> rough, final_pred;
};

// One 16x16 or 8x8 luma block of the decision predicted roughly and finally from the same random references.
prediction_pair predict_both(intra_decision_c<uint8_t>& md, int log2_size, int mode) {
    std::mt19937 rng(uint32_t(7 * log2_size + mode));
    intra_ref_arrays_t& refs = md.intra_refs();
    for (uint16_t* a : {refs.above[0], refs.left[0], refs.above_filtered, refs.left_filtered})
        for (int i = 0; i < intra_ref_arrays_t::length; ++i) a[i] = uint16_t(rng() % 256);
    const int n = 1 << log2_size;
    prediction_pair out;
    for (const int f : {0, 1}) {
        std::vector<uint16_t> plane(size_t(n) * intra_block_stride);
        const intra_pred_request_t req{plane.data(), mode, 0, log2_size, log2_size, log2_size, log2_size, 0, uint8_t(f)};
        intra_predict_block(md.intra_kernels(), refs, md.intra_pred_setup(), req);
        std::vector<uint16_t>& block = f ? out.final_pred : out.rough;
        for (int y = 0; y < n; ++y)
            block.insert(block.end(), plane.begin() + y * intra_block_stride, plane.begin() + y * intra_block_stride + n);
    }
    return out;
}

}  // namespace

TEST(IntraRoughKeys, RoughPredictionsFollowTheLevelKeys) {
    // Mode 30 is fractional without PDPC (only the filter can change it), mode 50 integer with PDPC (only the
    // PDPC cut can).
    const struct {
        const char* name;
        int search_1, pdpc;
        bool same_8_30, same_8_50, same_16_30, same_16_50;
    } rows[] = {
        {"levels 26 to 31", 0, 0, true, true, true, true},
        {"PDPC up to 8 samples", 0, 1, true, true, true, false},
        {"PDPC up to 2 samples", 0, 2, true, false, true, false},
        {"levels 0 to 17", 1, 2, false, false, false, false},
        {"linear filter alone", 1, 0, false, true, false, true},
    };
    const coding_case k{"keys", 64, 64, 8, 6, false, false, false, false, false, 30};
    const yuv_t in = synthetic(64, 64, 8);
    // The decision reads the bit depth from the picture it is bound to.
    struct keyed_coder {
        std::unique_ptr<intra_coder_t<uint8_t>> ic;
        std::unique_ptr<coded_picture<uint8_t>> pic;
    };
    const auto coder_with = [&](int search_1, int pdpc) {
        layer_params_t p = make_case_params(k, 64, 64);
        p.fast_intra_search_1 = search_1;
        p.fast_intra_pdpc = pdpc;
        keyed_coder c{std::make_unique<intra_coder_t<uint8_t>>(k, p), nullptr};
        c.pic = std::make_unique<coded_picture<uint8_t>>(c.ic->params, in, k.qp);
        c.ic->coder.begin_picture(&c.pic->pic, nullptr);
        c.ic->md->prepare_node(nullptr, pass_single);
        return c;
    };
    const auto plain = coder_with(0, 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto ic = coder_with(r.search_1, r.pdpc);
        const struct {
            int log2_size, mode;
            bool same;
        } blocks[] = {{3, 30, r.same_8_30}, {3, 50, r.same_8_50}, {4, 30, r.same_16_30}, {4, 50, r.same_16_50}};
        for (const auto& b : blocks) {
            const prediction_pair got = predict_both(*ic.ic->md, b.log2_size, b.mode);
            EXPECT_EQ(got.rough == got.final_pred, b.same) << (1 << b.log2_size) << " samples, mode " << b.mode;
            EXPECT_EQ(got.final_pred, predict_both(*plain.ic->md, b.log2_size, b.mode).final_pred);
        }
    }
}
