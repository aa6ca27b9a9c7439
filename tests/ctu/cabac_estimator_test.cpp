#include "ctu/cabac_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ctu/cabac.h"

using namespace lib_enc_vvc_common;

namespace {

// Each entry is the cost of a bin at the middle probability of its step, (128 i + 64) / 32768 for a 1, in 1/32768
// bit, rounded.
TEST(CabacEstimator, RateTable) {
    for (int i = 0; i < 256; ++i) {
        const double p1 = (128.0 * i + 64.0) / 32768.0;
        EXPECT_EQ(cabac_rate_table[1][size_t(i)], uint32_t(std::lround(-std::log2(p1) * 32768.0))) << i;
        EXPECT_EQ(cabac_rate_table[0][size_t(i)], uint32_t(std::lround(-std::log2(1.0 - p1) * 32768.0))) << i;
    }
    // initValue 35 has slope 0: probability 14080 (step 110) at every QP.
    for (unsigned char qp : {0, 22, 37, 63}) {
        const bin_costs_t c = cabac_bin_costs(ctx_state_from_init(35, qp));
        EXPECT_EQ(c.cost0, cabac_rate_table[0][110]);
        EXPECT_EQ(c.cost1, cabac_rate_table[1][110]);
    }
}

// The estimator follows the writer's adaptation exactly, and its total is close to what the writer really spends.
TEST(CabacEstimator, TracksTheWriter) {
    std::mt19937 rng(11);
    cabac_estimator_t est{};
    cabac_init_slice_contexts<uint8_t>(est.ctx_set, 1, 27, false);
    cabac_ctx_set_t writer_set = est.ctx_set;

    std::vector<uint8_t> buf(1 << 20);
    cabac_coder_t coder{};
    coder.out = buf.data();
    coder.capacity = buf.size();
    coder.reset();

    // Skewed bins on a handful of contexts, with bypass bins between them.
    std::vector<double> p_one = {0.02, 0.1, 0.3, 0.5, 0.8, 0.97};
    std::uniform_real_distribution<double> u(0, 1);
    uint64_t bypass = 0;
    for (int n = 0; n < 200000; ++n) {
        const size_t k = size_t(rng() % p_one.size());
        const int ctx = ctx_sig_coeff_flag + int(k) * 7;
        if (rng() % 8 == 0) {
            const unsigned b = unsigned(rng() & 1);
            coder.encode_bin_ep(b);
            est.bits += cabac_bypass_cost;
            ++bypass;
            continue;
        }
        const unsigned bin = u(rng) < p_one[k] ? 1u : 0u;
        const bin_costs_t both = cabac_bin_costs(est.ctx_set[ctx]);
        const uint64_t before = est.bits;
        est.add_bin_cost(est.ctx_set[ctx], est.ctx_set.shifts[ctx], bin);
        ASSERT_EQ(est.bits - before, bin ? both.cost1 : both.cost0);
        coder.encode_bin(writer_set[ctx], writer_set.shifts[ctx], bin);
    }
    EXPECT_EQ(0, std::memcmp(est.ctx_set.ctx, writer_set.ctx, sizeof writer_set.ctx));
    coder.finish();
    const double estimated = double(est.bits) / 32768.0;
    const double written = double(coder.pos) * 8.0;
    EXPECT_NEAR(estimated / written, 1.0, 0.01) << estimated << " vs " << written;
    EXPECT_GT(bypass, 0u);
    EXPECT_EQ(cabac_bypass_cost, 32768u);
}

}  // namespace
