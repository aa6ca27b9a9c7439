#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "filters/sao_enc.h"

using namespace lib_enc_vvc_common;

namespace {

TEST(SaoOffsetSearch, Cases) {
    struct case_t {
        int n, s, category, max_offset;
        uint64_t lambda;
        int offset, bins;
    } cases[] = {
        {2, 5, -1, 7, 0, 3, 5},       // 2.5 rounds away from zero; 3 + 1 bins plus the sign
        {2, -5, -1, 7, 0, -3, 5},
        {3, -9, 0, 7, 0, 0, 1},       // category 0 takes only positive offsets
        {3, 9, 3, 7, 0, 0, 1},        // category 3 only negative ones
        {3, 9, 1, 7, 0, 3, 4},
        {1, 100, -1, 7, 0, 7, 8},     // clamped to the largest magnitude: 7 bins plus the sign
        {1, 6, -1, 7, 0, 6, 8},       // magnitude 6 costs as much as 7
        {1, 100, -1, 31, 0, 31, 32},
        {0, 0, -1, 7, 0, 0, 1},
        {4, 4, -1, 7, uint64_t(1) << 40, 0, 1},  // a large lambda keeps the offset at 0
    };
    for (const case_t& c : cases) {
        const sao_offset_choice_t r = sao_search_offset(c.n, c.s, c.category, c.max_offset, c.lambda);
        EXPECT_EQ(r.offset, c.offset) << "n " << c.n << " s " << c.s << " category " << c.category;
        EXPECT_EQ(r.bins, c.bins) << "n " << c.n << " s " << c.s << " category " << c.category;
        // The distortion is what the offset does to the squared errors of n samples whose differences (original
        // minus reconstruction) add up to s, summed sample by sample.
        std::vector<int64_t> diff(size_t(c.n), c.n ? c.s / c.n : 0);
        if (c.n) diff[0] += c.s - int64_t(c.s / c.n) * c.n;
        int64_t change = 0;
        for (const int64_t d : diff) change += (d - r.offset) * (d - r.offset) - d * d;
        EXPECT_EQ(r.distortion, change) << "n " << c.n << " s " << c.s << " category " << c.category;
    }
}

std::unique_ptr<coding_params_t> make_params(int bit_depth, int width, int height, const sao_kernel_table_t* k) {
    auto p = std::make_unique<coding_params_t>();
    p->bit_depth_luma = p->bit_depth_chroma = uint8_t(bit_depth);
    p->ctu_size = 64;
    p->log2_ctu = 6;
    p->chroma_shift_x = p->chroma_shift_y = 1;
    p->width_in_ctus = uint32_t((width + 63) / 64);
    p->height_in_ctus = uint32_t((height + 63) / 64);
    p->luma_stride = int(p->width_in_ctus) * 64 + 32;
    p->chroma_stride = p->luma_stride / 2;
    p->tiles[0] = {0, 0, uint32_t(width), uint32_t(width / 2), 0, 0, uint32_t(height), uint32_t(height / 2), 0,
                   p->width_in_ctus, p->height_in_ctus};
    for (auto& row : p->lambda)
        for (int q = 0; q < 64; ++q) row[q] = uint64_t(30 + q * 4) << 15;
    p->sao_kernels = k;
    return p;
}

// A bit costs 0.9 lambda (29491 / 32768) in squared-error units, with the lambda of the picture kind and the CTU's
// QP; rates in 1/32768 bit cost what the same whole bits cost.
TEST(SaoEncoder, LambdaScalingAndCosts) {
    sao_kernel_table_t k{};
    const cpu_features_t none{0, 1};
    sao_kernels_init<uint8_t>(&k, &none);
    const struct {
        uint64_t lambda;  // the table's value, lambda x 2^15
        uint64_t three_bits, five_bits_as_rate;
    } rows[] = {
        {uint64_t(100) << 15, 270, 450},
        // lambda x rate lies between 2^63 and 2^64: 32-bit or signed arithmetic would go wrong
        {uint64_t(1) << 46, 5798166528u, 9663610880u},
    };
    for (const auto& r : rows) {
        auto p = make_params(8, 64, 64, &k);
        p->lambda[3][40] = r.lambda;
        sao_picture_t<uint8_t> pic{};
        const int8_t qp = 40;
        pic.ctu_qp = &qp;
        pic.kind = 3;
        sao_enc_c<uint8_t> sao(p.get());
        sao.setup_tile(&pic, 0);
        sao.set_lambda_for(0);
        EXPECT_EQ(sao.bit_cost(3), r.three_bits) << r.lambda;
        EXPECT_EQ(sao.rate_cost(5 * 32768), r.five_bits_as_rate) << r.lambda;
        EXPECT_EQ(sao.max_offset(), 7);
    }
    auto p10 = make_params(10, 64, 64, &k);
    EXPECT_EQ(sao_enc_c<uint16_t>(p10.get()).max_offset(), 31);
}

// A bin sink that keeps what it was given.
struct sink_t {
    uint64_t bits = 0;
    std::vector<std::pair<int, unsigned>> bins;
    void bin(int ctx, unsigned v) {
        bins.push_back({ctx, v});
        bits += 1000;  // a fixed cost tells context bins from bypass bits
    }
};

TEST(SaoEncoder, SyntaxRate) {
    struct case_t {
        const char* what;
        sao_params_t p;
        bool left, up, luma, chroma;
        std::vector<std::pair<int, unsigned>> bins;
        uint64_t bypass;
    } cases[] = {
        {"off at the tile corner", {}, false, false, true, true, {{303, 0}, {303, 0}}, 0},
        {"off, luma only", {}, false, false, true, false, {{303, 0}}, 0},
        {"merge left", {1, 0, {2, 1, 1}, {0, 0, 0}, {}}, true, true, true, true, {{302, 1}}, 0},
        {"merge up", {0, 1, {}, {}, {}}, true, true, true, true, {{302, 0}, {302, 1}}, 0},
        {"band luma", {0, 0, {1, 0, 0}, {9, 0, 0}, {{3, -1, 0, 7}}}, false, true, true, true,
         {{302, 0}, {303, 1}, {303, 0}}, 1 + (4 + 2 + 1 + 7) + 3 + 5},
        {"edge both", {0, 0, {2, 2, 2}, {1, 3, 3}, {{1, 0, 0, -2}, {0, 0, 0, 0}, {7, 7, -7, -7}}}, true, false, true,
         true, {{302, 0}, {303, 1}, {303, 1}}, (1 + (2 + 1 + 1 + 3) + 2) + (1 + 4 + 2) + (7 * 4)},
    };
    for (const case_t& c : cases) {
        sink_t s;
        const uint64_t r = sao_params_rate(s, c.p, c.left, c.up, c.luma, c.chroma, 7);
        EXPECT_EQ(s.bins, c.bins) << c.what;
        EXPECT_EQ(r, c.bins.size() * 1000 + c.bypass * 32768) << c.what;
        EXPECT_EQ(s.bits, 0u);
    }
}

// Picture-wide SAO from the parameters, written from the decoder's rules, on a copy of the deblocked picture.
template <typename T>
void reference_sao(const coding_params_t& p, int width, int height, const std::vector<std::vector<T>>& deblocked,
                   std::vector<std::vector<T>>& out, const std::vector<sao_params_t>& params, int bit_depth) {
    for (int c = 0; c < 3; ++c) {
        const int w = c ? width / 2 : width, h = c ? height / 2 : height, cs = c ? 32 : 64;
        const int stride = c ? p.chroma_stride : p.luma_stride;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const sao_params_t& sp = params[size_t(y / cs) * p.width_in_ctus + x / cs];
                const int v = deblocked[c][size_t(y) * stride + x];
                int off = 0;
                if (sp.type[c] == 1) {
                    const int band = v >> (bit_depth - 5);
                    const int k = (band - sp.position[c] + 32) & 31;
                    if (k < 4) off = sp.offset[c][k];
                } else if (sp.type[c] == 2) {
                    static const int hp[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}}, vp[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
                    const int k = sp.position[c];
                    const int ax = x + hp[k][0], ay = y + vp[k][0], bx = x + hp[k][1], by = y + vp[k][1];
                    if (ax >= 0 && ay >= 0 && bx >= 0 && by >= 0 && ax < w && bx < w && ay < h && by < h) {
                        auto sg = [](int d) { return (d > 0) - (d < 0); };
                        const int e = sg(v - deblocked[c][size_t(ay) * stride + ax]) + sg(v - deblocked[c][size_t(by) * stride + bx]);
                        static const int slot[5] = {0, 1, -1, 2, 3};
                        if (e != 0) off = sp.offset[c][slot[e + 2]];
                    }
                }
                out[c][size_t(y) * stride + x] = T(std::clamp(v + off, 0, (1 << bit_depth) - 1));
            }
    }
}

template <typename T>
void ctu_wise_case(int bit_depth, int width, int height, uint32_t seed, bool identical) {
    sao_kernel_table_t k{};
    cpu_features_t cpu{};
    cpu_features_detect(&cpu, 0xffffffffu);
    sao_kernels_init<T>(&k, &cpu);
    auto p = make_params(bit_depth, width, height, &k);
    std::mt19937 rng(seed);
    const int maxv = (1 << bit_depth) - 1;
    std::vector<std::vector<T>> src(3), rec(3), input(3);
    for (int c = 0; c < 3; ++c) {
        const int stride = c ? p->chroma_stride : p->luma_stride;
        const size_t rows = size_t(p->height_in_ctus) * (c ? 32 : 64) + 2;
        src[c].assign(size_t(stride) * rows, 0);
        for (size_t i = 0; i < src[c].size(); ++i)
            src[c][i] = T(std::clamp(int((i % stride) * 5 + (i / stride) * 3) % (maxv + 1) + int(rng() % 9) - 4, 0, maxv));
        rec[c] = src[c];
        if (!identical)
            for (size_t i = 0; i < rec[c].size(); ++i) {
                const int bias = ((i / 7) % 3) * 2 - 2 + ((i % stride) % 8 == 0 ? 5 : 0);
                rec[c][i] = T(std::clamp(int(rec[c][i]) + bias + int(rng() % 3) - 1, 0, maxv));
            }
        input[c].assign(rec[c].size(), T(0));
    }
    const std::vector<std::vector<T>> deblocked = rec;
    const uint32_t n = p->width_in_ctus * p->height_in_ctus;
    std::vector<sao_params_t> params(n);
    std::vector<int8_t> qps(n, 32);
    sao_picture_t<T> pic{};
    for (int c = 0; c < 3; ++c) {
        pic.src[c] = src[c].data();
        pic.src_stride[c] = pic.rec_stride[c] = c ? p->chroma_stride : p->luma_stride;
        pic.rec[c] = rec[c].data();
        pic.input[c] = input[c].data();
    }
    pic.params = params.data();
    pic.ctu_qp = qps.data();
    pic.kind = 1;
    pic.slice_type = 1;
    pic.slice_qp = 32;
    pic.sao_luma = pic.sao_chroma = 1;
    sao_enc_c<T> sao(p.get());
    sao.setup_tile(&pic, 0);
    sao.begin_ctus();
    T* in_planes[3] = {input[0].data(), input[1].data(), input[2].data()};
    const T* rec_planes[3] = {rec[0].data(), rec[1].data(), rec[2].data()};
    for (uint32_t a = 0; a < n; ++a) {
        sao_copy_input(*p, p->tiles[0], in_planes, rec_planes, a);
        sao.decide_ctu(&params[a], a);
        for (int c = 0; c < 3; ++c) sao.apply_component(c, a, params[a]);
    }
    std::vector<std::vector<T>> expect = deblocked;
    reference_sao(*p, width, height, deblocked, expect, params, bit_depth);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rec[c], expect[c]) << "component " << c << " seed " << seed;
    int used = 0;
    for (const sao_params_t& sp : params) {
        used += sp.type[0] != 0 || sp.type[1] != 0;
        if (sp.merge_left || sp.merge_up) {
            const size_t a = size_t(&sp - params.data());
            const sao_params_t& nb = params[sp.merge_left ? a - 1 : a - p->width_in_ctus];
            EXPECT_EQ(std::memcmp(sp.type, nb.type, sizeof(sp.type) + 3 + 12), 0) << "merged entries copy everything";
        }
    }
    if (identical) {
        EXPECT_EQ(used, 0) << "a reconstruction equal to the source takes no offsets";
    } else {
        EXPECT_GT(used, 0);
        uint64_t before = 0, after = 0;
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < src[c].size(); ++i) {
                before += uint64_t((int(src[c][i]) - deblocked[c][i]) * (int(src[c][i]) - deblocked[c][i]));
                after += uint64_t((int(src[c][i]) - rec[c][i]) * (int(src[c][i]) - rec[c][i]));
            }
        EXPECT_LT(after, before);
    }
}

TEST(SaoEncoder, CtuWiseEqualsWholePicture) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        ctu_wise_case<uint8_t>(8, 168, 104, seed, false);
        ctu_wise_case<uint16_t>(10, 168, 104, seed, false);
        ctu_wise_case<uint8_t>(8, 128, 64, seed, true);
    }
}

}  // namespace
