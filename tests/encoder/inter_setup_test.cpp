#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/inter_setup.h"

using namespace lib_enc_vvc;

namespace {

// A picture of number 10 and its reference lists over stored pictures named by number; the analysis motion
// names the frames it measured, in lists of its own.
struct setup_fixture {
    coding_params_t params;
    CExtAllocator alloc;
    coder_picture_t picture;
    dpb_picture_t current;
    std::vector<dpb_picture_t> stored = std::vector<dpb_picture_t>(8);
    uint32_t fields[6][4] = {};

    setup_fixture() {
        params.coding_width = 64, params.coding_height = 32;
        picture.header.reset(alloc, 1);
        std::memset(static_cast<void*>(picture.header.get()), 0, sizeof(*picture.header));
        current.number = 10, current.poc = 10;
        picture.dpb_picture = &current;
        for (size_t i = 0; i < stored.size(); ++i) {
            dpb_picture_t& d = stored[i];
            d.number = int64_t(2 * i), d.poc = int32_t(2 * i);
            d.geometry[0].coded_width = 64, d.geometry[0].coded_height = 32;
        }
        picture.layer_analysis.width = 2, picture.layer_analysis.height = 2;
    }
    ~setup_fixture() { picture.header.release(); }

    // As the reference set-up leaves them: each reference with its resampling record, here that of one size and
    // one window.
    void refs(int list, std::vector<size_t> which) {
        picture.lists.ref_count[list] = int32_t(which.size());
        for (size_t r = 0; r < which.size(); ++r) {
            picture.lists.ref_list[list][r] = &stored[which[r]];
            picture.lists.scaling[list][r] = {16384, 16384, 0, 0, 0, 0, 0, 0, 0, 0};
        }
    }
    void measured(int list, std::vector<int64_t> numbers) {
        inque::layer_analysis_t& m = picture.layer_analysis;
        for (int64_t n : numbers) {
            const int k = m.count[list]++;
            m.picture_number[list][k] = n;
            m.field[list][k] = fields[n / 2 % 6];
        }
    }
};

}  // namespace

TEST(InterSetup, AnalysisFieldsFollowTheReferenceByNumber) {
    struct row_t {
        const char* name;
        std::vector<size_t> l0, l1;                // stored entries (number 2 i) in each coding list
        std::vector<int64_t> a0, a1;               // frames the analysis measured, per analysis list
        std::vector<int64_t> want0, want1;         // expected field owner per coding entry, -1 none
    } rows[] = {
        {"P with three references, one unmeasured", {4, 3, 2}, {}, {8, 4}, {}, {8, -1, 4}, {}},
        {"B whose future reference sits in the other analysis list", {4}, {6}, {8}, {12}, {8}, {12}},
        {"the lists of the analysis need not match the coder's", {6, 4}, {4}, {}, {8, 12}, {12, 8}, {8}},
        {"nothing measured", {4}, {6}, {}, {}, {-1}, {-1}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        setup_fixture f;
        f.refs(0, r.l0);
        f.refs(1, r.l1);
        f.measured(0, r.a0);
        f.measured(1, r.a1);
        lib_enc_vvc_common::inter_picture_setup_t out;
        lib_enc_vvc_common::pa_motion_t pa;
        fill_inter_setup(f.picture, nullptr, f.params, out, pa);
        bool any = false;
        const std::vector<int64_t>* want[2] = {&r.want0, &r.want1};
        for (int l = 0; l < 2; ++l)
            for (size_t i = 0; i < want[l]->size(); ++i) {
                const int64_t n = (*want[l])[i];
                EXPECT_EQ(pa.field[l][i], n < 0 ? nullptr : f.fields[n / 2 % 6]) << l << " " << i;
                any = any || n >= 0;
            }
        EXPECT_EQ(out.pa, any ? &pa : nullptr);
        if (any) {
            EXPECT_EQ(pa.width, 2);
            EXPECT_EQ(pa.height, 2);
            EXPECT_EQ(pa.log2_block, 4);
        }
    }
}

// A reference of the picture's own access unit (another layer) or of another size was never measured: even a
// field of the same frame number is not handed on.
TEST(InterSetup, NoAnalysisFieldForOtherLayersOrScaledReferences) {
    setup_fixture f;
    f.stored[5].poc = 10;                    // number 10: the picture itself, in the layer below
    f.stored[3].geometry[0].coded_width = 32;  // number 6, half the width
    f.refs(0, {4, 5, 3});
    f.measured(0, {8, 10, 6});
    lib_enc_vvc_common::inter_picture_setup_t out;
    lib_enc_vvc_common::pa_motion_t pa;
    fill_inter_setup(f.picture, nullptr, f.params, out, pa);
    EXPECT_EQ(pa.field[0][0], f.fields[4]);
    EXPECT_EQ(pa.field[0][1], nullptr);
    EXPECT_EQ(pa.field[0][2], nullptr);
    EXPECT_EQ(out.scaled[0][2], 1);
    EXPECT_EQ(out.pa, &pa);
}

// The resampling record comes from the reference set-up, which measured both pictures' scaling windows: a reference
// of the same size whose window differs in size or in place is scaled, one of the same window is not.
TEST(InterSetup, ScalingWindowsOfTheReferenceSetUpDecideTheResampling) {
    struct row_t {
        const char* name;
        lib_enc_vvc_common::ref_scaling_t record;
        uint8_t scaled;
    } rows[] = {
        {"same window", {16384, 16384, 0, 0, 4, 2, 4, 2, 0, 0}, 0},
        {"window four rows shorter", {16384, 16852, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"window of the same size moved down", {16384, 16384, 0, 0, 0, 0, 4, 0, 0, 0}, 1},
        {"window moved right", {16384, 16384, 0, 0, 0, 2, 0, 0, 0, 0}, 1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        setup_fixture f;
        f.stored[5].poc = 10;  // the picture of the layer below
        f.refs(0, {4, 5});
        f.picture.lists.scaling[0][1] = r.record;
        lib_enc_vvc_common::inter_picture_setup_t out;
        lib_enc_vvc_common::pa_motion_t pa;
        fill_inter_setup(f.picture, nullptr, f.params, out, pa);
        EXPECT_EQ(out.scaled[0][0], 0);
        EXPECT_EQ(out.scaled[0][1], r.scaled);
        EXPECT_EQ(std::memcmp(&out.scaling[0][1], &r.record, sizeof r.record), 0);
    }
}

// The input queue marks each list whose references differ in brightness from the picture; the motion search of
// that list then measures with the mean-removed SAD, as long as the layer has weighted references on.
TEST(InterSetup, BrightnessFlagsOfTheFrameChooseTheMeanRemovedMeasure) {
    const struct {
        int32_t weighted_refs;
        uint32_t flags[2];
        uint8_t want[2];
    } rows[] = {
        {1, {0, 0}, {0, 0}}, {1, {1, 0}, {1, 0}}, {1, {0, 1}, {0, 1}}, {1, {1, 1}, {1, 1}}, {0, {1, 1}, {0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "weighted_refs " << r.weighted_refs << ", flags " << r.flags[0] << " "
                                        << r.flags[1]);
        setup_fixture f;
        f.refs(0, {4});
        f.refs(1, {6});
        f.params.weighted_refs = r.weighted_refs;
        f.picture.info.weighted_flags[0] = r.flags[0];
        f.picture.info.weighted_flags[1] = r.flags[1];
        lib_enc_vvc_common::inter_picture_setup_t out;
        lib_enc_vvc_common::pa_motion_t pa;
        fill_inter_setup(f.picture, nullptr, f.params, out, pa);
        EXPECT_EQ(out.mean_removed[0], r.want[0]);
        EXPECT_EQ(out.mean_removed[1], r.want[1]);
    }
}
