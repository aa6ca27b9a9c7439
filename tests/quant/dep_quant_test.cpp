// Dependent quantisation: the dequantiser and its state machine against a reference written from the H.266
// scaling equations, the integer set-up, the candidates, the rates, and the trellis on random blocks (its decision
// cells, and a reconstruction at least as close as a greedy walk through the same state machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quant/dep_quant.h"

namespace {

using namespace lib_enc_vvc_common;

// ---- Reference from the decoder's equations: residual coding order, QState and the scaling process. ----

// Up-right diagonal scan of a w x h grid as (x, y) pairs.
std::vector<std::pair<int, int>> diag_scan(int w, int h) {
    std::vector<std::pair<int, int>> s;
    int x = 0, y = 0;
    while (int(s.size()) < w * h) {
        while (y >= 0) {
            if (x < w && y < h) s.push_back({x, y});
            --y;
            ++x;
        }
        y = x;
        x = 0;
    }
    return s;
}

// Positions of a coded block in coding order, last scan position first.
std::vector<int> coding_order(int lw, int lh) {
    const int w = 1 << lw;
    const auto sb = diag_scan(w / 4, (1 << lh) / 4), in = diag_scan(4, 4);
    std::vector<int> order;
    for (int i = int(sb.size()) - 1; i >= 0; --i)
        for (int n = 15; n >= 0; --n) order.push_back((4 * sb[size_t(i)].second + in[size_t(n)].second) * w +
                                                      4 * sb[size_t(i)].first + in[size_t(n)].first);
    return order;
}

constexpr int qstate_trans[4][2] = {{0, 2}, {2, 0}, {1, 3}, {3, 1}};
constexpr int level_scale_table[2][6] = {{40, 45, 51, 57, 64, 72}, {57, 64, 72, 80, 90, 102}};

struct scaling_t {
    int64_t ls;
    int bd_shift;
};

// Luma, flat scaling list (m = 16), dependent quantisation on, transform applied.
scaling_t h266_scaling(int bit_depth, int qp_y, int full_lw, int full_lh) {
    const int qp = qp_y + 6 * (bit_depth - 8) + 1;
    const int rect = (full_lw + full_lh) & 1;
    return {int64_t(16 * level_scale_table[rect][qp % 6]) << (qp / 6),
            bit_depth + rect + ((full_lw + full_lh) >> 1) - 5 + 1};
}

int64_t h266_dequant(int level, int qstate, const scaling_t& sc) {
    if (!level) return 0;
    const int64_t t = int64_t(2 * std::abs(level) - (qstate > 1 ? 1 : 0)) * (level < 0 ? -1 : 1);
    const int64_t v = (t * sc.ls + ((int64_t(1) << sc.bd_shift) >> 1)) >> sc.bd_shift;
    return std::clamp<int64_t>(v, -32768, 32767);
}

std::vector<int16_t> h266_dequant_block(const std::vector<int16_t>& levels, int lw, int lh, const scaling_t& sc) {
    std::vector<int16_t> out(levels.size(), 0);
    const std::vector<int> order = coding_order(lw, lh);
    size_t start = 0;
    while (start < order.size() && levels[size_t(order[start])] == 0) ++start;
    int qstate = 0;
    for (size_t i = start; i < order.size(); ++i) {
        const int l = levels[size_t(order[i])];
        out[size_t(order[i])] = int16_t(h266_dequant(l, qstate, sc));
        qstate = qstate_trans[qstate][std::abs(l) & 1];
    }
    return out;
}

// ---- Fixtures ----

struct counting_heap {
    int calls = 0, live = 0, refuse = -1;
    static void* alloc(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<counting_heap*>(ctx);
        if (h->calls++ == h->refuse) return nullptr;
        ++h->live;
        return std::malloc(size);
    }
    static void release(void* ctx, void* p) {
        --static_cast<counting_heap*>(ctx)->live;
        std::free(p);
    }
    CExtAllocator allocator() { return CExtAllocator(alloc, release, -1, this); }
};

struct dq_owner {
    CExtAllocator heap;
    dep_quant_c* q = create_dep_quant(heap);
    ~dq_owner() { destroy_dep_quant(heap, q); }
    dep_quant_c* operator->() { return q; }
};

qp_params_t luma_qp(int bit_depth, int qp, int full_lw, int full_lh) {
    qp_params_t p;
    build_qp_params(&p, full_lw, full_lh, uint8_t(qp), 0, 0, qp_param_inputs_t{bit_depth - 8, 0, 1, 1, 1, false});
    return p;
}

quant_block_t block_of(std::vector<int16_t>& c, int lw, int lh, int full_lw, int full_lh, uint64_t lambda,
                       int slice = 2, int comp = 0) {
    return {c.data(), full_lw, full_lh, lw, lh, comp, slice, lambda, lambda};
}

void fill_rates(resid_rate_table_t& t, std::mt19937& rng) {
    std::uniform_int_distribution<uint32_t> d(1000, 200000);
    for (auto& e : t.entry) e = {{d(rng), d(rng)}};
}

// The coder's lambda for a QP, in its 15-bit fixed point.
uint64_t lambda_for(int qp) { return uint64_t(32768.0 * 0.57 * std::pow(2.0, (qp - 12) / 3.0)); }

TEST(DepQuantObjects, MemoryAndFailures) {
    EXPECT_GT(sizeof(dep_quant_c), 120000u);
    EXPECT_LT(sizeof(dep_quant_c), 140000u);
    struct fail_case {
        int refuse;
        bool built;
    };
    for (const fail_case t : {fail_case{-1, true}, fail_case{0, false}, fail_case{1, false}}) {
        counting_heap heap;
        heap.refuse = t.refuse;
        dep_quant_wrapper_c* w = create_dep_quant_wrapper(heap.allocator());
        ASSERT_EQ(w != nullptr, t.built);
        if (w) {
            EXPECT_EQ(w->rate_table, w->impl->get_rate_table());
            EXPECT_EQ(w->cbf_costs, w->impl->get_cbf_cost_slot());
            // Blocks allocate nothing.
            const int before = heap.calls;
            std::mt19937 rng(5);
            std::vector<int16_t> c(1024);
            const qp_params_t p = luma_qp(8, 30, 5, 5);
            for (int i = 0; i < 5; ++i) {
                for (auto& v : c) v = int16_t(int(rng() % 2001) - 1000);
                quant_block_t b = block_of(c, 5, 5, 5, 5, lambda_for(30));
                if (w->quantize(b, &p)) w->dequantize(c.data(), c.data(), &p, 5, 5);
            }
            EXPECT_EQ(heap.calls, before);
            kr_delete(w);
        }
        EXPECT_EQ(heap.live, 0);
    }
}

TEST(DepQuantSetup, LambdaAndIntegerParameters) {
    dq_owner q;
    std::vector<int16_t> c(16, 0);
    struct lambda_case {
        int slice;
        double factor;
    };
    for (const lambda_case t : {lambda_case{0, 0.85}, lambda_case{1, 1.15}, lambda_case{2, 1.25}, lambda_case{7, 1.0}}) {
        quant_block_t b = block_of(c, 2, 2, 2, 2, 32768 * 40, t.slice, 2);
        b.luma_lambda = 0;
        q->set_lambda(b);
        EXPECT_DOUBLE_EQ(q->lambda, 40 * t.factor) << t.slice;
    }

    // 8-bit luma 8x8 at QP 32: per 5, rem 3, transform shift 4, dequant shift -2, scale 18396.
    const qp_params_t p = luma_qp(8, 32, 3, 3);
    ASSERT_EQ(p.quant_scale, 18396);
    ASSERT_EQ(p.dequant_shift, -2);
    q->lambda = 58.0;
    q->init_quant_params(&p);
    EXPECT_EQ(q->params.q_shift, 22u);
    EXPECT_EQ(q->params.q_add, -6291456);
    EXPECT_EQ(q->params.max_q_idx, 32764);
    EXPECT_EQ(q->params.last_threshold, 228);
    EXPECT_EQ(q->params.level_scale, 57);
    // f = 2^29 / (58 qs^2); x = 2^29 / 58 has 24 bits: dist_shift 22 - 24 + 32.
    EXPECT_EQ(q->params.dist_shift, 30);

    // Lambdas far outside the usual range keep the products inside 64 bits instead of converting infinity.
    for (const double lam : {0.0, 1e-300, 1e300}) {
        q->lambda = lam;
        q->init_quant_params(&p);
        EXPECT_GE(q->params.dist_shift, 22) << lam;
        EXPECT_LE(q->params.dist_shift, 22 + 31) << lam;
        EXPECT_GT(q->params.dist_step_add, 0) << lam;
        EXPECT_GT(q->params.dist_org_fact, 0) << lam;
    }
}

// A candidate's distortion change is what its reconstruction, by the decoder's scaling, changes in the residual's
// squared error against coding zero, over lambda, in 1/32768 bit. The transform's gain from residual to
// coefficients is 2^(15 - bit depth - (log2 w + log2 h) / 2), a half power of two for odd areas.
TEST(DepQuantSetup, CandidateDistortionIsTheResidualErrorOverLambda) {
    dq_owner q;
    const struct {
        int lw, lh;
    } sizes[] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 4}, {5, 5}};
    for (const int bit_depth : {8, 10})
        for (const int qp : {22, 27, 37})
            for (const auto& z : sizes) {
                const qp_params_t p = luma_qp(bit_depth, qp, z.lw, z.lh);
                q->lambda = lambda_for(qp) / 32768.0;
                q->init_quant_params(&p);
                const scaling_t sc = h266_scaling(bit_depth, qp, z.lw, z.lh);
                const double weight = std::ldexp(1.0, -(30 - 2 * bit_depth - z.lw - z.lh));
                for (const int coef : {37, 400, 2500, 9000}) {
                    dq_candidate_t c[4];
                    q->build_candidates(uint32_t(coef) * p.quant_scale, c);
                    for (int slot = 0; slot < 4; ++slot) {
                        // Slots 1 and 3 belong to the second quantiser, reached in states 2 and 3; the value
                        // before the decoder's rounding, which the quantiser has no reason to model.
                        const double rec = double(2 * c[slot].level - (slot & 1)) * double(sc.ls) /
                                           std::ldexp(1.0, sc.bd_shift);
                        const double want =
                            32768.0 * weight * ((rec - coef) * (rec - coef) - double(coef) * coef) / q->lambda;
                        EXPECT_NEAR(double(c[slot].dist), want, 0.01 * std::abs(want) + 64)
                            << bit_depth << "-bit QP " << qp << " " << (1 << z.lw) << "x" << (1 << z.lh) << " coefficient "
                            << coef << " slot " << slot << " level " << c[slot].level;
                    }
                }
            }
}

TEST(DepQuantSetup, CandidatesBySlot) {
    dq_owner q;
    for (const int qp : {4, 22, 37, 51}) {
        const qp_params_t p = luma_qp(10, qp, 4, 3);
        q->lambda = lambda_for(qp) / 32768.0;
        q->init_quant_params(&p);
        const uint32_t step = 1u << q->params.q_shift;
        dq_candidate_t c[4];
        // Quantisation index 0 offers levels 0, 1, 1, 2 in slots 0-3.
        q->build_candidates(step / 3, c);
        EXPECT_EQ(c[0].level, 0);
        EXPECT_EQ(c[1].level, 1);
        EXPECT_EQ(c[2].level, 1);
        EXPECT_EQ(c[3].level, 2);
        EXPECT_EQ(c[0].dist, 0);
        // On the reconstruction point of index n the candidate of index n is the closest; levels (n + 1) / 2.
        // Up to the largest magnitude a coefficient can have.
        for (uint32_t n = 2; n < 40 && uint64_t(n) * step <= 32768u * p.quant_scale; ++n) {
            q->build_candidates(n * step, c);
            const int best = int(std::min_element(c, c + 4, [](auto& a, auto& b) { return a.dist < b.dist; }) - c);
            EXPECT_EQ(best, int(n & 3)) << qp << " " << n;
            for (uint32_t i = n - 2; i <= n + 1; ++i) EXPECT_EQ(c[i & 3].level, int((i + 1) >> 1));
            EXPECT_LT(c[n & 3].dist, 0);
        }
    }
}

TEST(DepQuantRates, LevelAndLastPositionRates) {
    dq_owner q;
    bin_cost_pair_t gt1{{1000, 2000}}, gt3{{30, 40}}, par{{500, 600}};
    q->gt1_entry[1] = &gt1;
    q->gt3_entry[1] = &gt3;
    q->par_entry[1] = &par;
    dq_state_t& st = q->states[1];
    struct rate_case {
        int rem_bins, rice_sum, quant_state, level, want;
    };
    const rate_case cases[] = {
        {4, 0, 0, 0, 1000},  // the zero level is priced with the first flag's 0
        {4, 0, 0, 1, 1000 + 32768},
        {4, 0, 0, 3, 600 + 30 + 2000 + 32768},
        {4, 27, 0, 9, 600 + 40 + 2000 + 32768 + 32768 * 3},
        {3, 0, 0, 0, 32768 * 2},   // zero position 1: codeword of 1
        {3, 0, 2, 0, 32768 * 3},   // zero position 2
        {3, 0, 2, 1, 32768 * 1 + 32768},
        {3, 7, 0, 2, 32768 * 2 + 32768},  // k 1, zero position 2: value 1
        {3, 0, 0, 200, 32768 * 14 + 32768},  // values above the zero position capped at 31
    };
    for (const auto& t : cases) {
        st.rem_ctx_bins = t.rem_bins;
        st.quant_state = t.quant_state;
        q->rice_sum = uint32_t(t.rice_sum);
        EXPECT_EQ(q->level_rate(st, 1, t.level), t.want) << t.rem_bins << " " << t.level;
    }

    for (int e = 0; e < resid_rate_entries; ++e) q->rate_table.entry[e] = {{uint32_t(e + 1), uint32_t(1000 * (e + 1))}};
    auto x1 = [](int c) { return 1000 * (175 + c + 1); };
    auto y0 = [](int c) { return 198 + c + 1; };
    // 64 wide, coded 32: prefix contexts of log2 6, at most 9 bins, 3 suffix bits.
    q->log2_w = q->log2_h = 5;
    st.comp = 0;
    EXPECT_EQ(q->last_pos_rate(31, 0, 6, 5, st),
              x1(15) + x1(15) + x1(16) + x1(16) + x1(17) + x1(17) + x1(18) + x1(18) + x1(19) + y0(10) + 32768 * 3);
    st.comp = 1;
    q->log2_w = q->log2_h = 3;
    EXPECT_EQ(q->last_pos_rate(7, 0, 3, 3, st), x1(20) + x1(20) + x1(21) + x1(21) + x1(22) + y0(20) + 32768);
}

TEST(DepQuantDequant, MatchesTheScalingEquations) {
    std::mt19937 rng(31337);
    dq_owner q;
    int saturated = 0;
    for (const int bit_depth : {8, 10})
        for (int qp = 0; qp < 64; ++qp)
            for (int trial = 0; trial < 6; ++trial) {
                const int lw = 2 + int(rng() % 4), lh = 2 + int(rng() % 4);
                const int full_lw = lw == 5 && rng() % 2 ? 6 : lw, full_lh = lh == 5 && rng() % 2 ? 6 : lh;
                const int count = 1 << (lw + lh);
                // Another block's parameters first: the dequantiser must follow the latest quantisation only.
                const qp_params_t other = luma_qp(bit_depth, (qp + 17) % 64, 2, 2);
                std::vector<int16_t> c(1024, 0);
                for (int i = 0; i < 16; ++i) c[size_t(i)] = int16_t(int(rng() % 4001) - 2000);
                quant_block_t ob = block_of(c, 2, 2, 2, 2, lambda_for(qp));
                q->quantize(ob, &other);
                const qp_params_t p = luma_qp(bit_depth, qp, full_lw, full_lh);
                for (int i = 0; i < count; ++i) c[size_t(i)] = int16_t(int(rng() % 2001) - 1000);
                quant_block_t b = block_of(c, lw, lh, full_lw, full_lh, lambda_for(qp));
                q->quantize(b, &p);

                std::vector<int16_t> levels(size_t(count), 0);
                const int last = int(rng() % uint32_t(count));
                const std::vector<int> order = coding_order(lw, lh);
                for (int i = count - 1 - last; i < count; ++i) {
                    const int kind = int(rng() % 10);
                    int v = kind < 4 ? 0 : kind < 8 ? int(rng() % 4) + 1 : kind < 9 ? int(rng() % 3000) : 32767;
                    if (rng() % 2) v = -v;
                    levels[size_t(order[size_t(i)])] = int16_t(v);
                }
                std::vector<int16_t> got(size_t(count), 0x5555);
                q->dequantize(got.data(), levels.data(), lw, lh);
                const auto want = h266_dequant_block(levels, lw, lh, h266_scaling(bit_depth, qp, full_lw, full_lh));
                ASSERT_EQ(got, want) << bit_depth << "-bit QP " << qp << " " << lw << "x" << lh;
                saturated += int(std::count(got.begin(), got.end(), int16_t(32767)));
            }
    EXPECT_GT(saturated, 0);
}

TEST(DepQuantDequant, StatesOfPlusOne) {
    // Coding order in a 4x4 is raster 15, 11, 14, 7, ...: levels 1, 1, 0, 1 walk the states 0, 2, 3, 3.
    dq_owner q;
    const qp_params_t p = luma_qp(8, 40, 2, 2);  // dequant shift -4 (scale 72 << 4): exact products
    std::vector<int16_t> c(16, 300);
    quant_block_t b = block_of(c, 2, 2, 2, 2, lambda_for(40));
    q->quantize(b, &p);
    std::vector<int16_t> levels(16, 0), out(16, 0);
    levels[15] = 1;
    levels[11] = -1;
    levels[14] = 0;
    levels[7] = 1;
    q->dequantize(out.data(), levels.data(), 2, 2);
    const int s = q->params.level_scale << -q->params.dequant_shift;
    EXPECT_EQ(out[15], 2 * s);   // state 0: q = 2
    EXPECT_EQ(out[11], -1 * s);  // state 2: q = -1
    EXPECT_EQ(out[7], 1 * s);    // state 3: q = 1
    for (int st = 0; st < 4; ++st)
        for (int par = 0; par < 2; ++par) EXPECT_EQ(dq_next_state(st, par), qstate_trans[st][par]);
}

TEST(DepQuantTrellis, FirstPassEdgeCases) {
    dq_owner q;
    for (auto& e : q->rate_table.entry) e = {{3000, 80000}};  // zeros cheap, ones dear, in every state
    const qp_params_t p = luma_qp(8, 32, 3, 3);
    q->lambda = 1;
    q->init_quant_params(&p);
    const int th = q->params.last_threshold;
    // Nothing above the threshold: false at once, and no coefficient left behind.
    std::vector<int16_t> c(64);
    for (int i = 0; i < 64; ++i) c[size_t(i)] = int16_t(i % 2 ? th : -th);
    quant_block_t b = block_of(c, 3, 3, 3, 3, lambda_for(32));
    EXPECT_FALSE(q->quantize(b, &p));
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](int16_t v) { return v == 0; }));
    // A lone strong coefficient at the block's last scan position: the path starts there, and the empty sub-blocks
    // before it are skipped (none is forced to code its first position).
    std::fill(c.begin(), c.end(), int16_t(0));
    c[63] = -3000;
    EXPECT_TRUE(q->quantize(b, &p));
    EXPECT_LT(c[63], 0);
    EXPECT_TRUE(std::all_of(c.begin(), c.end() - 1, [](int16_t v) { return v == 0; }));
    const dq_decision_t* cell = &q->decisions[4 * 63];
    EXPECT_TRUE(cell[0].pred == -1 || cell[2].pred == -1);
}

// The sub-block just before the block's final sub-block carries a coded_sub_block_flag too when the final one holds
// the last coefficient. Were the skip states saved only at the ends of the sub-blocks strictly between the first and
// the final one, that sub-block could never be skipped and every path through it would have to code a level there:
// here it is empty and must stay so, while the coefficients around it are kept.
TEST(DepQuantTrellis, TheSubBlockBeforeTheFinalOneCanBeSkipped) {
    const struct {
        int lw, lh;
    } sizes[] = {{3, 3}, {4, 2}, {2, 4}, {4, 4}, {5, 5}};
    dq_owner q;
    for (auto& e : q->rate_table.entry) e = {{3000, 80000}};
    for (const auto& z : sizes) {
        SCOPED_TRACE(std::to_string(1 << z.lw) + "x" + std::to_string(1 << z.lh));
        const int w = 1 << z.lw, h = 1 << z.lh;
        const auto sb = diag_scan(w / 4, h / 4);
        const auto [bx, by] = sb[sb.size() - 2];
        const qp_params_t p = luma_qp(8, 32, z.lw, z.lh);
        std::vector<int16_t> c(size_t(w * h), 0);
        c.back() = -3000;
        c[0] = 3000;
        quant_block_t b = block_of(c, z.lw, z.lh, z.lw, z.lh, lambda_for(32));
        ASSERT_TRUE(q->quantize(b, &p));
        EXPECT_LT(c.back(), 0);
        EXPECT_GT(c[0], 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(c[size_t((4 * by + y) * w + 4 * bx + x)], 0) << x << "," << y;
    }
}

// Reconstruction error of a level choice walked through the decoder's state machine.
double distortion(const std::vector<int16_t>& levels, const std::vector<int16_t>& orig, int lw, int lh,
                  const scaling_t& sc) {
    const auto rec = h266_dequant_block(levels, lw, lh, sc);
    double d = 0;
    for (size_t i = 0; i < rec.size(); ++i) d += double(rec[i] - orig[i]) * double(rec[i] - orig[i]);
    return d;
}

// In coding order, the level closest to the coefficient for the state the walk is in.
std::vector<int16_t> greedy_levels(const std::vector<int16_t>& orig, int lw, int lh, const scaling_t& sc) {
    std::vector<int16_t> levels(orig.size(), 0);
    int qstate = 0;
    for (int at : coding_order(lw, lh)) {
        const int c = orig[size_t(at)], a = std::abs(c);
        int lo = 0, hi = 16384;
        while (lo < hi) {  // smallest level whose reconstruction reaches |c|
            const int mid = (lo + hi) / 2;
            if (h266_dequant(mid, qstate, sc) >= a) hi = mid; else lo = mid + 1;
        }
        int best = lo;
        if (lo > 0 && a - h266_dequant(lo - 1, qstate, sc) <= h266_dequant(lo, qstate, sc) - a) best = lo - 1;
        levels[size_t(at)] = int16_t(c < 0 ? -best : best);
        qstate = qstate_trans[qstate][best & 1];
    }
    return levels;
}

TEST(DepQuantTrellis, RandomBlocks) {
    std::mt19937 rng(8080);
    dq_owner q;
    int skips = 0, closer = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int lw = 2 + int(rng() % 4), lh = 2 + int(rng() % 4), ns = 1 << (lw + lh - 4);
        const int bit_depth = rng() % 2 ? 10 : 8, qpv = 10 + int(rng() % 35);
        const int comp = int(rng() % 3);
        const qp_params_t p = luma_qp(bit_depth, qpv, lw, lh);
        fill_rates(q->rate_table, rng);
        q->cbf_costs = {{uint32_t(rng() % 50000), uint32_t(rng() % 50000)}};
        const bool fine = trial % 2 == 0;  // distortion-dominated: every coefficient above the threshold
        std::vector<int16_t> orig(size_t(1) << (lw + lh));
        q->lambda = 1;
        q->init_quant_params(&p);
        const int th = q->params.last_threshold;
        for (size_t i = 0; i < orig.size(); ++i) {
            int v = fine ? th + 1 + int(rng() % 3000) : int(std::lround(std::normal_distribution<double>(0, 3 * th)(rng)));
            if (!fine && (i / 16) % 3 == 1) v /= 4;  // some quiet sub-blocks worth skipping
            v = std::clamp(v, -32768, 32767);
            orig[i] = int16_t(rng() % 2 ? -v : v);
        }
        std::vector<int16_t> c = orig;
        quant_block_t b = block_of(c, lw, lh, lw, lh, fine ? 1 : lambda_for(qpv), int(rng() % 3), fine ? 0 : comp);
        const bool nz = q->quantize(b, &p);
        ASSERT_EQ(nz, std::any_of(c.begin(), c.end(), [](int16_t v) { return v != 0; }));

        // Skips only at position 0 of the middle sub-blocks; starts only into the even-level states 0 and 2.
        for (int s = 0; s < ns; ++s)
            for (int pp = 0; pp < 16; ++pp)
                for (int k = 0; k < 4; ++k) {
                    const dq_decision_t& d = q->decisions[4 * (16 * s + pp) + k];
                    if (d.pred >= 4) {
                        ASSERT_EQ(pp, 0);
                        ASSERT_GT(s, 0);
                        ASSERT_LT(s, ns - 1);
                        ASSERT_EQ(d.level, 0);
                        ++skips;
                    }
                    if (d.pred == -1) {
                        ASSERT_TRUE(k == 0 || k == 2);
                    }
                }
        if (fine) {
            const scaling_t sc = h266_scaling(bit_depth, qpv, lw, lh);
            const double dt = distortion(c, orig, lw, lh, sc);
            const double dg = distortion(greedy_levels(orig, lw, lh, sc), orig, lw, lh, sc);
            ASSERT_LE(dt, dg * 1.02 + 16) << trial;
            closer += dt < dg;
        }
    }
    EXPECT_GT(skips, 0);
    EXPECT_GT(closer, 50);  // the search finds better paths than the greedy walk, not merely equal ones
}

}  // namespace
