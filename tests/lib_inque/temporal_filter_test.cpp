#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "inque_test_util.h"
#include "lib_inque/queue_core.h"

using namespace inque;
using namespace inque::core;

namespace {

using inque_test::plane;

// A temporal-filter queue with `analysis` analysis rows above one coded w x h row.
inque_settings_t tf_settings(int32_t w, int32_t h, int32_t analysis, bool wide) {
    inque_settings_t s = inque_test::layer_settings(w, h, analysis, wide, 16);
    s.rows[analysis].layer_value = 1;
    s.max_intra_period = 1000;
    s.min_intra_period = 1;
    s.irap_period = 1;
    s.min_src_pic_buffering = 1;
    s.max_src_pic_buffering = 6;
    s.max_dec_pic_buffering = 4;
    s.input_filtering = input_filter_temporal;
    s.tf_range = 2;
    return s;
}

// Frames of one queue whose input planes the test writes; prepared as the import would leave them.
template <typename T>
struct tf_bench {
    inque_settings_t s;
    src_queue_c<T> q{CExtAllocator(), nullptr};
    std::vector<src_frame_c<T>*> frames;
    tf_bench(inque_settings_t settings, int32_t n) : s(settings) {
        EXPECT_EQ(q.init(&s, nullptr), 0);
        for (int32_t i = 0; i < n; ++i) {
            frames.push_back(q.pools.take());
            frames.back()->picture_number = i;
        }
    }
    ~tf_bench() {
        for (auto* f : frames) f->release();
    }
    src_picture_c<T>* full(int32_t i) { return frames[size_t(i)]->pictures[s.row_count - 1]; }
    template <class Fn>
    void fill(int32_t i, Fn value) {
        src_picture_c<T>* p = full(i);
        for (int c = 0; c < 3; ++c) {
            const plane_geometry_t& g = c ? p->chroma : p->luma;
            for (int32_t y = 0; y < g.height; ++y)
                for (int32_t x = 0; x < g.width; ++x) p->input_planes[c][y * g.stride + x] = T(value(c, x, y));
        }
        frames[size_t(i)]->import_row = -1;
        EXPECT_EQ(q.pre.prepare_frame(frames[size_t(i)]), 0);
    }
};

}  // namespace

// The coarsest searched row starts from zero vectors; each finer row starts from the coarser vector scaled to it
// (doubled between rows of twice the size). On flat pictures the first candidate is taken, which shows it.
TEST(TemporalFilterSearch, PredictorsFollowTheHierarchy) {
    for (int32_t analysis : {2, 1, 0}) {
        SCOPED_TRACE(analysis);
        tf_bench<uint8_t> b(tf_settings(128, 96, analysis, false), 2);
        for (int i = 0; i < 2; ++i) b.fill(i, [](int, int32_t, int32_t) { return 90; });
        const int32_t rows = b.s.row_count, lowest = std::max(rows - 3, 0);
        src_frame_c<uint8_t>* f = b.frames[0];
        // Stale vectors everywhere: the coarsest row must not take any of them.
        for (int32_t r = lowest; r < rows; ++r) {
            src_picture_c<uint8_t>* p = f->pictures[r];
            for (int32_t k = 0; k < p->tf_field_w * p->tf_field_h; ++k) p->tf_fields[0][k] = {5, -3};
        }
        b.q.tf_motion_search(f, lowest, 0, b.frames[1]);
        const src_picture_c<uint8_t>* c0 = f->pictures[lowest];
        for (int32_t k = 0; k < c0->tf_field_w * c0->tf_field_h; ++k) {
            ASSERT_EQ(c0->tf_fields[0][k].x, 0) << k;
            ASSERT_EQ(c0->tf_fields[0][k].y, 0) << k;
        }
        if (rows - lowest < 2) continue;
        // A distinct coarse vector per block; the finer row must take the one at (bx wc / w, by hc / h), scaled.
        src_picture_c<uint8_t>* coarse = f->pictures[lowest];
        const int32_t wc = coarse->tf_field_w, hc = coarse->tf_field_h;
        for (int32_t by = 0; by < hc; ++by)
            for (int32_t bx = 0; bx < wc; ++bx) coarse->tf_fields[0][by * wc + bx] = {int16_t(bx % 3 - 1), int16_t(by % 3 - 1)};
        b.q.tf_motion_search(f, lowest + 1, 0, b.frames[1]);
        const src_picture_c<uint8_t>* fine = f->pictures[lowest + 1];
        const int32_t w = fine->tf_field_w, h = fine->tf_field_h;
        ASSERT_EQ(w, 2 * wc);  // heights 48 over 32 (rounded up to 16): not a doubling
        for (int32_t by = 0; by < h; ++by)
            for (int32_t bx = 0; bx < w; ++bx) {
                const motion_vector_t v = coarse->tf_fields[0][(by * hc / h) * wc + bx * wc / w];
                const motion_vector_t got = fine->tf_fields[0][by * w + bx];
                // The search window keeps border blocks inside the padded plane.
                if (bx == 0 || by == 0 || bx == w - 1 || by == h - 1) continue;
                // (v w / wc, v h / hc), toward zero: the vector doubled where the row is twice as large.
                ASSERT_EQ(got.x, 2 * v.x) << bx << "," << by;
                ASSERT_EQ(got.y, v.y * h / hc) << bx << "," << by;
            }
    }
}

// A real motion of (8, 4) full-size samples is found through the three rows: (2, 1), (4, 2), then (8, 4).
TEST(TemporalFilterSearch, MotionFoundThroughTheRows) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        auto run = [&](auto tag) {
            using T = decltype(tag);
            tf_bench<T> b(tf_settings(192, 128, 2, wide), 2);
            const int32_t scale = wide ? 4 : 1;
            auto g = [scale](int32_t x, int32_t y) {
                return int32_t(scale * (128 + 50 * std::sin(x * 0.11) * std::cos(y * 0.09) + 20 * std::sin((x + y) * 0.05)));
            };
            b.fill(0, [&](int c, int32_t x, int32_t y) { return c ? 128 * scale : g(x, y); });
            b.fill(1, [&](int c, int32_t x, int32_t y) { return c ? 128 * scale : g(x - 8, y - 4); });
            src_frame_c<T>* f = b.frames[0];
            for (int32_t r = 0; r < 3; ++r) b.q.tf_motion_search(f, r, 0, b.frames[1]);
            const int32_t want[3][2] = {{2, 1}, {4, 2}, {8, 4}};
            for (int32_t r = 0; r < 3; ++r) {
                const src_picture_c<T>* p = f->pictures[r];
                int32_t hits = 0, inner = 0;
                for (int32_t by = 1; by < p->tf_field_h - 1; ++by)
                    for (int32_t bx = 1; bx < p->tf_field_w - 1; ++bx) {
                        const motion_vector_t v = p->tf_fields[0][by * p->tf_field_w + bx];
                        ++inner;
                        hits += v.x == want[r][0] && v.y == want[r][1];
                    }
                if (r == 2) {
                    EXPECT_EQ(hits, inner);
                } else {
                    EXPECT_GE(hits * 4, inner * 3) << "row " << r;
                }
            }
        };
        inque_test::with_sample_type(wide, run);
    }
}

namespace {

// Block (0, 0)'s record of reference slot i after filtering the full-size picture's first band.
struct match_t {
    int32_t mvx, mvy;
    uint32_t error;
};
template <typename T>
match_t match_of(src_picture_c<T>* p, int32_t i) {
    const uint32_t word = p->tf_matches[2 * i];
    return {int16_t(word & 0xFFFF), int16_t(word >> 16), p->tf_matches[2 * i + 1]};
}

}  // namespace

// Match errors: an exact match skips the refinement and gets trunc(100 / (var + 5)); a far one is capped at 32767.
TEST(TemporalFilter, MatchErrorsAndTheirCap) {
    const struct {
        const char* name;
        bool textured;
        int32_t offset;  // of the reference's luma
        int32_t refine;
    } cases[] = {
        {"exact, textured", true, 0, 0}, {"exact, textured, refinement on", true, 0, 1},
        {"exact, flat", false, 0, 1},    {"far off a flat block", false, 60, 1},
        {"off a textured block", true, 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inque_settings_t s = tf_settings(64, 64, 0, false);
        s.tf_subpel_refine = c.refine;
        tf_bench<uint8_t> b(s, 3);
        auto luma = [&](int32_t x, int32_t y) { return c.textured ? 40 + (x * 5 + y * 3) % 90 : 70; };
        b.fill(0, [&](int k, int32_t x, int32_t y) { return k ? 128 : luma(x, y); });
        for (int i = 1; i < 3; ++i) b.fill(i, [&](int k, int32_t x, int32_t y) { return k ? 128 : luma(x, y) + c.offset; });
        src_frame_c<uint8_t>* f = b.frames[0];
        f->picture_number = 1;
        b.frames[1]->picture_number = 0;
        b.frames[2]->picture_number = 2;
        f->tf_refs[0] = b.frames[1];
        f->tf_refs[1] = b.frames[2];
        f->tf_ref_count = 2;
        b.q.tf_filter_band(f, 0, 0);
        int64_t sum = 0, var = 0, sse = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) sum += luma(x, y);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                var += (luma(x, y) - sum / 256) * (luma(x, y) - sum / 256);
                sse += int64_t(c.offset) * c.offset;
            }
        const match_t got = match_of(b.full(0), 0);
        const double e = std::trunc((double(sse) + 5.0) / (double(var) + 5.0) * 20.0 + double(sse) / 12800.0);
        EXPECT_EQ(got.error, uint32_t(std::min(e, 32767.0)));
        if (sse == 0) {
            EXPECT_EQ(got.error, uint32_t(100 / (var + 5)));
            EXPECT_EQ(got.mvx, 0);
            EXPECT_EQ(got.mvy, 0);
        }
        f->tf_ref_count = 0;
    }
}

// Which pictures are filtered: I and P always (given two references), B only with the B word and importance 2.
TEST(TemporalFilter, WhichPicturesAreFiltered) {
    const struct {
        uint32_t type;
        int32_t filter_b, sub_layers, temporal_id;
        bool filtered;
    } cases[] = {
        {1, 0, 1, 0, true},   // P
        {0, 0, 1, 0, true},   // I
        {2, 0, 4, 0, false},  // B of importance 2, B word off (filter_accuracy 0 or 2)
        {2, 1, 4, 0, true},   // the same with the B word on
        {2, 1, 4, 2, false},  // a B too close to the highest sub-layer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.filter_b) + " " + std::to_string(c.temporal_id));
        inque_settings_t s = tf_settings(64, 32, 0, false);
        s.tf_filter_b = c.filter_b;
        s.temporal_sub_layers = c.sub_layers;
        tf_bench<uint8_t> b(s, 3);
        b.fill(0, [](int c, int32_t x, int32_t) { return c ? 128 : 100 + (x & 1) * 4; });
        for (int i = 1; i < 3; ++i) b.fill(i, [](int c, int32_t, int32_t) { return c ? 128 : 102; });
        src_frame_c<uint8_t>* f = b.frames[0];
        f->picture_number = 1;
        b.frames[1]->picture_number = 0;
        b.frames[2]->picture_number = 2;
        f->picture_type = c.type;
        f->temporal_id = uint32_t(c.temporal_id);
        f->coding_number = -5;  // kept in the filter's waiting list
        f->add_ref();
        for (int i = 1; i < 3; ++i) {
            b.frames[size_t(i)]->add_ref();
            f->tf_refs[i - 1] = b.frames[size_t(i)];
        }
        f->tf_ref_count = 2;
        src_picture_c<uint8_t>* p = b.full(0);
        b.q.filter_frame(f);
        EXPECT_EQ(p->planes[0] == p->input_planes[0], !c.filtered);
        if (c.filtered) {
            EXPECT_NE(p->planes[0][0], p->input_planes[0][0]);  // pulled toward 102
        }
        b.q.tf_waiting.clear();
    }
}

// Block (0, 0) of every plane against a plain evaluation of the weights (sigma scale S, strengths, error, noise
// and distance factors, truncations) and of the Q14 blend, at 8 and 10 bits.
TEST(TemporalFilter, BlockBlendAgainstAPlainEvaluation) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        auto run = [&](auto tag) {
            using T = decltype(tag);
            const int32_t bd = wide ? 10 : 8, k = wide ? 4 : 1;
            tf_bench<T> b(tf_settings(64, 32, 0, wide), 3);
            auto cur = [k](int c, int32_t x, int32_t y) {
                return k * (c ? 120 + (x + y) % 10 : 100 + (x * 7 + y * 3) % 40);
            };
            auto ref = [&](int i, int c, int32_t x, int32_t y) {
                // Differences near sqrt(sigma), where the weight moves most with it.
                if (c == 0) return cur(c, x, y) + k * (i == 0 ? 18 + 2 * (x % 4) : 14 + 3 * (y % 3));
                return cur(c, x, y) + k * (i == 0 ? 8 + 2 * (x % 3) : 6 + 3 * (y % 2));
            };
            b.fill(0, cur);
            b.fill(1, [&](int c, int32_t x, int32_t y) { return ref(0, c, x, y); });
            b.fill(2, [&](int c, int32_t x, int32_t y) { return ref(1, c, x, y); });
            src_frame_c<T>* f = b.frames[0];
            f->picture_number = 2;
            b.frames[1]->picture_number = 1;
            b.frames[2]->picture_number = 4;
            const int32_t dist[2] = {1, 2};
            f->tf_refs[0] = b.frames[1];
            f->tf_refs[1] = b.frames[2];
            f->tf_ref_count = 2;
            b.q.tf_filter_band(f, 0, 0);

            // Luma errors of the zero vector.
            int64_t sum = 0, var = 0;
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) sum += cur(0, x, y);
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) var += (cur(0, x, y) - sum / 256) * (cur(0, x, y) - sum / 256);
            uint32_t err[2];
            for (int i = 0; i < 2; ++i) {
                int64_t sse = 0;
                for (int32_t y = 0; y < 16; ++y)
                    for (int32_t x = 0; x < 16; ++x) sse += int64_t(ref(i, 0, x, y) - cur(0, x, y)) * (ref(i, 0, x, y) - cur(0, x, y));
                err[i] = uint32_t(std::min(std::trunc((sse + 5.0) / (var + 5.0) * 20.0 + sse / 12800.0), 32767.0));
            }
            const uint32_t min_err = std::min(err[0], err[1]);
            const int32_t sigma_scale[3] = {4356 >> (2 * (10 - bd)), 900 >> (2 * (10 - bd)), 900 >> (2 * (10 - bd))};
            EXPECT_EQ(sigma_scale[0], wide ? 4356 : 272);
            EXPECT_EQ(sigma_scale[1], wide ? 900 : 56);
            const double strength[3] = {0.4, 0.55, 0.55};
            const int64_t limit = wide ? 40000 : 2500;
            for (int c = 0; c < 3; ++c) {
                const int32_t n = c ? 8 : 16;
                int32_t sigma[2], weight[2];
                for (int i = 0; i < 2; ++i) {
                    int64_t q = 0, g = 0;
                    auto d = [&](int32_t x, int32_t y) { return int64_t(cur(c, x, y) - ref(i, c, x, y)); };
                    for (int32_t y = 0; y < n - 1; ++y)
                        for (int32_t x = 0; x < n - 1; ++x) {
                            q += d(x, y) * d(x, y);
                            g += (d(x + 1, y) - d(x, y)) * (d(x + 1, y) - d(x, y)) +
                                 (d(x, y + 1) - d(x, y)) * (d(x, y + 1) - d(x, y));
                        }
                    const int64_t noise = (30 * q + 5 + (g + 5) / 2) / (g + 5);
                    const uint32_t e = err[i];
                    const int32_t spread = noise >= 25 ? (e < 50 ? 410 : 328) : (e < 50 ? 512 : 410);
                    const double noise_factor = noise >= 25 ? 0.6 : 1.0;
                    const double error_factor = e < 50 ? 1.2 : e <= 100 ? 1.0 : 0.6;
                    sigma[i] = (spread * sigma_scale[c]) >> 8;
                    weight[i] = int32_t(std::trunc((min_err + 1.0) / (e + 1.0) * (error_factor * noise_factor) * strength[c] *
                                                   (1.0 - 0.15 * dist[i]) * 16384.0));
                }
                const src_picture_c<T>* p = b.full(0);
                const plane_geometry_t& g = c ? p->chroma : p->luma;
                for (int32_t y = 0; y < n; ++y)
                    for (int32_t x = 0; x < n; ++x) {
                        const int64_t cv = cur(c, x, y);
                        int64_t num = 16384 * cv, den = 16384;
                        for (int i = 0; i < 2; ++i) {
                            const int64_t r = ref(i, c, x, y);
                            int64_t t = 16384 + (std::max(-(cv - r) * (cv - r), -limit) * 512) / sigma[i];
                            t = std::clamp<int64_t>(t, 0, 16384);
                            for (int s = 0; s < 4; ++s) t = (t * t) >> 14;
                            const int64_t w = (((t * t) >> 14) * weight[i]) >> 14;
                            den += w;
                            num += r * w;
                        }
                        ASSERT_EQ(int64_t(p->planes[c][y * g.stride + x]), (num + den / 2) / den)
                            << "plane " << c << " " << x << "," << y;
                    }
            }
            f->tf_ref_count = 0;
        };
        inque_test::with_sample_type(wide, run);
    }
}

// The filter of a picture runs its reference searches and its bands as tasks side by side; the filtered planes are
// byte for byte those of the same steps one after the other on one thread, at 8 and 10 bits.
TEST(TemporalFilter, TasksSideBySideFilterAsOneThreadDoes) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        auto run = [&](auto tag) {
            using T = decltype(tag);
            const int32_t scale = wide ? 4 : 1, w = 320, h = 192;
            auto picture = [scale](int32_t n) {
                return [scale, n](int c, int32_t x, int32_t y) {
                    const double v = c ? 128 + 20 * std::sin((x + n) * 0.2)
                                       : 120 + 50 * std::sin((x - 3 * n) * 0.09) * std::cos((y + 2 * n) * 0.07) +
                                             ((x * 7 + y * 13 + n * 5) % 11);
                    return int32_t(scale * v);
                };
            };
            std::vector<std::vector<T>> planes[2];
            for (int pass = 0; pass < 2; ++pass) {
                tf_bench<T> b(tf_settings(w, h, 2, wide), 5);
                for (int32_t i = 0; i < 5; ++i) b.fill(i, picture(i == 0 ? 2 : i < 3 ? i - 1 : i));
                src_frame_c<T>* f = b.frames[0];
                f->picture_number = 2;
                f->picture_type = 1;
                f->coding_number = -5;  // kept in the filter's waiting list
                f->add_ref();
                for (int32_t i = 1; i < 5; ++i) {
                    b.frames[size_t(i)]->picture_number = i < 3 ? i - 1 : i;
                    b.frames[size_t(i)]->add_ref();
                    f->tf_refs[i - 1] = b.frames[size_t(i)];
                }
                f->tf_ref_count = 4;
                src_picture_c<T>* p = b.full(0);
                if (pass == 0) {
                    b.q.filter_frame(f);
                    b.q.tf_waiting.clear();
                } else {
                    for (int32_t i = 0; i < 4; ++i)
                        for (int32_t r = 0; r < 3; ++r) b.q.tf_motion_search(f, r, i, f->tf_refs[i]);
                    for (int32_t by = 0; by < (p->luma.padded_height + 15) / 16; ++by) b.q.tf_filter_band(f, by, 0);
                    for (int32_t i = 0; i < 4; ++i) f->tf_refs[i]->drop_ref();
                    f->tf_ref_count = 0;
                    f->drop_ref();
                }
                ASSERT_NE(p->planes[0], p->input_planes[0]);
                for (int c = 0; c < 3; ++c) {
                    const plane_geometry_t& g = c ? p->chroma : p->luma;
                    std::vector<T> v;
                    for (int32_t y = 0; y < g.height; ++y)
                        v.insert(v.end(), p->planes[c] + y * g.stride, p->planes[c] + y * g.stride + g.width);
                    planes[pass].push_back(std::move(v));
                }
            }
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(planes[0][size_t(c)] == planes[1][size_t(c)]) << "plane " << c;
        };
        inque_test::with_sample_type(wide, run);
    }
}

namespace {

// Host allocation functions that keep the bytes live and their peak.
struct live_bytes_t {
    std::atomic<int64_t> live{0}, peak{0};
    static void* take(void* ctx, uint64_t size, int32_t) {
        auto* c = static_cast<live_bytes_t*>(ctx);
        auto* p = static_cast<uint64_t*>(std::malloc(size + 16));
        if (!p) return nullptr;
        p[0] = size;
        const int64_t now = c->live.fetch_add(int64_t(size)) + int64_t(size);
        for (int64_t old = c->peak.load(); now > old && !c->peak.compare_exchange_weak(old, now);) {
        }
        return p + 2;
    }
    static void give(void* ctx, void* block) {
        auto* p = static_cast<uint64_t*>(block) - 2;
        static_cast<live_bytes_t*>(ctx)->live.fetch_sub(int64_t(p[0]));
        std::free(p);
    }
};

// Pushes n moving pictures through a queue made with the counting functions, taking every frame out as it comes;
// returns the queue's peak of live bytes and its ring depth.
int64_t stream_peak(const inque_settings_t& s, int32_t n, int32_t* depth) {
    live_bytes_t bytes;
    {
        src_queue_c<uint8_t> q(CExtAllocator(live_bytes_t::take, live_bytes_t::give, -1, &bytes), nullptr);
        EXPECT_EQ(q.init(&s, nullptr), 0);
        *depth = q.sizes.depth;
        const int32_t w = s.rows[s.row_count - 1].luma.width, h = s.rows[s.row_count - 1].luma.height;
        std::thread consumer([&] {
            for (;;) {
                src_frame_i* f = nullptr;
                if (q.get_next_frame(&f, nullptr) != QUEUE_OK) break;
                q.release_frame(f);
            }
        });
        std::vector<uint8_t> pic(size_t(w) * h * 3 / 2, 128);
        for (int32_t k = 0; k < n; ++k) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) pic[size_t(y) * w + x] = uint8_t((x + 2 * k) * 5 + y * 3);
            input_picture_t e{};
            e.fourcc = 0x32315659;  // YV12
            e.width = w;
            e.height = h;
            e.plane[0] = pic.data();
            EXPECT_EQ(q.push_picture(&e, nullptr), QUEUE_OK) << k;
        }
        q.flush();
        consumer.join();
        q.wait_flush();
        q.close();
    }
    EXPECT_EQ(bytes.live.load(), 0);
    return bytes.peak.load();
}

}  // namespace

// The filter's output planes exist for the frames between their push and their analysis and for the filtered
// ones, not once for every slot of the ring: a deeper look-ahead adds a slot's input planes and little else.
TEST(TemporalFilter, OutputPlanesAreHeldOnlyWhileNeeded) {
    inque_settings_t s = tf_settings(128, 96, 1, false);
    s.max_num_b_pics = 7;
    s.pyramid_b_pics = 1;
    s.temporal_sub_layers = 4;
    s.max_intra_period = 64;
    s.metadata_size = 72;
    const inque_layer_row_t& r = s.rows[s.row_count - 1];
    const double plane_set = double(r.luma.plane_size + 2 * int64_t(r.chroma.plane_size));
    // Bytes a further slot of the ring costs, filtered and not.
    double per_slot[2];
    for (int filtered = 0; filtered < 2; ++filtered) {
        inque_settings_t t = s;
        t.input_filtering = filtered ? input_filter_temporal : 0;
        int32_t depth[2];
        int64_t peak[2];
        for (int k = 0; k < 2; ++k) {
            t.min_src_pic_buffering = 20 + 40 * k;
            t.max_src_pic_buffering = t.min_src_pic_buffering + 2;
            peak[k] = stream_peak(t, 90, &depth[k]);
        }
        ASSERT_GT(depth[1], depth[0] + 30);
        per_slot[filtered] = double(peak[1] - peak[0]) / double(depth[1] - depth[0]);
    }
    // The filter's own share of a slot: its input planes and its vector fields, not a second set of planes.
    EXPECT_LT(per_slot[1] - per_slot[0], plane_set) << per_slot[1] << " against " << per_slot[0];
}
