// The GPU kernels through whole graphs on the host path, against the input queue's own processor-side work:
// layer building and border extension byte for byte, and, for given vectors, the prediction costs, the Hadamard
// counts and the intra analysis. Searches are only held to valid vectors no costlier than the zero vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "dsp/intra_pred8x8.h"

#include "lib_inque/analysis/analysis_block.h"
#include "lib_inque/analysis/inter_analysis.h"
#include "lib_inque/analysis/intra_analyzer.h"
#include "lib_inque/analysis/pixel_kernels.h"
#include "lib_inque/cuda/gpu_fixture.h"
#include "lib_inque/preprocessor.h"

namespace {

using namespace gpu_test;
using inque::analysis_block_t;
using inque::cuda::cuda_frame_c;
using inque::cuda::cuda_image_t;
using inque::cuda::gpu_launch_job_t;

// A plane laid out as the queue lays it: margin samples on every side of the padded picture.
template <typename S>
struct plane_t {
    plane_geometry_t g;
    std::vector<S> buffer;
    S* origin() { return buffer.data() + size_t(g.margin) * (g.stride + 1); }
    const S* origin() const { return buffer.data() + size_t(g.margin) * (g.stride + 1); }
    S at(int32_t x, int32_t y) const { return origin()[int64_t(y) * g.stride + x]; }
    explicit plane_t(const plane_geometry_t& geometry)
        : g(geometry), buffer(size_t(geometry.stride) * (geometry.padded_height + 2 * geometry.margin) + 64) {}
    void pad() {
        inque::core::pad_flags_t f;
        f.sides = true;
        inque::core::pad_plane_rows<S>(origin(), nullptr, g, 0, g.height, f, 0);
    }
};

template <typename S>
inque::basic_pixel_kernels_t<S> reference_kernels() {
    inque::basic_pixel_kernels_t<S> k{};
    inque::pixel_kernels_init(&k, &cpu_features_plain);
    return k;
}

// Sample (x, y) of the padded plane in an image (x, y from -margin).
template <typename S>
int32_t image_at(const fake_driver_c& fake, const cuda_image_t& image, int32_t margin, int32_t x, int32_t y) {
    return image_sample(*fake.array(image.array), x + margin, y + margin);
}

template <typename T>
void check_layers_equal_the_queues(int32_t w, int32_t h, int32_t layers, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << layers << " layers, sample bytes " << sizeof(T));
    gpu_rig_t<T> rig(w, h, layers);
    auto f = rig.frame();
    const int32_t coded = layers - 1;
    plane_t<T> picture(rig.s.rows[coded].luma);
    picture.buffer = random_plane<T>(picture.g, seed);
    ASSERT_EQ(f->create_graph_upload(picture.origin(), nullptr, 0), 0);
    rig.fake.drain();
    ASSERT_TRUE(rig.fake.run_errors().empty());

    const auto k = reference_kernels<T>();
    plane_t<T> padded = picture;
    padded.pad();
    auto compare = [&](const auto& cpu, const cuda_image_t& image, const char* what, int32_t layer, auto expected) {
        const plane_geometry_t& g = cpu.g;
        int32_t bad = 0;
        for (int32_t y = -g.margin; y < g.padded_height + g.margin; ++y)
            for (int32_t x = -g.margin; x < g.padded_width + g.margin; ++x)
                if (image_at<T>(rig.fake, image, g.margin, x, y) != expected(cpu.at(x, y)) && ++bad < 4)
                    ADD_FAILURE() << what << " of layer " << layer << " differs at (" << x << ", " << y << ")";
        EXPECT_EQ(bad, 0) << what << " of layer " << layer;
    };
    const auto& F = f->layers[size_t(coded)];
    compare(padded, sizeof(T) == 1 ? F.image8 : F.image16, "coded samples", coded, [](int32_t v) { return v; });
    if (sizeof(T) == 2)
        compare(padded, F.image8, "8-bit coded samples", coded, [](int32_t v) { return std::min(255, (v + 2) >> 2); });

    // The queue's downscale: the 10-bit to 8-bit step first in the wide build, 8-bit steps after it.
    std::vector<plane_t<uint8_t>> cpu;
    for (int32_t i = 0; i < coded; ++i) cpu.emplace_back(rig.s.rows[i].luma);
    for (int32_t i = coded - 1; i >= 0; --i) {
        plane_t<uint8_t>& p = cpu[size_t(i)];
        if (i == coded - 1)
            k.downscale2_to_u8(p.origin(), p.g.width, p.g.height, p.g.stride, picture.origin(), picture.g.stride);
        else
            k.downscale2_u8(p.origin(), p.g.width, p.g.height, p.g.stride, cpu[size_t(i) + 1].origin(),
                            cpu[size_t(i) + 1].g.stride);
        p.pad();
        compare(p, f->layers[size_t(i)].image8, "8-bit samples", i, [](int32_t v) { return v; });
    }
}

TEST(GpuHostPath, LayersAndTheirBordersEqualTheQueuesDownscaleAndBorderExtension) {
    struct case_t {
        int32_t w, h, layers;
    } const cases[] = {{100, 70, 3}, {96, 64, 4}, {64, 48, 2}, {130, 98, 5}};
    uint32_t seed = 1;
    for (const case_t& c : cases) {
        check_layers_equal_the_queues<uint8_t>(c.w, c.h, c.layers, seed++);
        check_layers_equal_the_queues<uint16_t>(c.w, c.h, c.layers, seed++);
    }
}

// Writes vector k of every block of a vector image.
void set_vectors(fake_driver_c& fake, const cuda_image_t& image, int32_t per_block,
                 const std::vector<std::vector<inque::motion_vector_t>>& v) {
    fake_cuda::fake_array_t& a = *fake.array(image.array);
    for (int32_t by = 0; by < a.height; ++by)
        for (int32_t bx = 0; bx < a.width / per_block; ++bx)
            for (int32_t k = 0; k < per_block; ++k) {
                const inque::motion_vector_t m = v[size_t(k)][size_t(by) * size_t(a.width / per_block) + size_t(bx)];
                std::memcpy(&a.bytes[size_t(by) * a.row_bytes() + size_t(bx * per_block + k) * 4], &m, 4);
            }
}

// The processor's intra analysis with the encoder's 8x8 predictors. The 16-bit build's GPU path chooses the modes on
// the 8-bit image it converts the coded samples to and predicts them on the coded samples: so do the modes here,
// with the analysis of the 8-bit build, and the counts, with the encoder's 16-bit predictors.
template <typename T>
std::vector<analysis_block_t> intra_as_the_queue_has_it(const plane_t<T>& cur,
                                                        const inque::basic_pixel_kernels_t<T>& k) {
    const int32_t w = cur.g.width, h = cur.g.height, bw = w / 16, bh = h / 16;
    std::vector<analysis_block_t> out(size_t(bw * bh));
    const auto analyse = [&](const auto& plane, const auto& kernels, const auto* predictors, int32_t bits) {
        using S = std::remove_cv_t<std::remove_reference_t<decltype(plane.buffer[0])>>;
        inque::basic_intra_analyzer_t<S> a;
        inque::basic_intra_analyzer_t<S>::init(a, &kernels, bits, 4, predictors, inque::intra_candidate_kinds,
                                               inque::intra_candidate_modes);
        for (int32_t y = 0; y < bh; ++y)
            inque::basic_intra_analyzer_t<S>::analyze_row(a, plane.origin(), w, h, plane.g.stride, y, out.data());
    };
    if constexpr (sizeof(T) == 1) {
        analyse(cur, k, lib_enc_vvc_common::intra_pred8x8_table_8_c, 8);
        return out;
    } else {
        plane_t<uint8_t> narrow(cur.g);
        for (size_t i = 0; i < cur.buffer.size(); ++i)
            narrow.buffer[i] = uint8_t(std::min(255, (cur.buffer[i] + 2) >> 2));
        analyse(narrow, reference_kernels<uint8_t>(), lib_enc_vvc_common::intra_pred8x8_table_8_c, 8);
        // The chosen modes predicted on the coded samples, with the analyser's reference lines.
        const auto px = [&](int32_t x, int32_t y) { return uint16_t(std::min<int32_t>(cur.at(x, y), 1023)); };
        for (int32_t b = 0; b < bw * bh; ++b) {
            const int32_t bx = 16 * (b % bw), by = 16 * (b / bw);
            alignas(32) uint16_t block[256], pred[256];
            k.load16x16(block, cur.origin() + int64_t(by) * cur.g.stride + bx, cur.g.stride);
            for (int q = 0; q < 4; ++q) {
                const int32_t x = bx + 8 * (q & 1), y = by + 8 * (q >> 1);
                uint16_t above_buf[17], left_buf[17];
                uint16_t *above = above_buf + 1, *left = left_buf + 1;
                if (y > 0) {
                    above[-1] = x > 0 ? px(x - 1, y - 1) : px(x, y - 1);
                    const int32_t n = std::min(16, w - x);
                    for (int i = 0; i < 16; ++i) above[i] = i < n ? px(x + i, y - 1) : above[n - 1];
                } else {
                    std::fill(above - 1, above + 16, x > 0 ? px(x - 1, y) : uint16_t(512));
                }
                if (x > 0) {
                    left[-1] = y > 0 ? px(x - 1, y - 1) : px(x - 1, y);
                    const int32_t n = std::min(16, h - y);
                    for (int i = 0; i < 16; ++i) left[i] = i < n ? px(x - 1, y + i) : left[n - 1];
                } else {
                    std::fill(left - 1, left + 16, y > 0 ? px(x, y - 1) : uint16_t(512));
                }
                const int32_t mode = out[size_t(b)].intra_modes[q];
                const int32_t candidate = mode == 1 ? inque::intra_dc_candidate : (mode - 2) / 2;
                lib_enc_vvc_common::intra_pred8x8_table_16_c[inque::intra_candidate_kinds[candidate]](
                    pred + 16 * (y - by) + (x - bx), above, left, mode);
            }
            k.hadamard_counts16x16(block, pred, out[size_t(b)].intra_counts, 4);
        }
        return out;
    }
}

template <typename T>
void check_given_vectors(uint32_t cc, bool bi, bool weighted, bool with_intra, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "capability " << cc << (bi ? ", bi" : ", uni") << (weighted ? ", weighted" : "")
                                    << (with_intra ? ", with intra" : "") << ", sample bytes " << sizeof(T));
    constexpr int32_t w = 96, h = 64, layers = 3;
    gpu_rig_t<T> rig(w, h, layers, cc);
    auto f = rig.frame();
    auto r0 = rig.frame(), r1 = rig.frame();
    plane_t<T> cur(rig.s.rows[2].luma), ref0(cur.g), ref1(cur.g);
    cur.buffer = random_plane<T>(cur.g, seed);
    ref0.buffer = random_plane<T>(cur.g, seed + 1);
    ref1.buffer = random_plane<T>(cur.g, seed + 2);
    ASSERT_EQ(f->create_graph_upload(cur.origin(), nullptr, 0), 0);
    ASSERT_EQ(r0->create_graph_upload(ref0.origin(), nullptr, 0), 0);
    ASSERT_EQ(r1->create_graph_upload(ref1.origin(), nullptr, 0), 0);
    rig.fake.drain();
    for (auto* p : {&cur, &ref0, &ref1}) p->pad();

    const int32_t bw = w / 16, bh = h / 16, n = bw * bh, m = cur.g.margin;
    std::mt19937 rng(seed);
    // Two vectors a block and list, all inside the padded reference; some blocks get the zero vector.
    auto vectors = [&](int32_t bx, int32_t by) {
        const int32_t lo_x = -m - 16 * bx, hi_x = w + m - 16 - 16 * bx;
        const int32_t lo_y = -m - 16 * by, hi_y = h + m - 16 - 16 * by;
        if (rng() % 4 == 0) return inque::motion_vector_t{0, 0};
        return inque::motion_vector_t{int16_t(lo_x + int32_t(rng() % uint32_t(hi_x - lo_x + 1))),
                                      int16_t(lo_y + int32_t(rng() % uint32_t(hi_y - lo_y + 1)))};
    };
    std::vector<std::vector<inque::motion_vector_t>> v[2];
    for (auto& list : v) {
        list.assign(2, std::vector<inque::motion_vector_t>(size_t(n)));
        for (int32_t b = 0; b < n; ++b)
            for (auto& e : list) e[size_t(b)] = vectors(b % bw, b / bw);
    }
    auto& F = f->layers.back();
    set_vectors(rig.fake, F.mv_a[0], 2, v[0]);
    set_vectors(rig.fake, F.mv_a[1], 2, v[1]);
    f->refs[0][0] = r0.get();
    f->refs[1][0] = r1.get();

    std::vector<analysis_block_t> got(static_cast<size_t>(n)), intra_only(static_cast<size_t>(n));
    gpu_launch_job_t job;
    if (with_intra) {
        ASSERT_EQ(F.launch_intra(&job, intra_only.data(), true), 0);
        rig.a->launch_graph(job);
        ASSERT_EQ(F.launch_intra(&job, nullptr, false), 0);
        rig.a->launch_graph(job);
    }
    ASSERT_EQ(f->launch_inter(&job, got.data(), bi, with_intra, weighted ? 1 : 0), 0);
    rig.a->launch_graph(job);
    rig.fake.drain();
    ASSERT_TRUE(rig.fake.run_errors().empty());
    EXPECT_TRUE(f->done.dependency.completed());

    const auto k = reference_kernels<T>();
    const std::vector<analysis_block_t> intra = intra_as_the_queue_has_it(cur, k);
    int32_t directional = 0;
    for (const analysis_block_t& b : intra)
        directional += int32_t(std::count_if(b.intra_modes, b.intra_modes + 4, [](uint8_t m) { return m != 1; }));
    EXPECT_GT(directional, 0) << "the pictures leave the intra choice nothing but DC";
    const int32_t stride = cur.g.stride;
    for (int32_t b = 0; b < n; ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        const int32_t bx = b % bw, by = b / bw;
        alignas(32) T block[256], pred[256];
        const int64_t at = int64_t(16 * by) * stride + 16 * bx;
        k.load16x16(block, cur.origin() + at, stride);
        analysis_block_t want{};
        uint16_t cost[2];
        const T* best[2] = {};
        const plane_t<T>* refs[2] = {&ref0, &ref1};
        for (int32_t l = 0; l < (bi ? 2 : 1); ++l) {
            uint32_t sel = 0;
            for (int32_t c = 0; c < 2; ++c) {
                const inque::motion_vector_t mv = v[l][size_t(c)][size_t(b)];
                const T* r = refs[l]->origin() + at + int64_t(mv.y) * stride + mv.x;
                const uint32_t s = weighted ? k.sad16x16_dc(block, r, stride) : k.sad16x16(block, r, stride);
                if (c == 0 || s < sel) {
                    sel = s;
                    want.mv[l] = mv;
                    best[l] = r;
                    cost[l] = inque::cost16(int32_t(k.sad16x16(block, r, stride)));
                }
            }
            want.cost[l] = cost[l];
        }
        uint32_t d = bi && want.cost[1] < want.cost[0] ? 1 : 0;
        if (bi) {
            want.cost[2] = inque::cost16(int32_t(k.bi_avg_sad16x16(pred, block, best[0], best[1], stride)));
            if (want.cost[2] < want.cost[d]) d = 2;
        }
        if (want.cost[d] >= 16) {
            if (d < 2) k.load16x16(pred, best[d], stride);
            k.hadamard_counts16x16(block, pred, want.inter_counts, 4);
        }
        const analysis_block_t& g = got[size_t(b)];
        EXPECT_EQ(g.mv[0], want.mv[0]);
        EXPECT_EQ(g.mv[1], want.mv[1]);
        EXPECT_EQ(std::vector<uint16_t>(g.cost, g.cost + 3), std::vector<uint16_t>(want.cost, want.cost + 3));
        EXPECT_EQ(g.direction, d);
        EXPECT_EQ(std::vector<uint16_t>(g.inter_counts, g.inter_counts + 8),
                  std::vector<uint16_t>(want.inter_counts, want.inter_counts + 8));
        EXPECT_EQ(g.inter, 0u);
        if (with_intra) {
            // The inter graph left the intra kernels' fields as they were.
            for (const analysis_block_t* r : {&g, static_cast<const analysis_block_t*>(&intra_only[size_t(b)])}) {
                EXPECT_EQ(std::vector<uint8_t>(r->intra_modes, r->intra_modes + 4),
                          std::vector<uint8_t>(intra[size_t(b)].intra_modes, intra[size_t(b)].intra_modes + 4));
                EXPECT_EQ(std::vector<uint16_t>(r->intra_counts, r->intra_counts + 8),
                          std::vector<uint16_t>(intra[size_t(b)].intra_counts, intra[size_t(b)].intra_counts + 8));
            }
        }
    }
}

TEST(GpuHostPath, ForGivenVectorsCostsCountsAndIntraEqualTheQueuesKernels) {
    uint32_t seed = 10;
    for (bool bi : {false, true})
        for (bool weighted : {false, true})
            for (bool intra : {false, true}) {
                check_given_vectors<uint8_t>(75, bi, weighted, intra, seed += 3);
                check_given_vectors<uint16_t>(75, bi, weighted, intra, seed += 3);
                check_given_vectors<uint16_t>(70, bi, weighted, intra, seed += 3);
            }
}

TEST(GpuHostPath, SixteenBitCostsSaturateInsteadOfWrapping) {
    gpu_rig_t<uint16_t> rig(64, 32, 2);
    auto f = rig.frame();
    auto r = rig.frame();
    plane_t<uint16_t> white(rig.s.rows[1].luma), black(white.g);
    std::fill(white.buffer.begin(), white.buffer.end(), uint16_t(1023));
    std::fill(black.buffer.begin(), black.buffer.end(), uint16_t(0));
    ASSERT_EQ(f->create_graph_upload(white.origin(), nullptr, 0), 0);
    ASSERT_EQ(r->create_graph_upload(black.origin(), nullptr, 0), 0);
    rig.fake.drain();
    f->refs[0][0] = f->refs[1][0] = r.get();
    const int32_t n = 4 * 2;
    const std::vector<std::vector<inque::motion_vector_t>> zero(2, std::vector<inque::motion_vector_t>(size_t(n)));
    set_vectors(rig.fake, f->layers.back().mv_a[0], 2, zero);
    set_vectors(rig.fake, f->layers.back().mv_a[1], 2, zero);
    std::vector<analysis_block_t> got(static_cast<size_t>(n));
    gpu_launch_job_t job;
    ASSERT_EQ(f->launch_inter(&job, got.data(), true, false, 0), 0);
    rig.a->launch_graph(job);
    rig.fake.drain();
    for (const analysis_block_t& b : got) {
        // 256 differences of 1023 are 261888, far past 16 bits.
        EXPECT_EQ(std::vector<uint16_t>(b.cost, b.cost + 3), (std::vector<uint16_t>{65535, 65535, 65535}));
        EXPECT_EQ(b.inter_counts[0], 4u);  // only the DC coefficient of each quarter is non-zero
    }
}

template <typename T>
void check_searches(int32_t layers, bool weighted, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << layers << " layers" << (weighted ? ", weighted" : "") << ", sample bytes "
                                    << sizeof(T));
    constexpr int32_t w = 160, h = 96;
    gpu_rig_t<T> rig(w, h, layers);
    auto f = rig.frame();
    auto r = rig.frame();
    plane_t<T> cur(rig.s.rows[layers - 1].luma), ref(cur.g);
    cur.buffer = random_plane<T>(cur.g, seed);
    // The reference is the picture moved by (3, -2) with fresh noise, so that there is motion to find.
    ref.buffer = random_plane<T>(cur.g, seed + 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = std::clamp(x - 3, 0, w - 1), sy = std::clamp(y + 2, 0, h - 1);
            ref.origin()[int64_t(y) * cur.g.stride + x] =
                T((cur.at(sx, sy) + ref.at(x, y) % 5) % (sizeof(T) == 1 ? 256 : 1024));
        }
    ASSERT_EQ(f->create_graph_upload(cur.origin(), nullptr, 0), 0);
    ASSERT_EQ(r->create_graph_upload(ref.origin(), nullptr, 0), 0);
    rig.fake.drain();
    const auto& L0 = f->layers[0];
    std::vector<inque::motion_vector_t> seeds(size_t(L0.blocks_across() * L0.blocks_down()), inque::mv_absent);
    if (seeds.size() > 1) seeds[1] = {5, -3};
    f->refs[0][0] = r.get();
    gpu_launch_job_t job;
    ASSERT_EQ(f->launch_motion_estimation(seeds.data(), &job, 0, 0, weighted ? 1 : 0), 0);
    rig.a->launch_graph(job);
    rig.fake.drain();
    ASSERT_TRUE(rig.fake.run_errors().empty());

    const auto& F = f->layers.back();
    const auto& R = r->layers.back();
    const int32_t m = int32_t(F.geometry().margin), bw = w / 16, bh = h / 16;
    const fake_cuda::fake_array_t& vec = *rig.fake.array(F.mv_a[0].array);
    auto sad = [&](int32_t bx, int32_t by, int32_t dx, int32_t dy) {
        int32_t s = 0, d = 0;
        if (weighted) {
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x)
                    d += image_at<uint8_t>(rig.fake, F.image8, m, 16 * bx + x, 16 * by + y) -
                         image_at<uint8_t>(rig.fake, R.image8, m, 16 * bx + x + dx, 16 * by + y + dy);
        }
        const int32_t dc = weighted ? (d + 128) >> 8 : 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const int32_t a = image_at<uint8_t>(rig.fake, F.image8, m, 16 * bx + x, 16 * by + y);
                const int32_t b = image_at<uint8_t>(rig.fake, R.image8, m, 16 * bx + x + dx, 16 * by + y + dy);
                s += std::abs(a - std::clamp(b + dc, 0, 255));
            }
        return s;
    };
    int32_t moved = 0;
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx)
            for (int32_t k = 0; k < 2; ++k) {
                inque::motion_vector_t mv;
                std::memcpy(&mv, &vec.bytes[size_t(by) * vec.row_bytes() + size_t(2 * bx + k) * 4], 4);
                EXPECT_GE(16 * bx + mv.x, -m);
                EXPECT_LE(16 * bx + mv.x + 16, w + m);
                EXPECT_GE(16 * by + mv.y, -m);
                EXPECT_LE(16 * by + mv.y + 16, h + m);
                EXPECT_LE(sad(bx, by, mv.x, mv.y), sad(bx, by, 0, 0)) << "block " << bx << ", " << by;
                moved += mv.x != 0 || mv.y != 0;
            }
    EXPECT_GT(moved, 0);
}

TEST(GpuHostPath, SearchesGiveValidVectorsNoCostlierThanTheZeroVector) {
    uint32_t seed = 40;
    for (int32_t layers : {2, 3, 5, 6}) {
        check_searches<uint8_t>(layers, false, seed += 2);
        check_searches<uint16_t>(layers, layers == 3, seed += 2);
    }
}

}  // namespace
