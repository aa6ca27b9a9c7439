// An intra picture coded by the CTU coder's own search, then a second layer that takes its coding tree and modes
// from the first one's stored maps (of equal size, or twice as wide and high) instead of searching: the second
// layer's stream must decode to its reconstruction, and its modes must be the stored ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "intra_stream_fixture.h"
#include "support/independent_decoder.h"

using namespace ctu_test;

namespace {

struct recode_case {
    coding_case base;
    int ratio;       // 1: the same size, 2: twice as wide and high
    int upper_qp;    // the re-coding layer's QP
};

// The parameters of the layer on top: the same tree limits, every size scaled by the ratio.
layer_params_t upper_params(const recode_case& r, const yuv_t& upper) {
    coding_case k = r.base;
    k.log2_ctu += r.ratio == 2 ? 1 : 0;
    layer_params_t p = make_case_params(k, upper.width, upper.height);
    if (r.ratio == 2) {
        // Ternary splits up to 32 below and 64 above: the largest either layer may signal.
        p.sps.sps_log2_diff_max_tt_min_qt_intra_slice_luma = p.sps.sps_log2_diff_max_tt_min_qt_inter_slice = 3;
        p.sps.sps_log2_min_luma_coding_block_size_minus2 = 1;
        p.sps.sps_log2_diff_max_bt_min_qt_intra_slice_luma = uint32_t(k.log2_ctu - 3);
        p.sps.sps_log2_diff_max_bt_min_qt_inter_slice = uint32_t(k.log2_ctu - 3);
    }
    derive_block_sizes(p);
    return p;
}

layer_params_t lower_params(const recode_case& r, const yuv_t& lower) {
    layer_params_t p = make_case_params(r.base, lower.width, lower.height);
    if (r.ratio == 2) {
        p.sps.sps_log2_diff_max_tt_min_qt_intra_slice_luma = p.sps.sps_log2_diff_max_tt_min_qt_inter_slice = 3;
        derive_block_sizes(p);
    }
    return p;
}

template <typename Sample>
void run_case(const recode_case& r) {
    const coding_case& k = r.base;
    const yuv_t lower_in = synthetic(k.width, k.height, k.bit_depth);
    const yuv_t upper_in = synthetic(k.width * r.ratio, k.height * r.ratio, k.bit_depth);

    intra_coder_t<Sample> lower(k, lower_params(r, lower_in));
    auto lower_pic = std::make_unique<coded_picture<Sample>>(lower.params, lower_in, k.qp);
    lower.coder.begin_picture(&lower_pic->pic, nullptr);
    lower_pic->pic.tile_count = 1;
    code_row_tasks(lower);
    lower.coder.end_picture();

    coding_case uk = k;
    uk.qp = r.upper_qp;
    uk.log2_ctu += r.ratio == 2 ? 1 : 0;
    intra_coder_t<Sample> upper(uk, upper_params(r, upper_in));
    const layer_params_t& params = upper.params;
    ASSERT_EQ(params.ctu_in_min_cbs, lower.params.ctu_in_min_cbs);
    ASSERT_EQ(params.width_in_ctus * params.height_in_ctus, lower.params.width_in_ctus * lower.params.height_in_ctus);
    auto pic = std::make_unique<coded_picture<Sample>>(params, upper_in, uk.qp);
    upper.coder.begin_picture(&pic->pic, &lower_pic->pic);
    pic->pic.tile_count = 1;
    code_row_tasks(upper);
    upper.coder.end_picture();

    // Every unit inside the picture carries the lower layer's shape depths (of both trees) and modes.
    size_t units = 0, same = 0, cclm = 0;
    const int ctu = 1 << uk.log2_ctu, unit = 1 << params.log2_min_cb;
    for (uint32_t a = 0; a < params.width_in_ctus * params.height_in_ctus; ++a) {
        const ctu_record_t& U = pic->pic.ctus[a];
        const ctu_record_t& L = lower_pic->pic.ctus[a];
        const int x0 = int(a % params.width_in_ctus) * ctu, y0 = int(a / params.width_in_ctus) * ctu;
        for (uint32_t u = 0; u < uint32_t(params.ctu_in_min_cbs * params.ctu_in_min_cbs); ++u) {
            if (x0 + int(u % params.ctu_in_min_cbs) * unit >= upper_in.width ||
                y0 + int(u / params.ctu_in_min_cbs) * unit >= upper_in.height)
                continue;
            ++units;
            // A doubled 64-sample intra CU is coded as four, each with the stored mode.
            const bool split_up = r.ratio == 2 && shape_log2_w(L.shape[0][u]) > 5;
            same += U.luma_mode[u] == L.luma_mode[u] &&
                    (split_up || (shape_qt_depth(U.shape[0][u]) == shape_qt_depth(L.shape[0][u]) &&
                                  shape_mtt_depth(U.shape[0][u]) == shape_mtt_depth(L.shape[0][u])));
            if (k.dual_tree)
                same -= shape_qt_depth(U.shape[1][u]) != shape_qt_depth(L.shape[1][u]) ||
                        shape_mtt_depth(U.shape[1][u]) != shape_mtt_depth(L.shape[1][u]);
            cclm += U.chroma_mode[u] >= 81 && U.chroma_mode[u] <= 83;
        }
    }
    uint64_t bytes = 0;
    const std::vector<uint8_t> stream = write_intra_stream(uk, params, *pic, {}, bytes);
    const std::vector<uint16_t> recon = planar_recon(*pic);
    const kr_test::decoded_t d = kr_test::decode_stream(stream, k.name, k.bit_depth);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    EXPECT_EQ(d.samples.size(), recon.size());
    report_first_mismatch(d.samples, recon, uk, params, pic->pic);
    EXPECT_TRUE(d.samples == recon);

    EXPECT_EQ(same, units);
    if (k.cclm) {
        EXPECT_GT(cclm, 0u) << "the stored CCLM modes are re-coded as CCLM";
    }
    std::printf("  %-22s %7llu bytes\n", k.name, (unsigned long long)bytes);
}

TEST(IntraRecodeDecode, StoredModesDecodeExactly) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder";
    // name, size, bit depth, log2 CTU, dual tree, CCLM, RDOQ, DQ, BDPCM, QP; ratio; QP of the upper layer
    const recode_case cases[] = {
        {{"snr_8bit_cclm", 136, 72, 8, 6, false, true, false, false, false, 34}, 1, 27},
        {{"snr_10bit_dual", 136, 72, 10, 6, true, true, false, false, false, 32}, 1, 26},
        {{"spatial_2x_8bit", 136, 72, 8, 6, false, true, false, false, false, 32}, 2, 30},
        {{"spatial_2x_10bit_no_cclm", 136, 72, 10, 6, false, false, true, false, false, 30}, 2, 30},
    };
    for (const recode_case& r : cases) {
        SCOPED_TRACE(r.base.name);
        if (r.base.bit_depth > 8)
            run_case<uint16_t>(r);
        else
            run_case<uint8_t>(r);
    }
}

}  // namespace
