// Scaling windows of stacked layers: inside H.266's ratio limits every layer decodes to its reconstruction in the
// layered decoder; outside them the settings are refused with a message that names the window. Small base layers
// under larger ones decode the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "conformance/layered_encode.h"
#include "support/layered_decoder.h"

namespace {

using namespace kr_test;

const keys_t cqp = {{"l*.bit_rate_mode", "VVC_CQT"}, {"l*.qp_i", "30"}, {"l*.qp_p", "32"}, {"l*.qp_b", "34"},
                    {"performance_level", "0"}};

struct window_case {
    layered_case k;
    const char* refusal;  // null: accepted and exact
};

void PrintTo(const window_case& c, std::ostream* os) { *os << c.k.name; }

const char* const width_refusal = "cur_scal_win_width should be in range [2 * ref_scal_win_width, 8 * ref_scal_win_width]";
const char* const height_refusal =
    "cur_scal_win_height should be in range [2 * ref_scal_win_height, 8 * ref_scal_win_height]";

// 176 x 144 layers: a window may shrink the upper layer's to half the lower one's and the lower one's to an eighth
// of the upper one's; a scalable upper layer's window may lose no more than eight rows' worth against the lower
// one (its SPS's largest picture is its own).
std::vector<window_case> cases() {
    const std::vector<std::pair<int, int>> same = {{176, 144}, {176, 144}}, twice = {{176, 144}, {352, 288}};
    auto win = [](const char* name, int coding, const std::vector<std::pair<int, int>>& sizes, keys_t keys,
                  const char* refusal = nullptr) {
        return window_case{{name, 2, coding, sizes, 8, 30, plus(cqp, keys)}, refusal};
    };
    return {
        win("dependent_upper_top_2", 2, same, {{"l1.scaling_win_top", "2"}}),
        win("dependent_lower_right_4", 2, same, {{"l0.scaling_win_right", "4"}}),
        win("dependent_both_layers", 2, same,
            {{"l0.scaling_win_top", "4"}, {"l0.scaling_win_left", "2"}, {"l1.scaling_win_left", "6"},
             {"l1.scaling_win_bottom", "3"}}),
        win("dependent_upper_half_height", 2, same, {{"l1.scaling_win_bottom", "36"}}),
        win("dependent_upper_below_half_height", 2, same, {{"l1.scaling_win_bottom", "37"}}, height_refusal),
        win("dependent_upper_far_below_half_height", 2, same, {{"l1.scaling_win_bottom", "65"}}, height_refusal),
        win("dependent_upper_half_width", 2, same, {{"l1.scaling_win_right", "44"}}),
        win("dependent_upper_below_half_width", 2, same, {{"l1.scaling_win_right", "45"}}, width_refusal),
        win("dependent_lower_eighth_height", 2, same, {{"l0.scaling_win_top", "63"}}),
        win("dependent_lower_below_eighth_height", 2, same, {{"l0.scaling_win_top", "64"}}, height_refusal),
        win("scalable_lower_left_2", 3, twice, {{"l0.scaling_win_left", "2"}}),
        win("scalable_upper_top_4", 3, twice, {{"l1.scaling_win_top", "4"}}),
        win("scalable_upper_shrunk_to_the_limit", 3, twice, {{"l1.scaling_win_top", "74"}}),
        win("scalable_upper_shrunk_past_the_limit", 3, twice, {{"l1.scaling_win_top", "75"}}, height_refusal),
        win("scalable_lower_eighth_height", 3, twice, {{"l0.scaling_win_bottom", "54"}}),
        win("scalable_lower_below_eighth_height", 3, twice, {{"l0.scaling_win_bottom", "55"}}, height_refusal),
        win("scalable_lower_below_eighth_width", 3, twice, {{"l0.scaling_win_left", "67"}}, width_refusal),
        // Base layers smaller than a CTU, whose own level is lower than the layers above them need.
        window_case{{"scalable_base_40x32", 2, 3, {{40, 32}, {80, 64}}, 8, 30, cqp}, nullptr},
        window_case{{"scalable_base_48x40", 2, 3, {{48, 40}, {96, 80}}, 10, 30, cqp}, nullptr},
        window_case{{"scalable_4_base_40x32", 4, 3, {{40, 32}, {40, 32}, {80, 64}, {160, 128}}, 8, 30, cqp}, nullptr},
    };
}

class ScalingWindow : public ::testing::TestWithParam<window_case> {};

}  // namespace

TEST_P(ScalingWindow, DecodesExactlyOrIsRefused) {
    if (!layered_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but the layered decoder was not found (set VTMDEC)";
    if (!layered_decoder()) GTEST_SKIP() << "no layered decoder: set VTMDEC";
    const window_case& c = GetParam();
    const layered_case& k = c.k;
    const layered_result r = encode_layers(k);
    if (c.refusal) {
        EXPECT_NE(r.check_status, 0u);
        EXPECT_FALSE(r.created);
        EXPECT_NE(joined(r.errors).find(c.refusal), std::string::npos) << joined(r.errors);
        return;
    }
    ASSERT_EQ(r.check_status, 0u) << joined(r.errors);
    ASSERT_TRUE(r.created) << joined(r.errors);
    const layered_decoded_t d = decode_layers(r.stream, k.layers, k.bits);
    ASSERT_EQ(d.exit_code, 0) << d.log;
    for (int l = 0; l < k.layers; ++l) {
        SCOPED_TRACE("layer " + std::to_string(l));
        ASSERT_EQ(int(r.recon.at(l).size()), k.frames);
        const std::vector<uint16_t> recon = concatenated(r.recon.at(l));
        ASSERT_EQ(d.layers.count(l), 1u);
        const std::vector<uint16_t>& dec = d.layers.at(l);
        ASSERT_EQ(dec.size(), recon.size());
        size_t first = 0;
        while (first < dec.size() && dec[first] == recon[first]) ++first;
        EXPECT_EQ(first, dec.size()) << "first difference in picture " << first / (recon.size() / size_t(k.frames));
    }
}

INSTANTIATE_TEST_SUITE_P(MultiLayer, ScalingWindow, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<window_case>& i) { return i.param.k.name; });
