// Queues of dependent layers: each layer's queue references the one below it, as the encoder builds them, and the
// pictures go through all of them much longer than their pools are deep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inque_test_util.h"
#include "lib_inque/queue_core.h"

using namespace inque;
using namespace inque::core;
using lib_enc_vvc_common::input_picture_t;

namespace {

struct queue_deleter {
    void operator()(src_queue_i* q) const { kr_delete(q); }
};

uint32_t fourcc(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

template <typename T>
struct flat_picture {
    std::vector<T> data;
    input_picture_t entry{};
    flat_picture(int32_t w, int32_t h, int32_t k) : data(size_t(w) * h * 3 / 2) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = T((i * 7 + size_t(k) * 13) & 0xFF);
        entry.fourcc = fourcc(sizeof(T) == 1 ? "YV12" : "W010");
        entry.width = w;
        entry.height = h;
        entry.plane[0] = reinterpret_cast<uint8_t*>(data.data());
        entry.arrival_ms = uint32_t(k);
    }
};

struct chain_case {
    const char* name;
    int32_t layers;
    bool wide;
    int32_t b, min_src, max_src;
};

struct chain_result {
    std::vector<int32_t> most_sets_in_use, sets, frames_left, sets_left;
    int32_t handed = 0;
    std::string failure;
};

// Pushes n pictures into every queue in layer order while a consumer takes one frame of each queue at a time and
// releases them together, as the encoder's picture slots do. A push that would find no free picture set for five
// seconds ends the run as a failure instead of waiting for ever.
template <typename T>
chain_result run_chain(const chain_case& c, int32_t n) {
    constexpr int32_t w = 64, h = 64;
    chain_result out;
    std::vector<std::unique_ptr<src_queue_i, queue_deleter>> queues;
    std::vector<src_queue_c<T>*> impl;
    for (int32_t l = 0; l < c.layers; ++l) {
        inque_settings_t s = inque_test::layer_settings(w, h, 1, c.wide, 8);
        s.max_num_b_pics = c.b;
        s.pyramid_b_pics = c.b > 1;
        s.max_intra_period = 16;
        s.min_intra_period = 1;
        s.irap_period = 1;
        s.min_src_pic_buffering = c.min_src;
        s.max_src_pic_buffering = c.max_src;
        s.max_dec_pic_buffering = 4;
        s.ref_queue_count = 1;  // every input of dependent layers joins one queue, the first one none
        queues.emplace_back(create_input_queue(CExtAllocator(), c.wide ? 10 : 8, nullptr));
        src_queue_i* below[2] = {l ? queues[size_t(l - 1)].get() : nullptr, nullptr};
        EXPECT_EQ(queues.back()->init(&s, l ? below : nullptr), 0);
        impl.push_back(static_cast<src_queue_c<T>*>(queues.back().get()));
        out.sets.push_back(impl.back()->pools.sets.created);
    }
    out.most_sets_in_use.assign(size_t(c.layers), 0);
    std::atomic<bool> stopped{false};
    std::mutex noting;  // both threads note the pools' use
    auto note_sets = [&] {
        std::lock_guard<std::mutex> g(noting);
        for (int32_t l = 0; l < c.layers; ++l)
            out.most_sets_in_use[size_t(l)] =
                std::max<int32_t>(out.most_sets_in_use[size_t(l)], impl[size_t(l)]->pools.sets.in_use.load());
    };
    std::thread consumer([&] {
        for (;;) {
            std::vector<src_frame_i*> frames(size_t(c.layers), nullptr);
            bool end = false;
            for (int32_t l = 0; l < c.layers; ++l)
                if (queues[size_t(l)]->get_next_frame(&frames[size_t(l)], nullptr) != 0) end = true;
            note_sets();
            for (int32_t l = 0; l < c.layers; ++l)
                if (frames[size_t(l)]) queues[size_t(l)]->release_frame(frames[size_t(l)]);
            if (end) break;
            ++out.handed;
        }
    });
    for (int32_t k = 0; k < n && !stopped; ++k) {
        for (int32_t l = 0; l < c.layers && !stopped; ++l) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (impl[size_t(l)]->pools.sets.in_use.load() >= impl[size_t(l)]->pools.sets.created) {
                if (std::chrono::steady_clock::now() > deadline) {
                    out.failure = "picture " + std::to_string(k) + ": layer " + std::to_string(l) +
                                  " has no free picture set";
                    stopped = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (stopped) break;
            flat_picture<T> pic(w, h, k);
            EXPECT_EQ(queues[size_t(l)]->push_picture(&pic.entry, nullptr), 0) << "picture " << k << " layer " << l;
            note_sets();
        }
    }
    for (auto& q : queues) {
        if (stopped)
            q->stop();
        else
            q->flush();
    }
    consumer.join();
    for (int32_t l = 0; l < c.layers; ++l) {
        if (!stopped) {
            EXPECT_EQ(queues[size_t(l)]->wait_flush(), 0u);
        }
        out.frames_left.push_back(impl[size_t(l)]->pools.frames.in_use.load());
        out.sets_left.push_back(impl[size_t(l)]->pools.sets.in_use.load());
    }
    // The queue above goes first: its frames drop their holds on the frames below.
    while (!queues.empty()) queues.pop_back();
    return out;
}

}  // namespace

TEST(DependentQueues, PictureSetsComeBackOverPushesBeyondTheirCount) {
    const chain_case cases[] = {
        {"two_layers_b3", 2, false, 3, 0, 2},
        {"two_layers_p_only_wide", 2, true, 0, 0, 2},
        {"three_layers_b7_buffered", 3, false, 7, 4, 8},
        {"four_layers_b3_wide", 4, true, 3, 2, 4},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        chain_result r;
        inque_test::with_sample_type(c.wide, [&](auto sample) {
            using T = decltype(sample);
            // Three times as many pictures as the deepest set pool of the run holds.
            inque_settings_t probe = inque_test::layer_settings(64, 64, 1, c.wide, 8);
            probe.max_num_b_pics = c.b;
            probe.min_src_pic_buffering = c.min_src;
            probe.max_src_pic_buffering = c.max_src;
            probe.max_dec_pic_buffering = 4;
            const int32_t n = 3 * ring_sizes(probe).picture_sets;
            r = run_chain<T>(c, n);
            EXPECT_EQ(r.handed, n);
        });
        EXPECT_EQ(r.failure, "");
        for (int32_t l = 0; l < c.layers; ++l) {
            SCOPED_TRACE("layer " + std::to_string(l));
            EXPECT_LE(r.most_sets_in_use[size_t(l)], r.sets[size_t(l)]);
            // Every hold a frame took for the layer above was dropped once, not more.
            EXPECT_EQ(r.frames_left[size_t(l)], 0);
            EXPECT_EQ(r.sets_left[size_t(l)], 0);
        }
    }
}
