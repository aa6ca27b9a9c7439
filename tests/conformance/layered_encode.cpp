/*
 * Encodes synthetic pictures, one layer or several, and hands back what the encoder produced so a
 * test can compare it with what went in. The encode function fills the settings, feeds generated
 * pictures one time step at a time and keeps a copy of each as the source. While it runs, two
 * sinks gather the coded bytes, the auxiliary events and the reconstruction through callbacks,
 * sorted by layer. Their contents move into the result only after the encoder is finished and
 * freed. The small functions at the end measure or reshape pictures for such comparisons.
 */
#include "conformance/layered_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "kr_enc_vvc.h"
#include "support/case_deadline.h"
#include "support/host_fixture.h"
#include "support/stream_sinks.h"

namespace kr_test {

namespace {

uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// The encoder's own allocator; the messages are kept.
struct host_t : test_host {
    host_t() : test_host(false) {}
};

// The coded data of each picture goes to the layer its layer-index record names, as a host that writes one file
// a layer separates it. The sink comes first: the encoder hands back its address.
struct layer_split_sink {
    kr_bufstream_t s{};
    // Scratch space between a request and its commit; the next request may move it, so an earlier
    // pointer must not be kept.
    std::vector<uint8_t> room;
    std::vector<uint8_t> all;
    std::map<int, std::vector<uint8_t>> by_layer;
    std::vector<aux_event> events;
    // Data committed before any layer-index record counts as layer 0.
    int layer = 0, pictures = 0;
    static uint8_t* request(kr_bufstream_t* st, uint32_t bytes) {
        auto* k = reinterpret_cast<layer_split_sink*>(st);
        k->room.resize(bytes);
        return k->room.data();
    }
    // Takes the first bytes of the last requested room, so a commit may be smaller than its
    // request but not larger. The layer used is the one named last, so the index record has to
    // come before the data it describes.
    static void commit(kr_bufstream_t* st, uint32_t bytes) {
        auto* k = reinterpret_cast<layer_split_sink*>(st);
        k->all.insert(k->all.end(), k->room.begin(), k->room.begin() + bytes);
        std::vector<uint8_t>& mine = k->by_layer[k->layer];
        mine.insert(mine.end(), k->room.begin(), k->room.begin() + bytes);
    }
    static uint32_t chunk(kr_bufstream_t*) { return 1 << 16; }
    static int32_t aux(kr_bufstream_t* st, uint32_t, uint32_t id, const void* data, uint32_t size) {
        auto* k = reinterpret_cast<layer_split_sink*>(st);
        if (id == KR_AUX_LAYER_INDEX && data && size >= 4) {
            uint32_t v;
            std::memcpy(&v, data, 4);
            k->layer = int(v);
            // Counts layer-index records, not time steps.
            ++k->pictures;
        }
        // Logged after the update above, so a layer-index event already carries its own layer and
        // count.
        k->events.push_back({id, k->layer, k->pictures});
        return 0;
    }
    layer_split_sink() {
        s.request = request;
        s.commit = commit;
        s.chunk_size = chunk;
        s.auxinfo = aux;
    }
};

// The reconstruction of every layer, kept apart by the layer the preview names.
struct layered_recon_sink {
    // Must stay the first member: notify casts the address of this field back to the whole object.
    kr_preview_sink_t sink{};
    int bits = 8;
    std::map<int, std::vector<picture_t>> layers;
    static void notify(kr_preview_sink_t* s) {
        auto* r = reinterpret_cast<layered_recon_sink*>(s);
        r->layers[int(s->index)].push_back({int(s->width), int(s->height), preview_samples(s, r->bits)});
    }
    layered_recon_sink() { sink.notify = notify; }
};

}  // namespace

// The entries of b go last, so encode_layers applies them after those of a, even where a key
// occurs in both.
keys_t plus(keys_t a, const keys_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the same picture for the same arguments. The noise seed depends on n and variant and runs
// on in raster order, so changing the loop order changes the samples.
picture_t pattern(int w, int h, int bits, int n, int variant) {
    // One buffer holds luma, then Cb, then Cr at half size each way. For 176x144 that is 25344 +
    // 6336 + 6336 = 38016 samples; width and height should be even.
    picture_t p{w, h, std::vector<uint16_t>(size_t(w) * h * 3 / 2)};
    // Values are worked out on the 8-bit scale and then multiplied: 10 bits gives scale 4 and max
    // 1023. A depth below 8 would shift by a negative count.
    const int max = (1 << bits) - 1, scale = 1 << (bits - 8);
    uint32_t seed = 11 + uint32_t(n) + 977u * uint32_t(variant);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            double v = 110 + 55 * std::sin((x + 3 * n + 17 * variant) * 0.06) * std::cos((y + 5 * variant) * 0.045) +
                       ((x / 8 + y / 6 + n + variant) % 5) * 7;
            if ((x - 2 * n + 9 * variant) % 41 < 7) v += 45;
            // The top three bits of the seed give 0 to 7, so the noise runs from -4 to 3.
            v += int(seed >> 29) - 4;
            p.samples[size_t(y) * w + x] = uint16_t(std::clamp(int(std::lround(v * scale)), 0, max));
        }
    uint16_t* cb = p.samples.data() + size_t(w) * h;
    uint16_t* cr = cb + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            cb[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((128 + 30 * std::sin((x + n + variant) * 0.1)) * scale), 0, max));
            // Cr does not depend on n, so it stands still while luma and Cb move.
            cr[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((120 + ((x + y + 3 * variant) % 17)) * scale), 0, max));
        }
    return p;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all.empty() ? "no message" : all;
}

int input_count(const layered_case& k) { return k.coding == 1 || k.coding == 2 ? k.layers : 1; }

layered_result encode_layers(const layered_case& k, int seconds) {
    // Declared first, so it lives until every return below.
    const case_deadline deadline(k.name, case_seconds(seconds));
    layered_result out;
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    s->max_layers = k.layers;
    for (int i = 0; i < k.layers; ++i) s->layers[i].preset = VVC_MAIN_10;
    if (!vvcOutVideoDefaults(&host.cb, s.get(), KR_VVC_PRESET_KEEP_LAYERS)) return out;
    s->profile = k.coding == VVC_INFER_CODING ? VVC_PROFILE_MAIN_10 : VVC_PROFILE_MULTILAYER_MAIN_10;
    // Set before and after the defaults call, which is given the structure to write. The keys of
    // the case are applied last.
    s->max_layers = k.layers;
    s->multilayer_coding = k.coding;
    s->bit_depth_luma = s->bit_depth_chroma = k.bits;
    for (int i = 0; i < k.layers; ++i) {
        s->layers[i].width = k.sizes[size_t(i)].first;
        s->layers[i].height = k.sizes[size_t(i)].second;
    }
    for (const auto& [key, v] : k.keys) {
        // "l1.bit_rate" sets bit_rate on layer 1 and "l*.bit_rate" sets it on every layer of the
        // case. The layer is a single digit, and other keys go to the stream settings.
        if (key.size() > 3 && key[0] == 'l' && key[2] == '.') {
            const int first = key[1] == '*' ? 0 : key[1] - '0', last = key[1] == '*' ? k.layers - 1 : first;
            for (int i = first; i <= last; ++i)
                EXPECT_EQ(vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[i], key.c_str() + 3, v.c_str()), 0u)
                    << key << " = " << v;
        } else {
            EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, s.get(), key.c_str(), v.c_str()), 0u) << key << " = " << v;
        }
    }
    // The status is only recorded; creation is tried whatever it says.
    out.check_status = vvcOutVideoChkSettings(&host.cb, s.get(), 0);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, uint32_t(k.frames));
    out.created = h != nullptr;
    if (!h) {
        out.errors = host.errors;
        return out;
    }
    layer_split_sink sink;
    layered_recon_sink recon;
    recon.bits = k.bits;
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    EXPECT_EQ(vvcOutVideoInit(h, &sink.s, options), 0u);
    const int inputs = input_count(k), bps = k.bits > 8 ? 2 : 1;
    // With a single input, sources[0] holds pictures of the last size in the case, not of layer 0.
    out.sources.resize(size_t(inputs));
    // The frame descriptors point into these buffers, which are refilled for each time step.
    std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(inputs));
    for (int n = 0; n < k.frames; ++n) {
        std::vector<kr_frame_desc_t> fds(static_cast<size_t>(inputs));
        for (int i = 0; i < inputs; ++i) {
            // A single input is the largest layer; the encoder derives the lower ones from it.
            const auto [w, ht] = inputs == 1 ? k.sizes.back() : k.sizes[size_t(i)];
            picture_t p = pattern(w, ht, k.bits, n, i);
            std::vector<uint8_t>& b = bytes[size_t(i)];
            b.assign(p.samples.size() * size_t(bps), 0);
            for (size_t j = 0; j < p.samples.size(); ++j) {
                // Low byte first: the 10-bit sample 786 (0x312) is stored as 0x12, 0x03.
                b[j * size_t(bps)] = uint8_t(p.samples[j]);
                if (bps == 2) b[j * 2 + 1] = uint8_t(p.samples[j] >> 8);
            }
            kr_frame_desc_t& fd = fds[size_t(i)];
            // The second value is the row length in bytes, the third the width in samples: 352 and
            // 176 for a 10-bit row of 176.
            fd.plane[0] = {b.data(), w * bps, w, ht, 0};
            fd.plane[1] = {b.data() + size_t(w) * ht * size_t(bps), w / 2 * bps, w / 2, ht / 2, 0};
            fd.plane[2] = {fd.plane[1].data + size_t(w / 2) * (ht / 2) * size_t(bps), w / 2 * bps, w / 2, ht / 2, 0};
            fd.fourcc = k.bits > 8 ? fourcc("X010") : fourcc("I420");
            out.sources[size_t(i)].push_back(std::move(p));
        }
        EXPECT_EQ(vvcOutVideoPutFrames(h, fds.data(), uint32_t(inputs)), 0u) << "picture " << n;
    }
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    vvcOutVideoFree(h);
    out.stream = std::move(sink.all);
    out.layer_streams = std::move(sink.by_layer);
    out.events = std::move(sink.events);
    out.recon = std::move(recon.layers);
    out.errors = host.errors;
    for (const std::string& t : host.infos) out.report += t + "\n";
    return out;
}

// Reads b with the dimensions of a, so both must have the same size. Identical pictures give 99
// instead of a division by zero; 8-bit pictures that differ by one everywhere give about 48.1.
double luma_psnr(const picture_t& a, const picture_t& b, int bits) {
    const size_t n = size_t(a.width) * a.height;
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += double(int(a.samples[i]) - int(b.samples[i])) * (int(a.samples[i]) - int(b.samples[i]));
    const double peak = double((1 << bits) - 1);
    return sse == 0 ? 99.0 : 10 * std::log10(peak * peak * double(n) / sse);
}

// Averages whole blocks, so the source size should be a multiple of w and h, and never smaller.
// The result has no chroma.
picture_t shrink_luma(const picture_t& p, int w, int h) {
    picture_t out{w, h, std::vector<uint16_t>(size_t(w) * h)};
    const int rx = p.width / w, ry = p.height / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = 0; j < ry; ++j)
                for (int i = 0; i < rx; ++i) sum += p.samples[size_t(y * ry + j) * p.width + size_t(x * rx + i)];
            // Adding half the block size rounds to nearest: 10, 11, 11, 11 sum to 43, and (43 + 2)
            // / 4 gives 11.
            out.samples[size_t(y) * w + x] = uint16_t((sum + rx * ry / 2) / (rx * ry));
        }
    return out;
}

bool has_detail(const picture_t& p) {
    const size_t n = size_t(p.width) * p.height;
    // Looks at luma only; a flat picture gives false, and so does an empty one, since no sample is
    // then read.
    return std::any_of(p.samples.begin(), p.samples.begin() + long(n), [&](uint16_t v) { return v != p.samples[0]; });
}

std::vector<uint16_t> concatenated(const std::vector<picture_t>& pictures) {
    std::vector<uint16_t> all;
    for (const picture_t& p : pictures) all.insert(all.end(), p.samples.begin(), p.samples.end());
    return all;
}

}  // namespace kr_test
