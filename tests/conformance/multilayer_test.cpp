// Multi-layer streams through the exported functions: every output layer set is decoded by the layered decoder and
// every picture of every layer must equal the encoder's reconstruction of that layer, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/layered_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

using keys_t = std::vector<std::pair<std::string, std::string>>;

uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

struct picture_t {
    int width = 0, height = 0;
    std::vector<uint16_t> samples;  // Y, Cb, Cr
};

// A moving pattern; `variant` makes the sources of independent layers differ.
picture_t pattern(int w, int h, int bits, int n, int variant) {
    picture_t p{w, h, std::vector<uint16_t>(size_t(w) * h * 3 / 2)};
    const int max = (1 << bits) - 1, scale = 1 << (bits - 8);
    uint32_t seed = 11 + uint32_t(n) + 977u * uint32_t(variant);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            double v = 110 + 55 * std::sin((x + 3 * n + 17 * variant) * 0.06) * std::cos((y + 5 * variant) * 0.045) +
                       ((x / 8 + y / 6 + n + variant) % 5) * 7;
            if ((x - 2 * n + 9 * variant) % 41 < 7) v += 45;
            v += int(seed >> 29) - 4;
            p.samples[size_t(y) * w + x] = uint16_t(std::clamp(int(std::lround(v * scale)), 0, max));
        }
    uint16_t* cb = p.samples.data() + size_t(w) * h;
    uint16_t* cr = cb + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            cb[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((128 + 30 * std::sin((x + n + variant) * 0.1)) * scale), 0, max));
            cr[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((120 + ((x + y + 3 * variant) % 17)) * scale), 0, max));
        }
    return p;
}

// The encoder's own allocator; the messages are kept.
struct host_t : kr_test::test_host {
    host_t() : test_host(false) {}
};

// The reconstruction of every layer, kept apart by the layer the preview names.
// The sink comes first: the encoder hands back its address.
struct layered_recon_sink {
    kr_preview_sink_t sink{};
    int bits = 8;
    std::map<int, std::vector<picture_t>> layers;
    static void notify(kr_preview_sink_t* s) {
        auto* r = reinterpret_cast<layered_recon_sink*>(s);
        picture_t pic{int(s->width), int(s->height), {}};
        const int bps = r->bits > 8 ? 2 : 1;
        for (int c = 0; c < 3; ++c) {
            const uint32_t w = c ? s->width / 2 : s->width, h = c ? s->height / 2 : s->height;
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* row = s->plane[c] + size_t(y) * s->stride[c];
                for (uint32_t x = 0; x < w; ++x)
                    pic.samples.push_back(bps == 2 ? uint16_t(row[2 * x] | (row[2 * x + 1] << 8)) : row[x]);
            }
        }
        r->layers[int(s->index)].push_back(std::move(pic));
    }
    layered_recon_sink() { sink.notify = notify; }
};

struct layered_case {
    const char* name;
    int layers;
    int coding;                        // multilayer_coding
    std::vector<std::pair<int, int>> sizes;  // width, height of each layer
    int bits, frames;
    keys_t keys;                       // "lN." names a layer's key, "l*." every layer's
};

struct layered_result {
    std::vector<uint8_t> stream;
    std::map<int, std::vector<picture_t>> recon;
    std::vector<std::vector<picture_t>> sources;  // what was pushed, one list per input
    std::vector<std::string> errors;
    std::string report;  // everything the encoder said through info_printf
    bool created = false;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all.empty() ? "no message" : all;
}

// The inputs a coding mode takes: one a layer for independent and dependent layers, else one at the top layer's size.
int input_count(const layered_case& k) { return k.coding == 1 || k.coding == 2 ? k.layers : 1; }

layered_result encode_layers(const layered_case& k) {
    layered_result out;
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    s->max_layers = k.layers;
    for (int i = 0; i < k.layers; ++i) s->layers[i].preset = VVC_MAIN_10;
    if (!vvcOutVideoDefaults(&host.cb, s.get(), KR_VVC_PRESET_KEEP_LAYERS)) return out;
    s->profile = VVC_PROFILE_MULTILAYER_MAIN_10;
    s->max_layers = k.layers;
    s->multilayer_coding = k.coding;
    s->bit_depth_luma = s->bit_depth_chroma = k.bits;
    for (int i = 0; i < k.layers; ++i) {
        s->layers[i].width = k.sizes[size_t(i)].first;
        s->layers[i].height = k.sizes[size_t(i)].second;
    }
    for (const auto& [key, v] : k.keys) {
        if (key.size() > 3 && key[0] == 'l' && key[2] == '.') {
            const int first = key[1] == '*' ? 0 : key[1] - '0', last = key[1] == '*' ? k.layers - 1 : first;
            for (int i = first; i <= last; ++i)
                EXPECT_EQ(vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[i], key.c_str() + 3, v.c_str()), 0u)
                    << key << " = " << v;
        } else {
            EXPECT_EQ(vvcOutVideoSetSettingByName(&host.cb, s.get(), key.c_str(), v.c_str()), 0u) << key << " = " << v;
        }
    }
    EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u) << joined(host.errors);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, uint32_t(k.frames));
    out.created = h != nullptr;
    if (!h) {
        out.errors = host.errors;
        return out;
    }
    kr_test::stream_sink sink;
    layered_recon_sink recon;
    recon.bits = k.bits;
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    EXPECT_EQ(vvcOutVideoInit(h, &sink.s, options), 0u);
    const int inputs = input_count(k), bps = k.bits > 8 ? 2 : 1;
    out.sources.resize(size_t(inputs));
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
                b[j * size_t(bps)] = uint8_t(p.samples[j]);
                if (bps == 2) b[j * 2 + 1] = uint8_t(p.samples[j] >> 8);
            }
            kr_frame_desc_t& fd = fds[size_t(i)];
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
    out.stream = std::move(sink.stream);
    out.recon = std::move(recon.layers);
    out.errors = host.errors;
    for (const std::string& t : host.infos) out.report += t + "\n";
    return out;
}

// Peak signal-to-noise ratio of the luma plane, in dB.
double luma_psnr(const picture_t& a, const picture_t& b, int bits) {
    const size_t n = size_t(a.width) * a.height;
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += double(int(a.samples[i]) - int(b.samples[i])) * (int(a.samples[i]) - int(b.samples[i]));
    const double peak = double((1 << bits) - 1);
    return sse == 0 ? 99.0 : 10 * std::log10(peak * peak * double(n) / sse);
}

// The luma plane box-filtered down to a smaller size (a whole ratio), as a stand-in for the encoder's own scaler.
picture_t shrink_luma(const picture_t& p, int w, int h) {
    picture_t out{w, h, std::vector<uint16_t>(size_t(w) * h)};
    const int rx = p.width / w, ry = p.height / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int j = 0; j < ry; ++j)
                for (int i = 0; i < rx; ++i) sum += p.samples[size_t(y * ry + j) * p.width + size_t(x * rx + i)];
            out.samples[size_t(y) * w + x] = uint16_t((sum + rx * ry / 2) / (rx * ry));
        }
    return out;
}

// Whether any luma sample differs from the first.
bool has_detail(const picture_t& p) {
    const size_t n = size_t(p.width) * p.height;
    return std::any_of(p.samples.begin(), p.samples.begin() + long(n), [&](uint16_t v) { return v != p.samples[0]; });
}

bool require_decoder() { return std::getenv("KR_REQUIRE_DECODER") != nullptr; }

const keys_t cqp = {{"l*.bit_rate_mode", "VVC_CQT"}, {"l*.qp_i", "30"}, {"l*.qp_p", "32"}, {"l*.qp_b", "34"},
                    {"performance_level", "0"}};
const keys_t no_filters = {{"l*.deblocking_filter", "0"}, {"l*.sao_filter_luma", "0"}, {"l*.sao_filter_chroma", "0"},
                           {"l*.alf_filter", "0"}};

keys_t plus(keys_t a, const keys_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<layered_case>& cases() {
    static const std::vector<layered_case> c = {
        {"independent_2", 2, 1, {{176, 144}, {176, 144}}, 8, 4, plus(cqp, no_filters)},
        {"independent_2_filtered_10bit", 2, 1, {{176, 144}, {176, 144}}, 10, 4, cqp},
        {"dependent_2", 2, 2, {{176, 144}, {176, 144}}, 8, 4, plus(cqp, no_filters)},
        {"dependent_2_filtered", 2, 2, {{176, 144}, {176, 144}}, 8, 4, cqp},
        {"independent_2_p_only_10bit", 2, 1, {{128, 96}, {128, 96}}, 10, 4, plus(cqp, {{"max_num_b_pics", "0"}})},
        {"dependent_2_finer_upper", 2, 2, {{176, 144}, {176, 144}}, 8, 4,
         plus(cqp, {{"l1.qp_i", "24"}, {"l1.qp_p", "26"}, {"l1.qp_b", "28"}})},
        {"independent_3_sizes", 3, 1, {{176, 144}, {208, 120}, {128, 96}}, 8, 3, plus(cqp, no_filters)},
        {"dependent_4_p_only_10bit", 4, 2, {{128, 96}, {128, 96}, {128, 96}, {128, 96}}, 10, 4,
         plus(cqp, {{"max_num_b_pics", "0"}})},
        {"dependent_3_default_rate", 3, 2, {{176, 144}, {176, 144}, {176, 144}}, 8, 5, {{"performance_level", "0"}}},
        {"scalable_2x", 2, 3, {{176, 144}, {352, 288}}, 8, 3, plus(cqp, no_filters)},
        {"scalable_2x_filtered_10bit", 2, 3, {{176, 144}, {352, 288}}, 10, 3, cqp},
        {"scalable_snr", 2, 3, {{176, 144}, {176, 144}}, 8, 3, cqp},
        {"scalable_3_p_only", 3, 3, {{96, 64}, {192, 128}, {192, 128}}, 8, 4, plus(cqp, {{"max_num_b_pics", "0"}})},
        {"scalable_4_snr_and_spatial", 4, 3, {{96, 64}, {96, 64}, {192, 128}, {384, 256}}, 8, 3, cqp},
        // Default rate control, adaptive QP and loop filters at sizes whose QP maps differ between layers.
        {"dependent_416x240_defaults", 2, 2, {{416, 240}, {416, 240}}, 8, 3, {{"performance_level", "0"}}},
        {"independent_416x240_defaults", 2, 1, {{416, 240}, {416, 240}}, 10, 3, {{"performance_level", "0"}}},
        {"scalable_832x480_defaults", 2, 3, {{416, 240}, {832, 480}}, 8, 3, {{"performance_level", "0"}}},
    };
    return c;
}

}  // namespace

TEST(MultiLayer, EveryLayerDecodesToItsReconstruction) {
    if (!kr_test::layered_decoder() && require_decoder())
        FAIL() << "KR_REQUIRE_DECODER is set but the layered decoder was not found (set VTMDEC)";
    if (!kr_test::layered_decoder())
        GTEST_SKIP() << "no layered decoder: set VTMDEC (the project's ../shared/tools/vtmdec/vtmdec)";
    for (const layered_case& k : cases()) {
        SCOPED_TRACE(k.name);
        const layered_result r = encode_layers(k);
        ASSERT_TRUE(r.created) << joined(r.errors);
        ASSERT_FALSE(r.stream.empty());
        const kr_test::layered_decoded_t d = kr_test::decode_layers(r.stream, k.layers, k.bits);
        ASSERT_EQ(d.exit_code, 0) << d.log;
        ASSERT_EQ(int(d.layers.size()), k.layers);
        ASSERT_EQ(int(r.recon.size()), k.layers);
        for (int l = 0; l < k.layers; ++l) {
            SCOPED_TRACE("layer " + std::to_string(l));
            const std::vector<picture_t>& pics = r.recon.at(l);
            ASSERT_EQ(int(pics.size()), k.frames);
            const std::vector<uint16_t>& dec = d.layers.at(l);
            size_t at = 0;
            for (int n = 0; n < k.frames; ++n) {
                const picture_t& p = pics[size_t(n)];
                EXPECT_EQ(p.width, k.sizes[size_t(l)].first);
                EXPECT_EQ(p.height, k.sizes[size_t(l)].second);
                ASSERT_LE(at + p.samples.size(), dec.size()) << "picture " << n << " missing from the decoded layer";
                EXPECT_TRUE(std::equal(p.samples.begin(), p.samples.end(), dec.begin() + long(at))) << "picture " << n;
                at += p.samples.size();
                EXPECT_TRUE(has_detail(p)) << "blank picture " << n;
                // Each layer codes its own source; layers sharing one input code it at their own size.
                const picture_t& src = r.sources[input_count(k) > 1 ? size_t(l) : 0][size_t(n)];
                const bool same_size = src.width == p.width && src.height == p.height;
                const double psnr = luma_psnr(p, same_size ? src : shrink_luma(src, p.width, p.height), k.bits);
                EXPECT_GT(psnr, same_size ? 28.0 : 22.0) << "picture " << n << " is not a coding of its layer's source";
            }
            EXPECT_EQ(at, dec.size()) << "the decoder gave more pictures";
        }
        std::printf("  %-30s %7zu bytes\n", k.name, r.stream.size());
    }
}

namespace {

// The syntax elements of a stream as the first independent decoder's header tracer reads them (it parses every
// layer's headers, though it decodes only one layer): one list per NAL unit, with its header kind.
struct traced_unit {
    std::string kind;
    std::vector<std::pair<std::string, int64_t>> values;
    int64_t get(const std::string& name, int64_t absent = -9999) const {
        for (const auto& [n, v] : values)
            if (n == name) return v;
        return absent;
    }
};

std::vector<traced_unit> trace_headers(const std::vector<uint8_t>& stream) {
    std::vector<traced_unit> units;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return units;
    const std::string in = dir.file("s.266"), out = dir.file("t.txt");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -hide_banner -i " + in +
                            " -c copy -bsf:v trace_headers -f null - > " + out + " 2>&1";
    (void)std::system(cmd.c_str());
    std::ifstream t(out);
    std::string line;
    bool extradata = false;
    while (std::getline(t, line)) {
        const size_t b = line.find("] ");
        if (line.find("[trace_headers") != 0 || b == std::string::npos) continue;
        const std::string body = line.substr(b + 2);
        if (body.empty()) continue;
        // The tracer shows the first parameter sets twice, once as the container's extradata.
        if (body.rfind("Extradata", 0) == 0) extradata = true;
        if (body.rfind("Packet", 0) == 0) extradata = false;
        if (extradata) continue;
        if (!std::isdigit(static_cast<unsigned char>(body[0]))) {
            if (body.find("Header") != std::string::npos || body.find("Set") != std::string::npos ||
                body.find("Delimiter") != std::string::npos || body.find("Supplemental") != std::string::npos)
                units.push_back({body, {}});
            continue;
        }
        char name[128], bits[128];
        long long value = 0;
        unsigned long long pos = 0;
        if (!units.empty() && std::sscanf(body.c_str(), "%llu %127s %127s = %lld", &pos, name, bits, &value) == 4)
            units.back().values.push_back({name, value});
    }
    return units;
}

std::string at(const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; }
std::string at(const char* name, int i, int j) { return at(name, i) + "[" + std::to_string(j) + "]"; }

}  // namespace

// The layers, their output layer sets and inter-layer references as the decoder's header parser reads them.
TEST(MultiLayer, ParameterSetsAsTheDecoderReadsThem) {
    KR_NEED_INDEPENDENT_DECODER();
    const layered_case cases[] = {
        {"independent_2", 2, 1, {{128, 96}, {160, 96}}, 8, 3, plus(cqp, no_filters)},
        {"dependent_3", 3, 2, {{128, 96}, {128, 96}, {128, 96}}, 8, 3, plus(cqp, no_filters)},
        {"scalable_2x", 2, 3, {{96, 64}, {192, 128}}, 10, 3, plus(cqp, no_filters)},
    };
    for (const layered_case& k : cases) {
        SCOPED_TRACE(k.name);
        const layered_result r = encode_layers(k);
        ASSERT_TRUE(r.created) << joined(r.errors);
        const std::vector<traced_unit> units = trace_headers(r.stream);
        const bool stacked = k.coding != 1;
        int vps_count = 0;
        std::vector<int> slices(size_t(k.layers), 0), sps_seen(size_t(k.layers), 0);
        for (const traced_unit& u : units) {
            const int64_t layer = u.get("nuh_layer_id");
            ASSERT_GE(layer, 0) << u.kind;
            ASSERT_LT(layer, k.layers) << u.kind;
            if (u.kind == "Video Parameter Set") {
                ++vps_count;
                EXPECT_EQ(layer, 0);
                EXPECT_NE(u.get("vps_video_parameter_set_id"), 0);
                EXPECT_EQ(u.get("vps_max_layers_minus1"), k.layers - 1);
                EXPECT_EQ(u.get("vps_all_independent_layers_flag"), stacked ? 0 : 1);
                for (int i = 0; i < k.layers; ++i) EXPECT_EQ(u.get(at("vps_layer_id", i)), i);
                if (stacked) {
                    EXPECT_EQ(u.get("vps_ols_mode_idc"), 2);
                    EXPECT_EQ(u.get("vps_num_output_layer_sets_minus2"), k.layers - 2);
                    for (int i = 1; i < k.layers; ++i) {
                        EXPECT_EQ(u.get(at("vps_independent_layer_flag", i)), 0) << i;
                        EXPECT_EQ(u.get(at("vps_direct_ref_layer_flag", i, i - 1)), 1) << i;
                        EXPECT_EQ(u.get(at("vps_ols_output_layer_flag", i, i)), 1) << i;
                    }
                } else {
                    EXPECT_EQ(u.get("vps_each_layer_is_an_ols_flag"), 1);
                }
            } else if (u.kind == "Sequence Parameter Set") {
                ++sps_seen[size_t(layer)];
                EXPECT_EQ(u.get("sps_seq_parameter_set_id"), layer);
                EXPECT_NE(u.get("sps_video_parameter_set_id"), 0);
                EXPECT_EQ(u.get("sps_inter_layer_prediction_enabled_flag"), stacked && layer > 0 ? 1 : 0) << layer;
                const int64_t w = u.get("sps_pic_width_max_in_luma_samples");
                EXPECT_GE(w, k.sizes[size_t(layer)].first) << layer;
            } else if (u.kind == "Picture Parameter Set") {
                EXPECT_EQ(u.get("pps_pic_parameter_set_id"), layer);
                EXPECT_EQ(u.get("pps_seq_parameter_set_id"), layer);
                EXPECT_EQ(u.get("pps_pic_width_in_luma_samples"), k.sizes[size_t(layer)].first) << layer;
                EXPECT_EQ(u.get("pps_pic_height_in_luma_samples"), k.sizes[size_t(layer)].second) << layer;
            } else if (u.kind == "Slice Header") {
                ++slices[size_t(layer)];
                EXPECT_EQ(u.get("ph_pic_parameter_set_id"), layer);
                // An upper layer of stacked coding predicts from the layer below in every picture.
                bool inter_layer = false;
                for (const auto& [n, v] : u.values)
                    if (n.rfind("inter_layer_ref_pic_flag", 0) == 0 && v == 1) inter_layer = true;
                EXPECT_EQ(inter_layer, stacked && layer > 0) << "layer " << layer << " slice " << slices[size_t(layer)];
            }
        }
        EXPECT_GE(vps_count, 1);
        for (int l = 0; l < k.layers; ++l) {
            EXPECT_EQ(slices[size_t(l)], k.frames) << "layer " << l;
            EXPECT_GE(sps_seen[size_t(l)], 1) << "layer " << l;
        }
    }
}

// A Main 10 stream has a single layer: more layers under that profile would share one layer id and one POC, so
// the host's check and the encoder's creation both refuse them.
TEST(MultiLayer, MainProfileRefusesSeveralLayers) {
    const layered_case cases[] = {
        {"same_size", 2, 0, {{128, 96}, {128, 96}}, 8, 3, plus(cqp, no_filters)},
        {"double_size", 2, 0, {{96, 64}, {192, 128}}, 8, 3, cqp},
    };
    for (layered_case k : cases) {
        SCOPED_TRACE(k.name);
        host_t host;
        auto s = std::make_unique<kr_enc_vvc_settings_t>();
        std::memset(s.get(), 0, sizeof *s);
        s->max_layers = k.layers;
        for (int i = 0; i < k.layers; ++i) s->layers[i].preset = VVC_MAIN_10;
        ASSERT_TRUE(vvcOutVideoDefaults(&host.cb, s.get(), KR_VVC_PRESET_KEEP_LAYERS));
        s->profile = VVC_PROFILE_MAIN_10;
        for (int i = 0; i < k.layers; ++i) {
            s->layers[i].width = k.sizes[size_t(i)].first;
            s->layers[i].height = k.sizes[size_t(i)].second;
        }
        const std::string refusal = "VVC validation error E0500: (QELTA): max_layers: value 2 is not supported for the "
                                    "'Main 10' profile.";
        EXPECT_NE(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u);
        EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), refusal), 1) << joined(host.errors);
        kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 3);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), refusal), 2) << joined(host.errors);
        if (h) vvcOutVideoFree(h);
        // One layer of the same settings is accepted.
        s->max_layers = 1;
        host.errors.clear();
        EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u) << joined(host.errors);
    }
}

// The encoder's closing report has one block per layer, in layer order, each with that layer's size, picture count
// and the QPs set for that layer.
TEST(MultiLayer, StatisticsReportEachLayerAsSet) {
    const layered_case k = {"independent_2", 2, 1, {{128, 96}, {160, 96}}, 8, 4,
                            plus(no_filters, {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
                                              {"l0.qp_b", "34"}, {"l1.bit_rate_mode", "VVC_CQT"}, {"l1.qp_i", "24"},
                                              {"l1.qp_p", "26"}, {"l1.qp_b", "28"}, {"performance_level", "0"}})};
    const layered_result r = encode_layers(k);
    ASSERT_TRUE(r.created) << joined(r.errors);
    const double qps[2][3] = {{30, 32, 34}, {24, 26, 28}};
    std::vector<std::string> formats, counts, qp_rows;
    std::string line;
    for (size_t b = 0, e; b < r.report.size(); b = e + 1) {
        e = r.report.find('\n', b);
        if (e == std::string::npos) e = r.report.size();
        line = r.report.substr(b, e - b);
        if (line.rfind("Format:", 0) == 0) formats.push_back(line);
        if (line.rfind("Number of coded frames", 0) == 0) counts.push_back(line);
        if (line.rfind("Average QP by type", 0) == 0) qp_rows.push_back(line);
    }
    ASSERT_EQ(formats.size(), 2u) << r.report;
    ASSERT_EQ(counts.size(), 2u) << r.report;
    ASSERT_EQ(qp_rows.size(), 2u) << r.report;
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(l);
        const std::string size = std::to_string(k.sizes[size_t(l)].first) + "x" + std::to_string(k.sizes[size_t(l)].second);
        EXPECT_NE(formats[size_t(l)].find(size), std::string::npos) << formats[size_t(l)];
        EXPECT_NE(counts[size_t(l)].find("\t4 "), std::string::npos) << counts[size_t(l)];
        // Columns I, P and the B levels: every class that has pictures shows the layer's own QP for it.
        std::istringstream in(qp_rows[size_t(l)].substr(std::strlen("Average QP by type")));
        double v[5] = {};
        for (double& x : v) in >> x;
        EXPECT_EQ(v[0], qps[l][0]) << qp_rows[size_t(l)];
        for (int c = 1; c < 5; ++c) {
            if (v[c] == 0) continue;
            EXPECT_EQ(v[c], c == 1 ? qps[l][1] : qps[l][2]) << "column " << c << ": " << qp_rows[size_t(l)];
        }
    }
}

// A 2x spatial two-layer 10-bit stream predicts the upper layer from the resampled lower one: with the processor
// masked to plain kernels it must be the same bytes as with the automatic choice, and every layer must decode to
// its reconstruction.
TEST(MultiLayer, MaskedCpuKeepsTheScaledStream) {
    if (!kr_test::layered_decoder() && require_decoder())
        FAIL() << "KR_REQUIRE_DECODER is set but the layered decoder was not found (set VTMDEC)";
    if (!kr_test::layered_decoder())
        GTEST_SKIP() << "no layered decoder: set VTMDEC (the project's ../shared/tools/vtmdec/vtmdec)";
    const keys_t refined = plus(cqp, {{"l*.dmvr", "1"}});
    std::vector<uint8_t> first;
    for (const char* opt : {"VVC_CPU_OPT_PLAIN_C", "VVC_CPU_OPT_AUTO"}) {
        SCOPED_TRACE(opt);
        layered_case k{"scalable_2x_10bit", 2, 3, {{176, 144}, {352, 288}}, 10, 3, plus(refined, {{"cpu_opt", opt}})};
        const layered_result r = encode_layers(k);
        ASSERT_TRUE(r.created) << joined(r.errors);
        ASSERT_FALSE(r.stream.empty());
        if (first.empty()) first = r.stream;
        EXPECT_TRUE(r.stream == first) << "cpu_opt " << opt << " changed the stream";
        const kr_test::layered_decoded_t d = kr_test::decode_layers(r.stream, k.layers, k.bits);
        ASSERT_EQ(d.exit_code, 0) << d.log;
        ASSERT_EQ(int(d.layers.size()), k.layers);
        for (int l = 0; l < k.layers; ++l) {
            std::vector<uint16_t> recon;
            for (const picture_t& p : r.recon.at(l)) recon.insert(recon.end(), p.samples.begin(), p.samples.end());
            EXPECT_TRUE(recon == d.layers.at(l)) << "layer " << l << " decodes differently";
        }
    }
}
