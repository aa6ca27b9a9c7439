#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "api/errors.h"
#include "api/handle.h"
#include "api/video_callback.h"
#include "kr_enc_vvc.h"
#include "api/fake_encoder.h"
#include "support/host_fixture.h"

using namespace lib_enc_vvc_common;
using kr_test::test_host;
using kr_test::fake_encoder;
using kr_test::make_handle;

namespace {

std::unique_ptr<kr_enc_vvc_settings_t> zero_settings() {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    return s;
}

}  // namespace

TEST(Exports, NullArgumentRules) {
    test_host host;
    auto s = zero_settings();
    uint64_t size = 0;
    uint8_t buf[16];
    EXPECT_EQ(vvcOutVideoDefaults(&host.cb, nullptr, 0), nullptr);
    EXPECT_EQ(vvcOutVideoGetSettings(&host.cb, nullptr, nullptr, &size), 3u);
    EXPECT_EQ(vvcOutVideoGetSettings(&host.cb, s.get(), nullptr, nullptr), 3u);
    EXPECT_EQ(vvcOutVideoSetSettings(&host.cb, s.get(), nullptr, 0), 3u);
    EXPECT_EQ(vvcOutVideoSetSettings(&host.cb, nullptr, "x", 1), 3u);
    EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, nullptr, 0), 3u);
    EXPECT_EQ(vvcOutVideoGetParSets(&host.cb, nullptr, buf, &size), 3u);
    EXPECT_EQ(vvcOutVideoGetParSets(&host.cb, s.get(), nullptr, &size), 3u);
    EXPECT_EQ(vvcOutVideoNew(&host.cb, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vvcOutVideoInit(nullptr, nullptr, nullptr), 3u);
    EXPECT_EQ(vvcOutVideoPutFrame(nullptr, buf, 16, 16, 16, 0, nullptr), 3u);
    EXPECT_EQ(vvcOutVideoPutFrameV(nullptr, nullptr, nullptr), 3u);
    EXPECT_EQ(vvcOutVideoPutFrames(nullptr, nullptr, 1), 3u);
    EXPECT_EQ(vvcOutVideoUpdateSettings(nullptr, s.get()), 3u);
    EXPECT_EQ(vvcOutVideoFlush(nullptr), 3u);
    EXPECT_EQ(vvcOutVideoDone(nullptr), 3u);
    vvcOutVideoFree(nullptr);
    vvcOutVideoPerformance(&host.cb, nullptr, nullptr, 3);

    // By-name with any null pointer is refused like every other missing argument, and changes nothing.
    auto before = zero_settings();
    EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, s.get(), "max_layers", nullptr), 3u);
    EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, s.get(), nullptr, "2"), 3u);
    EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, nullptr, "max_layers", "2"), 3u);
    EXPECT_EQ(vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], "width", nullptr), 3u);
    EXPECT_EQ(vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], nullptr, "64"), 3u);
    EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof *s), 0);
    EXPECT_EQ(host.live_blocks, 0);
}

TEST(Exports, InitStoresPreviewOptionsUpToTheEndMarker) {
    test_host host;
    int flushes = 0, closes = 0;
    kr_enc_vvc_handle_t* h = make_handle(host, &flushes, &closes);
    kr_bufstream_t out{};
    kr_preview_sink_t a{}, b{}, late{};
    const kr_init_option_t opts[] = {{2, 0, 99},
                                     {1, 0, uint64_t(uintptr_t(&a))},
                                     {3, 0, uint64_t(uintptr_t(&b))},
                                     {0, 0, 0},
                                     {1, 0, uint64_t(uintptr_t(&late))}};
    EXPECT_EQ(vvcOutVideoInit(h, nullptr, opts), 3u);
    ASSERT_EQ(vvcOutVideoInit(h, &out, opts), 0u);
    EXPECT_EQ(h->out, &out);
    EXPECT_EQ(h->preview_alt_sink, &a);
    EXPECT_EQ(h->preview_sink, &b);
    // A later call replaces both sinks.
    ASSERT_EQ(vvcOutVideoInit(h, &out, nullptr), 0u);
    EXPECT_EQ(h->preview_alt_sink, nullptr);
    EXPECT_EQ(h->preview_sink, nullptr);

    static_cast<fake_encoder*>(h->encoder)->attach_result = 5;
    EXPECT_EQ(vvcOutVideoInit(h, &out, nullptr), 1u);
    EXPECT_TRUE(host.has_error("H.266/VVC Error. Invalid Operation."));
    vvcOutVideoFree(h);
    EXPECT_EQ(host.live_blocks, 0);
}

TEST(Exports, DoneFlushesClosesAndPrintsTheClosingLines) {
    test_host host;
    int flushes = 0, closes = 0;
    kr_enc_vvc_handle_t* h = make_handle(host, &flushes, &closes);
    EXPECT_EQ(vvcOutVideoFlush(h), 0u);
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(host.infos.size(), 2u);
    EXPECT_EQ(host.infos[0], "\n" + std::string(80, '-'));
    EXPECT_EQ(host.infos[1], "  VVC Encoding Done.");
    vvcOutVideoFree(h);
    EXPECT_EQ(closes, 2);  // free closes again, which a closed encoder ignores
    EXPECT_EQ(host.live_blocks, 0);
    EXPECT_GT(host.mallocs, 0);
}

TEST(Exports, CreationFailureReleasesEverythingItTook) {
    for (bool with_alloc : {true, false}) {
        test_host host(with_alloc);
        auto s = zero_settings();
        EXPECT_EQ(vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0), nullptr);
        EXPECT_EQ(host.live_blocks, 0);
        if (!with_alloc) {
            EXPECT_EQ(host.mallocs + host.frees, 0);
        }
        EXPECT_FALSE(host.errors.empty());
    }
    // The host's allocation answering null at once: no handle, nothing leaked, and the host is told why.
    test_host starved;
    starved.fail_after = 0;
    auto s = zero_settings();
    EXPECT_EQ(vvcOutVideoNew(&starved.cb, s.get(), nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(starved.live_blocks, 0);
    EXPECT_TRUE(starved.has_error("H.266/VVC Error. Failed memory allocation operation."));
}

TEST(Exports, AllocatorPairIsUsedOnlyWhenComplete) {
    test_host host;
    kr_callbacks_t half = host.cb;
    half.free = nullptr;
    const CExtAllocator a = CExtAllocator::from_callbacks(&half);
    EXPECT_EQ(a.malloc_fn, &default_malloc);
    EXPECT_EQ(a.free_fn, &default_free);
    EXPECT_EQ(a.context, &host);
    const CExtAllocator none = CExtAllocator::from_callbacks(nullptr);
    EXPECT_EQ(none.malloc_fn, &default_malloc);
    EXPECT_EQ(none.context, nullptr);
    EXPECT_EQ(none.numa_node, -1);
}

TEST(Errors, ExceptionsMapToStatusAndText) {
    struct row {
        std::function<void()> raise;
        uint32_t code;
        const char* text;
    } rows[] = {
        {[] { throw std::bad_alloc(); }, 4, "H.266/VVC Error. Failed memory allocation operation."},
        // The cause follows the generic text; a failure already reported, or one without a text, has none.
        {[] { throw std::runtime_error("CABAC substream buffer is full"); }, 1,
         "H.266/VVC Error. Failed operation. Cause: CABAC substream buffer is full"},
        {[] { throw std::out_of_range("entry points beyond the record"); }, 1,
         "H.266/VVC Error. Failed operation. Cause: entry points beyond the record"},
        {[] { throw "Should not be called!!!"; }, 1, "H.266/VVC Error. Failed operation. Cause: Should not be called!!!"},
        {[] { throw reported_failure(); }, 1, "H.266/VVC Error. Failed operation."},
        {[] { throw 7; }, 1, "H.266/VVC Error. Failed operation."},
    };
    for (const auto& r : rows) {
        test_host host;
        uint32_t code = 0;
        try {
            r.raise();
        } catch (...) {
            code = exception_to_code(&host.cb);
        }
        EXPECT_EQ(code, r.code);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], r.text);
    }
    // Silent without a record or without its error function.
    test_host mute(true, false);
    try {
        throw std::bad_alloc();
    } catch (...) {
        EXPECT_EQ(exception_to_code(&mute.cb), 4u);
        EXPECT_EQ(exception_to_code(nullptr), 4u);
    }
}

TEST(Errors, ErrorCodeTexts) {
    const struct {
        int32_t code;
        const char* text;
    } rows[] = {
        {-1, "H.266/VVC Error. Failed operation."},
        {4, "H.266/VVC Error. Failed memory allocation operation."},
        {5, "H.266/VVC Error. Invalid Operation."},
        {6, "H.266/VVC Error. Null input data pointer."},
        {8, "H.266/VVC Error. Feature is not supported."},
        {11, "H.266/VVC Error. Inconsistent input data."},
        {12, "H.266/VVC Error. 1st pass stat file contains fewer frames than it is intended to be encoded in 2nd pass."},
        {0, "H.266/VVC Error. Unknown reason."},
        {7, "H.266/VVC Error. Unknown reason."},
    };
    for (const auto& r : rows) {
        test_host host;
        print_error_code(&host.cb, r.code);
        ASSERT_EQ(host.errors.size(), 1u) << r.code;
        EXPECT_EQ(host.errors[0], r.text);
    }
    test_host mute(true, false);
    print_error_code(&mute.cb, 5);
    EXPECT_TRUE(mute.errors.empty());
}

TEST(Banner, CpuTextIsTheHighestFeature) {
    const struct {
        uint32_t flags;
        const char* text;
    } rows[] = {
        {0xFFFFFFFF, "AVX2"}, {0x7FFFFF, "FMA"},    {0x200000 | 0x40000, "AVX"}, {0x40000 | 0x2000, "SSE4.1"},
        {0x20000, "SSSE3"},   {0x8000 | 1, "SSE3"}, {0x2000, "SSE2"},           {0x1000, "Plain-C"},
        {0, "Plain-C"},
    };
    for (const auto& r : rows) EXPECT_STREQ(cpu_feature_text(r.flags), r.text) << std::hex << r.flags;
}
