// ALF kernels against the sample-by-sample reference, and every SIMD form against the plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "alf_reference.h"
#include "filters/alf_kernels.h"
#include "filters/alf_kernels_plain.h"
#include "filter_tiers.h"
#include "support/tier_check.h"

using namespace lib_enc_vvc_common;

namespace {

constexpr int P = 8;  // replicated margin around test planes

template <typename T>
struct padded_t {
    int w, h, stride;
    std::vector<T> buf;
    explicit padded_t(const alf_ref::plane_t& p) : w(p.w), h(p.h), stride(p.w + 2 * P), buf(size_t(stride) * (p.h + 2 * P)) {
        for (int y = -P; y < h + P; ++y)
            for (int x = -P; x < w + P; ++x) buf[size_t(y + P) * stride + x + P] = T(p.at(x, y));
    }
    T* at(int x, int y) { return buf.data() + size_t(y + P) * stride + x + P; }
};

alf_ref::plane_t random_plane(int w, int h, int bit_depth, std::mt19937& rng, int kind) {
    alf_ref::plane_t p;
    p.w = w, p.h = h;
    p.s.resize(size_t(w) * h);
    const int mx = (1 << bit_depth) - 1;
    std::uniform_int_distribution<int> d(0, mx);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            switch (kind) {
                case 0: v = d(rng); break;                                  // noise
                case 1: v = ((x + y) & 1) ? mx : 0; break;                  // extreme checkerboard
                case 2: v = (x / 3 + y / 2) % 7 * mx / 6; break;            // gradients and steps
                case 3: v = ((x >> 1) & 1) ? mx : 0; break;                 // vertical stripes
                default: v = 512 % (mx + 1); break;                         // flat
            }
            p.s[size_t(y) * w + x] = v;
        }
    return p;
}

template <typename T>
void check_classify_and_filter(int bit_depth, std::mt19937& rng) {
    alf_kernel_table_t t{};
    if constexpr (sizeof(T) == 1) {
        cpu_features_t f{0, 1};
        lib_enc_vvc::alf_kernels_init(&t, &f);
    } else {
        cpu_features_t f{0, 1};
        lib_enc_vvc_wide::alf_kernels_init(&t, &f);
    }
    for (int ctb : {32, 64}) {
        for (int kind = 0; kind < 5; ++kind) {
            const int w = 2 * ctb, h = 2 * ctb;
            const alf_ref::plane_t src = random_plane(w, h, bit_depth, rng, kind);
            padded_t<T> in(src);
            // One band spanning a whole CTB height across the virtual boundary: [vb of CTB 0, vb of CTB 1).
            const int y0 = ctb - 4, rows = ctb;
            const int map_stride = w / 4;
            std::vector<alf_class_entry_t> map(size_t(map_stride) * (rows / 4));
            t.classify(map.data(), in.at(0, y0), in.stride, w, rows, ctb, bit_depth, map_stride, y0);
            for (int by = 0; by < rows / 4; ++by)
                for (int bx = 0; bx < w / 4; ++bx) {
                    const alf_ref::cls_t r = alf_ref::classify_block(src, bx * 4, y0 + by * 4, ctb, bit_depth);
                    const alf_class_entry_t e = map[size_t(by) * map_stride + bx];
                    ASSERT_EQ(e.cls, r.cls) << "ctb " << ctb << " kind " << kind << " block " << bx << "," << by;
                    ASSERT_EQ(e.transpose, r.transpose) << "ctb " << ctb << " kind " << kind;
                }
            // Random coefficients in the signalled range and clipping values of all four indices.
            std::uniform_int_distribution<int> cd(-128, 127), ci(0, 3);
            std::vector<int16_t> coeffs(25 * 13);
            std::vector<uint16_t> clips(25 * 13);
            const uint16_t clip_vals[4] = {uint16_t(1 << bit_depth), uint16_t(1 << (bit_depth - 3)),
                                           uint16_t(1 << (bit_depth - 5)), uint16_t(1 << (bit_depth - 7))};
            for (int i = 0; i < 25 * 13; ++i) coeffs[i] = int16_t(kind == 4 ? 0 : cd(rng)), clips[i] = clip_vals[ci(rng)];
            std::vector<T> out(size_t(w) * rows, T(0));
            t.filter_luma(map.data(), in.at(0, y0), out.data(), w, in.stride, coeffs.data(), clips.data(), w, rows,
                          ctb, bit_depth, map_stride, y0);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < w; ++x) {
                    const alf_class_entry_t e = map[size_t(y / 4) * map_stride + x / 4];
                    int f[12], c[12];
                    for (int k = 0; k < 12; ++k) f[k] = coeffs[e.cls * 13 + k], c[k] = clips[e.cls * 13 + k];
                    const int ref = alf_ref::filter_luma_sample(src, x, y0 + y, f, c, e.transpose, ctb, bit_depth);
                    ASSERT_EQ(int(out[size_t(y) * w + x]), ref) << "luma x " << x << " row " << y0 + y;
                }
            // Chroma: 5x5 diamond, whole CTB height from the top of a CTB.
            const int ctb_c = ctb / 2;
            int16_t cf[6];
            uint16_t cc[6];
            int cfi[6], cci[6];
            for (int k = 0; k < 6; ++k) cf[k] = int16_t(cd(rng)), cc[k] = clip_vals[ci(rng)], cfi[k] = cf[k], cci[k] = cc[k];
            std::vector<T> cout_(size_t(w) * ctb_c);
            t.filter_chroma(nullptr, in.at(0, ctb_c), cout_.data(), w, in.stride, cf, cc, w, ctb_c, ctb_c, bit_depth, 0,
                            ctb_c);
            for (int y = 0; y < ctb_c; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(int(cout_[size_t(y) * w + x]),
                              alf_ref::filter_chroma_sample(src, x, ctb_c + y, cfi, cci, ctb_c, bit_depth))
                        << "chroma x " << x << " row " << y;
        }
    }
}

}  // namespace

TEST(AlfKernels, ClassifyAndFilterMatchReference) {
    std::mt19937 rng(7);
    check_classify_and_filter<uint8_t>(8, rng);
    check_classify_and_filter<uint16_t>(10, rng);
}

// Edge cases named by the filter design: flat input, zero coefficients on the boundary rows, reach near the boundary.
TEST(AlfKernels, BoundaryRowsAndFlatRegions) {
    alf_kernel_table_t t{};
    cpu_features_t f{0, 1};
    lib_enc_vvc_wide::alf_kernels_init(&t, &f);
    const int ctb = 32, w = 16, rows = ctb, y0 = ctb - 4;
    alf_ref::plane_t flat;
    flat.w = w, flat.h = 3 * ctb;
    flat.s.assign(size_t(w) * flat.h, 300);
    padded_t<uint16_t> in(flat);
    std::vector<alf_class_entry_t> map(size_t(w / 4) * rows / 4);
    t.classify(map.data(), in.at(0, y0), in.stride, w, rows, ctb, 10, w / 4, y0);
    for (auto e : map) EXPECT_TRUE(e.cls == 0 && e.transpose == 3);

    // Horizontal activity: the boundary blocks see 24 of the 32 gradient positions, and only the 96 weighting
    // lifts them (48 * 26 * 96 >> 14 = 7) above the interior blocks (64 * 26 * 64 >> 14 = 6).
    alf_ref::plane_t st;
    st.w = w, st.h = 2 * ctb;
    st.s.resize(size_t(w) * st.h);
    for (int y = 0; y < st.h; ++y)
        for (int x = 0; x < w; ++x) st.s[size_t(y) * w + x] = (x & 1) ? 26 : 0;
    padded_t<uint16_t> in2(st);
    t.classify(map.data(), in2.at(0, y0), in2.stride, w, rows, ctb, 10, w / 4, y0);
    // Column 1 of blocks: away from the replicated picture edge.
    const int first = map[1].cls, mid = map[(rows / 4 / 2) * (w / 4) + 1].cls, last = map[(rows / 4 - 1) * (w / 4) + 1].cls;
    EXPECT_EQ(first, last);
    EXPECT_EQ(mid, 20 + 2);  // horizontal, strong, activity 2
    EXPECT_EQ(first, 20 + 3);

    // Zero coefficients leave every row unchanged, including vb - 1 and vb with their 10-bit rounding.
    std::vector<int16_t> zero(25 * 13, 0);
    std::vector<uint16_t> clips(25 * 13, 1024);
    alf_ref::plane_t rnd;
    std::mt19937 rng(3);
    rnd = random_plane(w, 2 * ctb, 10, rng, 0);
    padded_t<uint16_t> in3(rnd);
    std::vector<uint16_t> out(size_t(w) * rows);
    t.filter_luma(map.data(), in3.at(0, y0), out.data(), w, in3.stride, zero.data(), clips.data(), w, rows, ctb, 10,
                  w / 4, y0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(out[size_t(y) * w + x], *in3.at(x, y0 + y));

    // Reach: a spike placed k rows away changes the centre sample only when the row's reach covers k.
    struct reach_case {
        int row_in_ctb, reach;
    } cases[] = {{ctb - 5, 0}, {ctb - 4, 0}, {ctb - 6, 1}, {ctb - 3, 1}, {ctb - 7, 2}, {ctb - 2, 2}, {ctb - 12, 3}};
    std::vector<int16_t> only0(25 * 13, 0);
    for (int k = 0; k < 25; ++k) only0[k * 13 + 0] = 64;  // the vertical tap pair at distance 3 (reach-limited)
    for (const auto& c : cases) {
        for (int dist = 1; dist <= 3; ++dist) {
            alf_ref::plane_t sp = flat;
            const int y = ctb + c.row_in_ctb;  // second CTB
            const int yy = c.row_in_ctb < ctb - 4 ? y - dist : y + dist;  // look away from the boundary side
            sp.s[size_t(yy) * w + 8] = 1000;
            padded_t<uint16_t> ps(sp);
            std::vector<alf_class_entry_t> m0(1, alf_class_entry_t{0, 0});
            uint16_t o = 0;
            std::vector<uint16_t> cl(25 * 13, 1024);
            t.filter_luma(m0.data(), ps.at(8, y), &o, 1, ps.stride, only0.data(), cl.data(), 1, 1, ctb, 10, 1, y);
            const bool changed = o != 300;
            // Tap 0 reaches min(3, reach) rows: a spike at exactly that distance is seen, others are not.
            const int seen = std::min(3, c.reach);
            EXPECT_EQ(changed, seen == dist) << "row " << c.row_in_ctb << " dist " << dist;
        }
    }
}

TEST(AlfKernels, CrossComponentMatchesReference) {
    std::mt19937 rng(11);
    alf_kernel_table_t t8{}, t16{};
    cpu_features_t f{0, 1};
    lib_enc_vvc::alf_kernels_init(&t8, &f);
    lib_enc_vvc_wide::alf_kernels_init(&t16, &f);
    struct fmt_case {
        int sx, sy;
    } fmts[] = {{1, 1}, {1, 0}, {0, 0}};
    std::uniform_int_distribution<int> pw(0, 6), sg(0, 1);
    for (int bd : {8, 10}) {
        for (const auto& fm : fmts) {
            const int ctb = 32, lw = 64, lh = 2 * ctb;
            const int cw = lw >> fm.sx, chh = lh >> fm.sy;
            alf_ref::plane_t luma = random_plane(lw, lh, bd, rng, 0), chroma = random_plane(cw, chh, bd, rng, 0);
            int16_t f7[7];
            int fi[7];
            for (int k = 0; k < 7; ++k) f7[k] = int16_t((sg(rng) ? -1 : 1) * (1 << pw(rng))), fi[k] = f7[k];
            auto run = [&](auto tag) {
                using T = decltype(tag);
                padded_t<T> l(luma), c(chroma);
                (bd == 8 ? t8 : t16).ccalf_filter(l.at(0, 0), c.at(0, 0), l.stride, c.stride, f7, cw, chh, ctb, bd, 0,
                                                  fm.sx, fm.sy);
                for (int y = 0; y < chh; ++y)
                    for (int x = 0; x < cw; ++x) {
                        int corr = 0;
                        int ref = chroma.at(x, y);
                        if (alf_ref::ccalf_correction(luma, x, y, fi, ctb, fm.sx, fm.sy, bd, corr))
                            ref = std::clamp(ref + corr, 0, (1 << bd) - 1);
                        ASSERT_EQ(int(*c.at(x, y)), ref) << "sx " << fm.sx << " sy " << fm.sy << " at " << x << "," << y;
                    }
                // An all-zero filter changes nothing: (0 + 64) >> 7 = 0.
                padded_t<T> c0(chroma);
                const int16_t zero[7] = {};
                (bd == 8 ? t8 : t16).ccalf_filter(l.at(0, 0), c0.at(0, 0), l.stride, c0.stride, zero, cw, chh, ctb, bd,
                                                  0, fm.sx, fm.sy);
                for (int y = 0; y < chh; ++y)
                    for (int x = 0; x < cw; ++x) ASSERT_EQ(int(*c0.at(x, y)), chroma.at(x, y));
                if (!fm.sy) {
                    // Rows vb and vb + 1 of every CTB stay as they were.
                    for (int cy : {ctb - 4, ctb - 3, 2 * ctb - 4, 2 * ctb - 3})
                        for (int x = 0; x < cw; ++x) ASSERT_EQ(int(*c.at(x, cy)), chroma.at(x, cy));
                }
            };
            if (bd == 8) run(uint8_t{});
            else run(uint16_t{});
        }
    }
}

// The statistics predict the squared error of filtering with any coefficient vector: D0 - 2 c.y / 128 + c.E.c / 128^2
// equals the error computed directly from the unclipped, unrounded reference filter.
TEST(AlfKernels, StatisticsPredictFilterError) {
    std::mt19937 rng(5);
    alf_kernel_table_t t{};
    cpu_features_t f{0, 1};
    lib_enc_vvc_wide::alf_kernels_init(&t, &f);
    const int ctb = 32, w = 32, rows = ctb;
    alf_ref::plane_t in = random_plane(w, 2 * ctb, 10, rng, 2), src = random_plane(w, 2 * ctb, 10, rng, 0);
    for (size_t i = 0; i < in.s.size(); ++i) in.s[i] = (in.s[i] * 3 + src.s[i]) / 4;  // some correlation
    padded_t<uint16_t> pin(in), psrc(src);
    const int y0 = ctb;  // a CTB band whose lower part touches the boundary rows
    std::vector<alf_class_entry_t> map(size_t(w / 4) * rows / 4);
    t.classify(map.data(), pin.at(0, y0), pin.stride, w, rows, ctb, 10, w / 4, y0);
    std::vector<float> store(25 * (13 + 169));
    std::vector<float*> ptrs(25);
    alf_class_stats_t st[25];
    for (int k = 0; k < 25; ++k) {
        st[k].y = &store[k * 182];
        ptrs[k] = &store[k * 182 + 13];
        st[k].E = &ptrs[k];
        st[k].reset();
    }
    t.accumulate_stats(w, rows - 4, st, map.data(), w / 4, psrc.at(0, y0), psrc.stride, pin.at(0, y0), pin.stride, ctb,
                       y0);
    std::uniform_int_distribution<int> cd(-20, 20);
    int c[25][13];
    for (auto& r : c) {
        for (int k = 0; k < 12; ++k) r[k] = cd(rng);
        r[12] = 0;
    }
    alf_ref::plane_t lifted = in;
    for (auto& v : lifted.s) v += 1 << 16;
    double direct = 0, predicted = 0;
    for (int y = 0; y < rows - 4; ++y)
        for (int x = 0; x < w; ++x) {
            const alf_class_entry_t e = map[size_t(y / 4) * (w / 4) + x / 4];
            int big[12];
            for (int k = 0; k < 12; ++k) big[k] = 1 << 19;
            // Exact pair sums (a + b - 2 cur) from the sample reference: a unit coefficient scaled by the row's
            // rounding shift, on a copy lifted away from 0 so nothing clips.
            const bool vb_row = (y0 + y) % ctb == ctb - 5 || (y0 + y) % ctb == ctb - 4;
            long s = 0;
            for (int k = 0; k < 12; ++k) {
                int one[12] = {};
                one[k] = vb_row ? 1024 : 128;
                const int v = alf_ref::filter_luma_sample(lifted, x, y0 + y, one, big, e.transpose, ctb, 20);
                s += long(c[e.cls][k]) * (v - lifted.at(x, y0 + y));
            }
            const double err = double(src.at(x, y0 + y) - in.at(x, y0 + y)) - double(s) / 128.0;
            direct += err * err;
        }
    for (int k = 0; k < 25; ++k) {
        if (st[k].empty) continue;
        double cy = 0, cec = 0;
        for (int i = 0; i < 13; ++i) {
            cy += c[k][i] * double(st[k].y[i]);
            for (int j = 0; j < 13; ++j) {
                const double e = i <= j ? st[k].E[0][i * 13 + j] : st[k].E[0][j * 13 + i];
                cec += c[k][i] * double(c[k][j]) * e;
            }
        }
        predicted += double(st[k].D0) - 2 * cy / 128 + cec / 16384;
    }
    EXPECT_NEAR(predicted, direct, 1e-4 * direct + 1.0);
}

// Every SIMD kernel against the plain one on random and extreme bands.
TEST(AlfKernels, EveryTierEqualsPlain) {
    for (const tier_check::report_t& r : {tier_check::check(filter_tiers::alf_family<uint8_t>()),
                                          tier_check::check(filter_tiers::alf_family<uint16_t>())}) {
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

TEST(AlfKernels, TiersByFeatureWord) {
    alf_kernel_table_t plain8{}, plain16{};
    lib_enc_vvc::alf_kernels_init(&plain8, &cpu_features_plain);
    lib_enc_vvc_wide::alf_kernels_init(&plain16, &cpu_features_plain);
    for (uint32_t flags : {0u, uint32_t(CPU_FLAG_SSE4), uint32_t(CPU_FLAG_AVX2), 0xffffffffu}) {
        const cpu_features_t cpu{flags, 1};
        alf_kernel_table_t t8{}, t16{};
        lib_enc_vvc::alf_kernels_init(&t8, &cpu);
        lib_enc_vvc_wide::alf_kernels_init(&t16, &cpu);
        const bool avx2 = flags & CPU_FLAG_AVX2;
        EXPECT_EQ(t8.classify, avx2 ? alf_classify_avx2<uint8_t> : plain8.classify) << flags;
        EXPECT_EQ(t8.accumulate_stats, avx2 ? alf_accumulate_stats_avx2<uint8_t> : plain8.accumulate_stats) << flags;
        EXPECT_EQ(t8.filter_luma, avx2 ? (alf_filter_block_avx2<uint8_t, true>) : plain8.filter_luma);
        EXPECT_EQ(t8.filter_chroma, avx2 ? (alf_filter_block_avx2<uint8_t, false>) : plain8.filter_chroma);
        EXPECT_EQ(t8.ccalf_filter, plain8.ccalf_filter);
        EXPECT_EQ(t16.classify, avx2 ? alf_classify_avx2<uint16_t> : plain16.classify) << flags;
        EXPECT_EQ(t16.accumulate_stats, avx2 ? alf_accumulate_stats_avx2<uint16_t> : plain16.accumulate_stats)
            << flags;
        EXPECT_EQ(t16.filter_luma, avx2 ? (alf_filter_block_avx2<uint16_t, true>) : plain16.filter_luma);
        EXPECT_EQ(t16.filter_chroma, avx2 ? (alf_filter_block_avx2<uint16_t, false>) : plain16.filter_chroma);
        EXPECT_EQ(t16.ccalf_filter, plain16.ccalf_filter);
    }
}
