// Chroma resampling stages: what the builders lay out (taps, window, row pattern, bank), and whole pictures through
// the converter against a plain filter over the same taps, across slices, depths, fields and filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pxm/chroma_taps.h"
#include "pxm/converter.h"
#include "pxm/kernels/stage/chroma_resample.h"
#include "pxm/pipeline.h"
#include "stage_reference.h"

namespace {

using pxm_test::fourcc;
using pxm_test::picture;

void* take(void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); }
void give(void*, void* p) { std::free(p); }

// A stage built alone, its blocks freed with it.
struct lone_stage {
    pxm_stage_t st{};
    ~lone_stage() {
        for (void* p : {static_cast<void*>(st.pattern), st.record, st.block, st.extra}) pxm_aligned_free(give, nullptr, p);
    }
    // The rows consumed after each of the first n output rows.
    std::vector<int32_t> consumed(int32_t n) const {
        std::vector<int32_t> out;
        uint32_t pos = 0;
        for (int32_t i = 0; i < n; i++) {
            out.push_back(st.pattern[pos].consumed);
            pos = uint32_t(st.pattern[pos].next);
        }
        return out;
    }
};

pxm_chroma_desc_t desc(uint32_t src, uint32_t dst, int32_t depth, int32_t method = 0, int32_t field = 0) {
    pxm_chroma_desc_t d{};
    d.src_factor = src;
    d.dst_factor = dst;
    d.taps = 4;
    d.weight = pxm_weight_catmull_rom;
    d.depth = depth;
    d.clip_white = (1u << depth) - 1;
    d.deinterlace = method;
    d.field = field;
    return d;
}

TEST(ChromaStages, BuildersLayOutTapsWindowsAndPatterns) {
    const struct {
        const char* name;
        pxm_chroma_desc_t d;
        bool horizontal;
        uint32_t bank;
        int32_t taps;
        std::vector<int16_t> coefs;  // the sets in phase order
        std::vector<int32_t> offsets;
        std::vector<int32_t> consumed;  // after the first output rows
        uint32_t rows_per_step;
        float src_phase;
    } cases[] = {
        {"4:2:0 to 4:4:4", desc(2, 1, 8), false, 14, 4, {-2, 15, 56, -5, -5, 56, 15, -2}, {-2, -1, 0, 1},
         {1, 0, 1, 0, 1, 0}, 1, 0.25f},
        {"4:2:0 to 4:4:4, 10 bits", desc(2, 1, 10), false, 15, 4, {-384, 3712, 14208, -1152, -1152, 14208, 3712, -384},
         {-2, -1, 0, 1}, {1, 0, 1, 0}, 1, 0.25f},
        {"4:4:4 to 4:2:0", desc(1, 2, 8), false, 6, 4, {-4, 36, 36, -4}, {-1, 0, 1, 2}, {2, 2, 2}, 1, 0.5f},
        {"4:4:4 to 4:1:0", desc(1, 4, 8), false, 8, 4, {-4, 36, 36, -4}, {0, 1, 2, 3}, {4, 4}, 1, 0.5f},
        {"4:1:0 to 4:4:4", desc(4, 1, 8), false, 16, 4, {-3, 25, 47, -5, 0, 6, 61, -3, -3, 61, 6, 0, -5, 47, 25, -3},
         {-2, -1, 0, 1}, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 0.375f},
        {"soft filter, equal height", desc(1, 1, 8, 1), false, 12, 3, {16, 32, 16}, {-1, 0, 1}, {1, 1, 1}, 1, 0},
        {"field split from one field", desc(2, 1, 8, 2), false, 14, 4, {}, {-2, 0, 2, 4}, {0, 1 * 2, 0, 0, 0, 2}, 2,
         0.875f},
        {"field split from the other field", desc(2, 1, 8, 3), false, 14, 4, {}, {-1, 1, 3, 5}, {0, 2, 0, 0, 0, 2}, 2,
         1.375f},
        {"fields apart, up", desc(2, 1, 8, 0, 1), false, 14, 4, {-2, 15, 56, -5, -5, 56, 15, -2}, {-4, -2, 0, 2},
         {0, 2, 0, 0, 0, 2, 0, 0, 0, 2}, 2, 0.25f},
        {"fields apart, down", desc(1, 2, 10, 0, 1), false, 7, 4, {-1024, 9216, 9216, -1024}, {-2, 0, 2, 4},
         {0, 4, 0, 4}, 2, 0.5f},
        {"horizontal 2:1", desc(1, 2, 8), true, 22, 4, {-4, 36, 36, -4}, {}, {}, 1, 0.5f},
        {"horizontal 2:1, 12 bits", desc(1, 2, 12), true, 23, 4, {-1024, 9216, 9216, -1024}, {}, {}, 1, 0.5f},
        {"horizontal 1:2", desc(2, 1, 8), true, 30, 4, {-2, 15, 56, -5, -5, 56, 15, -2}, {}, {}, 1, 0.25f},
        {"horizontal 1:4, 16 bits", desc(4, 1, 16), true, 33, 4, {}, {}, {}, 1, 0.375f},
        {"horizontal 4:1", desc(1, 4, 8), true, 24, 4, {-4, 36, 36, -4}, {}, {}, 1, 0.5f},
    };
    pxm_master_t* m = pxm_create(nullptr);  // fills the kernel table
    ASSERT_NE(m, nullptr);
    pxm_destroy(m);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lone_stage s;
        pxm_chroma_desc_t d = c.d;
        const int32_t r = c.horizontal ? pxm_chroma_h_stage(&s.st, take, nullptr, d)
                                       : pxm_chroma_v_stage(&s.st, take, nullptr, d);
        ASSERT_EQ(r, PXM_OK);
        EXPECT_EQ(d.taps, c.taps);
        EXPECT_EQ(d.src_phase, c.src_phase);
        EXPECT_EQ(pxm_chroma_bank(d, c.horizontal), c.bank);
        EXPECT_TRUE(pxm_bank_entry(c.bank).has_kernel);
        if (c.horizontal) {
            const auto* rec = static_cast<const pxm_chroma_h_params_t*>(s.st.record);
            const auto* vec = static_cast<const pxm_chroma_h_vec_params_t*>(s.st.block);
            EXPECT_EQ(vec->scalar_params, rec);
            if (!c.coefs.empty()) {
                EXPECT_EQ(std::vector<int16_t>(rec->taps, rec->taps + c.coefs.size()), c.coefs);
            }
            EXPECT_EQ(rec->rounding, 1u << (rec->shift - 1));
            EXPECT_EQ(rec->clamp_max, int32_t(c.d.clip_white));
            continue;
        }
        const auto* rec = static_cast<const pxm_chroma_v_params_t*>(s.st.record);
        const auto* vec = static_cast<const pxm_chroma_v_vec_params_t*>(s.st.block);
        std::vector<int16_t> coefs;
        const size_t sets = c.coefs.size() / size_t(c.taps);
        for (size_t k = 0; k < sets; k++) {
            coefs.insert(coefs.end(), rec[k].taps, rec[k].taps + c.taps);
            EXPECT_EQ(vec[k].tap_vec[c.taps - 1][15], rec[k].taps[c.taps - 1]);
            EXPECT_EQ(rec[k].tap_count, uint32_t(c.taps));
        }
        EXPECT_EQ(coefs, c.coefs);
        EXPECT_EQ(std::vector<int32_t>(s.st.window_offset, s.st.window_offset + c.taps), c.offsets);
        EXPECT_EQ(s.consumed(int32_t(c.consumed.size())), c.consumed);
        EXPECT_EQ(s.st.rows_per_step, c.rows_per_step);
        EXPECT_EQ(s.st.window_rows, uint32_t(c.taps));
    }

    // Phases the caller sets are kept, and they move the taps.
    lone_stage s;
    pxm_chroma_desc_t d = desc(2, 1, 8);
    d.user_phases = 1;
    d.src_phase = 0.5f;
    ASSERT_EQ(pxm_chroma_v_stage(&s.st, take, nullptr, d), PXM_OK);
    EXPECT_EQ(d.src_phase, 0.5f);
    const auto* rec = static_cast<const pxm_chroma_v_params_t*>(s.st.record);
    EXPECT_NE(std::vector<int16_t>(rec[0].taps, rec[0].taps + 4), (std::vector<int16_t>{-2, 15, 56, -5}));
}

// ---- whole pictures ----

int32_t sample(const picture& p, uint32_t plane, int32_t x, int32_t y, bool wide) {
    const uint8_t* row = const_cast<picture&>(p).row(plane, uint32_t(y));
    if (!wide) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
}

void put(picture& p, uint32_t plane, int32_t x, int32_t y, bool wide, int32_t v) {
    uint8_t* row = p.row(plane, uint32_t(y));
    if (!wide) {
        row[x] = uint8_t(v);
        return;
    }
    const uint16_t w = uint16_t(v);
    std::memcpy(row + 2 * x, &w, 2);
}

using plane_t = std::vector<std::vector<int32_t>>;  // [row][column]

// One direction of the plain filter: output i of phase k reads the T samples from first(i) on, the ends repeated.
plane_t resample(const plane_t& in, uint32_t from, uint32_t to, bool horizontal, int32_t depth, uint32_t filter) {
    const bool up = from > to;
    const int32_t N = int32_t(up ? from / to : to / from);
    float sp = 0, dp = 0;
    pxm_default_phases(&sp, &dp, up, N, 4);
    int16_t taps[64] = {};
    int32_t shift = 0;
    pxm_chroma_coefs(taps, &shift, N, 4, sp, dp, up, pxm_resample_weight(filter), depth > 8);
    const int32_t h = int32_t(in.size()), w = int32_t(in[0].size());
    const int32_t n = horizontal ? w : h, out_n = up ? n * N : n / N;
    plane_t out(size_t(horizontal ? h : out_n), std::vector<int32_t>(size_t(horizontal ? out_n : w)));
    for (int32_t i = 0; i < out_n; i++) {
        const int32_t k = up ? i % N : 0;
        const int32_t first = up ? i / N - 2 + (k >= N / 2 ? 1 : 0) : N == 2 ? i * 2 - 1 : i * 4;
        for (int32_t j = 0; j < (horizontal ? h : w); j++) {
            int64_t sum = shift ? 1 << (shift - 1) : 0;
            for (int32_t t = 0; t < 4; t++) {
                const int32_t at = std::clamp(first + t, 0, n - 1);
                sum += int64_t(taps[k * 4 + t]) * (horizontal ? in[size_t(j)][size_t(at)] : in[size_t(at)][size_t(j)]);
            }
            const int32_t v = int32_t(std::clamp<int64_t>(sum >> shift, 0, (1 << depth) - 1));
            (horizontal ? out[size_t(j)][size_t(i)] : out[size_t(i)][size_t(j)]) = v;
        }
    }
    return out;
}

struct layout_t {
    const char* name;
    uint32_t h, v;  // chroma factors
    bool wide;
};

TEST(ChromaStages, PicturesMatchThePlainFilter) {
    const layout_t YV12{"YV12", 2, 2, false}, YV16{"YV16", 2, 1, false}, YV24{"YV24", 1, 1, false},
        YVU9{"YVU9", 4, 4, false}, W010{"W010", 2, 2, true}, W410{"W410", 1, 1, true}, W210{"W210", 2, 1, true};
    const struct {
        layout_t from, to;
        uint32_t filter;
    } cases[] = {
        {YV12, YV24, 0}, {YV24, YV12, 0}, {YV16, YV12, 0}, {YV12, YV16, 2}, {YVU9, YV24, 0},
        {YV24, YVU9, 1}, {W010, W410, 0}, {W410, W010, 3}, {W210, W010, 0}, {YV24, YV16, 4},
    };
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(7);
    for (const auto& c : cases)
        for (uint32_t threads : {1u, 4u})
            for (uint32_t width : {96u, 40u}) {
                SCOPED_TRACE(std::string(c.from.name) + " to " + c.to.name + " threads " + std::to_string(threads) +
                             " width " + std::to_string(width));
                const uint32_t height = 64;
                picture src(fourcc(c.from.name), width, height), dst(fourcc(c.to.name), width, height);
                const int32_t depth = c.from.wide ? 10 : 8;
                const int32_t top = (1 << depth) - 1;
                for (uint32_t p = 0; p < 3; p++)
                    for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
                        for (uint32_t x = 0; x < src.layout.plane_width[p]; x++) {
                            // Hard edges reach both clamps; the rest is noise.
                            const int32_t v = ((x / 3 + y / 5) % 4 == 0) ? top * int32_t((x ^ y) & 1)
                                                                          : int32_t(rng() % uint32_t(top + 1));
                            put(src, p, int32_t(x), int32_t(y), c.from.wide, v);
                        }
                pxm_config_s cfg{};
                cfg.threads = threads;
                cfg.resampling_filter = c.filter;
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
                for (uint32_t p = 0; p < 3; p++) {
                    plane_t v(src.layout.plane_height[p], std::vector<int32_t>(src.layout.plane_width[p]));
                    for (uint32_t y = 0; y < v.size(); y++)
                        for (uint32_t x = 0; x < v[0].size(); x++)
                            v[y][x] = sample(src, p, int32_t(x), int32_t(y), c.from.wide);
                    // The planner resamples vertically, then horizontally.
                    if (p && c.from.v != c.to.v) v = resample(v, c.from.v, c.to.v, false, depth, c.filter);
                    if (p && c.from.h != c.to.h) v = resample(v, c.from.h, c.to.h, true, depth, c.filter);
                    ASSERT_EQ(v.size(), dst.layout.plane_height[p]) << p;
                    ASSERT_EQ(v[0].size(), dst.layout.plane_width[p]) << p;
                    for (uint32_t y = 0; y < v.size(); y++)
                        for (uint32_t x = 0; x < v[0].size(); x++)
                            ASSERT_EQ(sample(dst, p, int32_t(x), int32_t(y), c.to.wide), v[y][x])
                                << "plane " << p << " at " << x << "," << y;
                }
            }
    pxm_destroy(m);
}

// Fields filtered apart keep to their own rows; a ramp survives a round trip through 4:4:4; flat stays flat.
TEST(ChromaStages, FieldsRoundTripsAndFlatPlanes) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    for (const char* to : {"YV24", "YV16"})
        for (uint32_t threads : {1u, 3u}) {
            picture src(fourcc("YV12"), 64, 48), dst(fourcc(to), 64, 48);
            src.frame.progressive = 0;
            dst.frame.progressive = 0;
            for (uint32_t p = 1; p < 3; p++)
                for (uint32_t y = 0; y < 24; y++) std::memset(src.row(p, y), y % 2 ? 200 : 50, 32);
            pxm_config_s cfg{};
            cfg.threads = threads;
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
            for (uint32_t p = 1; p < 3; p++)
                for (uint32_t y = 0; y < 48; y++)
                    for (uint32_t x = 0; x < dst.layout.plane_width[p]; x++)
                        ASSERT_EQ(dst.row(p, y)[x], y % 2 ? 200 : 50) << to << " plane " << p << " row " << y;
        }

    // YV12 to YV24 and back: a ramp of at most one code per sample comes back within one code, but for the outer
    // two rows and columns, where the edge repeats.
    for (uint32_t filter : {0u, 1u, 2u, 3u, 4u, 5u}) {
        picture a(fourcc("YV12"), 80, 64), b(fourcc("YV24"), 80, 64), c(fourcc("YV12"), 80, 64);
        for (uint32_t p = 1; p < 3; p++)
            for (uint32_t y = 0; y < 32; y++)
                for (uint32_t x = 0; x < 40; x++) a.row(p, y)[x] = uint8_t(60 + x + (p == 1 ? y : 31 - y) / 2);
        pxm_config_s cfg{};
        cfg.resampling_filter = filter;
        ASSERT_EQ(pxm_convert(m, &b.frame, &a.frame, &cfg), PXM_OK);
        ASSERT_EQ(pxm_convert(m, &c.frame, &b.frame, &cfg), PXM_OK);
        for (uint32_t p = 1; p < 3; p++)
            for (uint32_t y = 2; y + 2 < 32; y++)
                for (uint32_t x = 2; x + 2 < 40; x++)
                    ASSERT_LE(std::abs(int(c.row(p, y)[x]) - int(a.row(p, y)[x])), 1)
                        << "filter " << filter << " plane " << p << " at " << x << "," << y;
    }

    // Flat planes stay flat through every filter, both ways, at both depths.
    for (uint32_t filter : {0u, 1u, 2u, 3u, 4u, 5u})
        for (const auto& [from, to, wide] : {std::tuple{"YV12", "YV24", false}, {"YV24", "YV12", false},
                                            {"W010", "W410", true}, {"W410", "W010", true}}) {
            picture src(fourcc(from), 48, 32), dst(fourcc(to), 48, 32);
            const int32_t v = wide ? 777 : 77;
            for (uint32_t p = 0; p < 3; p++)
                for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
                    for (uint32_t x = 0; x < src.layout.plane_width[p]; x++) put(src, p, int32_t(x), int32_t(y), wide, v);
            pxm_config_s cfg{};
            cfg.resampling_filter = filter;
            ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK);
            for (uint32_t p = 0; p < 3; p++)
                for (uint32_t y = 0; y < dst.layout.plane_height[p]; y++)
                    for (uint32_t x = 0; x < dst.layout.plane_width[p]; x++)
                        ASSERT_EQ(sample(dst, p, int32_t(x), int32_t(y), wide), v)
                            << from << " to " << to << " filter " << filter << " plane " << p;
        }
    pxm_destroy(m);
}

}  // namespace

namespace {

// Deinterlacing: a picture comes out the same however it is sliced; on a vertical ramp the soft filter keeps the
// ramp, and the interpolations from either field land on the same rows, away from the edges.
TEST(ChromaStages, DeinterlacingAgreesAcrossSlicesAndFields) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    std::mt19937 rng(3);
    for (const char* name : {"GRAY", "YV12", "YV16"})
        for (uint32_t method : {1u, 2u, 3u}) {
            picture src(fourcc(name), 64, 64);
            for (uint32_t p = 0; p < src.layout.plane_count; p++)
                for (uint32_t y = 0; y < src.layout.plane_height[p]; y++)
                    for (uint32_t x = 0; x < src.layout.plane_width[p]; x++) src.row(p, y)[x] = uint8_t(rng());
            std::vector<std::vector<uint8_t>> outs;
            for (uint32_t threads : {1u, 4u}) {
                picture dst(fourcc(name), 64, 64);
                pxm_config_s cfg{};
                cfg.threads = threads;
                cfg.deinterlacing_method = method;
                ASSERT_EQ(pxm_convert(m, &dst.frame, &src.frame, &cfg), PXM_OK) << name << " method " << method;
                std::vector<uint8_t> all;
                for (uint32_t p = 0; p < dst.layout.plane_count; p++)
                    for (uint32_t y = 0; y < dst.layout.plane_height[p]; y++)
                        all.insert(all.end(), dst.row(p, y), dst.row(p, y) + dst.layout.plane_width[p]);
                outs.push_back(std::move(all));
            }
            EXPECT_TRUE(outs[0] == outs[1]) << name << " method " << method << ": slices disagree";
        }

    picture ramp(fourcc("GRAY"), 16, 48);
    for (uint32_t y = 0; y < 48; y++) std::memset(ramp.row(0, y), int(20 + 4 * y), 16);
    std::vector<std::vector<int32_t>> by_method;
    for (uint32_t method : {1u, 2u, 3u}) {
        picture dst(fourcc("GRAY"), 16, 48);
        pxm_config_s cfg{};
        cfg.threads = 4;
        cfg.deinterlacing_method = method;
        ASSERT_EQ(pxm_convert(m, &dst.frame, &ramp.frame, &cfg), PXM_OK);
        std::vector<int32_t> rows;
        for (uint32_t y = 0; y < 48; y++) rows.push_back(dst.row(0, y)[9]);
        by_method.push_back(rows);
    }
    for (uint32_t y = 2; y + 2 < 48; y++) {
        EXPECT_EQ(by_method[0][y], int32_t(20 + 4 * y)) << "soft filter, row " << y;
        EXPECT_EQ(by_method[1][y], by_method[2][y]) << "one field against the other, row " << y;
    }
    pxm_destroy(m);
}

}  // namespace
