// The CTU's byte-key memo: a value comes back only for a key equal in every byte (keys that share a hash, a
// chain or a prefix stay apart), a reset forgets, and a full memo keeps what it has.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ctu/block_memo.h"

namespace {

using namespace lib_enc_vvc_common;

std::vector<uint8_t> key_of(int seed, size_t n) {
    std::vector<uint8_t> k(n);
    for (size_t i = 0; i < n; ++i) k[i] = uint8_t(seed * 31 + int(i) * 7);
    return k;
}

int value_at(const block_memo_c& m, uint32_t hash, const std::vector<uint8_t>& k) {
    uint32_t bytes = 0;
    const void* v = m.find(hash, k.data(), uint32_t(k.size()), &bytes);
    if (!v) return -1;
    EXPECT_EQ(bytes, 4u);
    int out;
    std::memcpy(&out, v, 4);
    return out;
}

TEST(BlockMemo, ValuesComeBackOnlyForEqualKeys) {
    block_memo_c memo{CExtAllocator()};
    ASSERT_TRUE(memo.init(1 << 16));
    const std::vector<uint8_t> a = key_of(1, 40);
    const uint32_t h = block_memo_c::hash_of(a.data(), 8);  // a leading part picks the chain
    const int va = 11;
    memo.insert(h, a.data(), uint32_t(a.size()), &va, 4);
    EXPECT_EQ(value_at(memo, h, a), 11);

    // The same hash and prefix, one byte changed anywhere, or a key one byte shorter or longer: no value.
    for (size_t i : {size_t(8), size_t(20), size_t(39)}) {
        std::vector<uint8_t> b = a;
        b[i] ^= 1;
        EXPECT_EQ(value_at(memo, h, b), -1) << i;
        const int vb = int(100 + i);
        memo.insert(h, b.data(), uint32_t(b.size()), &vb, 4);
        EXPECT_EQ(value_at(memo, h, b), int(100 + i));
        EXPECT_EQ(value_at(memo, h, a), 11);
    }
    std::vector<uint8_t> shorter(a.begin(), a.end() - 1), longer = a;
    longer.push_back(0);
    EXPECT_EQ(value_at(memo, h, shorter), -1);
    EXPECT_EQ(value_at(memo, h, longer), -1);
    // Another hash does not find a key kept under the first.
    EXPECT_EQ(value_at(memo, h + 1, a), -1);

    memo.reset();
    EXPECT_EQ(value_at(memo, h, a), -1);
}

TEST(BlockMemo, AFullMemoKeepsWhatItHas) {
    block_memo_c memo{CExtAllocator()};
    ASSERT_TRUE(memo.init(256));  // room for a few entries of 64-byte keys
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 8; ++i) {
        keys.push_back(key_of(i, 64));
        memo.insert(block_memo_c::hash_of(keys[size_t(i)].data(), 64), keys[size_t(i)].data(), 64, &i, 4);
    }
    int kept = 0;
    for (int i = 0; i < 8; ++i) {
        const int v = value_at(memo, block_memo_c::hash_of(keys[size_t(i)].data(), 64), keys[size_t(i)]);
        if (v >= 0) {
            EXPECT_EQ(v, i);
            EXPECT_EQ(i, kept) << "the first entries stay";
            ++kept;
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 8);
}

}  // namespace
