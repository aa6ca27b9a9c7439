// Every faster routine of the input queue's pixel-kernel table against the reference kernels, through the one
// tier tester, and the tier each slot takes by the feature word.
#include <gtest/gtest.h>

#include <cstring>

#include "lib_inque/analysis/pixel_kernels.h"
#include "pixel_tiers.h"
#include "support/tier_check.h"

namespace {

using inque::basic_pixel_kernels_t;

template <typename S>
class PixelKernelTiers : public ::testing::Test {};
using Builds = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(PixelKernelTiers, Builds);

TYPED_TEST(PixelKernelTiers, EveryTierMatchesTheReference) {
    const tier_check::report_t r = tier_check::check(pixel_tiers::pixel_family<TypeParam>());
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "processor offers no SIMD tier";
}

template <typename S>
std::vector<void*> slots_for(uint32_t flags) {
    basic_pixel_kernels_t<S> t{};
    const cpu_features_t word{flags, 1};
    pixel_kernels_init(&t, &word);
    std::vector<void*> v(inque::pixel_kernel_slots);
    std::memcpy(v.data(), &t, sizeof(t));
    return v;
}

// Each bit brings its own routines, whatever the other bits say; the highest tier wins a slot.
TYPED_TEST(PixelKernelTiers, SlotsFollowEachTierBit) {
    using S = TypeParam;
    const std::vector<void*> plain = slots_for<S>(0), sse = slots_for<S>(CPU_FLAG_SSE4),
                             avx = slots_for<S>(CPU_FLAG_AVX), avx2 = slots_for<S>(CPU_FLAG_AVX2),
                             all = slots_for<S>(CPU_FLAG_SSE4 | CPU_FLAG_AVX | CPU_FLAG_AVX2);
    EXPECT_EQ(slots_for<S>(CPU_FLAG_SSE2 | CPU_FLAG_SSE41), plain);
    // The tier of each slot: 1 SSE4.1 level, 2 AVX, 3 AVX2 (0: reference only).
    std::vector<int> want_sse = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 18, 19};
    std::vector<int> want_avx = {2, 16};
    std::vector<int> want_avx2 = {4, 5, 9, 10, 11, 17, 20, 21, 23, 26, 27, 28, 29, 30, 31};
    if (sizeof(S) == 2) want_avx2.insert(want_avx2.end(), {7, 19});
    for (int s = 0; s < inque::pixel_kernel_slots; ++s) {
        const bool in_sse = std::count(want_sse.begin(), want_sse.end(), s) != 0;
        const bool in_avx = std::count(want_avx.begin(), want_avx.end(), s) != 0;
        const bool in_avx2 = std::count(want_avx2.begin(), want_avx2.end(), s) != 0;
        // The 8-bit build downscales coded planes with slot 1 whatever the tier.
        if (sizeof(S) == 1 && s == 7) {
            EXPECT_EQ(sse[s], sse[1]);
            EXPECT_EQ(all[s], all[1]);
            continue;
        }
        EXPECT_EQ(sse[s] != plain[s], in_sse) << "slot " << s;
        EXPECT_EQ(avx[s] != plain[s], in_avx) << "slot " << s;
        EXPECT_EQ(avx2[s] != plain[s], in_avx2) << "slot " << s;
        EXPECT_EQ(all[s], in_avx2 ? avx2[s] : in_avx ? avx[s] : sse[s]) << "slot " << s;
    }
}

}  // namespace
