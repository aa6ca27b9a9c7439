#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "rc_fakes.h"

namespace rc_test {
namespace {

class RcFrames : public testing::Test {
protected:
    void SetUp() override { script = script_t{}; }
};

TEST_F(RcFrames, WindowFollowsLookaheadAndParallelPictures) {
    controller_t c(base_settings());  // 50 + 3 + 16 = 69
    auto& seq = dynamic_cast<pass1_frame_sequence_c&>(*c.env().frames);
    EXPECT_EQ(seq.window.size(), 128u);
    EXPECT_EQ(c.frame(0).cpb_fullness, c.env().settings.cpb_initial_bits);
    EXPECT_EQ(c.frame(0).qp_upper, 51.0);
    // A reused slot keeps the old picture's fields that add_frame does not set.
    for (int n = 0; n <= 128; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
        if (n == 0) c.frame(0).underflow_margin = 4242;
    }
    EXPECT_EQ(&c.frame(128), &c.frame(0));
    EXPECT_EQ(c.frame(128).info.number, 128);
    EXPECT_TRUE(std::isnan(c.frame(128).qp));
    EXPECT_EQ(c.frame(128).underflow_margin, 4242);
}

TEST_F(RcFrames, TargetConsumeAndMinFullness) {
    rc_settings_t s = base_settings();
    s.cpb_fullness_trg = 50;   // 2500000 bits of 5000000
    s.total_pictures = 100;
    controller_t c(s);
    rc_frame_sequence_i& seq = *c.env().frames;
    EXPECT_EQ(seq.target_bits(0), 0.0);
    seq.consume(10, 1234567.0);
    EXPECT_DOUBLE_EQ(seq.target_bits(10), 1234567.0);

    for (int n = 0; n < 40; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    // 40 unfinished pictures: the end of the input is not in the window, the stream has 100.
    EXPECT_EQ(seq.min_fullness(99), 2500000);
    EXPECT_EQ(seq.min_fullness(95), 2500000 - 4 * 200000);
    EXPECT_EQ(seq.min_fullness(10), 0);
    EXPECT_EQ(seq.min_fullness(100), 0);
    c.env().settings.total_pictures = 0;
    EXPECT_EQ(seq.min_fullness(39), 0);
}

TEST_F(RcFrames, ShortWindowTargetsTheLastEnteredPicture) {
    rc_settings_t s = base_settings();
    s.total_pictures = 1000;
    controller_t c(s);
    for (int n = 0; n < 5; ++n) {
        rc_picture_info_t p = picture(n, n == 0 ? 0 : 1);
        ASSERT_EQ(c.rc->add_picture(&p), 0);
    }
    EXPECT_EQ(c.env().frames->min_fullness(4), c.env().settings.cpb_target_bits);
    EXPECT_EQ(c.env().frames->min_fullness(5), 0);
}

TEST_F(RcFrames, SecondPassHorizonAndPlanEnd) {
    rc_settings_t s = base_settings();
    s.pass = 2;
    controller_t c(s);
    auto& seq = dynamic_cast<pass2_frame_sequence_c&>(*c.env().frames);
    EXPECT_EQ(seq.horizon(), 360);
    seq.prev = alloc_rc_frames(c.env().alloc, 1000);
    seq.prev_count = 1000;
    for (int64_t n = 0; n < 1000; ++n) seq.prev[n].info.number = n;
    struct row_t {
        int64_t ended, added, want;
    };
    const row_t rows[] = {{700, 0, 1000}, {700, 1200, 1200}, {100, 0, 460}, {639, 0, 999}, {640, 0, 1000}};
    for (const row_t& r : rows) {
        seq.ended = r.ended;
        seq.added = r.added;
        EXPECT_EQ(seq.plan_end(), r.want) << r.ended;
    }
    EXPECT_EQ(seq.frame(999), &seq.prev[999]);
    EXPECT_NE(seq.frame(1000), &seq.prev[0] + 1000);
    EXPECT_EQ(seq.frame(-1), &seq.window.at(-1));
    seq.prev[500].bits_before = 777;
    EXPECT_EQ(seq.target_bits(500), 777.0);
    seq.added = 1200;
    EXPECT_EQ(seq.known_count(), 1200);
}

// Three pictures with 1, 11 and 0 encoding records through a first pass and back into a second pass.
TEST_F(RcFrames, PassStatisticsRoundTrip) {
    memory_writer out;
    std::vector<rc_frame_t> ended;  // the records as the first pass ended them
    {
        controller_t c(base_settings());
        c.rc->set_stat_writer(&out);
        const int attempts[3] = {1, 11, 0};
        for (int n = 0; n < 3; ++n) {
            rc_picture_info_t p = picture(n, n == 0 ? 0 : 2, 5000 + n);
            ASSERT_EQ(c.rc->add_picture(&p), 0);
        }
        for (int n = 0; n < 3; ++n) {
            c.rc->begin_picture(n);
            for (int a = 0; a < attempts[n]; ++a) {
                const rc_coded_picture_t k = coded(20 + a, 1000 + a);
                c.rc->check_picture(n, &k);
            }
            const rc_coded_picture_t k = coded(30, 3000);
            ASSERT_EQ(c.rc->end_picture(n, &k), 0);
            ended.push_back(c.frame(n));
        }
    }
    ASSERT_EQ(out.bytes.size(), 8u + (216 + 36) + (216 + 396) + 216);
    EXPECT_EQ((std::vector<int32_t>{8, 252, 612, 216}), out.calls);
    EXPECT_EQ(std::memcmp(out.bytes.data(), "KRPS\x02\x00\xd8\x00", 8), 0);

    rc_settings_t s = base_settings();
    s.pass = 2;
    controller_t c(s);
    memory_reader in(out.bytes);
    c.rc->set_stat_reader(&in);
    auto& seq = dynamic_cast<pass2_frame_sequence_c&>(*c.env().frames);
    ASSERT_EQ(seq.prev_count, 3);
    const uint32_t counts[3] = {1, 11, 0};
    for (int n = 0; n < 3; ++n) {
        const rc_frame_t& f = seq.prev[n];
        EXPECT_EQ(f.info.number, n);
        EXPECT_EQ(f.info.cmplx_curve[0], 5000 + n);
        EXPECT_EQ(f.cmplx, 5000 + n);
        EXPECT_EQ(f.prev_record_count, counts[n]);
        EXPECT_EQ(f.prev_records == nullptr, counts[n] == 0);
        EXPECT_EQ(f.qp, 30.0);  // planned by the tuner over the whole file
    }
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(std::memcmp(&seq.prev[n].info, &ended[size_t(n)].info, sizeof(rc_picture_info_t)), 0) << n;
        if (counts[n]) {
            EXPECT_EQ(std::memcmp(seq.prev[n].prev_records, ended[size_t(n)].records,
                                  counts[n] * sizeof(rc_encoding_record_t)), 0) << n;
        }
    }
    EXPECT_EQ(seq.prev[1].prev_records[0].coded.qp, 30u);  // newest first
    EXPECT_EQ(seq.prev[1].prev_records[10].coded.qp, 20u);
    EXPECT_EQ(script.targets, 1);
    EXPECT_EQ(c.env().projected_bits, 3000);
    EXPECT_DOUBLE_EQ(seq.target_bits(3), 3000.0);
}

TEST_F(RcFrames, PassStatisticsRefusals) {
    std::vector<uint8_t> good(8 + 216 + 72, 0);
    std::memcpy(good.data(), "KRPS\x02\x00\xd8\x00", 8);
    good[8 + 208] = 2;  // two encoding records follow
    auto with = [&](auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        return b;
    };
    struct row_t {
        std::vector<uint8_t> bytes;
        int64_t announced_extra;
        const char* error;
    };
    const row_t rows[] = {
        {std::vector<uint8_t>(good.begin(), good.begin() + 8), 0, "Pass stat size too small"},
        {with([](auto& b) { b[4] = 1; }), 0, "Unsupported pass stat header"},
        {with([](auto& b) { b[6] = 208; }), 0, "Unsupported pass stat header"},
        {with([](auto& b) { b[0] = 'X'; }), 0, "Unsupported pass stat header"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 8 + 216 + 40), 0, "Could not read encoding stat record"},
        {with([](auto& b) { b[8 + 208] = 12; }), 0, "Could not read encoding stat record"},
        {with([](auto& b) { b[8 + 208 + 3] = 0x80; }), 0, "Could not read encoding stat record"},
        {with([](auto& b) { b[8 + 16] = 9; }), 0, "Could not read picture stat record"},
        // A size() that promises more than arrives.
        {std::vector<uint8_t>(good.begin(), good.begin() + 8), 216, "Could not read picture stat record"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 4), 8, "Could not read pass stat header"},
    };
    for (const row_t& r : rows) {
        rc_settings_t s = base_settings();
        s.pass = 2;
        controller_t c(s);
        memory_reader in(r.bytes);
        in.announced = uint32_t(r.bytes.size() + r.announced_extra);
        try {
            c.rc->set_stat_reader(&in);
            ADD_FAILURE() << r.error;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
    // Bytes after the last whole group, short of a further group, make the next picture read fail; a whole
    // further group (here one without encoding records) is read.
    for (const size_t extra : {size_t(1), size_t(100), size_t(215), size_t(216)}) {
        std::vector<uint8_t> tail = good;
        tail.resize(good.size() + extra, 0);
        rc_settings_t s = base_settings();
        s.pass = 2;
        controller_t c(s);
        memory_reader in(tail);
        if (extra < 216) {
            try {
                c.rc->set_stat_reader(&in);
                ADD_FAILURE() << extra << " bytes left over were accepted";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Could not read picture stat record") << extra;
            }
        } else {
            c.rc->set_stat_reader(&in);
            EXPECT_EQ(dynamic_cast<pass2_frame_sequence_c&>(*c.env().frames).prev_count, 2);
        }
    }
}

TEST_F(RcFrames, HeaderOnlyBeforePictureZero) {
    memory_writer out;
    rc_frame_t f{};
    f.info.id = 5;
    write_stat_record(&out, f);
    EXPECT_EQ(out.calls, std::vector<int32_t>{216});
}

}  // namespace
}  // namespace rc_test
