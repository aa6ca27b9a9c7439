// Multi-layer streams through the exported functions: every output layer set is decoded by the layered decoder and
// every picture of every layer must equal the encoder's reconstruction of that layer, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "conformance/layered_encode.h"
#include "support/header_trace.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/layered_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

using namespace kr_test;

// The variable counts as set whatever its value, even an empty one. It turns the skip for an
// absent decoder into a failure, so a run that depends on these checks cannot pass by skipping
// them.
bool require_decoder() { return std::getenv("KR_REQUIRE_DECODER") != nullptr; }

// A constant QP for each picture type, with a different value for I, P and B so that a mix-up
// between types can be seen. The l*. prefix gives every layer the same values, and a row that
// wants layers to differ adds l0. or l1. keys.
const keys_t cqp = {{"l*.bit_rate_mode", "VVC_CQT"}, {"l*.qp_i", "30"}, {"l*.qp_p", "32"}, {"l*.qp_b", "34"},
                    {"performance_level", "0"}};
const keys_t no_filters = {{"l*.deblocking_filter", "0"}, {"l*.sao_filter_luma", "0"}, {"l*.sao_filter_chroma", "0"},
                           {"l*.alf_filter", "0"}};

// Every row codes more pictures than an input queue holds (its picture sets are then used again and again).
std::vector<layered_case> cases() {
    // The columns follow layered_case: name, layers, coding mode, sizes, bits, frames, keys. A row
    // needs one size per layer, because the test indexes sizes by layer. In mode 3 each lower size
    // must divide the top size by a whole number, as shrink_luma requires: 384x256 over 96x64
    // gives 4.
    std::vector<layered_case> c = {
        {"independent_2", 2, 1, {{176, 144}, {176, 144}}, 8, 32, plus(cqp, no_filters)},
        {"independent_2_filtered_10bit", 2, 1, {{176, 144}, {176, 144}}, 10, 32, cqp},
        {"dependent_2", 2, 2, {{176, 144}, {176, 144}}, 8, 32, plus(cqp, no_filters)},
        {"dependent_2_filtered", 2, 2, {{176, 144}, {176, 144}}, 8, 32, cqp},
        {"independent_2_p_only_10bit", 2, 1, {{128, 96}, {128, 96}}, 10, 32, plus(cqp, {{"max_num_b_pics", "0"}})},
        {"dependent_2_finer_upper", 2, 2, {{176, 144}, {176, 144}}, 8, 32,
         plus(cqp, {{"l1.qp_i", "24"}, {"l1.qp_p", "26"}, {"l1.qp_b", "28"}})},
        {"independent_3_sizes", 3, 1, {{176, 144}, {208, 120}, {128, 96}}, 8, 30, plus(cqp, no_filters)},
        {"dependent_4_p_only_10bit", 4, 2, {{128, 96}, {128, 96}, {128, 96}, {128, 96}}, 10, 32,
         plus(cqp, {{"max_num_b_pics", "0"}})},
        {"dependent_3_default_rate", 3, 2, {{176, 144}, {176, 144}, {176, 144}}, 8, 32, {{"performance_level", "0"}}},
        {"scalable_2x", 2, 3, {{176, 144}, {352, 288}}, 8, 30, plus(cqp, no_filters)},
        {"scalable_2x_filtered_10bit", 2, 3, {{176, 144}, {352, 288}}, 10, 30, cqp},
        {"scalable_snr", 2, 3, {{176, 144}, {176, 144}}, 8, 30, cqp},
        {"scalable_3_p_only", 3, 3, {{96, 64}, {192, 128}, {192, 128}}, 8, 32, plus(cqp, {{"max_num_b_pics", "0"}})},
        {"scalable_4_snr_and_spatial", 4, 3, {{96, 64}, {96, 64}, {192, 128}, {384, 256}}, 8, 30, cqp},
        // Default rate control, adaptive QP and loop filters at sizes whose QP maps differ between layers.
        {"dependent_416x240_defaults", 2, 2, {{416, 240}, {416, 240}}, 8, 30, {{"performance_level", "0"}}},
        {"independent_416x240_defaults", 2, 1, {{416, 240}, {416, 240}}, 10, 30, {{"performance_level", "0"}}},
        {"scalable_832x480_defaults", 2, 3, {{416, 240}, {832, 480}}, 8, 30, {{"performance_level", "0"}}},
    };
    // Dependent layers over several times the input queue's depth: the defaults, a shorter GOP and a deep source
    // buffer, at both sample sizes.
    static const std::pair<const char*, keys_t> queues[] = {
        {"defaults", {}},
        {"b3", {{"max_num_b_pics", "3"}}},
        {"src_buffer_100", {{"min_src_pic_buffering", "100"}, {"max_src_pic_buffering", "115"}}},
    };
    // Two layer counts, three key sets and two depths add 12 rows, with names such as
    // dependent_2_b3_10bit_60. These rows leave rate control, performance level and filters unset,
    // so they run on the library's defaults.
    for (int layers : {2, 4})
        for (const auto& q : queues)
            for (int bits : {8, 10})
                c.push_back({"dependent_" + std::to_string(layers) + "_" + q.first + "_" + std::to_string(bits) +
                                 "bit_60",
                             layers, 2, std::vector<std::pair<int, int>>(size_t(layers), {96, 64}), bits, 60, q.second});
    return c;
}

// The fixture holds no state. It exists to carry the layered_case parameter, so a row cannot
// depend on what an earlier row left behind.
class EveryLayer : public ::testing::TestWithParam<layered_case> {};

}  // namespace

TEST_P(EveryLayer, DecodesToItsReconstruction) {
    // This check has to come before the skip below, since either one ends the test and the skip
    // would hide the absent decoder from a run that demands it.
    if (!kr_test::layered_decoder() && require_decoder())
        FAIL() << "KR_REQUIRE_DECODER is set but the layered decoder was not found (set VTMDEC)";
    if (!kr_test::layered_decoder())
        GTEST_SKIP() << "no layered decoder: set VTMDEC (the project's ../shared/tools/vtmdec/vtmdec)";
    const layered_case& k = GetParam();
    const layered_result r = encode_layers(k);
    // The status is tested before the handle so that a complaint about the settings is reported as
    // such, rather than as an encoder that could not be created.
    ASSERT_EQ(r.check_status, 0u) << joined(r.errors);
    ASSERT_TRUE(r.created) << joined(r.errors);
    ASSERT_FALSE(r.stream.empty());
    const kr_test::layered_decoded_t d = kr_test::decode_layers(r.stream, k.layers, k.bits);
    ASSERT_EQ(d.exit_code, 0) << d.log;
    // Both layer counts are fatal checks because the loop looks up each layer with at(), which
    // throws for an index that is not there.
    ASSERT_EQ(int(d.layers.size()), k.layers);
    ASSERT_EQ(int(r.recon.size()), k.layers);
    for (int l = 0; l < k.layers; ++l) {
        SCOPED_TRACE("layer " + std::to_string(l));
        const std::vector<picture_t>& pics = r.recon.at(l);
        ASSERT_EQ(int(pics.size()), k.frames);
        // The decoded layer is one flat run of samples with no picture boundaries, so the
        // reconstruction's own picture sizes are what divide it up.
        const std::vector<uint16_t>& dec = d.layers.at(l);
        // Offset of the current picture in the decoded run. With 4:2:0 pictures of 176x144, 38016
        // samples each, picture 2 starts at 76032.
        size_t at = 0;
        for (int n = 0; n < k.frames; ++n) {
            const picture_t& p = pics[size_t(n)];
            EXPECT_EQ(p.width, k.sizes[size_t(l)].first);
            EXPECT_EQ(p.height, k.sizes[size_t(l)].second);
            // Fatal, because the comparison that follows reads a whole picture from this offset
            // and would run past the end of a shorter layer.
            ASSERT_LE(at + p.samples.size(), dec.size()) << "picture " << n << " missing from the decoded layer";
            if (!std::equal(p.samples.begin(), p.samples.end(), dec.begin() + long(at))) {
                // Diagnosis for a mismatch: the index of the decoded picture that does equal this
                // reconstruction, or -1 for none. Picture 4 found at 5 points to an order problem,
                // while -1 points to wrong samples. The search does not stop at a hit, so among
                // identical pictures the last one is reported.
                int found = -1;
                for (size_t q = 0; q * p.samples.size() < dec.size(); ++q)
                    if (std::equal(p.samples.begin(), p.samples.end(), dec.begin() + long(q * p.samples.size()))) found = int(q);
                // The number of differing samples separates a small local error from a picture
                // that is wrong throughout.
                size_t diff = 0; for (size_t i = 0; i < p.samples.size(); ++i) diff += p.samples[i] != dec[at + i];
                ADD_FAILURE() << "picture " << n << " found at " << found << " diff " << diff;
            }
            // The offset moves on after a mismatch too. The failure above is not fatal, so later
            // pictures are still compared at their right place.
            at += p.samples.size();
            // Equality alone would also hold if the encoder and the decoder both produced a flat
            // picture, so the content is checked separately here and against the source below.
            EXPECT_TRUE(has_detail(p)) << "blank picture " << n;
            // Each layer codes its own source; layers sharing one input code it at their own size.
            const picture_t& src = r.sources[input_count(k) > 1 ? size_t(l) : 0][size_t(n)];
            // The sizes differ for the smaller layers of a scalable row, whose single source has
            // the top layer's size. In scalable_2x, layer 0 is 176x144 and its source is 352x288,
            // which is halved before the comparison.
            const bool same_size = src.width == p.width && src.height == p.height;
            const double psnr = luma_psnr(p, same_size ? src : shrink_luma(src, p.width, p.height), k.bits);
            // The bound is lower for a shrunk source because the box filter only approximates the
            // picture the encoder really coded, and that difference counts as noise.
            EXPECT_GT(psnr, same_size ? 28.0 : 22.0) << "picture " << n << " is not a coding of its layer's source";
        }
        // The check inside the loop catches a layer that is too short; this one catches samples
        // left over after the last expected picture.
        EXPECT_EQ(at, dec.size()) << "the decoder gave more pictures";
    }
    std::printf("  %-30s %7zu bytes\n", k.name.c_str(), r.stream.size());
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(MultiLayer, EveryLayer, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<layered_case>& i) { return i.param.name; });

namespace {

// Builds the name under which the parser lists an array element, for example vps_layer_id[1].
std::string at(const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; }
// The same for two indices: layer 2 referring to layer 1 is vps_direct_ref_layer_flag[2][1].
std::string at(const char* name, int i, int j) { return at(name, i) + "[" + std::to_string(j) + "]"; }

}  // namespace

// The layers, their output layer sets and inter-layer references as the decoder's header parser reads them.
TEST(MultiLayer, ParameterSetsAsTheDecoderReadsThem) {
    KR_NEED_INDEPENDENT_DECODER();
    // The independent case gives its layers different widths, 128 and 160, so a parameter set
    // attached to the wrong layer fails the width checks.
    const layered_case cases[] = {
        {"independent_2", 2, 1, {{128, 96}, {160, 96}}, 8, 30, plus(cqp, no_filters)},
        {"dependent_3", 3, 2, {{128, 96}, {128, 96}, {128, 96}}, 8, 30, plus(cqp, no_filters)},
        {"scalable_2x", 2, 3, {{96, 64}, {192, 128}}, 10, 30, plus(cqp, no_filters)},
    };
    for (const layered_case& k : cases) {
        SCOPED_TRACE(k.name);
        const layered_result r = encode_layers(k);
        ASSERT_TRUE(r.created) << joined(r.errors);
        const std::vector<traced_unit> units = trace_headers(r.stream);
        // Modes 2 and 3 both predict a layer from the one below it; mode 1 keeps the layers apart.
        const bool stacked = k.coding != 1;
        int vps_count = 0;
        std::vector<int> slices(size_t(k.layers), 0), sps_seen(size_t(k.layers), 0);
        for (const traced_unit& u : units) {
            const int64_t layer = u.get("nuh_layer_id");
            // Fatal, since the layer index is used below to address the per-layer counters and
            // sizes.
            ASSERT_GE(layer, 0) << u.kind;
            ASSERT_LT(layer, k.layers) << u.kind;
            if (u.kind == "Video Parameter Set") {
                ++vps_count;
                EXPECT_EQ(layer, 0);
                // In VVC a sequence parameter set that names VPS 0 refers to no VPS at all, so a
                // real one needs a nonzero id. The SPS check below relies on the same rule.
                EXPECT_NE(u.get("vps_video_parameter_set_id"), 0);
                EXPECT_EQ(u.get("vps_max_layers_minus1"), k.layers - 1);
                EXPECT_EQ(u.get("vps_all_independent_layers_flag"), stacked ? 0 : 1);
                for (int i = 0; i < k.layers; ++i) EXPECT_EQ(u.get(at("vps_layer_id", i)), i);
                if (stacked) {
                    // Mode 2 signals the output layers of each set explicitly, which the flags
                    // checked below depend on.
                    EXPECT_EQ(u.get("vps_ols_mode_idc"), 2);
                    // The syntax element stores the number of sets less two, so three layers give
                    // 1, meaning three sets, one for each layer that can be the highest output.
                    EXPECT_EQ(u.get("vps_num_output_layer_sets_minus2"), k.layers - 2);
                    // The loop starts at 1 because layer 0 has no layer below it to refer to. Set
                    // i must output layer i, and layer i must refer directly to layer i - 1.
                    for (int i = 1; i < k.layers; ++i) {
                        EXPECT_EQ(u.get(at("vps_independent_layer_flag", i)), 0) << i;
                        EXPECT_EQ(u.get(at("vps_direct_ref_layer_flag", i, i - 1)), 1) << i;
                        EXPECT_EQ(u.get(at("vps_ols_output_layer_flag", i, i)), 1) << i;
                    }
                } else {
                    EXPECT_EQ(u.get("vps_each_layer_is_an_ols_flag"), 1);
                }
            } else if (u.kind == "Sequence Parameter Set") {
                ++sps_seen[size_t(layer)];
                // Each layer's parameter sets carry the layer's own number as id, so the layers
                // never share an SPS or PPS even where their sizes agree.
                EXPECT_EQ(u.get("sps_seq_parameter_set_id"), layer);
                EXPECT_NE(u.get("sps_video_parameter_set_id"), 0);
                EXPECT_EQ(u.get("sps_inter_layer_prediction_enabled_flag"), stacked && layer > 0 ? 1 : 0) << layer;
                const int64_t w = u.get("sps_pic_width_max_in_luma_samples");
                // The SPS gives a maximum, which may exceed the layer's width; the exact size is
                // checked in the PPS.
                EXPECT_GE(w, k.sizes[size_t(layer)].first) << layer;
            } else if (u.kind == "Picture Parameter Set") {
                EXPECT_EQ(u.get("pps_pic_parameter_set_id"), layer);
                EXPECT_EQ(u.get("pps_seq_parameter_set_id"), layer);
                EXPECT_EQ(u.get("pps_pic_width_in_luma_samples"), k.sizes[size_t(layer)].first) << layer;
                EXPECT_EQ(u.get("pps_pic_height_in_luma_samples"), k.sizes[size_t(layer)].second) << layer;
            } else if (u.kind == "Slice Header") {
                ++slices[size_t(layer)];
                EXPECT_EQ(u.get("ph_pic_parameter_set_id"), layer);
                // An upper layer of stacked coding predicts from the layer below in every picture.
                bool inter_layer = false;
                // The parser's names can carry index suffixes, so the flag is matched by its
                // beginning. One reference with the flag set is enough.
                for (const auto& [n, v] : u.values)
                    if (n.rfind("inter_layer_ref_pic_flag", 0) == 0 && v == 1) inter_layer = true;
                EXPECT_EQ(inter_layer, stacked && layer > 0) << "layer " << layer << " slice " << slices[size_t(layer)];
            }
        }
        // Parameter sets may be repeated in the stream, so their counts have a lower bound, while
        // slices are counted exactly, one to a picture.
        EXPECT_GE(vps_count, 1);
        for (int l = 0; l < k.layers; ++l) {
            EXPECT_EQ(slices[size_t(l)], k.frames) << "layer " << l;
            EXPECT_GE(sps_seen[size_t(l)], 1) << "layer " << l;
        }
    }
}

// The encoder's closing report has one block per layer, in layer order, each with that layer's size, picture count
// and the QPs set for that layer.
TEST(MultiLayer, StatisticsReportEachLayerAsSet) {
    // Size and QPs all differ between the two layers, so a report that swapped the layers or
    // printed one of them twice would fail.
    const layered_case k = {"independent_2", 2, 1, {{128, 96}, {160, 96}}, 8, 30,
                            plus(no_filters, {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
                                              {"l0.qp_b", "34"}, {"l1.bit_rate_mode", "VVC_CQT"}, {"l1.qp_i", "24"},
                                              {"l1.qp_p", "26"}, {"l1.qp_b", "28"}, {"performance_level", "0"}})};
    const layered_result r = encode_layers(k);
    ASSERT_TRUE(r.created) << joined(r.errors);
    // One row per layer, with the I, P and B values as set in the keys above.
    const double qps[2][3] = {{30, 32, 34}, {24, 26, 28}};
    std::vector<std::string> formats, counts, qp_rows;
    std::string line;
    // Splits the report into lines, with b at a line's start and e at its end. A last line without
    // a newline ends at the end of the report, and the step to e + 1 then stops the loop.
    for (size_t b = 0, e; b < r.report.size(); b = e + 1) {
        e = r.report.find('\n', b);
        if (e == std::string::npos) e = r.report.size();
        line = r.report.substr(b, e - b);
        if (line.rfind("Format:", 0) == 0) formats.push_back(line);
        if (line.rfind("Number of coded frames", 0) == 0) counts.push_back(line);
        if (line.rfind("Average QP by type", 0) == 0) qp_rows.push_back(line);
    }
    // These counts are fatal checks because the rows are indexed by layer below.
    ASSERT_EQ(formats.size(), 2u) << r.report;
    ASSERT_EQ(counts.size(), 2u) << r.report;
    ASSERT_EQ(qp_rows.size(), 2u) << r.report;
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        const std::string size = std::to_string(k.sizes[size_t(l)].first) + "x" + std::to_string(k.sizes[size_t(l)].second);
        EXPECT_NE(formats[size_t(l)].find(size), std::string::npos) << formats[size_t(l)];
        // The tab before and the space after the number keep 30 from matching inside 130 or 300.
        EXPECT_NE(counts[size_t(l)].find("\t30 "), std::string::npos) << counts[size_t(l)];
        // Columns I, P and the B levels: every class that has pictures shows the layer's own QP for it.
        std::istringstream in(qp_rows[size_t(l)].substr(std::strlen("Average QP by type")));
        // Columns that are absent or cannot be read end up as 0, which the loop below treats as a
        // class without pictures.
        double v[5] = {};
        for (double& x : v) in >> x;
        EXPECT_EQ(v[0], qps[l][0]) << qp_rows[size_t(l)];
        // Column 1 is P, and columns 2 to 4 are B levels that must all show the one B value, such
        // as 34 for layer 0.
        for (int c = 1; c < 5; ++c) {
            if (v[c] == 0) continue;
            EXPECT_EQ(v[c], c == 1 ? qps[l][1] : qps[l][2]) << "column " << c << ": " << qp_rows[size_t(l)];
        }
    }
}

// A 2x spatial two-layer 10-bit stream predicts the upper layer from the resampled lower one: with the processor
// masked to plain kernels it must be the same bytes as with the automatic choice, and every layer must decode to
// its reconstruction.
TEST(MultiLayer, MaskedCpuKeepsTheScaledStream) {
    if (!kr_test::layered_decoder() && require_decoder())
        FAIL() << "KR_REQUIRE_DECODER is set but the layered decoder was not found (set VTMDEC)";
    if (!kr_test::layered_decoder())
        GTEST_SKIP() << "no layered decoder: set VTMDEC (the project's ../shared/tools/vtmdec/vtmdec)";
    const keys_t refined = plus(cqp, {{"l*.dmvr", "1"}});
    std::vector<uint8_t> first;
    // The plain kernels run first, so their stream becomes the reference for the automatic choice.
    for (const char* opt : {"VVC_CPU_OPT_PLAIN_C", "VVC_CPU_OPT_AUTO"}) {
        SCOPED_TRACE(opt);
        layered_case k{"scalable_2x_10bit", 2, 3, {{176, 144}, {352, 288}}, 10, 30, plus(refined, {{"cpu_opt", opt}})};
        const layered_result r = encode_layers(k);
        ASSERT_TRUE(r.created) << joined(r.errors);
        ASSERT_FALSE(r.stream.empty());
        // Filled in the first pass, which therefore compares with itself. The check above that the
        // stream is not empty keeps the second pass from replacing the reference.
        if (first.empty()) first = r.stream;
        EXPECT_TRUE(r.stream == first) << "cpu_opt " << opt << " changed the stream";
        // Decoding is repeated in each pass because equal streams say nothing about the encoder's
        // reconstruction, which the selected kernels also produce.
        const kr_test::layered_decoded_t d = kr_test::decode_layers(r.stream, k.layers, k.bits);
        ASSERT_EQ(d.exit_code, 0) << d.log;
        ASSERT_EQ(int(d.layers.size()), k.layers);
        for (int l = 0; l < k.layers; ++l) {
            std::vector<uint16_t> recon;
            for (const picture_t& p : r.recon.at(l)) recon.insert(recon.end(), p.samples.begin(), p.samples.end());
            // Comparing whole vectors covers their lengths too, so a missing or surplus picture
            // fails here as well.
            EXPECT_TRUE(recon == d.layers.at(l)) << "layer " << l << " decodes differently";
        }
    }
}
