// Every vector form and twin of the XYZ -> RGB and Y'CbCr -> XYZ entries gives the scalar bytes: vector over whole
// groups and the scalar tail after, against guard pages, for every table choice, weights (negative ones among
// them), out-of-range and non-finite Y32F samples and 16-bit codes past their depth.
#include <gtest/gtest.h>

#include "pxm_tiers.h"

namespace {

TEST(XyzRgbTiers, EveryTierEqualsScalar) {
    const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), "linear"));
    EXPECT_TRUE(r.ok()) << r.text();
    if (r.compared.empty()) GTEST_SKIP() << "no SIMD level on this machine";
}

}  // namespace
