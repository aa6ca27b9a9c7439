// Motion-search plane and refinement bilinear kernels: every plane sample equals a decoder's uni-prediction at the
// plane's position, intermediates are that prediction's 14-bit value minus 8192, and the bilinear kernels write
// exactly their W + 4 columns into the one destination they own.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/interp/interp_table.h"
#include "support/inter_reference.h"

namespace {

using namespace lib_enc_vvc_common;
using inter_ref::picture_t;

constexpr int32_t P = me_plane_stride;
constexpr int16_t kPoison = 0x5A5A;

template <typename T>
constexpr int32_t depth_of() {
    return sizeof(T) == 1 ? 8 : 10;
}

template <typename T>
interp_table_t<T> plain_table() {
    interp_table_t<T> t{};
    const cpu_features_t plain{0, 1};
    interp_kernels_init(&t, &plain, depth_of<T>() - 8);
    return t;
}

// What one output plane holds: sample (x, r) is the decoder's prediction at integer position
// (x0 + x + dx, y0 + r + dy) moved by phases (fx, fy) in 1/16 sample.
struct plane_case_t {
    const char* name;
    int slot;       // 21..26
    int second;     // 0 first plane, 1 the plane 19584 further
    int dx, fx, dy, fy;
};

constexpr plane_case_t kPlaneCases[] = {
    {"hpel_h", 21, 0, 3, 8, 0, 0},  {"hpel_v", 22, 0, 0, 0, 3, 8},  {"hpel_hv", 23, 0, 3, 8, 3, 8},
    {"qpel_h Q-", 24, 0, 2, 12, 0, 0}, {"qpel_h Q+", 24, 1, 3, 4, 0, 0},
    {"qpel_v Q-", 25, 0, 0, 0, 2, 12}, {"qpel_v Q+", 25, 1, 0, 0, 3, 4},
    {"qpel_hv Q-", 26, 0, 3, 8, 2, 12}, {"qpel_hv Q+", 26, 1, 3, 8, 3, 4},
};

template <typename T>
void check_planes_against_decoder(bool extremes) {
    const int32_t bd = depth_of<T>(), max = (1 << bd) - 1;
    SCOPED_TRACE(testing::Message() << "bd " << bd << (extremes ? " extremes" : " random"));
    std::mt19937 rng(7 + bd);
    picture_t<T> pic(64, 48);
    extremes ? pic.fill_extremes(rng, max) : pic.fill_random(rng, max);
    const interp_table_t<T> k = plain_table<T>();
    const int32_t x0 = 5, y0 = 4, w = 17, h = 12;
    const T* src = pic.s.data() + size_t(y0) * pic.w + x0;

    std::vector<T> planes(2 * me_plane_size + 64, T(0));
    std::vector<int16_t> mids(2 * me_plane_size + 64, kPoison), hmid(2 * me_plane_size, 0);
    for (const plane_case_t& c : kPlaneCases) {
        SCOPED_TRACE(c.name);
        std::fill(planes.begin(), planes.end(), T(0));
        std::fill(mids.begin(), mids.end(), kPoison);
        // The vertical passes over intermediates read the half-sample horizontal pass of h + 7 rows.
        k.me_hpel_plane_h(planes.data(), hmid.data(), src, w, h + 7, pic.w, bd);
        std::fill(planes.begin(), planes.end(), T(0));
        switch (c.slot) {
            case 21: k.me_hpel_plane_h(planes.data(), mids.data(), src, w, h, pic.w, bd); break;
            case 22: k.me_hpel_plane_v(planes.data(), src, w, h, pic.w, bd); break;
            case 23: k.me_hpel_plane_hv(planes.data(), hmid.data(), w, h, bd); break;
            case 24: k.me_qpel_planes_h(planes.data(), mids.data(), src, w, h, pic.w, bd); break;
            case 25: k.me_qpel_planes_v(planes.data(), src, w, h, pic.w, bd); break;
            case 26: k.me_qpel_planes_hv(planes.data(), hmid.data(), w, h, bd); break;
        }
        const size_t base = c.second ? size_t(me_plane_size) : 0;
        int bad = 0, bad_mid = 0;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t p14 = inter_ref::pred14(pic, 8, x0 + x + c.dx, y0 + r + c.dy, c.fx, c.fy, bd);
                bad += planes[base + size_t(r) * P + x] != inter_ref::uni(p14, bd);
                if (c.slot == 21 || c.slot == 24) bad_mid += mids[base + size_t(r) * P + x] != p14 - 8192;
            }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(bad_mid, 0);
        // Nothing past the requested columns and rows.
        EXPECT_EQ(planes[base + w], T(0));
        EXPECT_EQ(planes[base + size_t(h) * P], T(0));
    }
}

TEST(MePlanes, EqualDecoderPredictionAtTheirPositions) {
    check_planes_against_decoder<uint8_t>(false);
    check_planes_against_decoder<uint8_t>(true);
    check_planes_against_decoder<uint16_t>(false);
    check_planes_against_decoder<uint16_t>(true);
}

template <typename T>
void check_flat(int32_t bd) {
    SCOPED_TRACE(bd);
    const interp_table_t<T> k = plain_table<T>();
    const int32_t w = 9, h = 6;
    for (int32_t v : {0, 1, (1 << bd) / 3, (1 << bd) - 1}) {
        std::vector<T> src(32 * 32, T(v));
        std::vector<T> planes(2 * me_plane_size, T(0));
        std::vector<int16_t> mids(2 * me_plane_size, 0);
        const int32_t want_mid = (v << (14 - bd)) - 8192;
        k.me_qpel_planes_h(planes.data(), mids.data(), src.data(), w, h, 32, bd);
        EXPECT_EQ(planes[0], T(v));
        EXPECT_EQ(planes[me_plane_size + (h - 1) * P + w - 1], T(v));
        EXPECT_EQ(mids[me_plane_size + 2 * P + 3], want_mid);
        k.me_hpel_plane_h(planes.data(), mids.data(), src.data(), w, h + 7, 32, bd);
        EXPECT_EQ(mids[(h + 6) * P + w - 1], want_mid);
        std::vector<T> out(2 * me_plane_size, T(0));
        k.me_hpel_plane_hv(out.data(), mids.data(), w, h, bd);
        EXPECT_EQ(out[(h - 1) * P + w - 1], T(v));
        k.me_qpel_planes_hv(out.data(), mids.data(), w, h, bd);
        EXPECT_EQ(out[me_plane_size + P], T(v));
        k.me_hpel_plane_v(out.data(), src.data(), w, h, 32, bd);
        EXPECT_EQ(out[3], T(v));
        k.me_qpel_planes_v(out.data(), src.data(), w, h, 32, bd);
        EXPECT_EQ(out[me_plane_size + 4], T(v));
    }
}

TEST(MePlanes, FlatSourceGivesItsValueAndOffsetIntermediates) {
    check_flat<uint8_t>(8);
    check_flat<uint16_t>(10);
    check_flat<uint16_t>(9);
}

// ---- bilinear refinement kernels ----------------------------------------------------------------------------------

template <typename T>
struct bilin_io_t {
    static constexpr int32_t kLog2W = 3, kW = 8, kRows = 5, kDst = kW + 4 + 3;  // destination stride with slack
    std::vector<T> src;
    std::vector<uint16_t> d0, d1;
    bilin_io_t() : src(32 * 16), d0(kDst * (kRows + 1), 0xEEEE), d1(kDst * (kRows + 1), 0xEEEE) {}
    // Columns 0..W + 3 written on every row, column W + 4 and the row after untouched.
    void expect_footprint(const std::vector<uint16_t>& d) const {
        for (int32_t r = 0; r < kRows; ++r) {
            for (int32_t x = 0; x < kW + 4; ++x) ASSERT_NE(d[r * kDst + x], 0xEEEE) << r << "," << x;
            EXPECT_EQ(d[r * kDst + kW + 4], 0xEEEE) << r;
        }
        EXPECT_EQ(d[kRows * kDst], 0xEEEE);
    }
};

template <typename T>
void check_bilinear(int32_t bd) {
    SCOPED_TRACE(bd);
    using io = bilin_io_t<T>;
    const interp_table_t<T> k = plain_table<T>();
    const int32_t up = 10 - bd;
    std::mt19937 rng(bd);
    {
        // Phase 0 and the copy both give the sample at 10 bits: 4s at 8 bits, s at 10.
        io a;
        for (T& s : a.src) s = T(rng() % (1u << bd));
        k.bilin_h_dst0(a.d0.data(), a.d1.data(), a.src.data(), io::kDst, 32, io::kLog2W, io::kRows, 0, bd);
        a.expect_footprint(a.d0);
        EXPECT_EQ(a.d1, std::vector<uint16_t>(a.d1.size(), 0xEEEE)) << "dst0 wrote destination 1";
        for (int32_t r = 0; r < io::kRows; ++r)
            for (int32_t x = 0; x < io::kW + 4; ++x)
                ASSERT_EQ(a.d0[r * io::kDst + x], a.src[r * 32 + x] << up) << r << "," << x;

        io b;
        b.src = a.src;
        k.bilin_h_dst1(b.d0.data(), b.d1.data(), b.src.data(), io::kDst, 32, io::kLog2W, io::kRows, 0, bd);
        b.expect_footprint(b.d1);
        EXPECT_EQ(b.d0, std::vector<uint16_t>(b.d0.size(), 0xEEEE)) << "dst1 wrote destination 0";
        EXPECT_EQ(std::vector<uint16_t>(b.d1.begin(), b.d1.begin() + io::kRows * io::kDst),
                  std::vector<uint16_t>(a.d0.begin(), a.d0.begin() + io::kRows * io::kDst));

        io c;
        c.src = a.src;
        k.bilin_copy(c.d0.data(), c.src.data(), io::kDst, 32, io::kLog2W, io::kRows, bd);
        c.expect_footprint(c.d0);
        EXPECT_EQ(c.d0, a.d0);
        io v;
        v.src = a.src;
        k.bilin_v(v.d0.data(), nullptr, v.src.data(), io::kDst, 32, io::kLog2W, io::kRows, 0, bd);
        EXPECT_EQ(v.d0, a.d0);
    }
    {
        // Ramps of one 10-bit step of 16 per sample: phase p lands exactly p above the sample it starts from.
        const int32_t st = 1 << (bd - 6);
        io h, v;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t x = 0; x < 32; ++x) {
                h.src[r * 32 + x] = T(st * x);
                v.src[r * 32 + x] = T(st * r);
            }
        for (int32_t p : {1, 5, 8, 15}) {
            k.bilin_h_dst0(h.d0.data(), nullptr, h.src.data(), io::kDst, 32, io::kLog2W, io::kRows, p, bd);
            k.bilin_v(v.d0.data(), nullptr, v.src.data(), io::kDst, 32, io::kLog2W, io::kRows, p, bd);
            for (int32_t x : {0, 6, io::kW + 3}) EXPECT_EQ(h.d0[2 * io::kDst + x], 16 * x + p) << p;
            for (int32_t r : {0, 4}) EXPECT_EQ(v.d0[r * io::kDst + 5], 16 * r + p) << p;
        }
        // Horizontal into the second destination, then vertical from those values: a separable bilinear step.
        io hv;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t x = 0; x < 32; ++x) hv.src[r * 32 + x] = T(st * x + 2 * st * r);
        std::vector<uint16_t> mid(io::kDst * (io::kRows + 2), 0);
        k.bilin_h_dst1(nullptr, mid.data(), hv.src.data(), io::kDst, 32, io::kLog2W, io::kRows + 1, 4, bd);
        k.bilin_v_from_mid(hv.d0.data(), nullptr, mid.data(), io::kDst, io::kDst, io::kLog2W, io::kRows, 8);
        hv.expect_footprint(hv.d0);
        for (int32_t r : {0, io::kRows - 1})
            for (int32_t x : {0, io::kW + 3}) EXPECT_EQ(hv.d0[r * io::kDst + x], 16 * x + 32 * r + 4 + 16);
    }
}

TEST(BilinearRefinement, PhaseZeroScalingFootprintAndRamps) {
    check_bilinear<uint8_t>(8);
    check_bilinear<uint16_t>(10);
}

}  // namespace
