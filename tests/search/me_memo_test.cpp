// Motion-search memo: a result comes back only for a key equal in every field, chains keep keys of one block
// apart, a reset forgets, and a full memo keeps what it has.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "search/inter/me_memo.h"

namespace {

using namespace lib_enc_vvc_common;

me_memo_key_t base_key() {
    me_memo_key_t k;
    std::memset(&k, 0, sizeof(k));
    static const uint16_t source[4] = {}, plane[4] = {};
    k.source = source;
    k.ref_plane = plane;
    k.sad = plane + 1;
    k.lambda = 12345;
    k.x = 64, k.y = 32;
    k.log2_w = 4, k.log2_h = 3, k.list = 1, k.ref = 2;
    k.amvr = 1, k.built = 11, k.level = 2;
    k.start_count = 3;
    k.starts[0] = {16, -32}, k.starts[1] = {0, 0}, k.starts[2] = {48, 16};
    k.mvd.amvr[1] = 7, k.mvd.ref_idx = 9, k.mvd.gt0[1] = 3, k.mvd.mvp[0] = 5;
    k.amvp[0].p[0].mv = {4, 8};
    k.amvp[3].p[1].mv = {-12, 20};
    return k;
}

me_result_t result_of(int i) {
    me_result_t r;
    r.mv = {i, -i};
    r.cost = uint64_t(1000 + i);
    r.distortion = uint64_t(i);
    r.precision = imv_half;
    return r;
}

TEST(MotionSearchMemo, GivesAResultOnlyForAnEqualKey) {
    me_memo_c memo{CExtAllocator()};
    ASSERT_TRUE(memo.init(64));
    const me_memo_key_t k = base_key();
    memo.insert(k, result_of(1));
    const me_result_t* hit = memo.find(k);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->mv.x, 1);
    EXPECT_EQ(hit->cost, 1001u);

    static const uint16_t other[4] = {};
    const std::vector<std::function<void(me_memo_key_t&)>> changes = {
        [](me_memo_key_t& c) { c.source = other; },
        [](me_memo_key_t& c) { c.ref_plane = other; },
        [](me_memo_key_t& c) { c.sad = other; },
        [](me_memo_key_t& c) { c.lambda += 1; },
        [](me_memo_key_t& c) { c.x += 8; },
        [](me_memo_key_t& c) { c.y += 8; },
        [](me_memo_key_t& c) { c.log2_w = 3; },
        [](me_memo_key_t& c) { c.log2_h = 4; },
        [](me_memo_key_t& c) { c.list = 0; },
        [](me_memo_key_t& c) { c.ref = 0; },
        [](me_memo_key_t& c) { c.integer_only = 1; },
        [](me_memo_key_t& c) { c.amvr = 0; },
        [](me_memo_key_t& c) { c.built = 1; },
        [](me_memo_key_t& c) { c.has_zero = 1; },
        [](me_memo_key_t& c) { c.level = 1; },
        [](me_memo_key_t& c) { c.start_count = 2; },
        [](me_memo_key_t& c) { c.starts[2].y += 16; },
        [](me_memo_key_t& c) { c.mvd.sign[1] = 1; },
        [](me_memo_key_t& c) { c.mvd.amvr[3] = 2; },
        [](me_memo_key_t& c) { c.amvp[2].p[0].mv.x = 4; },
        [](me_memo_key_t& c) { c.amvp[0].p[1].flags = 32; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        me_memo_key_t c = base_key();
        changes[i](c);
        EXPECT_EQ(memo.find(c), nullptr) << "change " << i;
        // Kept apart from the first key, in the same chain or another.
        memo.insert(c, result_of(int(10 + i)));
        ASSERT_NE(memo.find(c), nullptr) << "change " << i;
        EXPECT_EQ(memo.find(c)->mv.x, int(10 + i));
        EXPECT_EQ(memo.find(k)->mv.x, 1);
    }
    memo.reset();
    EXPECT_EQ(memo.find(k), nullptr);
}

TEST(MotionSearchMemo, AFullMemoKeepsWhatItHas) {
    me_memo_c memo{CExtAllocator()};
    ASSERT_TRUE(memo.init(2));
    me_memo_key_t k[3] = {base_key(), base_key(), base_key()};
    for (int i = 0; i < 3; ++i) {
        k[i].x = 8 * i;
        memo.insert(k[i], result_of(i));
    }
    ASSERT_NE(memo.find(k[0]), nullptr);
    ASSERT_NE(memo.find(k[1]), nullptr);
    EXPECT_EQ(memo.find(k[1])->mv.x, 1);
    EXPECT_EQ(memo.find(k[2]), nullptr);
    memo.reset();
    memo.insert(k[2], result_of(2));
    ASSERT_NE(memo.find(k[2]), nullptr);
    EXPECT_EQ(memo.find(k[0]), nullptr);
}

}  // namespace
