// The transform-block path over a stand-in coder: kernel arguments by block shape and bit depth, the quantiser
// choice, coded-flag costs, split nodes and all-zero blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quant/tu_path.h"
#include "runtime/cpu_features.h"

namespace {

using namespace lib_enc_vvc_common;

struct node_t {
    uint8_t max_side[2];
    uint8_t width[2], height[2];
    int8_t log2_width[2], log2_height[2];
    uint8_t child_index, depth;
    uint8_t coded_width[2], coded_height[2];
    int8_t log2_coded_width[2], log2_coded_height[2];
    uint32_t coded_flags;
    uint8_t transform_skip[2];
    uint16_t* src[3];
    uint16_t* pred[3];
    uint16_t* recon[3];
    int16_t* coeffs[3];
    node_t* children[2];
    uint8_t has_children;
};

int log2i(int v) { return __builtin_ctz(unsigned(v)); }

// Planes and buffers of one luma block.
struct block {
    std::vector<uint16_t> src, pred, recon;
    std::vector<int16_t> coeffs;
    node_t node{};
    block(int w, int h, uint16_t s, uint16_t p)
        : src(128 * 64, s), pred(128 * 64, p), recon(128 * 64, 7777), coeffs(1024, 0) {
        node.width[0] = uint8_t(w);
        node.height[0] = uint8_t(h);
        node.max_side[0] = uint8_t(std::max(w, h));
        node.log2_width[0] = int8_t(log2i(w));
        node.log2_height[0] = int8_t(log2i(h));
        node.coded_width[0] = uint8_t(std::min(w, 32));
        node.coded_height[0] = uint8_t(std::min(h, 32));
        node.log2_coded_width[0] = int8_t(std::min(log2i(w), 5));
        node.log2_coded_height[0] = int8_t(std::min(log2i(h), 5));
        node.src[0] = src.data();
        node.pred[0] = pred.data();
        node.recon[0] = recon.data();
        node.coeffs[0] = coeffs.data();
    }
};

// Every kernel call with its arguments, in order.
struct call {
    std::string kernel;
    int a, b, c, d;
};
std::vector<call> calls;

template <int L>
void spy_fwd1(int16_t* dst, const uint16_t* src, const uint16_t* pred, int shift, int lines, int skip_coeffs) {
    calls.push_back({"fwd1", 1 << L, shift, lines, skip_coeffs});
    fwd_dct2_pass1_c_kernels[L - 1](dst, src, pred, shift, lines, skip_coeffs);
}
template <int L>
void spy_fwd2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_lines, int skip_coeffs) {
    calls.push_back({"fwd2", shift, lines, skip_lines, skip_coeffs});
    fwd_dct2_pass2_c_kernels[L - 1](dst, src, shift, lines, skip_lines, skip_coeffs);
}
template <int L>
void spy_inv1(int16_t* dst, const int16_t* src, int lines, int skip_lines, int skip_coeffs) {
    calls.push_back({"inv1", 1 << L, lines, skip_lines, skip_coeffs});
    inv_dct2_pass1_c_kernels[L - 1](dst, src, lines, skip_lines, skip_coeffs);
}
template <int L>
void spy_inv2(int16_t* dst, const int16_t* src, int shift, int lines, int skip_coeffs) {
    calls.push_back({"inv2", 1 << L, shift, lines, skip_coeffs});
    inv_dct2_pass2_c_kernels[L - 1](dst, src, shift, lines, skip_coeffs);
}
void spy_recon(uint16_t* dst, const uint16_t* pred, const int16_t* resid, int32_t w, int32_t h, uint16_t max) {
    calls.push_back({"recon", w, h, max, 0});
    reconstruct_c(dst, pred, resid, w, h, max);
}
bool spy_quant(int16_t* c, uint64_t count, int32_t scale, int32_t offset, uint8_t qbits, uint16_t zt) {
    calls.push_back({"quant", int(count), scale, qbits, 0});
    return quantize_c(c, count, scale, offset, qbits, zt);
}
template <int L>
bool spy_sdh(int16_t* c, uint64_t count, int32_t scale, int32_t offset, uint8_t qbits, uint16_t zt) {
    calls.push_back({"sdh", 4 << L, int(count), 0, 0});
    return quantize_sdh_c_kernels[L](c, count, scale, offset, qbits, zt);
}
void spy_dequant(int16_t* dst, const int16_t* levels, uint64_t count, int32_t scale, int32_t shift) {
    calls.push_back({"dequant", int(count), scale, shift, 0});
    dequantize_c(dst, levels, count, scale, shift);
}

const fwd_pass1_fn spy_fwd1_arr[6] = {nullptr, spy_fwd1<2>, spy_fwd1<3>, spy_fwd1<4>, spy_fwd1<5>, spy_fwd1<6>};
const fwd_pass2_fn spy_fwd2_arr[6] = {nullptr, spy_fwd2<2>, spy_fwd2<3>, spy_fwd2<4>, spy_fwd2<5>, spy_fwd2<6>};
const inv_pass1_fn spy_inv1_arr[6] = {nullptr, spy_inv1<2>, spy_inv1<3>, spy_inv1<4>, spy_inv1<5>, spy_inv1<6>};
const inv_pass2_fn spy_inv2_arr[6] = {nullptr, spy_inv2<2>, spy_inv2<3>, spy_inv2<4>, spy_inv2<5>, spy_inv2<6>};
const quantize_fn spy_sdh_arr[4] = {spy_sdh<0>, spy_sdh<1>, spy_sdh<2>, spy_sdh<3>};

struct fake_coder {
    tu_path_context_t ctx{};
    bin_cost_pair_t rdo_slot{}, dq_slot{};
    bool ext_result = false;
    std::vector<int> contexts;

    explicit fake_coder(int bit_depth) {
        ctx.qp_inputs = qp_param_inputs_t{bit_depth - 8, 0, 1, 1, 0, false};
        ctx.xform = {spy_fwd1_arr, spy_fwd2_arr, spy_inv1_arr, spy_inv2_arr, spy_recon};
        ctx.quant = {spy_quant, spy_sdh_arr, spy_dequant};
        calls.clear();
    }
    void prepare(const node_t& n, uint8_t qp) {
        build_qp_params(&ctx.caches.qp_cache[qp_cache_index(n.log2_width[0], n.log2_height[0], 0)], n.log2_width[0],
                        n.log2_height[0], qp, 0, 0, ctx.qp_inputs);
    }
    tu_path_context_t& tu_context() { return ctx; }
    bin_cost_pair_t bin_costs(int n) {
        contexts.push_back(n);
        return {{uint32_t(n), uint32_t(n + 1000)}};
    }
    bin_cost_pair_t* rdo_cbf_costs() { return &rdo_slot; }
    bin_cost_pair_t* dq_cbf_costs() { return &dq_slot; }
    // Stand-ins that leave decided values behind whatever they return.
    bool rdo_quantize(node_t* tu, const qp_params_t*, int comp, bool) {
        calls.push_back({"rdo", comp, 0, 0, 0});
        tu->coeffs[comp][0] = 5;
        return ext_result;
    }
    bool dq_quantize(node_t* tu, const qp_params_t*, int comp) {
        calls.push_back({"dq", comp, 0, 0, 0});
        tu->coeffs[comp][0] = 5;
        return ext_result;
    }
    void dq_dequantize(int16_t* dst, const int16_t* levels, const qp_params_t*, int lw, int lh) {
        calls.push_back({"dqdeq", lw, lh, 0, 0});
        for (int i = 0; i < (1 << (lw + lh)); ++i) dst[i] = levels[i];
    }
};

const call* find(const std::string& k) {
    for (const auto& c : calls)
        if (c.kernel == k) return &c;
    return nullptr;
}

TEST(TransformBlockPath, KernelArgumentsByShapeAndBitDepth) {
    struct shape_case {
        int w, h, bit_depth;
        int fwd1_shift, fwd1_skip, fwd2_shift, fwd2_lines, fwd2_skip_lines, fwd2_skip_coeffs, count;
        int inv1_lines, inv1_skip_lines, inv1_skip_coeffs, inv2_shift, inv2_skip_coeffs;
    };
    const shape_case cases[] = {
        {64, 64, 10, 7, 32, 12, 64, 32, 32, 1024, 64, 32, 32, 10, 32},
        {64, 64, 8, 5, 32, 12, 64, 32, 32, 1024, 64, 32, 32, 12, 32},
        {4, 4, 10, 3, 0, 8, 4, 0, 0, 16, 4, 0, 0, 10, 0},
        {8, 4, 8, 2, 0, 8, 8, 0, 0, 32, 8, 0, 0, 12, 0},
        {64, 4, 10, 7, 32, 8, 64, 32, 0, 128, 64, 32, 0, 10, 32},
        {4, 64, 8, 1, 0, 12, 4, 0, 32, 128, 4, 0, 32, 12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bd " + std::to_string(c.bit_depth));
        fake_coder coder(c.bit_depth);
        block b(c.w, c.h, 200, 100);  // a flat residual of 100: DC survives
        b.node.transform_skip[0] = 1;  // a coded block is a transformed one
        coder.prepare(b.node, 4);
        quantize_tu(coder, &b.node, 0, false);
        const call *f1 = find("fwd1"), *f2 = find("fwd2"), *q = find("quant"), *i1 = find("inv1"), *i2 = find("inv2"),
                   *r = find("recon");
        ASSERT_TRUE(f1 && f2 && q && i1 && i2 && r);
        EXPECT_EQ(f1->a, c.w);
        EXPECT_EQ(f1->b, c.fwd1_shift);
        EXPECT_EQ(f1->c, c.h);
        EXPECT_EQ(f1->d, c.fwd1_skip);
        EXPECT_EQ(f2->a, c.fwd2_shift);
        EXPECT_EQ(f2->b, c.fwd2_lines);
        EXPECT_EQ(f2->c, c.fwd2_skip_lines);
        EXPECT_EQ(f2->d, c.fwd2_skip_coeffs);
        EXPECT_EQ(q->a, c.count);
        EXPECT_EQ(i1->a, c.h);
        EXPECT_EQ(i1->b, c.inv1_lines);
        EXPECT_EQ(i1->c, c.inv1_skip_lines);
        EXPECT_EQ(i1->d, c.inv1_skip_coeffs);
        EXPECT_EQ(i2->a, c.w);
        EXPECT_EQ(i2->b, c.inv2_shift);
        EXPECT_EQ(i2->c, c.h);
        EXPECT_EQ(i2->d, c.inv2_skip_coeffs);
        EXPECT_EQ(r->a, c.w);
        EXPECT_EQ(r->b, c.h);
        EXPECT_EQ(r->c, (1 << c.bit_depth) - 1);
        EXPECT_EQ(find("dequant")->a, c.count);
        EXPECT_EQ(b.node.coded_flags, 1u);
        EXPECT_EQ(b.node.transform_skip[0], 0);
        // A flat residual at a fine QP comes back almost exactly, over the whole block and nowhere else.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                const uint16_t v = b.recon[size_t(y * 128 + x)];
                if (x < c.w && y < c.h) {
                    ASSERT_LE(std::abs(int(v) - 200), 1) << x << "," << y;
                } else {
                    ASSERT_EQ(v, 7777) << x << "," << y;
                }
            }
    }
}

TEST(TransformBlockPath, RandomBlocksReconstructCloseToTheSource) {
    std::mt19937 rng(3);
    for (int w : {4, 8, 16, 32})
        for (int h : {4, 8, 16, 32}) {
            fake_coder coder(10);
            coder.ctx.xform = {fwd_dct2_pass1_c_kernels, fwd_dct2_pass2_c_kernels, inv_dct2_pass1_c_kernels,
                               inv_dct2_pass2_c_kernels, reconstruct_c};
            coder.ctx.quant = {quantize_c, quantize_sdh_c_kernels, dequantize_c};
            block b(w, h, 0, 0);
            // Residuals of up to ±300: white noise at full range would wrap the 16-bit coefficients.
            for (size_t i = 0; i < b.src.size(); ++i) {
                b.src[i] = uint16_t(300 + rng() % 400);
                b.pred[i] = uint16_t(int(b.src[i]) + int(rng() % 601) - 300);
            }
            coder.prepare(b.node, 0);
            quantize_tu(coder, &b.node, 0, false);
            // QP′ 12 is a step of about 2.5: a wrong shift anywhere would be off by far more.
            int worst = 0;
            double total = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int e = std::abs(int(b.recon[size_t(y * 128 + x)]) - int(b.src[size_t(y * 128 + x)]));
                    worst = std::max(worst, e);
                    total += e;
                }
            EXPECT_LE(worst, 8) << w << "x" << h;
            EXPECT_LE(total / (w * h), 1.5) << w << "x" << h;
        }
}

// The processor's fastest transform table codes every block shape exactly as the plain one: levels, coded flag
// and reconstruction, on noise at full sample range and on smooth content.
TEST(TransformBlockPath, FastestTableCodesBlocksAsPlain) {
    cpu_features_t machine{};
    cpu_features_detect(&machine, cpu_opt_mask(0));
    if (!cpu_features_has(&machine, CPU_FLAG_AVX2)) GTEST_SKIP() << "no AVX2 on this processor";
    const cpu_features_t plain_word{0, 1};
    std::mt19937 rng(11);
    for (int bd : {8, 10})
        for (int w : {4, 8, 16, 32, 64})
            for (int h : {4, 8, 16, 32, 64})
                for (int content = 0; content < 2; ++content)
                    for (uint8_t qp : {uint8_t(4), uint8_t(27)}) {
                        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " bd " + std::to_string(bd) +
                                     " content " + std::to_string(content) + " qp " + std::to_string(qp));
                        const int max = (1 << bd) - 1;
                        block base(w, h, 0, 0);
                        for (int y = 0; y < 64; ++y)
                            for (int x = 0; x < 128; ++x) {
                                const size_t i = size_t(y * 128 + x);
                                if (content == 0) {
                                    base.src[i] = uint16_t(rng() % uint32_t(max + 1));
                                    base.pred[i] = uint16_t(rng() % uint32_t(max + 1));
                                } else {
                                    base.src[i] = uint16_t(std::clamp(x * 5 + y * 3 + int(rng() % 9), 0, max));
                                    base.pred[i] = uint16_t(std::clamp(x * 5 + y * 2, 0, max));
                                }
                            }
                        block runs[2] = {base, base};
                        for (int t = 0; t < 2; ++t) {
                            block& b = runs[t];
                            b.node.src[0] = b.src.data();
                            b.node.pred[0] = b.pred.data();
                            b.node.recon[0] = b.recon.data();
                            b.node.coeffs[0] = b.coeffs.data();
                            fake_coder coder(bd);
                            xform_kernels_init(&coder.ctx.xform, t == 0 ? &plain_word : &machine);
                            coder.ctx.quant = {quantize_c, quantize_sdh_c_kernels, dequantize_c};
                            coder.prepare(b.node, qp);
                            quantize_tu(coder, &b.node, 0, false);
                        }
                        EXPECT_EQ(runs[0].node.coded_flags, runs[1].node.coded_flags);
                        ASSERT_EQ(runs[0].coeffs, runs[1].coeffs);
                        ASSERT_EQ(runs[0].recon, runs[1].recon);
                    }
}

TEST(TransformBlockPath, ZeroResultLeavesTheBlockAlone) {
    for (int quantiser = 0; quantiser < 3; ++quantiser) {  // plain, RDO, dependent
        fake_coder coder(10);
        coder.ctx.qp_inputs.has_rdo_quantizer = quantiser == 1;
        coder.ctx.qp_inputs.dep_quant = quantiser == 2;
        block b(8, 8, 500, 500);
        b.node.transform_skip[0] = 1;
        b.node.coded_flags = 4;  // another component's flag stays as it is
        coder.prepare(b.node, 30);
        quantize_tu(coder, &b.node, 0, false);
        EXPECT_EQ(b.node.coded_flags, 4u) << quantiser;
        EXPECT_EQ(b.node.transform_skip[0], 1) << quantiser;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b.coeffs[size_t(i)], 0) << quantiser;
        for (auto v : b.recon) ASSERT_EQ(v, 7777);
        EXPECT_EQ(find("inv1"), nullptr);
        EXPECT_EQ(find("recon"), nullptr);
    }
}

TEST(TransformBlockPath, QuantiserChoiceAndCodedFlagCosts) {
    struct choice_case {
        bool rdo;
        uint32_t sdh;
        uint8_t dq;
        int w;
        const char* kernel;
        int sdh_width;
    };
    const choice_case cases[] = {
        {true, 1, 0, 8, "rdo", 0},   {false, 1, 0, 8, "sdh", 8}, {false, 1, 0, 64, "sdh", 32},
        {false, 0, 1, 16, "dq", 0},  {false, 0, 0, 16, "quant", 0},
    };
    for (const auto& c : cases) {
        fake_coder coder(10);
        coder.ctx.qp_inputs.has_rdo_quantizer = c.rdo;
        coder.ctx.sign_data_hiding = c.sdh;
        coder.ctx.qp_inputs.dep_quant = c.dq;
        coder.ext_result = true;
        block b(c.w, 8, 700, 500);
        coder.prepare(b.node, 20);
        quantize_tu(coder, &b.node, 0, false);
        SCOPED_TRACE(c.kernel);
        const call* k = find(c.kernel);
        ASSERT_NE(k, nullptr);
        if (c.sdh_width) {
            EXPECT_EQ(k->a, c.sdh_width);
        }
        EXPECT_EQ(b.node.coded_flags, 1u);
        // Levels and dequantisation come from the same quantiser.
        EXPECT_EQ(find("dqdeq") != nullptr, c.dq != 0);
        EXPECT_EQ(find("dequant") != nullptr, c.dq == 0);
    }

    // Context numbers: (component, inter, depth, Cb coded) → context.
    struct ctx_case {
        int comp;
        bool inter;
        uint8_t depth;
        uint32_t flags;
        int ctx;
    };
    const ctx_case ctx_cases[] = {
        {0, true, 0, 0, 56}, {0, true, 1, 0, 60}, {0, false, 0, 0, 60}, {1, true, 0, 0, 64},
        {2, false, 0, 0, 66}, {2, false, 0, 2, 67},
    };
    for (const auto& c : ctx_cases) {
        node_t n{};
        n.depth = c.depth;
        n.coded_flags = c.flags;
        EXPECT_EQ(cbf_context_for_tu(c.comp, c.inter, &n), c.ctx) << c.comp << c.inter << int(c.depth);
    }

    // The second half of a split keeps the costs the first half wrote.
    for (bool rdo : {true, false}) {
        fake_coder coder(10);
        coder.ctx.qp_inputs.has_rdo_quantizer = rdo;
        coder.ctx.qp_inputs.dep_quant = !rdo;
        block b(8, 8, 700, 500);
        coder.prepare(b.node, 20);
        b.node.depth = 0;
        quantize_tu(coder, &b.node, 0, true);
        bin_cost_pair_t& slot = rdo ? coder.rdo_slot : coder.dq_slot;
        EXPECT_EQ(slot.cost[0], 56u);
        EXPECT_EQ(slot.cost[1], 1056u);
        slot = {{1, 2}};
        b.node.child_index = 1;
        quantize_tu(coder, &b.node, 0, true);
        EXPECT_EQ(slot.cost[0], 1u);
        EXPECT_EQ(coder.contexts.size(), 1u);
    }
}

TEST(TransformBlockPath, InterNodeWithChildrenCodesTheHalvesInOrder) {
    fake_coder coder(10);
    // Different heights tell the halves apart in the call log.
    block first(32, 32, 500, 500), second(32, 16, 800, 500), parent(64, 32, 0, 0);
    first.node.depth = second.node.depth = 1;
    second.node.child_index = 1;
    parent.node.children[0] = &first.node;
    parent.node.children[1] = &second.node;
    parent.node.has_children = 1;
    parent.node.coeffs[0] = nullptr;  // the parent's own buffers are never touched
    coder.prepare(first.node, 20);
    coder.prepare(second.node, 20);
    quantize_tu(coder, &parent.node, 0, true);
    EXPECT_EQ(first.node.coded_flags, 0u);
    EXPECT_EQ(second.node.coded_flags, 1u);
    EXPECT_EQ(parent.node.coded_flags, 1u);
    std::vector<int> order;
    for (const auto& c : calls)
        if (c.kernel == "fwd1") order.push_back(c.c);
    EXPECT_EQ(order, (std::vector<int>{32, 16}));
    EXPECT_EQ(first.recon[0], 7777);   // all zero: untouched
    EXPECT_NEAR(second.recon[0], 800, 1);

    // An intra call codes the node itself, children or not.
    fake_coder intra(10);
    block whole(32, 32, 800, 500);
    whole.node.children[0] = whole.node.children[1] = &first.node;
    whole.node.has_children = 1;
    intra.prepare(whole.node, 20);
    first.node.coded_flags = 0;
    quantize_tu(intra, &whole.node, 0, false);
    EXPECT_EQ(whole.node.coded_flags, 1u);
    EXPECT_EQ(first.node.coded_flags, 0u);
}

TEST(TransformBlockPath, ComputeResidual) {
    block b(8, 4, 500, 500);
    std::vector<int16_t> r(32, 99);
    EXPECT_FALSE(compute_residual(r.data(), &b.node, 0));
    EXPECT_EQ(r[31], 0);
    b.src[size_t(3 * 128 + 7)] = 0;
    EXPECT_TRUE(compute_residual(r.data(), &b.node, 0));
    EXPECT_EQ(r[3 * 8 + 7], -500);
    EXPECT_EQ(r[3 * 8 + 6], 0);
}

}  // namespace
