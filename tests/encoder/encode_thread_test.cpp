// The encode thread through a real 8-bit encoder: output order, restarts asked for by rate control, deferrals,
// the out-of-memory shutdown and the end-of-stream summary.
#include <algorithm>
#include <atomic>

#include "encoder/pipeline_fixture.h"
#include "support/independent_decoder.h"

using namespace pipe_test;

TEST(EncodeThread, PicturesLeaveInCodingOrder) {
    for (int slots : {1, 2, 4}) {
        SCOPED_TRACE(slots);
        pipeline p(slots);
        p.sink.summary_delay_ms = 50;  // a summary printed after the flush event would now come late
        // Two streams: the ring starts over after the first flush.
        for (int count : {7, 3}) {
            ASSERT_EQ(p.put(count), 0);
            EXPECT_EQ(p.flush(), 0);
            p.log.add('f', 0);
        }
        EXPECT_EQ(p.written_order(), iota_of(10)) << p.log.text();
        for (int n = 0; n < 10; ++n) {
            EXPECT_EQ(p.log.count('b', n), 1) << n;
            EXPECT_EQ(p.log.count('c', n), 1) << n;
        }
        // Each summary after the stream's last picture and before flush returns.
        EXPECT_EQ(p.log.count('s', 0), 2);
        EXPECT_GT(p.log.at('s', 0, 0), p.log.at('w', 6));
        EXPECT_LT(p.log.at('s', 0, 0), p.log.at('f', 0, 0)) << p.log.text();
        EXPECT_GT(p.log.at('s', 0, 1), p.log.at('w', 9));
        EXPECT_LT(p.log.at('s', 0, 1), p.log.at('f', 0, 1)) << p.log.text();
        if (slots == 1) {
            // Coded, accepted and written before the next picture is fetched.
            std::string want;
            for (int n = 0; n < 10; ++n) {
                for (char c : {'b', 'c', 'e', 'w'}) want += c + std::to_string(n) + " ";
                if (n == 6 || n == 9) want += "s0 f0 ";
            }
            EXPECT_EQ(p.log.text(), want);
        } else {
            // Every slot is filled before the oldest picture is waited for.
            for (int n = 1; n < slots; ++n) EXPECT_LT(p.log.at('b', n), p.log.at('c', 0)) << n;
        }
    }
}

TEST(EncodeThread, RequantisationRestartsChangedAndReferencingPictures) {
    // I0 P1 P2 I3 P4 P5 I6 ...: each P picture references the picture before it, an I picture nothing. Four
    // slots, so the three pictures after the one checked are in flight when it is checked.
    const struct {
        const char* name;
        int64_t at;                     // the first check of this picture answers 1
        std::map<int64_t, int> new_qp;  // QPs handed out from then on
        std::vector<int64_t> restarted;
    } rows[] = {
        {"later picture changed", 0, {{1, 40}}, {1, 2}},
        {"last of a chain changed", 0, {{2, 41}}, {2}},
        {"oldest changed", 0, {{0, 30}}, {0, 1, 2}},
        {"independent picture changed", 0, {{3, 33}}, {3}},
        {"ring wraps", 6, {{7, 40}}, {7, 8}},
    };
    const int pictures = 12;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline p(4, [](kr_test::records& r) { r.s->max_intra_period = 3; });
        p.rc->script[row.at] = {{1, row.new_qp}};
        ASSERT_EQ(p.put(pictures), 0);
        EXPECT_EQ(p.flush(), 0);
        ASSERT_EQ(p.rc->added.size(), size_t(pictures));
        for (int n = 0; n < pictures; ++n) {
            EXPECT_EQ(p.rc->added[size_t(n)].kind, n % 3 == 0 ? 0u : 1u) << n;  // the GOP this table assumes
            EXPECT_EQ(p.rc->added[size_t(n)].ref0, n % 3 == 0 ? -1 : n - 1) << n;
        }
        EXPECT_EQ(p.written_order(), iota_of(pictures)) << p.log.text();
        for (int n = 0; n < pictures; ++n) {
            const bool again = std::count(row.restarted.begin(), row.restarted.end(), n) != 0;
            EXPECT_EQ(p.log.count('b', n), again ? 2 : 1) << n << ": " << p.log.text();
            // An unchanged oldest picture is written in the call that requantised: it is never asked about again.
            EXPECT_EQ(p.log.count('c', n), n == row.at && again ? 2 : 1) << n;
            const int qp = row.new_qp.count(n) ? row.new_qp.at(n) : 37;  // a referencing picture keeps its own
            EXPECT_EQ(p.rc->ended[n].qp, uint32_t(qp)) << n;
        }
    }
}

TEST(EncodeThread, PendingSettingsApplyAtTheFirstIrapFromTheSwitchOn) {
    pipeline p(2, [](kr_test::records& r) {
        r.s->max_intra_period = 3;
        r.s->irap_period = 1;  // every I picture a random-access point: 0, 3, 6, 9
    });
    EXPECT_EQ(p.enc->pending_switch(), INT64_MAX);
    auto change = [&](int qp_i) {
        std::unique_ptr<layer_settings_t[]> layers(new layer_settings_t[4]);
        std::copy(p.r.layers.get(), p.r.layers.get() + 4, layers.get());
        layers[0].rc.qp_i = qp_i;
        EXPECT_EQ(p.enc->reconfigure({layers.get(), p.r.s.get()}), 0);
    };
    ASSERT_EQ(p.put(4), 0);
    change(21);  // tagged picture 4: the IRAP picture 3 before it keeps the old settings
    ASSERT_EQ(p.put(1), 0);
    change(22);  // replaces the first change, tagged picture 5
    EXPECT_EQ(p.enc->pending_switch(), 5);
    ASSERT_EQ(p.put(5), 0);
    EXPECT_EQ(p.flush(), 0);
    ASSERT_EQ(p.rc->added.size(), 10u);
    for (int n : {3, 6}) EXPECT_EQ(p.rc->added[size_t(n)].bp_start, 1u) << n;  // the GOP this test assumes
    EXPECT_EQ(p.log.numbers('r'), std::vector<int64_t>{22}) << p.log.text();
    EXPECT_GT(p.log.at('r', 22), p.log.at('b', 5)) << p.log.text();
    EXPECT_LT(p.log.at('r', 22), p.log.at('b', 6)) << p.log.text();
    EXPECT_EQ(p.enc->pending_switch(), INT64_MAX);
    EXPECT_EQ(p.written_order(), iota_of(10));
}

namespace {

// max_content_light_level of the light-level SEI message of one access unit; -1 when it has none.
int light_level_of(const std::vector<uint8_t>& au) {
    for (size_t i = 0; i + 6 < au.size(); ++i) {
        if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
        i += 3;
        if ((au[i + 1] >> 3) != 23) continue;  // prefix SEI
        size_t at = i + 2;
        while (at + 2 < au.size() && au[at] != 0x80) {
            uint32_t type = 0, size = 0;
            while (au[at] == 0xFF) type += au[at++];
            type += au[at++];
            while (au[at] == 0xFF) size += au[at++];
            size += au[at++];
            if (type == 144 && at + 1 < au.size()) return au[at] << 8 | au[at + 1];
            at += size;
        }
    }
    return -1;
}

}  // namespace

// The switch derives the coding parameters again while the pictures before the IRAP picture are still coded
// and waited on as references: they go on coding and are written with the settings they started with, and every
// picture from the switching one on with the new ones (a light-level SEI at every random-access point shows which;
// run under ThreadSanitizer too). The stream still decodes to the reconstruction.
TEST(EncodeThread, SwitchesAtIrapPicturesWithPicturesInFlight) {
    pipeline p(4, [](kr_test::records& r) {
        r.s->max_intra_period = 2;
        r.s->irap_period = 1;  // random-access points 0, 2, 4, ...: one is still coded when the next switches
        r.s->output_colorimetry.content_light_level = {1000, 400};
        r.s->output_colorimetry.content_light_level_present = 1;
    });
    p.sink.preview = true;
    std::unique_ptr<layer_settings_t[]> layers(new layer_settings_t[4]);
    std::copy(p.r.layers.get(), p.r.layers.get() + 4, layers.get());
    settings_t general = *p.r.s;
    const int qps[] = {30, 26, 34, 28, 32, 36};
    for (int qp_i : qps) {
        layers[0].rc.qp_i = qp_i;
        general.output_colorimetry.content_light_level.max_content_light_level = 1000 + qp_i;
        ASSERT_EQ(p.enc->reconfigure({layers.get(), &general}), 0);
        ASSERT_EQ(p.put(4), 0);
    }
    ASSERT_EQ(p.put(2), 0);
    ASSERT_EQ(p.flush(), 0);
    const int pictures = 4 * int(std::size(qps)) + 2;
    EXPECT_EQ(p.written_order(), iota_of(pictures)) << p.log.text();
    // A change the encode thread had not reached yet is replaced by the next one; the last always applies.
    const std::vector<int64_t> applied = p.log.numbers('r');
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), 36) << p.log.text();
    // Each picture carries the change last applied before it began.
    std::vector<std::pair<char, int64_t>> events;
    {
        std::lock_guard<std::mutex> g(p.log.m);
        events = p.log.events;
    }
    int64_t current = 0;
    std::vector<int> expected(size_t(pictures), -1);
    for (const auto& [what, n] : events) {
        if (what == 'r') current = n;
        if (what == 'b' && n % 2 == 0 && expected[size_t(n)] < 0) expected[size_t(n)] = int(1000 + current);
    }
    ASSERT_EQ(p.sink.written.size(), size_t(pictures));
    for (int n = 0; n < pictures; ++n) {
        const written_t& w = p.sink.written[size_t(n)];
        std::vector<uint8_t> au = w.chunk[0];
        au.insert(au.end(), w.chunk[1].begin(), w.chunk[1].end());
        EXPECT_EQ(light_level_of(au), expected[size_t(n)]) << "picture " << n << ": " << p.log.text();
    }
    if (!kr_test::independent_decoder()) return;
    std::vector<uint8_t> stream;
    for (const written_t& w : p.sink.written)
        for (const auto& c : w.chunk) stream.insert(stream.end(), c.begin(), c.end());
    const kr_test::decoded_t d = kr_test::decode_stream(stream, "switches", 8);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    std::vector<uint16_t> recon;
    for (const auto& pic : p.sink.recon) recon.insert(recon.end(), pic.begin(), pic.end());
    EXPECT_EQ(p.sink.recon.size(), size_t(pictures));
    EXPECT_TRUE(d.samples == recon) << d.samples.size() << " decoded samples, " << recon.size() << " reconstructed";
}

TEST(EncodeThread, DeferralMovesOnWithoutRecoding) {
    const struct {
        const char* name;
        int slots;
        bool always;  // every check answers 2, not just the first of picture 0
    } rows[] = {
        {"once, ring of 3", 3, false},
        {"always, ring of 3", 3, true},
        {"always, ring of 4", 4, true},
        {"always, one slot", 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline p(row.slots);
        if (row.always) p.rc->persistent_answer = 2;
        else p.rc->script[0] = {{2, {}}};
        ASSERT_EQ(p.put(7), 0);
        EXPECT_EQ(p.flush(), 0);  // a deferral that went round the ring writes the picture
        EXPECT_EQ(p.written_order(), iota_of(7)) << p.log.text();
        for (int n = 0; n < 7; ++n) EXPECT_EQ(p.log.count('b', n), 1) << n << ": " << p.log.text();
        if (row.slots > 1) {
            EXPECT_LT(p.log.at('c', 1), p.log.at('w', 0)) << "the cursor moved on: " << p.log.text();
        }
    }
}

namespace {

// Stands between the pool's layer tasks and the encoder. The failing picture reports out of memory without
// coding, once flush waits; the first coding of the held picture starts only once the encode thread aborted it.
struct task_gate final : layer_task_host_i {
    layer_task_host_i* real = nullptr;
    int64_t fail = -1, hold = -1;  // coding numbers
    const char* failure = nullptr;   // what the failing task says stopped it; null: no memory
    std::atomic<bool> flushing{false};
    std::atomic<int> held_codings{0};
    std::atomic<bool> held_saw_abort{false};
    int32_t encode_layer(pic_slot_t* slot, int32_t layer) override {
        const int64_t n = slot->record[0]->info.coding_number;
        if (n == fail) {
            wait_for_flush();
            if (failure) std::snprintf(slot->failure, sizeof slot->failure, "%s", failure);
            return ENC_OUT_OF_MEMORY;
        }
        if (n == hold && held_codings++ == 0) {
            for (int i = 0; i < 5000 && !slot->dpb_picture[0]->abort.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held_saw_abort.store(slot->dpb_picture[0]->abort.load() != 0);
        }
        return real->encode_layer(slot, layer);
    }
    void abort_out_of_memory(pic_slot_t* slot) override { real->abort_out_of_memory(slot); }
    // The failure then comes while flush waits, so that it is the shutdown that wakes it.
    void wait_for_flush() {
        while (!flushing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
};

}  // namespace

TEST(EncodeThread, FatalErrorsShutTheEncoderDown) {
    const struct {
        const char* name;
        int slots;
        bool out_of_memory;  // else the output refuses picture 2
        const char* text;
        const char* failure = nullptr;  // a coding task's own failure, reported as what it is
    } rows[] = {
        {"out of memory, one slot", 1, true, "An emergency shutdown occurred due to out of memory."},
        {"out of memory, three slots", 3, true, "An emergency shutdown occurred due to out of memory."},
        {"output refused", 3, false, "Emergency shutdown happened"},
        {"writer failed", 3, true, "H.266/VVC Error. Coding failed: TODO", "TODO"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline p(row.slots);
        p.sink.summary_delay_ms = 50;
        task_gate tasks;
        tasks.real = p.enc.get();
        if (row.out_of_memory) {
            tasks.fail = 2;
            tasks.failure = row.failure;
        } else {
            p.sink.on_write = [&](const enc_output_t& o) {
                if (o.coding_position != 2) return 0;
                tasks.wait_for_flush();
                return 5;
            };
        }
        p.enc->layer_manager().attach_tasks(&tasks);
        ASSERT_EQ(p.put(6), 0);
        std::atomic<int32_t> flushed{-100};
        std::thread flusher([&] {
            tasks.flushing.store(true);
            flushed.store(p.flush());
            p.log.add('f', 0);
        });
        flusher.join();
        // The waiting flush is released, and says the stream did not end well: out of memory when that was why.
        const int32_t said = row.out_of_memory && !row.failure ? ENC_OUT_OF_MEMORY : ENC_INVALID_OPERATION;
        EXPECT_EQ(flushed.load(), said);
        EXPECT_TRUE(p.r.host.has_error(row.text)) << p.r.host.all_errors();
        if (row.failure) {
            EXPECT_FALSE(p.r.host.has_error("out of memory")) << p.r.host.all_errors();
        }
        EXPECT_EQ(p.enc->get_state(), 3u);
        EXPECT_EQ(p.put(1), ENC_INVALID_OPERATION);
        EXPECT_EQ(p.enc->flush(), said);
        EXPECT_EQ(p.log.count('s', 0), 1);
        EXPECT_LT(p.log.at('s', 0), p.log.at('f', 0)) << p.log.text();
        // Nothing after the failed picture leaves; what left before did so in order.
        EXPECT_EQ(p.written_order(), iota_of(row.out_of_memory ? 2 : 3)) << p.log.text();
    }
}

TEST(EncodeThread, RestartedAndSkippedPicturesDecodeToTheReconstruction) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder (set FFMPEG)";
    const struct {
        const char* name;
        std::map<int64_t, std::deque<check_step>> script;
        std::map<int64_t, int> qp;
        int64_t hold = -1;  // this picture is still coding when it is restarted
    } rows[] = {
        // A picture coded again leaves one consistent access unit, and so do those restarted with it; once inter
        // prediction is searched, picture 2 coded against the old picture 1 would decode differently.
        {"restart of a referenced picture", {{0, {{1, {{1, 45}}}}}}, {}},
        {"restart of a running picture", {{0, {{1, {{1, 45}}}}}}, {}, 1},
        {"restarts inside a chain", {{1, {{1, {{1, 24}, {2, 30}}}}}, {4, {{1, {{5, 44}}}, {1, {{5, 20}}}}}}, {}},
        {"skip pictures", {}, {{0, 100}, {2, 100}, {4, 100}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pipeline p(4, [](kr_test::records& r) { r.s->max_intra_period = 3; });
        p.sink.preview = true;
        task_gate tasks;
        tasks.real = p.enc.get();
        tasks.hold = row.hold;
        p.enc->layer_manager().attach_tasks(&tasks);
        p.rc->script = row.script;
        for (const auto& [n, q] : row.qp) p.rc->qp[n] = q;
        ASSERT_EQ(p.put(8), 0);
        ASSERT_EQ(p.flush(), 0);
        ASSERT_EQ(p.written_order(), iota_of(8)) << p.log.text();
        if (row.hold >= 0) {
            EXPECT_TRUE(tasks.held_saw_abort.load());
            EXPECT_EQ(tasks.held_codings.load(), 2);
        }
        std::vector<uint8_t> stream;
        for (const written_t& w : p.sink.written)
            for (const auto& c : w.chunk) stream.insert(stream.end(), c.begin(), c.end());
        const kr_test::decoded_t d = kr_test::decode_stream(stream, "pipeline", 8);
        EXPECT_EQ(d.exit_code, 0) << d.log;
        EXPECT_TRUE(d.log.empty()) << d.log;
        std::vector<uint16_t> recon;
        for (const auto& pic : p.sink.recon) recon.insert(recon.end(), pic.begin(), pic.end());
        EXPECT_EQ(p.sink.recon.size(), 8u) << p.log.text();
        EXPECT_TRUE(d.samples == recon) << d.samples.size() << " decoded samples, " << recon.size() << " reconstructed";
    }
}

namespace {

// The encoder's own controller behind a recorder of its answers.
struct recording_rc final : __lib_rc__::rate_control_t {
    __lib_rc__::rate_control_t* real;
    event_log* log;
    std::map<int, int> answers;  // check answer -> count
    recording_rc(__lib_rc__::rate_control_t* r, event_log* l) : real(r), log(l) {}
    ~recording_rc() override { __lib_rc__::destroy_rate_control(real); }
    void set_stat_reader(__lib_rc__::rc_stat_reader_i* r) override { real->set_stat_reader(r); }
    void set_stat_writer(__lib_rc__::rc_stat_writer_i* w) override { real->set_stat_writer(w); }
    const __lib_rc__::rc_settings_t* get_settings() override { return real->get_settings(); }
    bool reconfigure(const __lib_rc__::rc_settings_t* s) override { return real->reconfigure(s); }
    int add_picture(const __lib_rc__::rc_picture_info_t* i) override { return real->add_picture(i); }
    int update_picture(const __lib_rc__::rc_picture_info_t* i) override { return real->update_picture(i); }
    int begin_picture(int64_t n) override {
        log->add('b', n);
        return real->begin_picture(n);
    }
    int check_picture(int64_t n, const __lib_rc__::rc_coded_picture_t* c) override {
        log->add('c', n);
        const int a = real->check_picture(n, c);
        ++answers[a];
        return a;
    }
    int quant_picture(int64_t n) override { return real->quant_picture(n); }
    int end_picture(int64_t n, const __lib_rc__::rc_coded_picture_t* c) override { return real->end_picture(n, c); }
    void get_status(__lib_rc__::rc_status_t* s) override { real->get_status(s); }
    void print_stats() override { real->print_stats(); }
    void finish() override { real->finish(); }
    int64_t filler_bits(int64_t n, int64_t b) override { return real->filler_bits(n, b); }
    uint32_t hrd_removal_delay(int64_t n) override { return real->hrd_removal_delay(n); }
    uint32_t hrd_delay_offset(int64_t n) override { return real->hrd_delay_offset(n); }
};

}  // namespace

TEST(EncodeThread, DeferralsOfTheOwnControllerNeitherRecodeNorHang) {
    for (auto mode : {__lib_rc__::RC_CBR, __lib_rc__::RC_VBR}) {
        SCOPED_TRACE(int(mode));
        pipeline p(4, [&](kr_test::records& r) {
            r.l().rc.bit_rate_mode = mode;
            r.l().rc.bit_rate = 200000;
        });
        queue_wrapper_c<uint8_t>& lm = p.enc->layer_manager();
        auto* rec = new recording_rc(__lib_rc__::create_rate_control(&p.enc->params(0).rc, &p.r.control.callbacks()),
                                     &p.log);
        ASSERT_NE(rec->real, nullptr);
        lm.rc_stream(0)->adopt(rec, &p.enc->params(0), lm.queue(0));
        ASSERT_EQ(p.put(16), 0);
        EXPECT_EQ(p.flush(), 0);
        // The premise: with pictures in flight the controller waits for later ones before it judges the first.
        ASSERT_GT(rec->answers[2], 0) << p.log.text();
        EXPECT_EQ(p.written_order(), iota_of(16)) << p.log.text();
        if (rec->answers[1] == 0) {
            for (int n = 0; n < 16; ++n) EXPECT_EQ(p.log.count('b', n), 1) << n << ": " << p.log.text();
        }
    }
}
