// A real 8-bit encoder on small pictures with a scripted rate controller and an output sink that records what
// leaves the pipeline, in the order it happens.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/enc_output.h"
#include "encoder/encoder.h"
#include "validation/validator_fixture.h"

namespace pipe_test {

using namespace lib_enc_vvc_common;

// One line per thing that happened: b begin, c check, e end of picture (coding numbers), w written (coding
// position), s summary, r reconfigured (the new I-picture QP).
struct event_log {
    std::mutex m;
    std::vector<std::pair<char, int64_t>> events;
    void add(char what, int64_t n) {
        std::lock_guard<std::mutex> g(m);
        events.emplace_back(what, n);
    }
    // Position of the k-th (0-based) event of this kind and number; -1 when there is none.
    int64_t at(char what, int64_t n, int k = 0) {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].first == what && events[i].second == n && k-- == 0) return int64_t(i);
        return -1;
    }
    int count(char what, int64_t n) {
        std::lock_guard<std::mutex> g(m);
        int c = 0;
        for (const auto& e : events) c += e.first == what && e.second == n;
        return c;
    }
    std::vector<int64_t> numbers(char what) {
        std::lock_guard<std::mutex> g(m);
        std::vector<int64_t> v;
        for (const auto& e : events)
            if (e.first == what) v.push_back(e.second);
        return v;
    }
    std::string text() {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        for (const auto& e : events) s += e.first + std::to_string(e.second) + " ";
        return s;
    }
};

// Answers of the check of one picture, taken in turn; after the last one it accepts (0).
struct check_step {
    int answer;
    std::map<int64_t, int> new_qp;  // QPs that quant_picture hands out from this answer on
};

struct scripted_rc final : __lib_rc__::rate_control_t {
    event_log* log;
    std::map<int64_t, int> qp;  // by coding number; 37 when absent
    std::map<int64_t, std::deque<check_step>> script;
    int persistent_answer = -1;  // >= 0: every check without a script step answers this
    std::map<int64_t, int64_t> filler;  // filler bits asked for, by coding number
    std::vector<__lib_rc__::rc_picture_info_t> added;
    std::map<int64_t, __lib_rc__::rc_coded_picture_t> ended;
    std::map<int64_t, int64_t> filler_asked;  // coded bits handed to filler_bits

    explicit scripted_rc(event_log* l) : log(l) {}
    int qp_of(int64_t n) { return qp.count(n) ? qp[n] : 37; }
    void set_stat_reader(__lib_rc__::rc_stat_reader_i*) override {}
    void set_stat_writer(__lib_rc__::rc_stat_writer_i*) override {}
    const __lib_rc__::rc_settings_t* get_settings() override { return nullptr; }
    bool reconfigure(const __lib_rc__::rc_settings_t* s) override {
        log->add('r', s->qp_i);
        return true;
    }
    int add_picture(const __lib_rc__::rc_picture_info_t* i) override {
        added.push_back(*i);
        return 0;
    }
    int update_picture(const __lib_rc__::rc_picture_info_t*) override { return 0; }
    int begin_picture(int64_t n) override {
        log->add('b', n);
        return qp_of(n);
    }
    int check_picture(int64_t n, const __lib_rc__::rc_coded_picture_t*) override {
        log->add('c', n);
        auto& steps = script[n];
        if (steps.empty()) return persistent_answer >= 0 ? persistent_answer : 0;
        const check_step s = steps.front();
        steps.pop_front();
        for (const auto& [k, v] : s.new_qp) qp[k] = v;
        return s.answer;
    }
    int quant_picture(int64_t n) override { return qp_of(n); }
    int end_picture(int64_t n, const __lib_rc__::rc_coded_picture_t* c) override {
        log->add('e', n);
        ended[n] = *c;
        return 0;
    }
    void get_status(__lib_rc__::rc_status_t*) override {}
    void print_stats() override {}
    void finish() override { ++finished; }
    int finished = 0;
    int64_t filler_bits(int64_t n, int64_t bits) override {
        filler_asked[n] = bits;
        return filler.count(n) ? filler[n] : 0;
    }
    uint32_t hrd_removal_delay(int64_t) override { return 0; }
    uint32_t hrd_delay_offset(int64_t) override { return 0; }
};

struct written_t {
    uint64_t coding_position = 0, picture_id = 0, total_bytes = 0;
    int32_t layer = 0;
    std::vector<uint8_t> chunk[2];
    uint32_t reencoded_pictures = 0, reencodings = 0;
    double psnr[4] = {}, overall_psnr[4] = {};  // of the layer's statistics as they are handed out: all, Y, U, V
};

// Y, Cb, Cr of a preview picture (4:2:0), appended sample by sample.
inline void append_preview(const preview_picture_t& pic, std::vector<uint16_t>& out) {
    const bool wide = pic.luma_bit_depth > 8;
    for (int c = 0; c < 3; ++c) {
        const uint32_t w = c ? pic.width / 2 : pic.width, h = c ? pic.height / 2 : pic.height;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = pic.plane[c] + size_t(y) * pic.stride[c];
            for (uint32_t x = 0; x < w; ++x) out.push_back(wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x]);
        }
    }
}

// The callbacks a test sink does not watch: previews wanted, no statistics, no pass data.
struct quiet_callback : enc_callback_i {
    int32_t put_preview_alt(preview_picture_t*) override { return 0; }
    void print_statistics(stat_c*, int32_t) override {}
    bool has_preview() override { return true; }
    uint32_t stat_size(int32_t) override { return 0; }
    uint32_t stat_read(int32_t, void*, uint64_t*) override { return 8; }
    uint32_t stat_write(int32_t, const void*, uint32_t) override { return 8; }
};

struct output_sink final : quiet_callback {
    event_log* log;
    std::mutex m;
    std::vector<written_t> written;
    int summaries = 0;
    int summary_delay_ms = 0;  // a late summary must still come before the flush event
    bool preview = false;      // keep the reconstructions, Y, Cb, Cr of each picture in output order
    std::function<int32_t(const enc_output_t&)> on_write;  // the output's answer; 0 without
    std::vector<std::vector<uint16_t>> recon;

    explicit output_sink(event_log* l) : log(l) {}
    int32_t write_output(enc_output_t* o, stat_c* st) override {
        written_t w;
        w.coding_position = o->coding_position;
        w.picture_id = o->picture_id;
        w.total_bytes = o->total_bytes;
        w.layer = o->layer;
        for (uint32_t c = 0; c < o->chunk_count && c < 2; ++c)
            if (o->chunk_data[c]) w.chunk[c].assign(o->chunk_data[c], o->chunk_data[c] + o->chunk_size[c]);
        {
            std::lock_guard<stat_c> g(*st);
            w.reencoded_pictures = st->reencoded_pictures;
            w.reencodings = st->reencodings;
            const double psnr[4] = {st->psnr_yuv, st->psnr_y, st->psnr_u, st->psnr_v};
            const double overall[4] = {st->overall_psnr_yuv, st->overall_psnr_y, st->overall_psnr_u, st->overall_psnr_v};
            std::copy(psnr, psnr + 4, w.psnr);
            std::copy(overall, overall + 4, w.overall_psnr);
        }
        {
            std::lock_guard<std::mutex> g(m);
            written.push_back(std::move(w));
        }
        log->add('w', int64_t(o->coding_position));
        return on_write ? on_write(*o) : 0;
    }
    int32_t put_preview(preview_picture_t* pic) override {
        if (!preview) return 0;
        std::vector<uint16_t> v;
        append_preview(*pic, v);
        recon.push_back(std::move(v));
        return 0;
    }
    void print_statistics(stat_c*, int32_t) override {
        if (summary_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(summary_delay_ms));
        log->add('s', 0);
        std::lock_guard<std::mutex> g(m);
        ++summaries;
    }
    bool has_preview() override { return preview; }
};

// NAL unit types of an Annex-B byte stream, in order.
inline std::vector<int> nal_types(const std::vector<uint8_t>& b) {
    std::vector<int> t;
    for (size_t i = 0; i + 4 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            t.push_back(b[i + 4] >> 3);
            i += 4;
        }
    return t;
}

constexpr int fd_nut = 25;

// The queue's record of an 8-bit I420 picture held in b (w x h luma, then Cb and Cr).
inline input_picture_t i420_picture(std::vector<uint8_t>& b, int w, int h) {
    input_picture_t e{};
    e.fourcc = uint32_t('I') | uint32_t('4') << 8 | uint32_t('2') << 16 | uint32_t('0') << 24;
    e.width = w;
    e.height = h;
    e.plane[0] = b.data();
    e.plane[1] = b.data() + size_t(w) * h;
    e.plane[2] = e.plane[1] + size_t(w / 2) * (h / 2);
    e.stride[0] = w;
    e.stride[1] = e.stride[2] = w / 2;
    e.percent = 100;
    return e;
}

struct pipeline {
    kr_test::records r;
    event_log log;
    output_sink sink{&log};
    std::unique_ptr<encoder_c<uint8_t>> enc;
    scripted_rc* rc = nullptr;
    int width = 64, height = 64;
    std::vector<std::vector<uint8_t>> pictures;

    // Low-delay P pictures with one reference each, loop filters off, QP from the script.
    // One layer per preset given.
    explicit pipeline(int slots, const std::function<void(kr_test::records&)>& setup = {},
                      std::initializer_list<int32_t> presets = {0})
        : r(presets, 2, 0) {
        r.l().width = width;
        r.l().height = height;
        r.l().deblocking_filter = 0;
        r.l().sao_filter_luma = r.l().sao_filter_chroma = 0;
        r.l().alf_filter = r.l().ccalf_filter = 0;
        r.s->bit_depth_luma = r.s->bit_depth_chroma = 8;  // the 8-bit encoder with its 8-bit queue
        r.s->num_parallel_pics = slots;
        r.s->max_num_b_pics = 0;
        r.s->max_num_ref_pics_p = 1;
        if (setup) setup(r);
        EXPECT_GE(r.check(), 0) << r.host.all_errors();
        enc = std::make_unique<encoder_c<uint8_t>>(r.control);
        EXPECT_EQ(enc->init(&sink, {r.layers.get(), r.s.get()}), 0) << r.host.all_errors();
        rc = new scripted_rc(&log);
        queue_wrapper_c<uint8_t>& lm = enc->layer_manager();
        lm.rc_stream(0)->adopt(rc, &enc->params(0), lm.queue(0));
    }
    ~pipeline() { enc->close(); }

    int32_t put(int count) {
        int32_t result = 0;
        for (int n = 0; n < count && result == 0; ++n) {
            std::vector<uint8_t> p(size_t(width) * height * 3 / 2);
            const int k = int(pictures.size());
            // Texture moving two samples a picture, so that P pictures predict from their reference.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    p[size_t(y) * width + x] =
                        uint8_t(110 + 60 * std::sin((x + 2 * k) * 0.21) * std::cos(y * 0.13) + ((x + 2 * k) / 5 % 3) * 9);
            for (size_t i = size_t(width) * height; i < p.size(); ++i) p[i] = uint8_t(128 + (i % 7));
            pictures.push_back(std::move(p));
            input_picture_t e = i420_picture(pictures.back(), width, height);
            result = enc->put_frames(&e, 1);
        }
        return result;
    }

    // A flush that does not return in time is a hang: the process ends rather than waits for the test timeout.
    int32_t flush(int seconds = 30) {
        auto f = std::async(std::launch::async, [this] { return enc->flush(); });
        if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            std::fprintf(stderr, "flush did not return: %.2000s\n", log.text().c_str());
            std::_Exit(3);
        }
        return f.get();
    }

    std::vector<uint64_t> written_order() {
        std::vector<uint64_t> v;
        for (const auto& w : sink.written) v.push_back(w.coding_position);
        return v;
    }
};

inline std::vector<uint64_t> iota_of(int n) {
    std::vector<uint64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(uint64_t(i));
    return v;
}

}  // namespace pipe_test
