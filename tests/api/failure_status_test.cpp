// Failures a host meets through the exports: each ends in a failure status and a message that names the cause,
// never in a success status with an empty or broken stream.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/case_deadline.h"
#include "support/host_fixture.h"
#include "support/stream_sinks.h"

using kr_test::test_host;

namespace {

constexpr int width = 128, height = 64;

std::unique_ptr<kr_enc_vvc_settings_t> small_settings(test_host& host) {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10);
    vvcOutVideoPerformance(&host.cb, s.get(), nullptr, 0);
    s->performance_level = 0;
    s->bit_depth_luma = s->bit_depth_chroma = 8;
    s->layers[0].width = width;
    s->layers[0].height = height;
    return s;
}

// An 8-bit I420 picture that lives as long as the descriptor.
struct picture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(width * height * 3 / 2, 128);
    kr_frame_desc_t fd{};
    picture() {
        uint8_t* y = bytes.data();
        for (int i = 0; i < width * height; ++i) y[i] = uint8_t(i * 7);
        fd.plane[0] = {y, width, width, height, 0};
        fd.plane[1] = {y + width * height, width / 2, width / 2, height / 2, 0};
        fd.plane[2] = {fd.plane[1].data + width * height / 4, width / 2, width / 2, height / 2, 0};
        std::memcpy(&fd.fourcc, "I420", 4);
    }
};

uint32_t put(kr_enc_vvc_handle_t* h, const kr_ext_info_t* ext = nullptr) {
    picture p;
    return vvcOutVideoPutFrameV(h, &p.fd, ext);
}

// Output streams whose hooks fail.
uint8_t* no_room(kr_bufstream_t*, uint32_t) { return nullptr; }
uint32_t no_chunk(kr_bufstream_t*) { return 0; }

// A handle from the record as it is, with `stream` attached (none when null); null when creation failed.
struct encoder_run {
    kr_enc_vvc_handle_t* h = nullptr;
    encoder_run(test_host& host, const kr_enc_vvc_settings_t& s, kr_bufstream_t* stream) {
        h = vvcOutVideoNew(&host.cb, &s, nullptr, nullptr, nullptr, 0);
        if (h && stream) vvcOutVideoInit(h, stream, nullptr);
    }
    ~encoder_run() { vvcOutVideoFree(h); }
};

// Pictures into a stream that cannot take them: the flush, every later call and the finish all fail.
std::vector<uint32_t> into_broken_stream(test_host& host, kr_bufstream_t stream) {
    auto s = small_settings(host);
    encoder_run e(host, *s, &stream);
    if (!e.h) return {};
    for (int i = 0; i < 3; ++i) put(e.h);
    std::vector<uint32_t> st;
    st.push_back(vvcOutVideoFlush(e.h));
    st.push_back(put(e.h));
    kr_test::stream_sink good;
    st.push_back(vvcOutVideoInit(e.h, &good.s, nullptr));
    st.push_back(vvcOutVideoUpdateSettings(e.h, s.get()));
    st.push_back(vvcOutVideoDone(e.h));
    return st;
}

// One push carrying a host's picture unit of these bytes.
std::vector<uint32_t> push_unit(test_host& host, std::vector<uint8_t> unit) {
    auto s = small_settings(host);
    kr_test::stream_sink sink;
    encoder_run e(host, *s, &sink.s);
    if (!e.h) return {};
    kr_ext_picture_unit_t pu{};
    pu.data = unit.data();
    pu.size = uint32_t(unit.size());
    const kr_ext_info_t ext[] = {{KR_EXT_PICTURE_UNIT, 0, &pu}, {0, 0, nullptr}};
    const uint32_t r = put(e.h, ext);
    vvcOutVideoDone(e.h);
    return {r};
}

// The check of the record after `change`.
std::vector<uint32_t> check_after(test_host& host, const std::function<void(kr_enc_vvc_settings_t&)>& change) {
    auto s = small_settings(host);
    change(*s);
    return {vvcOutVideoChkSettings(&host.cb, s.get(), 0)};
}

}  // namespace

TEST(FailureStatus, EveryFailureIsReportedWithItsCause) {
    const struct row {
        const char* name;
        std::function<std::vector<uint32_t>(test_host&)> run;
        std::vector<uint32_t> status;
        std::string message;  // a part of one error line
    } rows[] = {
        {"output stream without room", [](test_host& h) {
             kr_test::stream_sink k;
             k.s.request = no_room;
             return into_broken_stream(h, k.s);
         },
         {1, 1, 1, 1, 1}, "Unable to transfer data to the output stream."},
        {"output stream taking no bytes", [](test_host& h) {
             kr_test::stream_sink k;
             k.s.chunk_size = no_chunk;
             return into_broken_stream(h, k.s);
         },
         {1, 1, 1, 1, 1}, "Unable to transfer data to the output stream."},
        {"output stream without hooks", [](test_host& h) { return into_broken_stream(h, kr_bufstream_t{}); },
         {1, 1, 1, 1, 1}, "Unable to transfer data to the output stream."},
        {"pictures before a stream is attached", [](test_host& h) {
             auto s = small_settings(h);
             encoder_run e(h, *s, nullptr);
             return std::vector<uint32_t>{put(e.h)};
         },
         {1}, "no output stream is attached: call 'vvcOutVideoInit' before the first picture."},
        {"host unit of 0xFF bytes", [](test_host& h) { return push_unit(h, std::vector<uint8_t>(64, 0xFF)); }, {1},
         "invalid host picture unit (64 bytes): it does not start with a start code."},
        {"host unit with the forbidden bit", [](test_host& h) { return push_unit(h, {0, 0, 0, 1, 0x80, 0x01, 0x55}); },
         {1}, "invalid host picture unit (7 bytes): NAL unit 1: forbidden_zero_bit is 1."},
        {"host unit whose second unit has temporal id 0",
         [](test_host& h) { return push_unit(h, {0, 0, 1, 0x00, 0x41, 0x55, 0, 0, 1, 0x00, 0x08, 0x80}); }, {1},
         "NAL unit 2: nuh_temporal_id_plus1 is 0."},
        {"host unit of one header byte", [](test_host& h) { return push_unit(h, {0, 0, 1, 0x00}); }, {1},
         "NAL unit 1 has no complete header."},
        {"external picture types without a record", [](test_host& h) {
             auto s = small_settings(h);
             s->external_ptd = 1;
             kr_test::stream_sink sink;
             encoder_run e(h, *s, &sink.s);
             return std::vector<uint32_t>{put(e.h)};
         },
         {1}, "'external_ptd' is on, but the picture carries no picture-type record (KR_EXT_PICTURE_TYPE)."},
        {"external_ptd 1007",
         [](test_host& h) { return check_after(h, [](kr_enc_vvc_settings_t& s) { s.external_ptd = 1007; }); }, {0},
         "'external_ptd' must be in range [0, 1]. The value was adjusted to 1."},
        {"mastering display flagged but unset", [](test_host& h) {
             return check_after(h, [](kr_enc_vvc_settings_t& s) { s.output_colorimetry.display_metadata_present = 1; });
         },
         {1}, "output_colorimetry.display_metadata.min_display_mastering_luminance were not specified."},
        {"light level flagged but unset", [](test_host& h) {
             return check_after(h, [](kr_enc_vvc_settings_t& s) { s.output_colorimetry.content_light_level_present = 1; });
         },
         {1}, "output_colorimetry.content_light_level.max_pic_average_light_level were not specified."},
        {"light level flag 255", [](test_host& h) {
             return check_after(h, [](kr_enc_vvc_settings_t& s) {
                 s.output_colorimetry.content_light_level = {1000, 400};
                 s.output_colorimetry.content_light_level_present = 255;
             });
         },
         {1}, "'output_colorimetry.content_light_level_present' must be in range [0, 1]."},
        {"setting by name without a value", [](test_host& h) {
             auto s = small_settings(h);
             return std::vector<uint32_t>{vvcOutVideoSetSettingByName(&h.cb, s.get(), "max_layers", nullptr),
                                          vvcOutVideoSetLayerSettingByName(&h.cb, &s->layers[0], nullptr, "64")};
         },
         {3, 3}, ""},
        {"parameter sets into a small buffer", [](test_host& h) {
             auto s = small_settings(h);
             uint8_t small[8];
             uint64_t size = sizeof small;
             const uint32_t r = vvcOutVideoGetParSets(&h.cb, s.get(), small, &size);
             // The size it names is enough.
             std::vector<uint8_t> room(size_t(size) + 16);
             uint64_t given = room.size();
             const uint32_t again = vvcOutVideoGetParSets(&h.cb, s.get(), room.data(), &given);
             return std::vector<uint32_t>{r, uint32_t(size > sizeof small), again, uint32_t(given == size)};
         },
         {4, 1, 0, 1}, "H.266/VVC: the size of the buffer 8 is less than it's needed for parameter sets "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_host host;
        EXPECT_EQ(r.run(host), r.status) << host.all_errors();
        if (!r.message.empty()) {
            EXPECT_NE(host.all_errors().find(r.message), std::string::npos) << host.all_errors();
        }
    }
}

namespace {

// The host's allocator runs dry for the library's own threads once the encoder exists: the input queue's analysis
// then meets its first failure inside a fiber (a stack it cannot have), while the host's thread still allocates.
struct starved_workers {
    static inline std::atomic<bool> armed{false};
    static inline pthread_t host_thread{};
    static inline void* (*inner)(void*, uint64_t, int32_t) = nullptr;
    static void* malloc_fn(void* context, uint64_t size, int32_t node) {
        if (armed.load() && !pthread_equal(pthread_self(), host_thread)) return nullptr;
        return inner(context, size, node);
    }
};

}  // namespace

TEST(FailureStatus, AnalysisOutOfMemoryShutsTheEncoderDownWithoutAHang) {
    const kr_test::case_deadline deadline("analysis out of memory", kr_test::case_seconds(60));
    test_host host;
    starved_workers::host_thread = pthread_self();
    starved_workers::inner = host.cb.malloc;
    host.cb.malloc = &starved_workers::malloc_fn;
    auto s = small_settings(host);
    std::vector<uint32_t> st;
    {
        kr_test::stream_sink sink;
        encoder_run e(host, *s, &sink.s);
        ASSERT_NE(e.h, nullptr) << host.all_errors();
        starved_workers::armed = true;
        for (int i = 0; i < 12; ++i) put(e.h);
        st.push_back(vvcOutVideoFlush(e.h));
        st.push_back(vvcOutVideoDone(e.h));
        starved_workers::armed = false;
    }
    EXPECT_EQ(st, (std::vector<uint32_t>{4, 4})) << host.all_errors();
    EXPECT_TRUE(host.has_error("An emergency shutdown occurred due to out of memory.")) << host.all_errors();
    EXPECT_EQ(host.live_blocks.load(), 0);
}
