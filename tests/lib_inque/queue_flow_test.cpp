#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "inque_test_util.h"
#include "lib_inque/queue_core.h"

using namespace inque;
using namespace inque::core;
using lib_enc_vvc_common::input_picture_t;

namespace {

using inque_test::plane;

struct gop_t {
    int32_t b, pyramid, min_src, intra_period, layers;
};

inque_settings_t flow_settings(int32_t w, int32_t h, int32_t analysis, bool wide, gop_t gop, int32_t margin = 16) {
    inque_settings_t s{};
    s.bit_depth_luma = s.bit_depth_chroma = wide ? 10 : 8;
    s.chroma_format = 1;
    s.row_count = analysis + 1;
    s.first_coded_row = analysis;
    s.temporal_sub_layers = gop.layers;
    inque_test::fill_layer_rows(s, analysis, w, h, margin, margin ? 8 : 0, wide);
    s.rows[analysis].layer_value = 1;
    s.max_num_b_pics = gop.b;
    s.pyramid_b_pics = gop.pyramid;
    s.max_intra_period = gop.intra_period;
    s.min_intra_period = 1;
    s.irap_period = 1;
    s.min_src_pic_buffering = gop.min_src;
    s.max_src_pic_buffering = gop.min_src + 2;
    s.max_dec_pic_buffering = 4;
    s.num_parallel_pics = 1;
    s.max_num_ref_pics_p = 2;
    s.max_num_ref_pics_b_l0 = 1;
    s.max_num_ref_pics_b_l1 = 1;
    s.metadata_size = 72;
    return s;
}

uint32_t fourcc(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

// A planar host picture whose luma sample (x, y) of picture k is a known pattern.
// Content of picture k: a moving ramp, or (from `noise_from` on) a fixed noise picture.
struct content_t {
    int32_t still = 0;       // 1: every picture shows the ramp of picture 0
    int32_t noise_from = -1;  // pictures from here on show the same noise
    int32_t move_x = 0, move_y = 0;  // nonzero: one smooth texture, moved by this much per picture
    int32_t fade = 0;  // nonzero: a texture in 140..255 moving one sample right, 8 levels darker each picture up to 16
};

// Value noise: a random lattice every `cell` samples, interpolated bilinearly.
int32_t lattice(int32_t x, int32_t y, int32_t cell) {
    const auto at = [](int32_t i, int32_t j) {
        uint32_t v = uint32_t(i) * 2654435761u ^ uint32_t(j) * 40503u;
        v ^= v >> 15;
        v *= 0x2c1b3c6du;
        return int32_t(v >> 24);
    };
    const int32_t i = x >= 0 ? x / cell : (x - cell + 1) / cell, j = y >= 0 ? y / cell : (y - cell + 1) / cell;
    const int32_t fx = x - i * cell, fy = y - j * cell;
    const int32_t top = at(i, j) * (cell - fx) + at(i + 1, j) * fx;
    const int32_t bottom = at(i, j + 1) * (cell - fx) + at(i + 1, j + 1) * fx;
    return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

uint8_t sample_of(const content_t& c, int32_t x, int32_t y, int32_t k) {
    if (c.fade) return uint8_t(140 + lattice(x - k, y, 16) * 115 / 255 - 8 * std::min(k, 16));
    if (c.move_x || c.move_y) {
        const int32_t u = x - c.move_x * k, v = y - c.move_y * k;
        return uint8_t(std::clamp((lattice(u, v, 16) * 3 + lattice(u, v, 5)) / 4, 0, 255));
    }
    if (c.noise_from >= 0 && k >= c.noise_from) {
        uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return uint8_t(v >> 24);
    }
    return uint8_t((x * 3 + y * 5 + (c.still ? 0 : k) * 7) & 0xFF);
}

template <typename T>
struct host_picture {
    std::vector<T> data;
    input_picture_t entry{};
    host_picture(int32_t w, int32_t h, int32_t k, const char* fcc, content_t c = {}) : data(size_t(w) * h * 3 / 2) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) data[size_t(y) * w + x] = T(sample_of(c, x, y, k));
        for (size_t i = size_t(w) * h; i < data.size(); ++i) data[i] = T(128);
        entry.fourcc = fourcc(fcc);
        entry.width = w;
        entry.height = h;
        entry.plane[0] = reinterpret_cast<uint8_t*>(data.data());
        entry.arrival_ms = uint32_t(k);
    }
    T luma(int32_t w, int32_t x, int32_t y) const { return data[size_t(y) * w + x]; }
};

struct queue_deleter {
    void operator()(src_queue_i* q) const { kr_delete(q); }
};

struct handed_t {
    frame_info_t info;
    int64_t picture;
    bool pixels_ok;
};

// What a look-ahead reader (the rate control) takes from a frame it peeks at.
struct peeked_t {
    int64_t coding, picture;
    uint32_t type, level;
};

// Pushes n pictures on this thread while a consumer takes and releases frames; every wait is bounded. With
// `peeks` the consumer also looks ahead after each frame, as the rate control does, and reads the queue's status.
template <typename T>
std::vector<handed_t> run_stream(const inque_settings_t& s, int32_t n, const char* fcc, bool* timed_out,
                                 content_t content = {}, std::vector<peeked_t>* peeks = nullptr,
                                 const std::function<void(src_frame_i*)>& inspect = {}) {
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), s.bit_depth_luma, nullptr));
    EXPECT_EQ(q->init(&s, nullptr), 0);
    const int32_t w = s.rows[s.row_count - 1].luma.width, h = s.rows[s.row_count - 1].luma.height;
    std::vector<handed_t> out;
    std::atomic<bool> done{false};
    *timed_out = false;
    std::thread consumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline) {
                *timed_out = true;
                q->stop();
                break;
            }
            src_frame_i* f = nullptr;
            int32_t rc = q->get_next_frame(&f, nullptr);
            if (rc == QUEUE_END_OF_STREAM || rc == QUEUE_CLOSING) break;
            ASSERT_EQ(rc, 0);
            handed_t hd{*f->info(), f->info()->picture_number, true};
            src_picture_s<T>* p = nullptr;
            if constexpr (sizeof(T) == 1) {
                f->picture8(0, &p);
            } else {
                f->picture16(0, &p);
            }
            if (!p) {
                hd.pixels_ok = false;
            } else {
                host_picture<T> ref(w, h, int32_t(hd.picture), fcc, content);
                for (int32_t y = 0; y < h && hd.pixels_ok; y += 7)
                    for (int32_t x = 0; x < w; x += 5)
                        if (p->planes[0][ptrdiff_t(y) * p->luma.stride + x] != ref.luma(w, x, y)) {
                            hd.pixels_ok = false;
                            break;
                        }
            }
            out.push_back(hd);
            if (inspect) inspect(f);
            q->release_frame(f);
            if (peeks) {
                for (int64_t c = hd.info.coding_number + 1; c <= hd.info.coding_number + 4; ++c) {
                    frame_info_t* i = nullptr;
                    if (q->peek_frame(c, &i) != 0) break;
                    peeks->push_back({i->coding_number, i->picture_number, i->picture_type, i->b_level});
                }
                uint32_t depth = 0;
                EXPECT_LE(q->get_status(&depth), depth);
            }
        }
        done = true;
    });
    for (int32_t k = 0; k < n; ++k) {
        host_picture<T> pic(w, h, k, fcc, content);
        EXPECT_EQ(q->push_picture(&pic.entry, nullptr), 0) << k;
    }
    q->flush();
    consumer.join();
    EXPECT_EQ(q->wait_flush(), 0u);
    q->close();
    return out;
}

void check_order(const std::vector<handed_t>& out, int32_t n) {
    ASSERT_EQ(int32_t(out.size()), n);
    std::map<int64_t, int64_t> coding_of;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].info.coding_number, int64_t(i));
        EXPECT_TRUE(coding_of.emplace(out[i].picture, out[i].info.coding_number).second) << "twice " << out[i].picture;
        EXPECT_TRUE(out[i].pixels_ok) << out[i].picture;
    }
    for (int64_t p = 0; p < n; ++p) EXPECT_EQ(coding_of.count(p), 1u) << p;
    for (const handed_t& h : out) {
        // Every active analysis reference was coded earlier and is a reference picture.
        const auto* e = reinterpret_cast<const ref_entries_t*>(h.info.ref_entries);
        for (uint32_t k = 0; k < e->count; ++k) {
            if (!e->active[k]) continue;
            ASSERT_TRUE(coding_of.count(e->picture_numbers[k]));
            EXPECT_LT(coding_of[e->picture_numbers[k]], h.info.coding_number);
        }
        if (h.info.picture_type == 0) {
            EXPECT_EQ(e->count, 0u);
        }
        if (h.info.picture_type == 1) {
            for (uint32_t k = 0; k < e->count; ++k) EXPECT_LT(e->picture_numbers[k], h.picture);
        }
        EXPECT_EQ(h.info.pics_since_idr, uint32_t(h.picture));
    }
    EXPECT_EQ(out.front().info.picture_type, 0u);
    EXPECT_EQ(out.front().info.nal_kind, 4u);
}

}  // namespace

TEST(InputQueueFlow, EveryPictureOnceInCodingOrder) {
    struct row_t {
        gop_t gop;
        int32_t n, analysis;
        bool wide;
    } cases[] = {
        {{0, 0, 0, 1000, 1}, 9, 0, false}, {{3, 0, 2, 1000, 1}, 13, 1, false}, {{7, 1, 2, 1000, 1}, 21, 2, false},
        {{7, 1, 2, 1000, 1}, 12, 1, true}, {{2, 0, 0, 1000, 1}, 1, 0, true},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.n);
        inque_settings_t s = flow_settings(96, 64, c.analysis, c.wide, c.gop);
        bool timed_out = false;
        auto out = c.wide ? run_stream<uint16_t>(s, c.n, "W010", &timed_out) : run_stream<uint8_t>(s, c.n, "YV12", &timed_out);
        EXPECT_FALSE(timed_out);
        check_order(out, c.n);
    }
}

TEST(InputQueueFlow, PyramidMiniGopLeavesInTableOrder) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {7, 1, 0, 1000, 1});
    bool timed_out = false;
    auto out = run_stream<uint8_t>(s, 9, "YV12", &timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_EQ(out.size(), 9u);
    const int64_t order[9] = {0, 8, 4, 2, 1, 3, 6, 5, 7};
    const uint32_t qp_layer[9] = {0, 1, 2, 3, 4, 4, 3, 4, 4};
    const uint32_t types[9] = {0, 1, 2, 2, 2, 2, 2, 2, 2};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[size_t(i)].picture, order[i]) << i;
        EXPECT_EQ(out[size_t(i)].info.qp_layer, qp_layer[i]) << i;
        EXPECT_EQ(out[size_t(i)].info.picture_type, types[i]) << i;
    }
    EXPECT_EQ(out[2].info.b_level, 2u);
    EXPECT_EQ(out[4].info.is_reference, 0u);
}

// The coder reads the analysis motion of a frame by reference number: each field must be the one measured against
// the frame it names. The texture moves by a fixed step per picture, so the vector tells the distance.
TEST(InputQueueFlow, LayerAnalysisNamesTheFrameItWasMeasuredAgainst) {
    struct row_t {
        gop_t gop;
        int32_t analysis;
        bool wide;
    } cases[] = {
        {{0, 0, 0, 1000, 1}, 0, false}, {{3, 1, 2, 1000, 1}, 1, false}, {{7, 1, 8, 1000, 1}, 2, false}, {{7, 1, 8, 1000, 1}, 1, true},
    };
    content_t c;
    c.move_x = 3, c.move_y = -2;
    for (const row_t& r : cases) {
        SCOPED_TRACE(r.gop.b);
        inque_settings_t s = flow_settings(160, 128, r.analysis, r.wide, r.gop, 32);
        s.max_num_ref_pics_p = 2;
        s.max_dec_pic_buffering = 8;
        struct seen_t {
            int64_t picture;
            uint32_t type;
            bool has, other_layer;
            layer_analysis_t m;
            std::vector<std::vector<uint32_t>> fields[2];
        };
        std::vector<seen_t> seen;
        const auto inspect = [&](src_frame_i* f) {
            seen_t e{f->info()->picture_number, f->info()->picture_type, false, false, {}, {}};
            e.has = f->layer_analysis(0, &e.m);
            layer_analysis_t none;
            e.other_layer = f->layer_analysis(1, &none) || none.count[0] || none.count[1];
            // The fields live as long as the frame is held: copy them before it goes back.
            for (int l = 0; l < 2; ++l)
                for (int i = 0; i < e.m.count[l]; ++i)
                    e.fields[l].emplace_back(e.m.field[l][i], e.m.field[l][i] + e.m.width * e.m.height);
            seen.push_back(std::move(e));
        };
        bool timed_out = false;
        auto out = r.wide ? run_stream<uint16_t>(s, 13, "W010", &timed_out, c, nullptr, inspect)
                          : run_stream<uint8_t>(s, 13, "YV12", &timed_out, c, nullptr, inspect);
        ASSERT_FALSE(timed_out);
        check_order(out, 13);
        ASSERT_EQ(seen.size(), out.size());
        int32_t checked = 0;
        for (const seen_t& e : seen) {
            SCOPED_TRACE(e.picture);
            EXPECT_FALSE(e.other_layer);
            ASSERT_TRUE(e.has);
            EXPECT_NE(e.m.blocks, nullptr);
            EXPECT_EQ(e.m.count[0] + e.m.count[1] > 0, e.type != 0);
            EXPECT_EQ(e.m.log2_block, 4);
            EXPECT_EQ(e.m.width, 10);
            EXPECT_EQ(e.m.height, 8);
            if (e.type == 1) {
                EXPECT_EQ(e.m.count[1], 0);
            }
            for (int l = 0; l < 2; ++l)
                for (int i = 0; i < e.m.count[l]; ++i) {
                    const int64_t d = e.picture - e.m.picture_number[l][i];
                    EXPECT_NE(d, 0);
                    // A block of picture k shows what the reference j held 3 (k - j) samples to the left and
                    // 2 (k - j) below; a field of another reference would be off by 3 or more.
                    int32_t inner = 0, near = 0;
                    for (int32_t y = 2; y < e.m.height - 2; ++y)
                        for (int32_t x = 2; x < e.m.width - 2; ++x) {
                            const uint32_t v = e.fields[l][size_t(i)][size_t(y * e.m.width + x)];
                            const int32_t vx = int16_t(uint16_t(v)), vy = int16_t(uint16_t(v >> 16));
                            ++inner;
                            near += std::abs(vx + 3 * d) <= 1 && std::abs(vy - 2 * d) <= 1;
                        }
                    EXPECT_GE(near * 4, inner * 3) << "list " << l << " ref " << e.m.picture_number[l][i];
                    ++checked;
                }
        }
        EXPECT_GT(checked, 8);
    }
}

// A frame seen ahead while later pictures are still pushed and decided is the frame later handed out there.
TEST(InputQueueFlow, LookAheadSeesTheFramesHandedOutLater) {
    // The hand-out lag keeps analysed frames ahead of the one handed out.
    for (gop_t gop : {gop_t{7, 1, 2, 1000, 1}, gop_t{3, 0, 2, 1000, 1}}) {
        SCOPED_TRACE(gop.b);
        inque_settings_t s = flow_settings(64, 64, 1, false, gop);
        bool timed_out = false;
        std::vector<peeked_t> peeks;
        auto out = run_stream<uint8_t>(s, 27, "YV12", &timed_out, {}, &peeks);
        ASSERT_FALSE(timed_out);
        check_order(out, 27);
        EXPECT_FALSE(peeks.empty());
        for (const peeked_t& p : peeks) {
            ASSERT_GE(p.coding, 0);
            ASSERT_LT(p.coding, int64_t(out.size()));
            const frame_info_t& h = out[size_t(p.coding)].info;
            EXPECT_EQ(p.picture, h.picture_number) << p.coding;
            EXPECT_EQ(p.type, h.picture_type) << p.coding;
            EXPECT_EQ(p.level, h.b_level) << p.coding;
        }
    }
}

TEST(InputQueueFlow, ShortStreamClosesTheMiniGopWithAnAnchor) {
    // Five pictures with room for seven B pictures: the last held B becomes the P anchor at flush.
    inque_settings_t s = flow_settings(64, 64, 0, false, {7, 1, 0, 1000, 1});
    bool timed_out = false;
    auto out = run_stream<uint8_t>(s, 5, "YV12", &timed_out);
    ASSERT_FALSE(timed_out);
    check_order(out, 5);
    EXPECT_EQ(out[1].picture, 4);
    EXPECT_EQ(out[1].info.picture_type, 1u);
    EXPECT_EQ(out[1].info.closed_gop_anchor, 1u);
}

TEST(InputQueueFlow, PeriodicIntraAndIdr) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 4, 1});
    bool timed_out = false;
    auto out = run_stream<uint8_t>(s, 9, "YV12", &timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_EQ(out.size(), 9u);
    for (const handed_t& h : out) {
        const bool intra = h.picture % 4 == 0;
        EXPECT_EQ(h.info.picture_type, intra ? 0u : 1u) << h.picture;
        EXPECT_EQ(h.info.nal_kind, intra ? 4u : 0u) << h.picture;
        EXPECT_EQ(h.info.pics_since_idr, uint32_t(h.picture % 4)) << h.picture;
    }
}

TEST(InputQueueFlow, HandOutLagAndEndOfStream) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 2, 1000, 1});
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    std::vector<host_picture<uint8_t>> pics;
    for (int k = 0; k < 3; ++k) pics.emplace_back(64, 64, k, "YV12");
    src_frame_i* f = nullptr;
    ASSERT_EQ(q->push_picture(&pics[0].entry, nullptr), 0);
    ASSERT_EQ(q->push_picture(&pics[1].entry, nullptr), 0);
    // Two analysed frames are what the lag holds back: nothing is handed out yet.
    auto* impl = static_cast<__lib_inque__::src_queue_c*>(q.get());
    impl->handout.wait_until([&] { return impl->analysed_units.load() == 2; });
    frame_info_t* info = nullptr;
    EXPECT_EQ(q->peek_frame(0, &info), 0);
    EXPECT_EQ(info->picture_number, 0);
    EXPECT_EQ(q->peek_frame(5, &info), -1);
    ASSERT_EQ(q->push_picture(&pics[2].entry, nullptr), 0);
    ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
    EXPECT_EQ(f->info()->picture_number, 0);
    q->release_frame(f);
    q->flush();
    ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
    q->release_frame(f);
    ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
    q->release_frame(f);
    EXPECT_EQ(q->get_next_frame(&f, nullptr), QUEUE_END_OF_STREAM);
    EXPECT_EQ(q->wait_flush(), 0u);
    // After the flush a new stream starts with an IDR and nothing stale is handed out.
    EXPECT_EQ(impl->analysed_units.load(), 0);
    EXPECT_EQ(impl->primed, 0);
    ASSERT_EQ(q->push_picture(&pics[0].entry, nullptr), 0);
    q->flush();
    ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
    EXPECT_EQ(f->info()->picture_number, 3);
    EXPECT_EQ(f->info()->nal_kind, 4u);
    q->release_frame(f);
    EXPECT_EQ(q->get_next_frame(&f, nullptr), QUEUE_END_OF_STREAM);
    q->wait_flush();

    q->stop();
    EXPECT_EQ(q->push_picture(&pics[0].entry, nullptr), QUEUE_PUSH_CLOSING);
    EXPECT_EQ(q->get_next_frame(&f, nullptr), QUEUE_CLOSING);
}

// A frame leaves only once the look-ahead behind it is as long as it will ever be: outside a flush the lag's frames
// plus one for every frame handed out are final, under a flush every pushed frame is. Otherwise the rate control,
// which reads the final frames ahead, would code a stream that follows the threads' timing. An early hand-out needs
// frames to finish in a burst at the wrong moment, so streams short and long run many times over; a queue that
// lets one out early is caught in some of the runs, never passed by mistake.
TEST(InputQueueFlow, HandOutsWaitForTheWholeLookAhead) {
    constexpr int32_t lag = 12, w = 256, h = 256;
    for (const int32_t n : {5, 20}) {
        SCOPED_TRACE(n);
        inque_settings_t s = flow_settings(w, h, 1, false, {3, 1, lag, 1000, 1});
        // The temporal filter makes a frame final only once the frames around it are in: finishing comes in bursts.
        s.input_filtering = input_filter_temporal;
        s.tf_range = 2;
        s.rows[1].chroma.margin = s.rows[1].luma.margin;
        s.rows[1].chroma = plane(w / 2, h / 2, 16, false);
        std::vector<host_picture<uint8_t>> pics;
        for (int32_t k = 0; k < n; ++k) pics.emplace_back(w, h, k, "YV12");
        int32_t short_look_aheads = 0;
        for (int32_t round = 0; round < 30; ++round) {
            std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
            ASSERT_EQ(q->init(&s, nullptr), 0);
            auto* impl = static_cast<__lib_inque__::src_queue_c*>(q.get());
            std::thread consumer([&] {
                for (;;) {
                    src_frame_i* f = nullptr;
                    if (q->get_next_frame(&f, nullptr) != 0) break;
                    const int64_t k = f->info()->coding_number;
                    if (impl->finished.load() < std::min<int64_t>(k + 1 + lag, n)) ++short_look_aheads;
                    q->release_frame(f);
                }
            });
            for (int32_t k = 0; k < n; ++k) EXPECT_EQ(q->push_picture(&pics[size_t(k)].entry, nullptr), 0);
            q->flush();
            consumer.join();
            EXPECT_EQ(q->wait_flush(), 0u);
        }
        EXPECT_EQ(short_look_aheads, 0);
    }
}

TEST(InputQueueFlow, RefusedImportGivesTheSlotBack) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    auto* impl = static_cast<__lib_inque__::src_queue_c*>(q.get());
    host_picture<uint8_t> bad(64, 63, 0, "YV12");  // odd height in 4:2:0
    for (int i = 0; i < impl->sizes.depth + 2; ++i) EXPECT_EQ(q->push_picture(&bad.entry, nullptr), QUEUE_IMPORT_FAILED);
    host_picture<uint8_t> good(64, 64, 0, "YV12");
    EXPECT_EQ(q->push_picture(&good.entry, nullptr), 0);
    EXPECT_EQ(q->pushed_count(), 1);
}

TEST(InputQueueFlow, NoAnalysedRowStillFinishes) {
    // A queue whose only row is coded without analysis (kind 0) must still hand its frames out.
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    s.rows[0].kind = 0;
    bool timed_out = false;
    auto out = run_stream<uint8_t>(s, 4, "YV12", &timed_out);
    EXPECT_FALSE(timed_out);
    check_order(out, 4);
}

TEST(InputQueueFlow, ExternalPictureTypesReplaceTheDecision) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    s.external_ptd = 1;
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    // Coding order I0 P2 B1.
    pic_type_description_t ptd[3] = {{4, 0, 1, {}, 0, 0, 0}, {0, 1, 1, {}, 0, 2, 0}, {0, 2, 0, {}, 0, 1, 0}};
    for (int k = 0; k < 3; ++k) {
        host_picture<uint8_t> pic(64, 64, k, "YV12");
        pic.entry.ptd = &ptd[k];
        ASSERT_EQ(q->push_picture(&pic.entry, nullptr), 0) << k;
    }
    host_picture<uint8_t> bad(64, 64, 3, "YV12");
    pic_type_description_t refused{4, 0, 1, {}, 0, 5, 0};
    bad.entry.ptd = &refused;
    EXPECT_EQ(q->push_picture(&bad.entry, nullptr), QUEUE_PTD_REFUSED);
    q->flush();
    const int64_t numbers[3] = {0, 2, 1};
    const uint32_t types[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        src_frame_i* f = nullptr;
        ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
        EXPECT_EQ(f->info()->picture_number, numbers[i]);
        EXPECT_EQ(f->info()->picture_type, types[i]);
        EXPECT_EQ(f->info()->coding_number, i);
        q->release_frame(f);
    }
    src_frame_i* f = nullptr;
    EXPECT_EQ(q->get_next_frame(&f, nullptr), QUEUE_END_OF_STREAM);
}

TEST(TemporalFilter, StreamsStayCompleteAndStillPicturesUnchanged) {
    struct row_t {
        gop_t gop;
        int32_t n, analysis, low_delay, refine;
        bool wide;
    } cases[] = {
        {{0, 0, 0, 1000, 1}, 7, 1, 0, 0, false},
        {{3, 1, 2, 1000, 1}, 11, 2, 0, 1, false},
        {{7, 1, 2, 1000, 1}, 12, 1, 1, 1, true},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.n);
        inque_settings_t s = flow_settings(96, 64, c.analysis, c.wide, c.gop);
        s.input_filtering = input_filter_temporal;
        s.tf_range = 2;
        s.tf_subpel_refine = c.refine;
        s.filter_low_delay_mode = c.low_delay;
        s.rows[c.analysis].chroma.margin = s.rows[c.analysis].luma.margin;
        s.rows[c.analysis].chroma = plane(48, 32, 16, c.wide);
        bool timed_out = false;
        auto out = c.wide ? run_stream<uint16_t>(s, c.n, "W010", &timed_out) : run_stream<uint8_t>(s, c.n, "YV12", &timed_out);
        EXPECT_FALSE(timed_out);
        ASSERT_EQ(int32_t(out.size()), c.n);
        std::map<int64_t, int> seen;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].info.coding_number, int64_t(i));
            ++seen[out[i].picture];
        }
        EXPECT_EQ(int32_t(seen.size()), c.n);
    }
}

namespace {

// One 64 x 64 layer with an analysis row, filtered over two pictures on each side.
inque_settings_t small_tf_settings() {
    inque_settings_t s = flow_settings(64, 64, 1, false, {0, 0, 0, 1000, 1});
    s.input_filtering = input_filter_temporal;
    s.tf_range = 2;
    s.rows[1].chroma = plane(32, 32, 16, false);
    return s;
}

// Runs a still sequence (every picture the same) through the filter and returns the handed-out luma of picture p.
std::vector<uint8_t> still_luma(bool noisy_middle, int64_t want) {
    inque_settings_t s = small_tf_settings();
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    EXPECT_EQ(q->init(&s, nullptr), 0);
    for (int k = 0; k < 5; ++k) {
        host_picture<uint8_t> pic(64, 64, 0, "YV12");
        if (noisy_middle && k == 2)
            for (int i = 0; i < 64 * 64; i += 7) pic.data[size_t(i)] = uint8_t(pic.data[size_t(i)] + 6);
        EXPECT_EQ(q->push_picture(&pic.entry, nullptr), 0);
    }
    q->flush();
    std::vector<uint8_t> luma;
    for (;;) {
        src_frame_i* f = nullptr;
        if (q->get_next_frame(&f, nullptr) != 0) break;
        if (f->info()->picture_number == want) {
            src_picture_s<uint8_t>* p = nullptr;
            f->picture8(0, &p);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) luma.push_back(p->planes[0][y * p->luma.stride + x]);
        }
        q->release_frame(f);
    }
    q->wait_flush();
    return luma;
}

}  // namespace

TEST(TemporalFilter, StillPictureKeepsItsSamplesAndNoiseIsPulledBack) {
    host_picture<uint8_t> ref(64, 64, 0, "YV12");
    std::vector<uint8_t> same = still_luma(false, 2);
    ASSERT_EQ(same.size(), 64u * 64u);
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(same[size_t(i)], ref.data[size_t(i)]) << i;
    std::vector<uint8_t> noisy = still_luma(true, 2);
    ASSERT_EQ(noisy.size(), 64u * 64u);
    int64_t before = 0, after = 0;
    for (int i = 0; i < 64 * 64; i += 7) {
        if (ref.data[size_t(i)] >= 250) continue;  // wrapped: far outside the filter's reach
        before += 6;
        after += std::abs(int(noisy[size_t(i)]) - int(ref.data[size_t(i)]));
    }
    // Two references on each side at distances 1 and 2 take about 58 % of a small deviation away.
    EXPECT_LT(after * 10, before * 6);
    EXPECT_GT(after * 10, before * 3);
}

TEST(TemporalFilter, FewerThanTwoReferencesLeaveTheInputPlanes) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    s.input_filtering = input_filter_temporal;
    s.rows[0].chroma = plane(32, 32, 16, false);
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    src_frame_c<uint8_t>* r = q.pools.take();
    f->coding_number = -5;  // not next in coding order: stays in the filter's waiting list
    f->picture_type = 1;
    src_picture_c<uint8_t>* p = f->pictures[0];
    ASSERT_NE(p->planes[0], p->input_planes[0]);
    f->add_ref();
    r->add_ref();
    f->tf_refs[0] = r;
    f->tf_ref_count = 1;
    q.filter_frame(f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p->planes[c], p->input_planes[c]);
    EXPECT_EQ(r->pool_item->state.load(), 1);  // the scheduler's hold on the reference is gone
    EXPECT_EQ(q.tf_waiting.size(), 1u);
    q.tf_waiting.clear();
    f->release();
    r->release();
}

TEST(InputQueueFlow, UserDataTravelsWithTheFrame) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    kr_user_data_t irap[2]{}, plain[2]{};
    lib_enc_vvc_common::user_data_list_t li[2] = {lib_enc_vvc_common::user_data_list_t(CExtAllocator()),
                                                 lib_enc_vvc_common::user_data_list_t(CExtAllocator())};
    lib_enc_vvc_common::user_data_list_t lp[2] = {lib_enc_vvc_common::user_data_list_t(CExtAllocator()),
                                                 lib_enc_vvc_common::user_data_list_t(CExtAllocator())};
    uint8_t meta[72];
    std::memset(meta, 0x3C, sizeof(meta));
    for (int k = 0; k < 2; ++k) {
        host_picture<uint8_t> pic(64, 64, k, "YV12");
        li[k].records.push_back(&irap[k]);
        lp[k].records.push_back(&plain[k]);
        pic.entry.user_data_irap = &li[k];
        pic.entry.user_data = &lp[k];
        pic.entry.metadata = reinterpret_cast<lib_enc_vvc_common::frame_metadata_t*>(meta);
        pic.entry.metadata_size = 72;
        ASSERT_EQ(q->push_picture(&pic.entry, nullptr), 0);
        EXPECT_TRUE(li[k].records.empty());
        EXPECT_TRUE(lp[k].records.empty());
    }
    q->flush();
    for (int k = 0; k < 2; ++k) {
        src_frame_i* f = nullptr;
        ASSERT_EQ(q->get_next_frame(&f, nullptr), 0);
        const frame_info_t* i = f->info();
        auto* l0 = static_cast<lib_enc_vvc_common::user_data_list_t*>(i->user_data[0]);
        auto* l1 = static_cast<lib_enc_vvc_common::user_data_list_t*>(i->user_data[1]);
        // The IRAP list stays only on the IDR; the other list always.
        EXPECT_EQ(l0->records.size(), k == 0 ? 1u : 0u);
        ASSERT_EQ(l1->records.size(), 1u);
        EXPECT_EQ(l1->records.front(), &plain[k]);
        EXPECT_EQ(irap[k].use_count, k == 0 ? 1u : 0u);
        EXPECT_EQ(plain[k].use_count, 1u);
        EXPECT_EQ(i->metadata_bytes, 72u);
        EXPECT_EQ(std::memcmp(i->metadata, meta, 72), 0);
        q->release_frame(f);
        EXPECT_EQ(plain[k].use_count, 0u);
        EXPECT_EQ(irap[k].use_count, 0u);
    }
    src_frame_i* f = nullptr;
    EXPECT_EQ(q->get_next_frame(&f, nullptr), QUEUE_END_OF_STREAM);
}

// ---- fibers of the queue ------------------------------------------------------------------------------------------

namespace {

struct decision_seen_t {
    std::mutex m;
    std::vector<std::pair<std::thread::id, bool>> calls;  // thread, inside a fiber
};

void record_decision(const void*, void* context, uint32_t, uint32_t) {
    auto* seen = static_cast<decision_seen_t*>(context);
    std::lock_guard<std::mutex> g(seen->m);
    seen->calls.emplace_back(std::this_thread::get_id(), korvane::FiberTask::current() != nullptr);
}

// Waits until the newest pushed frame's pre-analysis (and so its decision input) is done.
template <typename T>
void settle_push(src_queue_c<T>* q) {
    src_frame_c<T>* f;
    {
        std::lock_guard<korvane::thread::CriticalSection> g(*q->lock);
        f = q->last_pushed;
    }
    if (f) f->pre_analysis_task.join();
}

// Pushes pictures 0 .. n - 1 one at a time; once each one's pre-analysis is done, calls look(k) under the lock.
template <typename F>
void push_each(src_queue_i* q, int32_t w, int32_t h, int32_t n, F look) {
    auto* impl = static_cast<src_queue_c<uint8_t>*>(q);
    for (int32_t k = 0; k < n; ++k) {
        host_picture<uint8_t> pic(w, h, k, "YV12");
        ASSERT_EQ(q->push_picture(&pic.entry, nullptr), 0);
        settle_push(impl);
        std::lock_guard<korvane::thread::CriticalSection> g(*impl->lock);
        look(k);
    }
}

template <typename T>
void drain(src_queue_i* q) {
    q->flush();
    for (;;) {
        src_frame_i* f = nullptr;
        if (q->get_next_frame(&f, nullptr) != 0) break;
        q->release_frame(f);
    }
    q->wait_flush();
}

}  // namespace

TEST(InputQueueFibers, PushHintsInlinePreAnalysisAndSharedEnvironment) {
    // One coded layer: the pre-analysis runs as a fiber with the hint (sequence + 1) mod workers.
    for (int inline_run = 0; inline_run < 2; ++inline_run) {
        SCOPED_TRACE(inline_run);
        inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
        decision_seen_t seen;
        s.notify_fn = record_decision;
        s.notify_context = &seen;
        s.rows[0].layer_value = 1;
        if (inline_run) {
            s.multi_layer = 1;
            s.layer_parallel_pics = 1;
        }
        std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
        ASSERT_EQ(q->init(&s, nullptr), 0);
        auto* impl = static_cast<src_queue_c<uint8_t>*>(q.get());
        ASSERT_NE(impl->control.fibers.environment, nullptr);
        EXPECT_EQ(impl->worker_count, impl->control.fibers.environment->processor_count());
        for (int k = 0; k < 3; ++k) {
            host_picture<uint8_t> pic(64, 64, k, "YV12");
            ASSERT_EQ(q->push_picture(&pic.entry, nullptr), 0);
            settle_push(impl);
            auto* f = static_cast<src_frame_c<uint8_t>*>(q->find_frame(k));
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->pre_analysis_task.hint, uint16_t((k + 1) % impl->worker_count)) << k;
        }
        {
            std::lock_guard<std::mutex> g(seen.m);
            ASSERT_EQ(seen.calls.size(), 3u);
            for (const auto& c : seen.calls) {
                EXPECT_EQ(c.second, !inline_run);
                if (inline_run) {
                    EXPECT_EQ(c.first, std::this_thread::get_id());
                }
            }
        }
        drain<uint8_t>(q.get());
    }
}

// The dependent layer looks its base frames up while the base queue takes pictures on a thread of its own: a base
// frame is either not there yet or the one with the picture's number.
TEST(InputQueueFibers, DependentLayerFindsBaseFramesWhileTheBaseTakesPicturesAlongside) {
    inque_settings_t s0 = flow_settings(64, 64, 1, false, {0, 0, 0, 1000, 1});
    inque_settings_t s1 = s0;
    s1.ref_queue_count = 1;
    std::unique_ptr<src_queue_i, queue_deleter> q0(create_input_queue(CExtAllocator(), 8, nullptr));
    std::unique_ptr<src_queue_i, queue_deleter> q1(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q0->init(&s0, nullptr), 0);
    src_queue_i* refs[2] = {q0.get(), nullptr};
    ASSERT_EQ(q1->init(&s1, refs), 0);
    constexpr int n = 3;
    std::thread base([&] {
        for (int k = 0; k < n; ++k) {
            host_picture<uint8_t> pic(64, 64, k, "YV12");
            EXPECT_EQ(q0->push_picture(&pic.entry, nullptr), 0);
        }
    });
    for (int k = 0; k < n; ++k) {
        host_picture<uint8_t> pic(64, 64, k, "YV12");
        ASSERT_EQ(q1->push_picture(&pic.entry, nullptr), 0);
    }
    base.join();
    settle_push(static_cast<src_queue_c<uint8_t>*>(q1.get()));
    for (int k = 0; k < n; ++k) {
        auto* f1 = static_cast<src_frame_c<uint8_t>*>(q1->find_frame(k));
        ASSERT_NE(f1, nullptr);
        src_frame_i* b = f1->ref_layer_frames[0];
        if (b) {
            EXPECT_EQ(b, q0->find_frame(k)) << k;
        }
    }
    drain<uint8_t>(q1.get());
    drain<uint8_t>(q0.get());
}

TEST(InputQueueFibers, DependentLayerSharesTheEnvironmentAndListsTheBaseFrame) {
    inque_settings_t s0 = flow_settings(64, 64, 1, false, {0, 0, 0, 1000, 1});
    inque_settings_t s1 = s0;
    s1.ref_queue_count = 1;
    std::unique_ptr<src_queue_i, queue_deleter> q0(create_input_queue(CExtAllocator(), 8, nullptr));
    std::unique_ptr<src_queue_i, queue_deleter> q1(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q0->init(&s0, nullptr), 0);
    src_queue_i* refs[2] = {q0.get(), nullptr};
    ASSERT_EQ(q1->init(&s1, refs), 0);
    auto* i0 = static_cast<src_queue_c<uint8_t>*>(q0.get());
    auto* i1 = static_cast<src_queue_c<uint8_t>*>(q1.get());
    EXPECT_EQ(i0->control.fibers.environment, i1->control.fibers.environment);
    EXPECT_EQ(korvane::fiber_environment_use_count(&i0->control.fibers), 2);
    for (int k = 0; k < 3; ++k) {
        host_picture<uint8_t> pic(64, 64, k, "YV12");
        ASSERT_EQ(q0->push_picture(&pic.entry, nullptr), 0);
        ASSERT_EQ(q1->push_picture(&pic.entry, nullptr), 0);
        settle_push(i1);
        auto* f1 = static_cast<src_frame_c<uint8_t>*>(q1->find_frame(k));
        ASSERT_NE(f1, nullptr);
        EXPECT_EQ(f1->ref_layer_count, 1u);
        EXPECT_EQ(f1->ref_layer_frames[0], q0->find_frame(k)) << k;
    }
    drain<uint8_t>(q1.get());
    drain<uint8_t>(q0.get());
    q1.reset();
    // The environment stays with the queue that is left, and still serves it.
    EXPECT_EQ(korvane::fiber_environment_use_count(&i0->control.fibers), 1);
    host_picture<uint8_t> pic(64, 64, 3, "YV12");
    ASSERT_EQ(q0->push_picture(&pic.entry, nullptr), 0);
    q0->flush();
    src_frame_i* f = nullptr;
    ASSERT_EQ(q0->get_next_frame(&f, nullptr), 0);
    EXPECT_EQ(f->info()->picture_number, 3);
    q0->release_frame(f);
    EXPECT_EQ(q0->get_next_frame(&f, nullptr), QUEUE_END_OF_STREAM);
    EXPECT_EQ(q0->wait_flush(), 0u);
}

// ---- analysis flow ------------------------------------------------------------------------------------------------

TEST(InputQueueAnalysis, FinalisationKeepsEntryOrder) {
    inque_settings_t s = flow_settings(64, 64, 0, false, {0, 0, 0, 1000, 1});
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* first = q.pools.take();
    src_frame_c<uint8_t>* second = q.pools.take();
    host_picture<uint8_t> pic(64, 64, 0, "YV12");
    int64_t seq = 0;
    for (src_frame_c<uint8_t>* f : {first, second}) {
        q.begin_frame(f, pic.entry, seq);
        f->picture_type = 0;
        f->is_reference = 1;
        f->coding_number = seq++;
        q.setup_analysis_layers(f);
    }
    // The first frame waits for one more row than it has, so the second one's analysis finishes first.
    first->finalize_rows = 2;
    q.run_analysis_step(first);
    q.run_analysis_step(second);
    second->pictures[0]->finalize_task.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(second->state.load(), 1u);
    EXPECT_EQ(q.analysed_units.load(), 0);
    q.row_analysed(first);
    second->finalize_task.join();
    EXPECT_EQ(q.analysed_units.load(), 2);
    EXPECT_EQ(first->state.load(), 2u);
    EXPECT_EQ(second->state.load(), 2u);
    EXPECT_TRUE(q.analysis_frames.empty());
    first->release();
    second->release();
}

TEST(InputQueueAnalysis, RepeatedPicturesSkipTheirAnalysis) {
    for (int still = 0; still < 2; ++still) {
        SCOPED_TRACE(still);
        inque_settings_t s = flow_settings(96, 64, 1, false, {1, 0, 0, 1000, 1});
        s.vscd_mode = 1;
        s.skip_frame_detection = 1;
        bool timed_out = false;
        content_t c;
        c.still = still;
        auto out = run_stream<uint8_t>(s, 7, "YV12", &timed_out, c);
        ASSERT_FALSE(timed_out);
        check_order(out, 7);
        int repeats = 0;
        for (const handed_t& h : out) {
            const bool skipped = still && h.info.picture_type == 2 && !h.info.is_reference;
            EXPECT_EQ(h.info.scene_class == 3, skipped) << h.picture;
            stats_block_t zero{};
            // An analysed picture has intra statistics; a skipped one keeps its cleared blocks.
            EXPECT_EQ(std::memcmp(&h.info.stats_b[0], &zero, sizeof(zero)) == 0, skipped) << h.picture;
            repeats += skipped;
        }
        EXPECT_EQ(repeats, still ? 3 : 0);
    }
}

TEST(InputQueueAnalysis, SceneCutDecisionsWaitForThreeLaterPictures) {
    inque_settings_t s = flow_settings(128, 128, 1, false, {0, 0, 0, 1000, 1});
    s.vscd_mode = 1;
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    push_each(q.get(), 128, 128, 4, [&](int32_t k) {
        auto* f0 = static_cast<src_frame_c<uint8_t>*>(q->find_frame(0));
        EXPECT_EQ(f0->picture_type, k < 3 ? -1 : 0) << k;
        // The coarse pre-analysis has measured every picture after the first.
        auto* fk = static_cast<src_frame_c<uint8_t>*>(q->find_frame(k));
        if (k > 0) {
            EXPECT_GE(fk->motion_class, 0) << k;
            EXPECT_GT(fk->spatial_cost, 0u) << k;
            EXPECT_GT(fk->temporal_cost, 0u) << k;
        }
    });
    drain<uint8_t>(q.get());

    // Six ramps, then six copies of one noise picture: the first noise picture is a cut and becomes intra
    // (not an IRAP: the IRAP period is long).
    s.irap_period = 100;
    bool timed_out = false;
    content_t c;
    c.still = 1;
    c.noise_from = 6;
    auto out = run_stream<uint8_t>(s, 12, "YV12", &timed_out, c);
    ASSERT_FALSE(timed_out);
    check_order(out, 12);
    for (const handed_t& h : out) {
        EXPECT_EQ(h.info.scene_class, h.picture == 6 ? 4u : 0u) << h.picture;
        EXPECT_EQ(h.info.picture_type, h.picture == 0 || h.picture == 6 ? 0u : 1u) << h.picture;
        EXPECT_EQ(h.info.nal_kind, h.picture == 0 ? 4u : 0u) << h.picture;
    }
}

TEST(InputQueueAnalysis, SceneCutThresholds) {
    struct row_t {
        uint32_t sa, sb, tb, sc, tc;
        bool same_neighbours, cut;
    } cases[] = {
        // Similar complexity and no temporal jump: never a cut.
        {1000, 1000, 1200, 1000, 649, false, false},
        // 100 T(b) above 185 T(c), T(b) above 1.2 S(b), T(c) below 1.05 S(c).
        {1000, 1000, 1201, 1000, 649, false, true},
        {1000, 1000, 1201, 1000, 649, true, true},
        // T(b) not above 1.2 S(b).
        {1000, 1000, 1200, 1000, 100, false, false},
        // T(c) not below 1.05 S(c), unless both neighbours are one frame.
        {1000, 1000, 5000, 1000, 1050, false, false},
        {1000, 1000, 5000, 1000, 1050, true, true},
        // A jump in spatial complexity above 50000 is enough to test the temporal rule.
        {100000, 49999, 60000, 40000, 100, false, true},
        {100000, 50000, 60000, 40000, 100, false, false},
    };
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    for (const row_t& c : cases) {
        const CExtAllocator al;
        src_frame_c<uint8_t> a(al), b(al), n(al);
        a.spatial_cost = c.sa;
        b.spatial_cost = c.sb;
        b.temporal_cost = c.tb;
        n.spatial_cost = c.sc;
        n.temporal_cost = c.tc;
        src_frame_c<uint8_t>* after = c.same_neighbours ? &a : &n;
        if (c.same_neighbours) {
            a.spatial_cost = c.sc;
            a.temporal_cost = c.tc;
        }
        EXPECT_EQ(q.scene_cut(&a, &b, after), c.cut) << c.sb << " " << c.tb << " " << c.tc;
    }
}

TEST(TemporalFilter, FilterOfAPictureStartsOnceItsRangeIsDecided) {
    inque_settings_t s = small_tf_settings();
    std::unique_ptr<src_queue_i, queue_deleter> q(create_input_queue(CExtAllocator(), 8, nullptr));
    ASSERT_EQ(q->init(&s, nullptr), 0);
    push_each(q.get(), 64, 64, 4, [&](int32_t k) {
        for (int n = 0; n <= k; ++n) {
            auto* f = static_cast<src_frame_c<uint8_t>*>(q->find_frame(n));
            EXPECT_EQ(f->tf_task.sent, n + 2 <= k ? 1u : 0u) << n << " after " << k;
        }
    });
    drain<uint8_t>(q.get());
}

TEST(InputQueueFlow, PublishedRecords) {
    inque_settings_t s = flow_settings(96, 64, 1, false, {1, 0, 0, 1000, 1});
    bool timed_out = false;
    auto out = run_stream<uint8_t>(s, 7, "YV12", &timed_out);
    ASSERT_FALSE(timed_out);
    check_order(out, 7);
    std::map<int64_t, int64_t> coding_of;
    for (const handed_t& h : out) coding_of[h.picture] = h.info.coding_number;
    for (const handed_t& h : out) {
        SCOPED_TRACE(h.picture);
        const frame_info_t& i = h.info;
        for (int t = 1; t < 4; ++t) EXPECT_LE(i.push_times[t - 1], i.push_times[t]) << t;
        uint32_t a[8], b[8], c[8];
        std::memcpy(a, &i.stats_a[0], 32);
        std::memcpy(b, &i.stats_b[0], 32);
        std::memcpy(c, &i.stats_c[0], 32);
        EXPECT_GT(b[0], 0u);
        if (i.picture_type == 0) {
            EXPECT_EQ(i.l0_first_seq, -1);
            EXPECT_EQ(i.l1_first_seq, -1);
            EXPECT_EQ(std::memcmp(a, b, 32), 0);
            for (uint32_t v : c) EXPECT_EQ(v, 0xFFFFFFFFu);
            continue;
        }
        // The first list-0 reference is the anchor before, the first list-1 one (B only) the anchor after.
        EXPECT_EQ(i.l0_first_seq, coding_of[h.picture - (i.picture_type == 2 ? 1 : 2)]);
        EXPECT_EQ(i.l1_first_seq, i.picture_type == 2 ? coding_of[h.picture + 1] : -1);
        EXPECT_GT(c[0], 0u);
        // Per lane, the sum of the cheaper cost is no more than either sum.
        for (int k = 0; k < 8; ++k) {
            EXPECT_LE(a[k], b[k]) << k;
            EXPECT_LE(a[k], c[k]) << k;
        }
    }
}

// Under the temporal filter a single coded row's working plane is written only after the picture-type decision;
// the decision must read the imported picture, so fresh queues given the same pictures decide alike.
TEST(InputQueueAnalysis, SceneDecisionsRepeatUnderTheTemporalFilter) {
    inque_settings_t s = flow_settings(96, 64, 0, false, {0, 0, 0, 1000, 1});
    s.input_filtering = input_filter_temporal;
    s.tf_range = 2;
    s.vscd_mode = 1;
    s.irap_period = 100;
    s.rows[0].chroma = plane(48, 32, 16, false);
    struct picture_t {
        int64_t picture;
        uint32_t type, scene_class, fade_state, nal_kind;
        bool operator==(const picture_t&) const = default;
    };
    content_t c;
    c.noise_from = 2;
    std::vector<picture_t> first;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        bool timed_out = false;
        auto out = run_stream<uint8_t>(s, 4, "YV12", &timed_out, c);
        ASSERT_FALSE(timed_out);
        ASSERT_EQ(out.size(), 4u);
        std::vector<picture_t> got;
        for (const handed_t& h : out)
            got.push_back({h.picture, h.info.picture_type, h.info.scene_class, h.info.fade_state, h.info.nal_kind});
        if (run == 0)
            first = got;
        else
            ASSERT_TRUE(got == first);
    }
}

// A picture darkening over 16 pictures: each list whose first reference of another brightness was analysed gets
// its flag, which the encoder's motion search reads; a picture of unchanged brightness, or weighted references
// off, leaves both flags clear.
TEST(InputQueueAnalysis, FadeMarksTheListsOfOtherBrightness) {
    const struct {
        const char* name;
        gop_t gop;
        int32_t weighted_refs;
    } rows[] = {
        {"P pictures", {0, 0, 0, 1000, 1}, 1},
        {"pyramid B pictures", {3, 1, 2, 1000, 1}, 1},
        {"weighted references off", {3, 1, 2, 1000, 1}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        inque_settings_t s = flow_settings(128, 96, 1, false, r.gop);
        s.weighted_refs = r.weighted_refs;
        bool timed_out = false;
        content_t fade;
        fade.fade = 1;
        const int32_t n = 25;
        const auto out = run_stream<uint8_t>(s, n, "YV12", &timed_out, fade);
        ASSERT_FALSE(timed_out);
        check_order(out, n);
        int marked = 0;
        for (const handed_t& h : out) {
            SCOPED_TRACE(h.picture);
            const auto* e = reinterpret_cast<const ref_entries_t*>(h.info.ref_entries);
            // The nearest active reference of each side, in presentation order.
            int64_t nearest[2] = {-1, -1};
            for (uint32_t k = 0; k < e->count; ++k) {
                if (!e->active[k]) continue;
                const int64_t q = e->picture_numbers[k];
                const int side = q > h.picture ? 1 : 0;
                if (nearest[side] < 0 || std::llabs(q - h.picture) < std::llabs(nearest[side] - h.picture))
                    nearest[side] = q;
            }
            for (int l = 0; l < 2; ++l) {
                // Brightness changes until picture 16; the step to a reference is 8 levels a picture.
                const bool other = nearest[l] >= 0 && std::min<int64_t>(nearest[l], 16) != std::min<int64_t>(h.picture, 16);
                EXPECT_EQ(h.info.weighted_flags[l] != 0, r.weighted_refs && other) << "list " << l;
                marked += h.info.weighted_flags[l] != 0;
            }
        }
        if (r.weighted_refs) {
            EXPECT_GT(marked, 10);
        }
    }
}
