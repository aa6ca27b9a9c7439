// Rate-distortion-optimised quantiser: construction and allocation failures, lambda, level and last-position
// rates, the decision rules on small hand-made blocks, sign hiding on random blocks, and the AVX2 stages and class
// against the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "quant/quant_rdo.h"
#include "rdoq_tiers.h"
#include "support/tier_check.h"

namespace {

using namespace lib_enc_vvc_common;

bool has_avx2() {
    static const bool yes = [] {
        cpu_features_t f{};
        cpu_features_init(&f);
        cpu_features_detect(&f, 0xffffffffu);
        return cpu_features_has(&f, CPU_FLAG_AVX2) != 0;
    }();
    return yes;
}

// Allocator that refuses chosen calls (by number, from 0) and counts what is still held.
struct test_heap {
    int calls = 0;
    int live = 0;
    std::vector<int> refuse;
    static void* alloc(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<test_heap*>(ctx);
        const int n = h->calls++;
        if (std::find(h->refuse.begin(), h->refuse.end(), n) != h->refuse.end()) return nullptr;
        ++h->live;
        return std::malloc(size);
    }
    static void release(void* ctx, void* p) {
        --static_cast<test_heap*>(ctx)->live;
        std::free(p);
    }
    CExtAllocator allocator() { return CExtAllocator(alloc, release, -1, this); }
};

template <class Impl>
struct owned {
    CExtAllocator heap;
    Impl* p;
    explicit owned(const int32_t* settings) {
        void* block = heap.alloc(sizeof(Impl));
        p = ::new (block) Impl(settings);
    }
    ~owned() { destroy_quant_rdo(heap, p); }
    Impl* operator->() { return p; }
};

quant_block_t block_of(std::vector<int16_t>& c, int lw, int lh, int comp = 0, int full_lw = -1, int full_lh = -1,
                       uint64_t lambda = 32768, int slice = 2) {
    return {c.data(), full_lw < 0 ? lw : full_lw, full_lh < 0 ? lh : full_lh, lw, lh, comp, slice, lambda, lambda};
}

// Hand-made parameters: one level step is 2^qbits in scaled units; a magnitude of 4L is exactly level L.
qp_params_t flat_qp(double error_scale = 1.0, uint16_t level_scale = 0) {
    qp_params_t q{};
    q.quant_scale = 16384;
    q.qbits = 16;
    q.rdoq_error_scale = error_scale;
    q.level_scale = level_scale;
    q.zero_threshold = 2;
    return q;
}

void fill_rates(resid_rate_table_t& t, std::mt19937& rng) {
    std::uniform_int_distribution<uint32_t> d(300, 250000);
    for (auto& e : t.entry) e = {{d(rng), d(rng)}};
}

int16_t random_coeff(std::mt19937& rng, int scale) {
    const int kind = int(rng() % 16);
    if (kind == 0) return rng() & 1 ? int16_t(-32768) : int16_t(32767);
    if (kind < 6) return 0;
    std::normal_distribution<double> n(0.0, scale);
    return int16_t(std::clamp(n(rng), -32768.0, 32767.0));
}

TEST(QuantRdoObjects, ConstructionAndAllocationFailures) {
    const int32_t settings[3] = {1, 1, 0};
    cpu_features_t avx2{CPU_FLAG_AVX2, 1}, plain{0, 1};
    struct alloc_case {
        const cpu_features_t* features;
        std::vector<int> refuse;
        bool built, avx2_impl;
    };
    const alloc_case cases[] = {
        {&avx2, {}, true, true},       // the AVX2 bit builds the AVX2 class
        {&avx2, {1}, true, false},     // its memory refused: the plain class
        {&plain, {}, true, false},     // no AVX2 bit
        {&plain, {1}, false, false},   // plain memory refused: no wrapper, nothing held
        {&avx2, {1, 2}, false, false}, // both refused
        {&plain, {0}, false, false},   // the wrapper's own 64 bytes refused
    };
    for (const auto& c : cases) {
        test_heap heap;
        heap.refuse = c.refuse;
        quant_rdo_wrapper_c* w = create_quant_rdo_wrapper(heap.allocator(), c.features, settings);
        ASSERT_EQ(w != nullptr, c.built);
        if (w) {
            EXPECT_EQ(dynamic_cast<quant_rdo_avx2_c*>(w->impl) != nullptr, c.avx2_impl);
            EXPECT_EQ(w->rate_table, w->impl->get_rate_table());
            EXPECT_EQ(w->cbf_costs, w->impl->get_cbf_cost_slot());
            kr_delete(w);
        }
        EXPECT_EQ(heap.live, 0);
    }
}

TEST(QuantRdoObjects, LambdaAndRdFactor) {
    const int32_t settings[3] = {1, 1, 0};
    owned<quant_rdo_c> q(settings);
    struct lambda_case {
        uint64_t cu_lambda;
        int slice;
        double want;
    };
    const lambda_case cases[] = {
        {32768 * 100, 0, 80.0}, {32768 * 100, 1, 115.0}, {32768 * 100, 2, 100.0}, {12345678901, 2, 12345678901 / 32768.0},
    };
    std::vector<int16_t> c(16, 0);
    for (const auto& t : cases) {
        quant_block_t b = block_of(c, 2, 2, 1, -1, -1, t.cu_lambda, t.slice);
        b.luma_lambda = 1;  // chroma reads its own lambda
        q->set_lambda(b);
        EXPECT_DOUBLE_EQ(q->lambda, t.want);
        if (t.slice == 2) {
            EXPECT_EQ(q->lambda_q15, t.cu_lambda);  // exact below 2^53
        }
    }
    // The rd factor follows the true scale: 72 << 9 squared, not its 16-bit wrap (-28672).
    struct rd_case {
        uint16_t level_scale;
        uint8_t per;
        uint64_t cu_lambda;
        int32_t want;
    };
    const rd_case rd[] = {
        {72, 9, 32768 * 1000, int32_t(1358954496.0 / 1000 * 0.0625 + 0.5)},
        {64, 9, 32768 * 1000, int32_t(1073741824.0 / 1000 * 0.0625 + 0.5)},
        {102, 12, 32768 * 400, int32_t(417792.0 * 417792.0 / 400 * 0.0625 + 0.5)},
        {102, 12, 0, 2147483647},  // a zero lambda saturates instead of converting infinity
    };
    for (const auto& t : rd) {
        qp_params_t p = flat_qp();
        p.level_scale = t.level_scale;
        p.per = t.per;
        quant_block_t b = block_of(c, 2, 2, 0, -1, -1, t.cu_lambda, 2);
        q->quantize(b, &p);
        EXPECT_EQ(q->sdh_rd_factor, t.want) << t.level_scale << " " << int(t.per);
    }
}

TEST(QuantRdoRates, LevelAndRemainderRates) {
    EXPECT_EQ(rice_codeword_bits(0, 0), 1u);
    EXPECT_EQ(rice_codeword_bits(4, 0), 5u);    // q + 1 + k up to 5 << k
    EXPECT_EQ(rice_codeword_bits(5, 0), 6u);    // 2 floor(log2(1)) + 6
    EXPECT_EQ(rice_codeword_bits(12, 1), 9u);   // q 6: 2 floor(log2(2)) + 1 + 6
    EXPECT_EQ(rice_codeword_bits(39, 2), 12u);  // q 9: 2 floor(log2(5)) + 2 + 6
    EXPECT_EQ(rice_codeword_bits(4099, 0), 28u);
    EXPECT_EQ(rice_codeword_bits(4100, 0), 32u);  // q - 5 reaches 4095
    EXPECT_EQ(rice_codeword_bits(0x10003, 0), 4u);  // taken as 16 bits
    const int32_t settings[3] = {0, 1, 0};
    owned<quant_rdo_c> q(settings);
    bin_cost_pair_t gt1{{1000, 2000}}, gt3{{30, 40}}, par{{500, 600}};
    q->gt1_entry = &gt1;
    q->gt3_entry = &gt3;
    q->par_entry = &par;
    struct rate_case {
        int rem_bins, rice_sum, quant_state, level;
        uint32_t want;
    };
    const rate_case cases[] = {
        // context-coded
        {4, 0, 0, 0, 0},
        {4, 0, 0, 1, 1000 + 32768},
        {4, 0, 0, 2, 2000 + 500 + 30 + 32768},
        {4, 0, 0, 3, 2000 + 600 + 30 + 32768},
        {4, 0, 0, 4, 2000 + 500 + 40 + 32768 + 32768 * 1},       // remainder 0, k 0
        {4, 27, 0, 9, 2000 + 600 + 40 + 32768 + 32768 * 3},      // k = rice[7] = 1, v 2: 1 + 1 + 1
        {4, 0, 0, 30000, 2000 + 500 + 40 + 32768 + 32768 * 32},  // prefix capped
        // bypass: zero_pos = (1 or 2) << k, one bit more for the sign
        {3, 0, 0, 0, 32768 * 3},   // v = zero_pos 1
        {3, 0, 0, 1, 32768 * 2},   // v 0
        {3, 0, 0, 2, 32768 * 4},   // v 2
        {3, 0, 2, 0, 32768 * 4},   // zero_pos 2
        {3, 0, 2, 2, 32768 * 3},   // v 1
        {3, 7, 0, 3, 32768 * 4},   // k 1, zero_pos 2, v 3: q 1 + 2 + 1
        {3, 0, 0, 30000, 32768 * 33},
    };
    for (const auto& t : cases) {
        q->rem_ctx_bins = t.rem_bins;
        q->rice_sum = t.rice_sum;
        q->quant_state = t.quant_state;
        EXPECT_EQ(q->level_rate(t.level), t.want) << t.rem_bins << " " << t.rice_sum << " " << t.level;
    }
}

TEST(QuantRdoRates, LastPositionRates) {
    const int32_t settings[3] = {0, 1, 0};
    owned<quant_rdo_c> q(settings);
    // Bin costs that name their entry: cost1 = 1000 (entry + 1), cost0 = entry + 1.
    for (int e = 0; e < resid_rate_entries; ++e) q->rate_table.entry[e] = {{uint32_t(e + 1), uint32_t(1000 * (e + 1))}};
    auto x1 = [](int ctx) { return uint32_t(1000 * (175 + ctx + 1)); };
    auto x0 = [](int ctx) { return uint32_t(175 + ctx + 1); };
    auto y1 = [](int ctx) { return uint32_t(1000 * (198 + ctx + 1)); };
    auto y0 = [](int ctx) { return uint32_t(198 + ctx + 1); };
    struct last_case {
        int comp, x, y, coded_lw, coded_lh, full_lw, full_lh;
        uint32_t want;
    };
    const last_case cases[] = {
        {0, 0, 0, 2, 2, 2, 2, x0(0) + y0(0)},
        {0, 3, 1, 2, 2, 2, 2, x1(0) + x1(1) + x1(2) + y1(0) + y0(1)},  // 4x4: offset 0, shift 0; gx 3 = cMax
        {0, 5, 0, 3, 3, 3, 3, x1(3) + x1(3) + x1(4) + x1(4) + x0(5) + y0(3) + 32768},  // group 4, 1 suffix bit
        // 64 wide, coded 32: contexts of log2 6 (offset 15, shift 1), prefix of at most 9 bins
        {0, 31, 0, 5, 5, 6, 5,
         x1(15) + x1(15) + x1(16) + x1(16) + x1(17) + x1(17) + x1(18) + x1(18) + x1(19) + y0(10) + 32768 * 3},
        // chroma 8x8: 20 + (bin >> 1); chroma 16: shift 2
        {1, 2, 1, 3, 3, 3, 3, x1(20) + x1(20) + x0(21) + y1(20) + y0(20)},
        {1, 4, 0, 4, 4, 4, 4, x1(20) + x1(20) + x1(20) + x1(20) + x0(21) + y0(20) + 32768},
    };
    for (const auto& t : cases) {
        q->comp = t.comp;
        q->log2_w = t.coded_lw;
        q->log2_h = t.coded_lh;
        EXPECT_EQ(q->last_rate(t.x, t.y, t.full_lw, t.full_lh), t.want) << t.x << "," << t.y;
    }
}

// Small blocks whose costs are exact binary fractions, so every tie is a true tie.
struct rdo_fixture {
    int32_t settings[3] = {0, 1, 0};
    owned<quant_rdo_c> q{settings};
    std::vector<int16_t> c = std::vector<int16_t>(1024, 0);
    rdo_fixture() { std::memset(&q->rate_table, 0, sizeof(resid_rate_table_t)); }
    int16_t& at(int x, int y, int w) { return c[size_t(y * w + x)]; }
};

TEST(QuantRdoDecisions, TiesAndZeroBlocks) {
    // Magnitude 2 sits exactly halfway between levels 0 and 1; magnitude 3 is closer to 1; 6 halfway between 1, 2.
    struct tie_case {
        const char* what;
        std::vector<std::pair<int, int>> coeffs;  // (raster index in a 4x4, magnitude)
        uint64_t lambda;
        bool want_result;
        std::vector<int> want;  // 16 raster values
    };
    const tie_case cases[] = {
        {"all first levels zero", {{0, 1}, {5, -1}}, 32768, false, std::vector<int>(16, 0)},
        {"all-zero block wins a tie with the last position", {{5, 2}}, 0, false, std::vector<int>(16, 0)},
        {"the later of two tied last positions", {{0, 3}, {5, 2}}, 0, true, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"level L0 before L0 - 1 on a tie", {{0, 6}, {1, -6}}, 0, true, {2, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& t : cases) {
        rdo_fixture f;
        for (auto [r, v] : t.coeffs) f.c[size_t(r)] = int16_t(v);
        qp_params_t p = flat_qp();
        quant_block_t b = block_of(f.c, 2, 2, 0, -1, -1, t.lambda);
        EXPECT_EQ(f.q->quantize(b, &p), t.want_result) << t.what;
        EXPECT_EQ(std::vector<int>(f.c.begin(), f.c.begin() + 16), t.want) << t.what;
    }
}

TEST(QuantRdoDecisions, SubBlockZeroedOnEqualCost) {
    // 8x8: a lone level-1 coefficient in middle sub-block 1, a strong one in the last sub-block 3. With lambda 1 the
    // flag-1 cost X makes coding sub-block 1 cost D1 + 32768 (sign) + X against the zero cost Dz.
    const uint32_t d_gap = 2415919104u - 268435456u - 32768u;  // Dz - D1 - sign
    struct sb_case {
        uint32_t flag1_cost;
        bool zeroed;
    };
    for (const sb_case t : {sb_case{d_gap, true}, sb_case{d_gap - 1, false}}) {
        rdo_fixture f;
        for (int e = 0; e < 4; ++e) f.q->rate_table.entry[rate_sb_coded + e] = {{0, t.flag1_cost}};
        // Sub-block scan of 8x8: (0,0), (0,1), (1,0), (1,1). Sub-block 1 is the lower left one.
        f.at(0, 4, 8) = 3;
        f.at(4, 4, 8) = 400;
        qp_params_t p = flat_qp();
        quant_block_t b = block_of(f.c, 3, 3);
        EXPECT_TRUE(f.q->quantize(b, &p));
        EXPECT_EQ(f.at(0, 4, 8), t.zeroed ? 0 : 1) << t.flag1_cost;
        EXPECT_EQ(f.at(4, 4, 8), 100);  // the last sub-block is never zeroed
    }
}

TEST(QuantRdoDecisions, BinBudgetSwitchesToBypass) {
    // 28 context-coded bins in a 4x4: the last position takes 3 (no sig flag), each further level above 1 takes
    // 4, so after scan positions 15..9 the rest is bypass-coded and leaves the level map alone.
    rdo_fixture f;
    for (int r = 0; r < 16; ++r) f.c[size_t(r)] = int16_t(4 * (20 + r));
    qp_params_t p = flat_qp();
    quant_block_t b = block_of(f.c, 2, 2);
    EXPECT_TRUE(f.q->quantize(b, &p));
    for (int n = 0; n < 16; ++n) {
        const int r = scan4_raster[n], x = r & 3, y = r >> 2;
        const int v = 20 + r;
        EXPECT_EQ(f.c[size_t(r)], v);
        EXPECT_EQ(f.q->level_map[y][x], n >= 9 ? 32 + 4 + (v & 1) : 0) << n;
    }
    EXPECT_EQ(f.q->rem_ctx_bins, 1);
}

TEST(QuantRdoSdh, HandMadeGroups) {
    // Rate-only hiding costs (level scale 0 gives an rd factor of 0) with every context cost 0: raising a 2 and
    // lowering it cost the same, lowering a non-first 1 is cheapest.
    struct sdh_case {
        const char* what;
        std::vector<std::pair<int, int>> coeffs;  // (scan position, level)
        std::vector<std::pair<int, int>> want;
    };
    const sdh_case cases[] = {
        {"a tie lowers", {{0, 3}, {5, 2}}, {{0, 3}, {5, 1}}},
        {"the first 1 is not lowered to 0", {{0, 1}, {5, 2}}, {{0, 1}, {5, 1}}},
        {"parity already right", {{0, 2}, {5, 2}}, {{0, 2}, {5, 2}}},
        {"positions less than 4 apart", {{0, 2}, {3, 1}}, {{0, 2}, {3, 1}}},
        {"a negative first: odd sum", {{0, -2}, {5, 3}}, {{0, -2}, {5, 3}}},
        {"a negative first: even sum", {{0, -2}, {5, 2}}, {{0, -2}, {5, 1}}},
    };
    for (const auto& t : cases) {
        rdo_fixture f;
        f.settings[0] = 1;
        for (auto [n, l] : t.coeffs) f.c[scan4_raster[n]] = int16_t(4 * l);
        qp_params_t p = flat_qp();
        quant_block_t b = block_of(f.c, 2, 2);
        EXPECT_TRUE(f.q->quantize(b, &p)) << t.what;
        EXPECT_EQ(f.q->sdh_rd_factor, 0);
        for (auto [n, l] : t.want) EXPECT_EQ(f.c[scan4_raster[n]], l) << t.what << " at " << n;
    }
}

TEST(QuantRdoSdh, LevelAtTheClipBoundIsNotRaised) {
    // -32768 quantises to 32767 with an error that makes raising it the cheapest change; it would leave 16 bits.
    rdo_fixture f;
    f.settings[0] = 1;
    qp_params_t p = flat_qp(1.0, 64);
    p.qbits = 14;  // a magnitude of L is exactly level L
    f.c[scan4_raster[0]] = 2;
    f.c[scan4_raster[5]] = -32768;
    quant_block_t b = block_of(f.c, 2, 2);
    EXPECT_TRUE(f.q->quantize(b, &p));
    EXPECT_GT(f.q->sdh_rd_factor, 0);
    EXPECT_EQ(f.c[scan4_raster[5]], -32767);
    EXPECT_EQ(f.c[scan4_raster[0]], 1);  // the parity moves by the next cheapest change
}

// Random blocks at real QPs with random rates; both tiers and both sign-hiding settings.
struct random_block {
    std::vector<int16_t> c;
    int lw, lh, comp, full_lw, full_lh;
    qp_params_t qp;
    uint64_t lambda;
    int slice;
};

random_block make_random_block(std::mt19937& rng, int lw, int lh) {
    random_block r;
    r.lw = lw;
    r.lh = lh;
    r.comp = int(rng() % 3);
    r.full_lw = lw == 5 && rng() % 2 ? 6 : lw;
    r.full_lh = lh == 5 && rng() % 2 ? 6 : lh;
    const int bit_depth_minus8 = rng() % 2 ? 2 : 0;
    const uint8_t qpv = uint8_t(rng() % 52);
    build_qp_params(&r.qp, r.full_lw, r.full_lh, qpv, 0, r.comp, qp_param_inputs_t{bit_depth_minus8, 0, 1, 1, 0, true});
    const int scale = 50 + int(rng() % 3000);
    r.c.assign(1024, 0);
    for (int i = 0; i < (1 << (lw + lh)); ++i) r.c[size_t(i)] = random_coeff(rng, scale);
    r.lambda = uint64_t(32768.0 * std::pow(2.0, (qpv - 12) / 3.0) * (0.3 + (rng() % 100) / 100.0));
    r.slice = int(rng() % 3);
    return r;
}

template <class Impl>
bool run_random(Impl* q, random_block& r, const resid_rate_table_t& rates, bin_cost_pair_t cbf) {
    q->rate_table = rates;
    q->cbf_costs = cbf;
    quant_block_t b = block_of(r.c, r.lw, r.lh, r.comp, r.full_lw, r.full_lh, r.lambda, r.slice);
    return q->quantize(b, &r.qp);
}

TEST(QuantRdoSdh, RandomBlocksKeepTheParityRule) {
    std::mt19937 rng(4711);
    int32_t on[3] = {1, 1, 0}, off[3] = {0, 1, 0};
    owned<quant_rdo_c> sdh(on), plain(off);
    int hidden = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int lw = 2 + int(rng() % 4), lh = 2 + int(rng() % 4), w = 1 << lw;
        random_block a = make_random_block(rng, lw, lh), b = a;
        resid_rate_table_t rates;
        fill_rates(rates, rng);
        const bin_cost_pair_t cbf{{uint32_t(rng() % 60000), uint32_t(rng() % 60000)}};
        const bool ra = run_random(sdh.p, a, rates, cbf), rb = run_random(plain.p, b, rates, cbf);
        ASSERT_EQ(ra, rb);
        const sb_scan_t& sbs = sb_scan_for(lw, lh);
        for (int i = 0; i < (1 << (lw + lh - 4)); ++i) {
            int first = -1, last = -1, sum = 0, changed = 0, first_b = -1;
            for (int n = 0; n < 16; ++n) {
                const size_t at = size_t((4 * sbs.y[i] + scan4_y[n]) * w + 4 * sbs.x[i] + scan4_x[n]);
                const int va = a.c[at], vb = b.c[at];
                ASSERT_LE(std::abs(va - vb), 1);
                changed += va != vb;
                if (vb && first_b < 0) first_b = n;
                if (va) {
                    if (first < 0) first = n;
                    last = n;
                    sum += std::abs(va);
                }
            }
            ASSERT_LE(changed, 1) << "one change per sub-block";
            // Hiding decisions follow the levels before the change, where the hidden first level is never removed.
            if (first_b >= 0) {
                const size_t at = size_t((4 * sbs.y[i] + scan4_y[first_b]) * w + 4 * sbs.x[i] + scan4_x[first_b]);
                ASSERT_NE(a.c[at], 0);
            }
            if (first >= 0 && last - first >= 4) {
                const size_t at = size_t((4 * sbs.y[i] + scan4_y[first]) * w + 4 * sbs.x[i] + scan4_x[first]);
                ASSERT_EQ(sum & 1, a.c[at] < 0 ? 1 : 0) << "trial " << trial << " sub-block " << i;
                hidden += changed;
            }
        }
    }
    EXPECT_GT(hidden, 100);
}

// The group stages of every tier against plain, through the tier tester: every record, dead-zone and full-range
// groups, each coded width.
TEST(QuantRdoTiers, EveryTierEqualsPlain) {
    const tier_check::report_t r = tier_check::check(rdoq_tiers::rdoq_family(), {.plain_self = true});
    EXPECT_TRUE(r.ok()) << r.text();
    if (has_avx2()) {
        for (const char* slot : {"stage0 avx2", "stage0_w4 avx2", "stage1 avx2", "stage3 avx2"})
            EXPECT_NE(std::find(r.compared.begin(), r.compared.end(), slot), r.compared.end()) << slot;
    }
}

TEST(QuantRdoAvx2, ClassEqualsPlainOnEverySize) {
    if (!has_avx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(2024);
    for (int sdh = 0; sdh < 2; ++sdh) {
        int32_t settings[3] = {sdh, 1, 0};
        owned<quant_rdo_c> plain(settings);
        owned<quant_rdo_avx2_c> avx2(settings);
        for (int lw = 2; lw <= 5; ++lw)
            for (int lh = 2; lh <= 5; ++lh)
                for (int trial = 0; trial < 60; ++trial) {
                    random_block a = make_random_block(rng, lw, lh), b = a;
                    resid_rate_table_t rates;
                    fill_rates(rates, rng);
                    const bin_cost_pair_t cbf{{uint32_t(rng() % 60000), uint32_t(rng() % 60000)}};
                    const bool ra = run_random(plain.p, a, rates, cbf), rb = run_random(avx2.p, b, rates, cbf);
                    ASSERT_EQ(ra, rb) << lw << "x" << lh;
                    ASSERT_EQ(a.c, b.c) << lw << "x" << lh << " sdh " << sdh << " trial " << trial;
                    if (!ra) {
                        ASSERT_TRUE(std::all_of(a.c.begin(), a.c.end(), [](int16_t v) { return v == 0; }));
                    }
                }
    }
}

}  // namespace
