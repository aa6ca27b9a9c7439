/*
 * Checks the statistics counters as one flat array of 64-bit words. The first test fixes where the
 * tables start, the second makes one helper call per row and lists the words that changed, and the
 * third merges two blocks and returns them to their allocator. The offsets of the first test are
 * the base numbers in the second, so a layout change has to be carried into both.
 */
#include "ctu/ctu_stats.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/host_fixture.h"

using namespace lib_enc_vvc_common;

namespace {

struct node_t {
    int log2_w, log2_h;
};
struct tu_t {
    uint32_t cbf;
    int log2_coef_w, log2_coef_h, log2_coef_w_c, log2_coef_h_c;
};

size_t word_of(const ctu_stat_data_c& d, const uint64_t* p) { return size_t(p - d.words()); }

TEST(CtuStats, CounterLayout) {
    ctu_stat_data_c d;
    const size_t offsets[] = {word_of(d, &d.eval_cu[0][0]),         word_of(d, &d.eval_cu_total[0]),
                              word_of(d, &d.used_cu[0][0]),         word_of(d, &d.used_cu_total[0]),
                              word_of(d, &d.eval_split[0]),         word_of(d, &d.used_split[0]),
                              word_of(d, &d.intra_pred[0][0]),      word_of(d, &d.eval_inter_kind[0][0]),
                              word_of(d, &d.used_inter_kind[0][0]), word_of(d, &d.eval_resid[0][0][0]),
                              word_of(d, &d.eval_resid_total[0]),   word_of(d, &d.used_resid[0][0][0]),
                              word_of(d, &d.used_resid_total[0])};
    // The gaps between offsets give the table sizes in words. The CU tables use 64 size classes,
    // so eval_cu takes 2 x 64 = 128; the residual tables use 36, so eval_resid takes 2 x 3 x 36 =
    // 216 and ends at 1244.
    const size_t expected[] = {0, 128, 130, 258, 260, 324, 388, 516, 772, 1028, 1244, 1246, 1462};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(offsets[i], expected[i]) << i;
    // The counters follow the block's first word.
    EXPECT_EQ(reinterpret_cast<const char*>(d.words()) - reinterpret_cast<const char*>(&d), 8);
    // A CU class is log2 width x 8 + log2 height, here 5 x 8 + 4 = 44. A TU class uses 6 as the
    // factor and counts a side of 64 as 32, so (6, 6) shares class 35 with (5, 5).
    EXPECT_EQ(cu_size_class(5, 4), 44);
    EXPECT_EQ(tu_size_class(5, 5), 35);
    EXPECT_EQ(tu_size_class(6, 6), 35);
    EXPECT_EQ(cu_size_class(7, 7), 63);
    EXPECT_EQ(cu_size_class(2, 2), 18);
}

TEST(CtuStats, EachCallCountsExactlyItsCounters) {
    const node_t n{5, 4};  // class 44
    const tu_t tu{0b101, 5, 5, 4, 3};  // Y and Cr coded; luma class 35, chroma class 27
    struct row {
        const char* name;
        void (*call)(ctu_stat_helper_c&, const node_t&, const tu_t&);
        // Word indices in ascending order, as the scan below collects them. They are written as
        // table base + row offset + size class: 1028 + 108 + 35 is the coded half of eval_resid,
        // component 0, class 35.
        std::vector<size_t> words;
    } rows[] = {
        {"count_cu", [](auto& h, auto& n, auto&) { h.count_cu(n, 1); }, {64 + 44, 129}},
        {"count_chosen_cu", [](auto& h, auto& n, auto&) { h.count_chosen_cu(n, false); }, {130 + 44, 258}},
        {"count_chosen_inter list 0",
         [](auto& h, auto& n, auto&) { h.count_chosen_inter(n, chosen_inter_kind(false, 0, 31)); },
         {772 + 64 + 44}},
        {"count_chosen_inter skip",
         [](auto& h, auto& n, auto&) { h.count_chosen_inter(n, chosen_inter_kind(true, 0, 0)); },
         {772 + 44}},
        {"count_split_tried", [](auto& h, auto& n, auto&) { h.count_split_tried(n); }, {260 + 44}},
        {"count_split_chosen", [](auto& h, auto& n, auto&) { h.count_split_chosen(n); }, {324 + 44}},
        {"count_intra_kind", [](auto& h, auto& n, auto&) { h.count_intra_kind(n, 1); }, {388 + 64 + 44}},
        {"count_inter_kind", [](auto& h, auto& n, auto&) { h.count_inter_kind(n, 3); }, {516 + 192 + 44}},
        {"count_tu Y", [](auto& h, auto&, auto& t) { h.count_tu(t, 0, 1); }, {1028 + 108 + 35, 1245}},
        {"count_tu Cb not coded", [](auto& h, auto&, auto& t) { h.count_tu(t, 1, 0); }, {}},
        {"count_chosen_tu Cr", [](auto& h, auto&, auto& t) { h.count_chosen_tu(t, 2, true); },
         {1246 + 108 + 72 + 27, 1463}},
    };
    for (const auto& r : rows) {
        ctu_stat_data_c d;
        ctu_stat_helper_c helper(CExtAllocator{}, &d);
        r.call(helper, n, tu);
        std::vector<size_t> changed;
        // 1464 is the whole block: the last table starts at 1462 and has two words.
        for (size_t w = 0; w < 1464; ++w)
            if (d.words()[w]) {
                EXPECT_EQ(d.words()[w], 1u) << r.name;
                changed.push_back(w);
            }
        EXPECT_EQ(changed, r.words) << r.name;
        ctu_stat_helper_c off;  // statistics off: no block, nothing happens
        r.call(off, n, tu);
    }
}

TEST(CtuStats, MergeAndCreation) {
    kr_test::test_host host;
    const CExtAllocator a = CExtAllocator::from_callbacks(&host.cb);
    ctu_stat_data_c* x = create_ctu_stat_data(a);
    ctu_stat_data_c* y = create_ctu_stat_data(a);
    ASSERT_TRUE(x && y);
    for (size_t w = 0; w < 1464; ++w) ASSERT_EQ(x->words()[w], 0u);
    // The largest value plus 2 wraps to 1, and the second merge of the same block gives 3.
    x->words()[3] = ~uint64_t(0);
    y->words()[3] = 2;
    y->words()[1463] = 5;
    x->add(*y);
    x->add(*y);
    EXPECT_EQ(x->words()[3], 3u);  // wraps
    EXPECT_EQ(x->words()[1463], 10u);
    destroy_ctu_stat_data(a, x);
    destroy_ctu_stat_data(a, y);
    EXPECT_EQ(host.live_blocks, 0);
    // With the limit set to the allocations already made, the next one fails and creation must
    // report null.
    host.fail_after = host.mallocs.load();
    EXPECT_EQ(create_ctu_stat_data(a), nullptr);
}

}  // namespace
