#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "encoder/encoder.h"
#include "validation/validator_fixture.h"

using namespace kr_test;

TEST(Encoder, FactoriesAndLifecycle) {
    test_host host;
    encoder_control_c control(&host.cb);
    for (encoder_i* e : {create_encoder(control), create_encoder_wide(control)}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->get_state(), 0u);
        e->close();
        e->close();
        EXPECT_EQ(e->put_frames(nullptr, 0), 5);
        EXPECT_EQ(e->flush(), 5);
        EXPECT_EQ(e->get_input_status(nullptr), 0u);
        kr_delete(e);
    }
    EXPECT_EQ(host.live_blocks, 0);
}

TEST(Encoder, QueueCodes) {
    const int32_t rows[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, -1}, {-1, -1}, {99, -1}};
    for (const auto& r : rows) EXPECT_EQ(map_queue_code(r[0]), r[1]) << r[0];
}

TEST(Encoder, PendingSettingsAndParameterSets) {
    records r;
    r.l().width = 416;
    r.l().height = 240;
    ASSERT_GE(r.check(), 0);
    encoder_c<uint16_t> e(r.control);
    EXPECT_EQ(e.pending_switch(), INT64_MAX);
    EXPECT_EQ(e.reconfigure({r.layers.get(), r.s.get()}), 0);
    EXPECT_EQ(e.pending_switch(), 0);

    std::vector<uint8_t> buf(2048);
    uint64_t size = buf.size();
    ASSERT_EQ(e.get_parameter_sets(r.s.get(), r.layers.get(), buf.data(), &size), 0);
    EXPECT_GT(size, 8u);
    EXPECT_EQ(buf[5] >> 3, 15);  // SPS first without a VPS

    EXPECT_EQ(e.flush(), 5);  // before init
    EXPECT_EQ(e.init(nullptr, {r.layers.get(), r.s.get()}), 0);
    EXPECT_EQ(e.get_state(), 1u);
    EXPECT_EQ(e.params(0).width_in_ctus, 7u);
    EXPECT_EQ(e.flush(), 0);  // nothing pushed: the summary ends it at once
    e.close();
    EXPECT_EQ(e.get_state(), 2u);
    EXPECT_EQ(e.put_frames(nullptr, 0), 5);
    e.close();
}

TEST(Encoder, SsePlane) {
    const uint16_t a[6] = {0, 1023, 5, 7, 9, 100};
    const uint16_t b[6] = {1023, 0, 5, 0, 9, 99};
    EXPECT_EQ(sse_plane<uint16_t>(a, b, 3, 3, 3, 2), uint64_t(1023 * 1023 * 2 + 49 + 1));
    EXPECT_EQ(sse_plane<uint16_t>(a, b, 3, 3, 3, 0), 0u);
    const uint8_t c[2] = {255, 0}, d[2] = {0, 255};
    EXPECT_EQ(sse_plane<uint8_t>(c, d, 2, 2, 2, 1), uint64_t(2 * 255 * 255));
}
