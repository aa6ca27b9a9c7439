// Streams whose full-size layer is re-coded from the decisions of a smaller generated layer: both independent
// decoders must give, picture for picture, the encoder's reconstruction of the layer that is output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/stream_sinks.h"

namespace {

using keys_t = std::vector<std::pair<std::string, std::string>>;

// The first character lands in the lowest byte, so "I420" becomes 0x30323449. It reads exactly
// four characters and never looks for a terminator, so shorter strings are not allowed.
uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

struct host_t : kr_test::test_host {
    host_t() : test_host(false) {}
};

// Every previewed picture, kept apart by its size: the generated layer may be previewed too.
struct sized_sink {
    // Has to stay the first member: notify gets only the address of this field and casts it back
    // to the whole sized_sink.
    kr_preview_sink_t sink{};
    // Must match the coded depth before the first picture is previewed, since notify passes it on
    // for reading the samples; encode_uhd sets it ahead of vvcOutVideoInit.
    int bits = 8;
    std::map<std::pair<int, int>, std::vector<std::vector<uint16_t>>> pictures;
    static void notify(kr_preview_sink_t* s) {
        auto* r = reinterpret_cast<sized_sink*>(s);
        r->pictures[{int(s->width), int(s->height)}].push_back(kr_test::preview_samples(s, r->bits));
    }
    sized_sink() { sink.notify = notify; }
};

// Moving texture with edges; at this size motion of a few samples a picture keeps the lower layer's motion
// meaningful when it is scaled up.
void fill_picture(std::vector<uint8_t>& b, int w, int h, int bits, int n) {
    // Texture values are worked out on the 8-bit scale and multiplied up: at 10 bits scale is 4
    // and max 1023, so a value of 110 is stored as 440.
    const int bps = bits > 8 ? 2 : 1, max = (1 << bits) - 1, scale = 1 << (bits - 8);
    b.assign(size_t(w) * h * 3 / 2 * size_t(bps), 0);
    // The index counts samples, not bytes. Above 8 bits each sample takes two bytes, low byte
    // first; clamping keeps the sum of the texture terms from wrapping.
    const auto put = [&](size_t i, int v) {
        v = std::clamp(v, 0, max);
        if (bps == 2) {
            b[2 * i] = uint8_t(v);
            b[2 * i + 1] = uint8_t(v >> 8);
        } else {
            b[i] = uint8_t(v);
        }
    };
    // Seeding from the picture number alone makes picture n the same in every run, while the noise
    // still changes from picture to picture.
    uint32_t seed = 5 + uint32_t(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The terms move by different amounts a picture: the wave 12 samples left and 4 up,
            // the blocks 8 left, the bright bars below 16 right. No single motion vector fits them
            // all.
            double v = 110 + 60 * std::sin((x + 12 * n) * 0.011) * std::cos((y + 4 * n) * 0.009) +
                       (((x + 8 * n) / 40 + y / 30) % 5) * 8;
            if ((x - 16 * n) % 300 < 40) v += 40;
            // The top three bits give 0 to 7, so the noise lies between -4 and 3.
            v += int(seed >> 29) - 4;
            put(size_t(y) * w + x, int(std::lround(v * scale)));
        }
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            put(luma + size_t(y) * (w / 2) + x, int((128 + 30 * std::sin((x + 6 * n) * 0.02)) * scale));
            put(luma + chroma + size_t(y) * (w / 2) + x, int((120 + ((x / 4 + y / 4 + n) % 17)) * scale));
        }
}

struct uhd_case {
    const char* name;
    int bits, frames;
    keys_t keys;
};

struct uhd_result {
    bool created = false;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint16_t>> recon;  // the full-size pictures
    std::string errors;
};

// Encodes k.frames generated pictures and returns the stream with the encoder's own full-size
// reconstruction. When no encoder can be made, created stays false and the caller must not use the
// rest.
uhd_result encode_uhd(const uhd_case& k) {
    constexpr int w = 3840, h = 2160;
    uhd_result out;
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    if (!vvcOutVideoDefaults(&host.cb, s.get(), VVC_FAST_UHD)) return out;
    s->bit_depth_luma = s->bit_depth_chroma = k.bits;
    for (const auto& [key, v] : k.keys) {
        // Keys starting with "l0." go to layer 0 with those three characters cut off, "l0.qp_i" as
        // "qp_i"; others go to the general settings.
        const bool layer = key.rfind("l0.", 0) == 0;
        const uint32_t r = layer ? vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], key.c_str() + 3, v.c_str())
                                 : vvcOutVideoSetSettingByName(&host.cb, s.get(), key.c_str(), v.c_str());
        EXPECT_EQ(r, 0u) << key << " = " << v;
    }
    EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u);
    kr_enc_vvc_handle_t* e = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, uint32_t(k.frames));
    // Copied before the null check, so a refused configuration still brings its messages to the
    // test's failure text.
    for (const std::string& m : host.errors) out.errors += m + "\n";
    out.created = e != nullptr;
    if (!e) return out;
    kr_test::stream_sink sink;
    sized_sink recon;
    recon.bits = k.bits;
    // The sink's address travels as an integer, so recon must outlive the encoder. The all-zero
    // entry ends the list.
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    EXPECT_EQ(vvcOutVideoInit(e, &sink.s, options), 0u);
    const int bps = k.bits > 8 ? 2 : 1;
    std::vector<uint8_t> b;
    for (int n = 0; n < k.frames; ++n) {
        fill_picture(b, w, h, k.bits, n);
        kr_frame_desc_t fd{};
        // Strides are in bytes, widths and heights in samples: at 10 bits the luma stride is 7680
        // for 3840 samples.
        fd.plane[0] = {b.data(), w * bps, w, h, 0};
        fd.plane[1] = {b.data() + size_t(w) * h * size_t(bps), w / 2 * bps, w / 2, h / 2, 0};
        fd.plane[2] = {fd.plane[1].data + size_t(w / 2) * (h / 2) * size_t(bps), w / 2 * bps, w / 2, h / 2, 0};
        fd.fourcc = k.bits > 8 ? fourcc("X010") : fourcc("I420");
        EXPECT_EQ(vvcOutVideoPutFrameV(e, &fd, nullptr), 0u) << "picture " << n;
    }
    EXPECT_EQ(vvcOutVideoDone(e), 0u);
    vvcOutVideoFree(e);
    out.stream = std::move(sink.stream);
    // Picks only the full-size pictures; previews of a smaller layer sit under another key and are
    // dropped. If none came, the list is empty and the test's picture count fails.
    out.recon = std::move(recon.pictures[{w, h}]);
    return out;
}

// The index of the first differing sample over all pictures, or the total when the two agree.
size_t first_difference(const std::vector<std::vector<uint16_t>>& recon, const std::vector<uint16_t>& decoded) {
    size_t at = 0;
    for (const std::vector<uint16_t>& p : recon)
        for (uint16_t v : p) {
            if (at >= decoded.size() || decoded[at] != v) return at;
            ++at;
        }
    return at;
}

}  // namespace

TEST(RecodedLayer, FastUhdStreamsDecodeExactly) {
    KR_NEED_INDEPENDENT_DECODER();
    const keys_t cqp = {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}};
    const uhd_case cases[] = {
        {"cqp_8bit", 8, 4, cqp},
        {"cqp_10bit_p_only", 10, 3, [&] {
             keys_t k = cqp;
             k.push_back({"max_num_b_pics", "0"});
             return k;
         }()},
        {"default_rate_8bit", 8, 3, {}},
    };
    for (const uhd_case& k : cases) {
        SCOPED_TRACE(k.name);
        const uhd_result r = encode_uhd(k);
        ASSERT_TRUE(r.created) << r.errors;
        ASSERT_EQ(int(r.recon.size()), k.frames);
        // A re-coded picture carries real residual and motion, not a few bytes of nothing.
        EXPECT_GT(r.stream.size(), size_t(k.frames) * 4000);
        // Both comparisons below expect this count back; any smaller value is the position of the
        // first wrong sample.
        size_t total = 0;
        for (const auto& p : r.recon) total += p.size();
        const kr_test::decoded_t d = kr_test::decode_stream(r.stream, k.name, k.bits);
        EXPECT_EQ(d.exit_code, 0) << d.log;
        EXPECT_EQ(d.samples.size(), total);
        EXPECT_EQ(first_difference(r.recon, d.samples), total) << "first decoder";
        const kr_test::decoded_t v = kr_test::decode_stream_reference(r.stream, k.name, k.bits);
        if (kr_test::reference_decoder()) {
            EXPECT_EQ(v.exit_code, 0) << v.log;
            EXPECT_EQ(first_difference(r.recon, v.samples), total) << "reference decoder";
        }
        std::printf("  %-20s %8zu bytes\n", k.name, r.stream.size());
    }
}
