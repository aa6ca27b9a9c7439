// The whole encoder through its exported functions: every stream is decoded by the independent decoder and every
// decoded picture must equal the encoder's own reconstruction, sample for sample.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/header_trace.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

struct yuv_clip {
    int width = 0, height = 0, bits = 8;
    std::vector<std::vector<uint16_t>> frames;  // Y, Cb, Cr of each picture
};

uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// A moving pattern with edges, gradients and texture.
yuv_clip pattern(int w, int h, int bits, int frames, bool still = false) {
    yuv_clip c;
    c.width = w;
    c.height = h;
    c.bits = bits;
    const int max = (1 << bits) - 1;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint16_t> f(size_t(w) * h * 3 / 2);
        if (still && n > 0) {
            c.frames.push_back(c.frames.back());
            continue;
        }
        uint32_t seed = 7 + uint32_t(n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                double v = 100 + 60 * std::sin((x + 3 * n) * 0.07) * std::cos(y * 0.05) + ((x / 9 + y / 7 + n) % 5) * 6;
                if ((x - 2 * n) % 37 < 6) v += 50;
                v += int(seed >> 29) - 4;
                f[size_t(y) * w + x] = uint16_t(std::clamp(int(std::lround(v * (1 << (bits - 8)))), 0, max));
            }
        uint16_t* cb = f.data() + size_t(w) * h;
        uint16_t* cr = cb + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                cb[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((128 + 30 * std::sin((x + n) * 0.1)) * (1 << (bits - 8))), 0, max));
                cr[size_t(y) * (w / 2) + x] = uint16_t(std::clamp(int((120 + ((x + y) % 17)) * (1 << (bits - 8))), 0, max));
            }
        c.frames.push_back(std::move(f));
    }
    return c;
}

// The first frames of a shared clip through the decoder's converter.
bool real_clip(const std::string& name, int bits, int frames, yuv_clip& c) {
    const std::string path = kr_test::clip_path(name);
    if (access(path.c_str(), R_OK) != 0 || !kr_test::independent_decoder()) return false;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return false;
    const std::string yuv = dir.file("f.yuv");
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v error -y -i " + path + " -frames:v " +
                            std::to_string(frames) + " -f rawvideo -pix_fmt " + (bits > 8 ? "yuv420p10le " : "yuv420p ") +
                            yuv + " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(yuv, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (rc != 0) return false;
    c.width = 176;
    c.height = 144;
    c.bits = bits;
    const size_t n = size_t(c.width) * c.height * 3 / 2, bps = bits > 8 ? 2 : 1;
    for (size_t k = 0; (k + 1) * n * bps <= bytes.size() && int(k) < frames; ++k) {
        std::vector<uint16_t> fr(n);
        const uint8_t* p = bytes.data() + k * n * bps;
        for (size_t i = 0; i < n; ++i) fr[i] = bps == 2 ? uint16_t(p[2 * i] | (p[2 * i + 1] << 8)) : p[i];
        c.frames.push_back(std::move(fr));
    }
    return !c.frames.empty();
}

// The encoder's own allocator; the messages are kept.
struct host_t : kr_test::test_host {
    host_t() : test_host(false) {}
};

using sink_t = kr_test::stream_sink;
using recon_sink_t = kr_test::picture_sink;
using kr_test::trace_headers;
using kr_test::traced_unit;

struct encode_result {
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint16_t>> recon;
    std::vector<std::string> errors;
    bool created = false;
};

// A 4:2:0 picture as a 4:2:2 host would hand it in, each chroma row twice: YUY2 (8 bits) or v210 (10 bits, 16-byte
// blocks of six pixels, Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5, rows padded to 128 bytes).
kr_frame_desc_t pack_422(const std::string& host, const std::vector<uint16_t>& f, int w, int h, std::vector<uint8_t>& out) {
    const uint16_t* y = f.data();
    const uint16_t* u = y + size_t(w) * h;
    const uint16_t* v = u + size_t(w / 2) * (h / 2);
    const auto chroma = [&](const uint16_t* c, int x, int r) { return c[size_t(r / 2) * (w / 2) + size_t(x)]; };
    kr_frame_desc_t fd{};
    if (host == "YUY2") {
        out.assign(size_t(w) * 2 * h, 0);
        for (int r = 0; r < h; r++)
            for (int x = 0; x < w / 2; x++) {
                uint8_t* q = out.data() + size_t(r) * w * 2 + 4 * x;
                q[0] = uint8_t(y[size_t(r) * w + 2 * x]);
                q[1] = uint8_t(chroma(u, x, r));
                q[2] = uint8_t(y[size_t(r) * w + 2 * x + 1]);
                q[3] = uint8_t(chroma(v, x, r));
            }
        fd.plane[0] = {out.data(), w * 2, w, h, 0};
        fd.fourcc = fourcc("YUY2");
        return fd;
    }
    const int stride = (w + 47) / 48 * 128;
    out.assign(size_t(stride) * h, 0);
    const char order[12] = {'u', 'y', 'v', 'y', 'u', 'y', 'v', 'y', 'u', 'y', 'v', 'y'};
    for (int r = 0; r < h; r++)
        for (int b = 0; b < w / 6; b++) {
            int luma = 6 * b, c = 3 * b;
            for (int word = 0; word < 4; word++) {
                uint32_t bits = 0;
                for (int k = 0; k < 3; k++) {
                    const char which = order[3 * word + k];
                    const uint32_t s = which == 'y' ? y[size_t(r) * w + size_t(luma++)] : chroma(which == 'u' ? u : v, c, r);
                    if (which == 'v') c++;
                    bits |= s << (10 * k);
                }
                std::memcpy(out.data() + size_t(r) * stride + 16 * b + 4 * word, &bits, 4);
            }
        }
    fd.plane[0] = {out.data(), stride, w, h, 0};
    fd.fourcc = fourcc("v210");
    return fd;
}

// level >= 0: the host asks for that performance level's tool set first (vvcOutVideoPerformance), keys then on top.
encode_result encode(const yuv_clip& clip, const std::vector<std::pair<std::string, std::string>>& keys,
                     const std::vector<const kr_ext_info_t*>& ext = {}, const char* host_format = nullptr,
                     int level = -1, std::vector<std::string>* info = nullptr, const char* planar_fourcc = nullptr,
                     const std::function<void(kr_enc_vvc_settings_t&)>& tweak = {}) {
    encode_result out;
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    if (!vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10)) return out;
    s->layers[0].width = clip.width;
    s->layers[0].height = clip.height;
    s->bit_depth_luma = s->bit_depth_chroma = clip.bits;
    if (level >= 0) {
        vvcOutVideoPerformance(&host.cb, s.get(), nullptr, uint32_t(level));
        s->performance_level = level;
    }
    for (const auto& [k, v] : keys) {
        const bool layer = k.rfind("l0.", 0) == 0;
        const uint32_t r = layer ? vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], k.c_str() + 3, v.c_str())
                                 : vvcOutVideoSetSettingByName(&host.cb, s.get(), k.c_str(), v.c_str());
        EXPECT_EQ(r, 0u) << k << " = " << v;
    }
    if (tweak) tweak(*s);
    EXPECT_EQ(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u) << [&] {
        std::string all;
        for (const std::string& e : host.errors) all += e + "\n";
        return all;
    }();
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, uint32_t(clip.frames.size()));
    out.created = h != nullptr;
    if (!h) {
        out.errors = host.errors;
        return out;
    }
    sink_t sink;
    recon_sink_t recon;
    recon.bits = clip.bits;
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    EXPECT_EQ(vvcOutVideoInit(h, &sink.s, options), 0u);
    const int w = clip.width, ht = clip.height, bps = clip.bits > 8 ? 2 : 1;
    std::vector<uint8_t> bytes(size_t(w) * ht * 3 / 2 * bps);
    for (size_t n = 0; n < clip.frames.size(); ++n) {
        const auto& f = clip.frames[n];
        for (size_t i = 0; i < f.size(); ++i) {
            if (bps == 2) {
                bytes[2 * i] = uint8_t(f[i]);
                bytes[2 * i + 1] = uint8_t(f[i] >> 8);
            } else {
                bytes[i] = uint8_t(f[i]);
            }
        }
        kr_frame_desc_t fd{};
        fd.plane[0] = {bytes.data(), w * bps, w, ht, 0};
        fd.plane[1] = {bytes.data() + size_t(w) * ht * bps, w / 2 * bps, w / 2, ht / 2, 0};
        fd.plane[2] = {fd.plane[1].data + size_t(w / 2) * (ht / 2) * bps, w / 2 * bps, w / 2, ht / 2, 0};
        fd.fourcc = planar_fourcc ? fourcc(planar_fourcc) : clip.bits > 8 ? fourcc("X010") : fourcc("I420");
        std::vector<uint8_t> packed;
        if (host_format) fd = pack_422(host_format, f, w, ht, packed);
        EXPECT_EQ(vvcOutVideoPutFrameV(h, &fd, n < ext.size() ? ext[n] : nullptr), 0u);
    }
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    vvcOutVideoFree(h);
    out.stream = std::move(sink.stream);
    out.recon = std::move(recon.pictures);
    out.errors = host.errors;
    if (info) *info = host.infos;
    return out;
}

using keys_t = std::vector<std::pair<std::string, std::string>>;

struct conformance_case {
    const char* name;
    int width, height, bits, frames;
    const char* clip;  // null: the generated pattern
    keys_t keys;
    bool still = false;  // every picture the same: pictures repeating their reference are skipped
    const char* host = nullptr;  // a 4:2:2 host layout the pictures are handed in, resampled by the import
};

// Loop filters stay off until the pipeline runs them.
const keys_t filters_off = {
    {"l0.deblocking_filter", "0"}, {"l0.sao_filter_luma", "0"}, {"l0.sao_filter_chroma", "0"}, {"l0.alf_filter", "0"},
};

// The fastest level, or the default level with the tools named off.
keys_t with(keys_t extra, bool fastest = true) {
    keys_t k = filters_off;
    if (fastest) k.push_back({"performance_level", "0"});
    k.insert(k.end(), extra.begin(), extra.end());
    return k;
}
// The loop filters as the settings have them.
keys_t filtered(keys_t extra, bool fastest = true) {
    if (fastest) extra.insert(extra.begin(), {"performance_level", "0"});
    return extra;
}
keys_t default_level(keys_t extra) {
    extra.insert(extra.begin(), {{"l0.sign_data_hiding", "0"}, {"l0.rdo_quantization", "0"}});
    return with(std::move(extra), false);
}

const std::vector<conformance_case>& cases() {
    static const std::vector<conformance_case> c = {
        {"intra_only_cqp32", 176, 144, 8, 3, nullptr,
         with({{"max_intra_period", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}})},
        {"default_gop_qp37", 176, 144, 8, 5, nullptr,
         with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "37"}, {"l0.qp_p", "37"}, {"l0.qp_b", "37"}})},
        {"ten_bit_qp22", 176, 144, 10, 3, nullptr,
         with({{"max_intra_period", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "22"}})},
        {"not_ctu_multiple", 200, 120, 8, 3, nullptr,
         with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}})},
        {"tiles_2x2", 256, 192, 8, 3, nullptr,
         with({{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"},
               {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}, {"l0.qp_p", "34"}, {"l0.qp_b", "36"}})},
        {"wavefront", 256, 192, 8, 3, nullptr,
         with({{"l0.wavefront_processing", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}, {"l0.qp_p", "34"},
               {"l0.qp_b", "36"}})},
        {"clip_default_rate", 176, 144, 8, 4, "carphone_144p.mp4", with({})},
        {"still_pictures_skipped", 176, 144, 8, 9, nullptr,
         with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}}), true},
        {"still_pictures_wavefront_10bit", 192, 128, 10, 9, nullptr,
         with({{"l0.wavefront_processing", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}}), true},
        {"default_level_intra", 176, 144, 8, 2, "carphone_144p.mp4",
         default_level({{"max_intra_period", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}})},
        {"default_level_gop_10bit", 136, 88, 10, 3, nullptr,
         default_level({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "37"}, {"l0.qp_p", "37"}, {"l0.qp_b", "37"}})},
        {"default_level_tiles_wavefront", 256, 144, 8, 2, nullptr,
         default_level({{"l0.num_tile_cols", "2"}, {"l0.log2_ctu_size", "6"}, {"l0.wavefront_processing", "1"},
                        {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "22"}, {"l0.qp_p", "24"}, {"l0.qp_b", "26"}})},
        {"filters_default_level_clip", 176, 144, 8, 5, "carphone_144p.mp4",
         filtered({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}, {"l0.qp_p", "34"}, {"l0.qp_b", "36"}}, false)},
        {"filters_on_10bit_qp37", 200, 120, 10, 4, nullptr,
         filtered({{"l0.deblocking_filter", "1"}, {"l0.sao_filter_luma", "1"}, {"l0.sao_filter_chroma", "1"},
                   {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "37"}, {"l0.qp_p", "37"}, {"l0.qp_b", "37"}})},
        {"filters_alf", 176, 144, 8, 3, "carphone_144p.mp4",
         filtered({{"l0.deblocking_filter", "1"}, {"l0.sao_filter_luma", "1"}, {"l0.alf_filter", "1"},
                   {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"}, {"l0.qp_p", "34"}, {"l0.qp_b", "36"}})},
        {"filters_tiles_2x2", 256, 192, 8, 3, nullptr,
         filtered({{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"},
                   {"l0.deblocking_filter", "1"}, {"l0.sao_filter_luma", "1"}, {"l0.sao_filter_chroma", "1"},
                   {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "34"}, {"l0.qp_p", "36"}, {"l0.qp_b", "38"}})},
        {"filters_wavefront_adaptive", 256, 192, 8, 3, nullptr,
         filtered({{"l0.wavefront_processing", "1"}, {"l0.deblocking_filter", "1"}, {"l0.adaptive_deblocking", "1"},
                   {"l0.sao_filter_luma", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "33"},
                   {"l0.qp_b", "36"}})},
        // One thread and no row pool: the one row record codes the rows of every tile in turn, and each wavefront
        // row is written once coded (with SAO or ALF, one row late).
        {"wavefront_tiles_one_thread", 256, 192, 8, 3, nullptr,
         with({{"num_threads", "1"}, {"l0.wavefront_processing", "1"}, {"l0.num_tile_cols", "2"},
               {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "5"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"},
               {"l0.qp_p", "34"}, {"l0.qp_b", "36"}})},
        {"filters_wavefront_tiles_one_thread", 176, 144, 8, 5, "carphone_144p.mp4",
         filtered({{"num_threads", "1"}, {"l0.wavefront_processing", "1"}, {"l0.num_tile_cols", "2"},
                   {"l0.log2_ctu_size", "5"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
                   {"l0.qp_b", "34"}},
                  false)},
        {"cbr_hrd_sei", 176, 144, 8, 6, "carphone_144p.mp4",
         filtered({{"l0.bit_rate_mode", "VVC_CBR"}, {"l0.hrd_conformance", "VVC_HRD_STRICT"}, {"l0.bit_rate", "500000"}})},
        // Sizes that are not CTU multiples: the filters run up to the padded edge of the coded picture.
        {"filters_padded_edge", 298, 270, 8, 2, nullptr,
         filtered({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}}, false)},
        {"filters_padded_edge_tiles", 250, 134, 10, 2, nullptr,
         filtered({{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"},
                   {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "34"}}, false)},
        // Multi-type splits with per-block QPs: each split candidate starts its quantisation group afresh.
        {"mtt_adaptive_qp_ctu64", 176, 144, 8, 2, "carphone_144p.mp4",
         filtered({{"l0.mtt_depth", "1"}, {"l0.log2_ctu_size", "6"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "32"},
                   {"l0.qp_p", "34"}, {"aq_mode", "2"}}, false)},
        {"mtt_adaptive_qp_ctu128_10bit", 176, 144, 10, 3, "carphone_144p.mp4",
         filtered({{"l0.mtt_depth", "3"}, {"l0.log2_ctu_size", "7"}, {"l0.log2_min_cu_size", "2"},
                   {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "27"}, {"l0.qp_p", "29"}, {"l0.qp_b", "31"}, {"aq_mode", "2"}},
                  false)},
        // Picture timing for every sub-layer of a temporally scalable stream.
        {"cbr_hrd_two_sub_layers", 176, 144, 8, 9, "carphone_144p.mp4",
         filtered({{"temporal_sub_layers", "2"}, {"l0.bit_rate_mode", "VVC_CBR"}, {"l0.hrd_conformance", "VVC_HRD_STRICT"},
                   {"l0.bit_rate", "500000"}})},
        {"vbr_hrd_four_sub_layers", 176, 144, 8, 9, "carphone_144p.mp4",
         filtered({{"temporal_sub_layers", "4"}, {"l0.bit_rate_mode", "VVC_VBR"}, {"l0.hrd_conformance", "VVC_HRD_FAST"},
                   {"l0.bit_rate", "400000"}})},
        // Offsets the check sets back to 0 (with its message), over every picture kind of the GOP.
        {"filters_offsets_nine_pictures", 200, 120, 8, 9, nullptr,
         filtered({{"l0.luma_beta_offset", "2"}, {"l0.luma_tc_offset", "2"}, {"l0.cb_beta_offset", "2"},
                   {"l0.cb_tc_offset", "2"}, {"l0.cr_beta_offset", "2"}, {"l0.cr_tc_offset", "-2"},
                   {"l0.adaptive_deblocking", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"},
                   {"l0.qp_p", "32"}, {"l0.qp_b", "34"}}, false)},
        {"p_only_clip", 176, 144, 8, 9, "carphone_144p.mp4", filtered({{"max_num_b_pics", "0"}}, false)},
        {"host_yuy2_clip", 176, 144, 8, 4, "carphone_144p.mp4",
         with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}}), false, "YUY2"},
        {"host_v210_10bit", 192, 96, 10, 3, nullptr,
         with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "27"}, {"l0.qp_p", "29"}, {"l0.qp_b", "31"}}), false, "v210"},
        {"deinterlaced_clip", 176, 144, 8, 3, "carphone_144p.mp4",
         with({{"deinterlace", "2"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
               {"l0.qp_b", "34"}})},
        {"clip_10bit_no_rdoq", 176, 144, 10, 3, "carphone_144p.mp4",
         with({{"l0.rdo_quantization", "0"}, {"l0.sign_data_hiding", "0"}, {"l0.bit_rate_mode", "VVC_CQT"},
               {"l0.qp_i", "27"}, {"l0.qp_p", "29"}, {"l0.qp_b", "31"}})},
    };
    return c;
}

// The stream decodes without a complaint, picture for picture, to the encoder's own reconstruction.
void expect_decodes_to_recon(const encode_result& r, const std::string& name, const yuv_clip& clip) {
    const kr_test::decoded_t d = kr_test::decode_stream(r.stream, name, clip.bits);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    EXPECT_TRUE(d.log.empty()) << d.log;
    ASSERT_EQ(r.recon.size(), clip.frames.size());
    std::vector<uint16_t> recon;
    for (const auto& p : r.recon) recon.insert(recon.end(), p.begin(), p.end());
    ASSERT_EQ(d.samples.size(), recon.size());
    size_t first_bad = recon.size();
    for (size_t i = 0; i < recon.size() && first_bad == recon.size(); ++i)
        if (d.samples[i] != recon[i]) first_bad = i;
    EXPECT_EQ(first_bad, recon.size()) << "first differing sample " << first_bad << " of " << recon.size();
}

// The digest lets two builds be compared stream for stream from their test logs (scripts/same_streams.sh).
void print_digest(const std::string& name, const encode_result& r) {
    uint64_t digest = 1469598103934665603ull;
    for (const uint8_t b : r.stream) digest = (digest ^ b) * 1099511628211ull;
    std::printf("  %-22s %6zu bytes, %zu pictures, digest %016llx\n", name.c_str(), r.stream.size(), r.recon.size(),
                static_cast<unsigned long long>(digest));
}

TEST(Conformance, DecoderReproducesTheReconstruction) {
    // CI asks for the decoder: there a missing one is a failure, not a skip.
    KR_NEED_INDEPENDENT_DECODER();
    for (const conformance_case& k : cases()) {
        SCOPED_TRACE(k.name);
        yuv_clip clip;
        if (k.clip) {
            ASSERT_TRUE(real_clip(k.clip, k.bits, k.frames, clip)) << k.clip;
        } else {
            clip = pattern(k.width, k.height, k.bits, k.frames, k.still);
        }
        const encode_result r = encode(clip, k.keys, {}, k.host);
        ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
        ASSERT_FALSE(r.stream.empty());
        expect_decodes_to_recon(r, k.name, clip);
        print_digest(k.name, r);
    }
}

// Pictures whose transfer differs from the stream's go through the converter's HDR mapping: PQ pictures into an
// HLG stream, SDR pictures into a PQ stream and BT.2020 PQ pictures into a BT.709 SDR stream, 10-bit W010 in all,
// decode exactly to the reconstruction, and the mapping changed the samples (the stream is not that of the
// untouched pictures, nor, for BT.709, that of the mapping left in BT.2020 primaries).
TEST(Conformance, HdrMappedPicturesDecodeExactly) {
    KR_NEED_INDEPENDENT_DECODER();
    yuv_clip clip;
    ASSERT_TRUE(real_clip("carphone_144p.mp4", 10, 3, clip));
    const keys_t keys = with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "27"}, {"l0.qp_p", "29"}, {"l0.qp_b", "31"}});
    const auto tagged = [](int32_t in, int32_t out, int32_t out_primaries = 9) {
        return [in, out, out_primaries](kr_enc_vvc_settings_t& s) {
            for (kr_colorimetry_t* c : {&s.input_colorimetry, &s.output_colorimetry}) {
                c->color_primaries = 9;
                c->matrix_coefficients = 9;
                c->signal_range = 1;
            }
            s.input_colorimetry.transfer_characteristics = in;
            s.output_colorimetry.transfer_characteristics = out;
            s.output_colorimetry.color_primaries = s.output_colorimetry.matrix_coefficients = out_primaries;
        };
    };
    const encode_result same = encode(clip, keys, {}, nullptr, -1, nullptr, "W010", tagged(16, 16));
    ASSERT_TRUE(same.created);
    const struct {
        const char* name;
        int32_t in, out, out_primaries;
    } mappings[] = {{"pq_to_hlg", 16, 18, 9}, {"sdr_to_pq", 1, 16, 9}, {"pq_2020_to_sdr_709", 16, 1, 1}};
    // The same mapping without the change of primaries, which the BT.709 stream must not equal.
    const encode_result kept = encode(clip, keys, {}, nullptr, -1, nullptr, "W010", tagged(16, 1));
    ASSERT_TRUE(kept.created);
    for (const auto& m : mappings) {
        SCOPED_TRACE(m.name);
        const encode_result r = encode(clip, keys, {}, nullptr, -1, nullptr, "W010", tagged(m.in, m.out, m.out_primaries));
        ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
        ASSERT_FALSE(r.stream.empty());
        EXPECT_NE(r.stream, same.stream);
        if (m.out_primaries != 9) {
            EXPECT_NE(r.stream, kept.stream);
        }
        expect_decodes_to_recon(r, m.name, clip);
    }
}

// Each performance level's own tool set as the host asks for it, across P-only, B and short-GOP structures, padded
// and aligned sizes and both bit depths.
class EveryPerformanceLevel : public ::testing::TestWithParam<int> {};

TEST_P(EveryPerformanceLevel, DecodesToTheReconstruction) {
    KR_NEED_INDEPENDENT_DECODER();
    const int level = GetParam();
    const std::string name = "level_" + std::to_string(level);
    const int bits = level % 2 ? 10 : 8, frames = level % 4 == 3 ? 9 : 4;
    yuv_clip clip;
    if (level % 4 < 2) {
        ASSERT_TRUE(real_clip("carphone_144p.mp4", bits, frames, clip));
    } else {
        clip = pattern(200, 120, bits, frames);
    }
    const char* b_pics[] = {"0", "7", "3"};
    const keys_t keys = {{"max_num_b_pics", b_pics[level % 3]}, {"l0.bit_rate_mode", "VVC_CQT"},
                         {"l0.qp_i", std::to_string(27 + level % 8)}, {"l0.qp_p", std::to_string(29 + level % 8)},
                         {"l0.qp_b", std::to_string(31 + level % 8)}};
    const encode_result r = encode(clip, keys, {}, nullptr, level);
    ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
    ASSERT_FALSE(r.stream.empty());
    expect_decodes_to_recon(r, name, clip);
    print_digest(name, r);
}

INSTANTIATE_TEST_SUITE_P(Conformance, EveryPerformanceLevel, ::testing::Range(0, 32));

// How many pictures and row threads are coded at once decides only when the work is done, never what is coded: a
// picture that reads a reference area, or the motion of its collocated picture, before that part is final codes
// other bytes than the same picture coded alone. At constant QP (rate control's re-encode window follows the slot
// count) every layout must give the stream of one picture at a time. One row thread per picture is another coding
// order (the bit estimates of each row restart from the slice's contexts), so every layout keeps row tasks.
TEST(Conformance, StreamDoesNotDependOnPicturesAndThreadsInFlight) {
    KR_NEED_INDEPENDENT_DECODER();
    yuv_clip clip;
    ASSERT_TRUE(real_clip("bikes_272p.mp4", 8, 9, clip));
    const struct {
        const char* name;
        int level;
        keys_t keys;
    } structures[] = {
        {"default_level", 25, {}},
        {"wavefront", 25, {{"l0.wavefront_processing", "1"}}},
        {"tiles_2x2_level12", 12, {{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}}},
    };
    const struct {
        const char* pictures;
        const char* threads;
    } layouts[] = {{"1", "0"}, {"2", "4"}, {"8", "0"}, {"16", "64"}};
    for (const auto& st : structures) {
        SCOPED_TRACE(st.name);
        keys_t keys = {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}};
        keys.insert(keys.end(), st.keys.begin(), st.keys.end());
        keys_t serial = keys;
        serial.insert(serial.end(), {{"num_parallel_pics", "1"}, {"num_threads", "4"}});
        const encode_result one = encode(clip, serial, {}, nullptr, st.level);
        ASSERT_TRUE(one.created) << (one.errors.empty() ? std::string("no message") : one.errors.back());
        expect_decodes_to_recon(one, std::string("serial_") + st.name, clip);
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(l.pictures) + " pictures, " + l.threads + " threads");
            keys_t parallel = keys;
            parallel.insert(parallel.end(), {{"num_parallel_pics", l.pictures}, {"num_threads", l.threads}});
            const encode_result r = encode(clip, parallel, {}, nullptr, st.level);
            ASSERT_TRUE(r.created);
            EXPECT_EQ(r.stream.size(), one.stream.size());
            EXPECT_TRUE(r.stream == one.stream) << "the stream differs from the serial one";
            EXPECT_TRUE(r.recon == one.recon) << "the reconstruction differs from the serial one";
        }
    }
}

// The writer codes no inter 8x4/4x8 AMVP block in a B slice, no inter 4x4 block and no block of the other kind
// where the split leaves the prediction mode to inference: with the smallest blocks and deep multi-type trees,
// no level of either build, in P or B pictures, hands it one (it would stop the encoder).
struct small_blocks_row {
    int level, bits;
    const char* b_pics;
};

class SmallBlocksReachTheWriter : public ::testing::TestWithParam<small_blocks_row> {};

TEST_P(SmallBlocksReachTheWriter, OnlyInFormsItCodes) {
    KR_NEED_INDEPENDENT_DECODER();
    const small_blocks_row& row = GetParam();
    const std::string name = "small_blocks_level_" + std::to_string(row.level) + "_" + std::to_string(row.bits) +
                             "bit_b" + row.b_pics;
    yuv_clip clip;
    ASSERT_TRUE(real_clip("carphone_144p.mp4", row.bits, 5, clip));
    const keys_t keys = {{"max_num_b_pics", row.b_pics}, {"l0.log2_min_cu_size", "2"}, {"l0.mtt_depth", "3"},
                         {"l0.bit_rate_mode", "VVC_CQT"},   {"l0.qp_i", "24"},          {"l0.qp_p", "26"},
                         {"l0.qp_b", "28"}};
    const encode_result r = encode(clip, keys, {}, nullptr, row.level);
    ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
    for (const std::string& e : r.errors) ADD_FAILURE() << e;
    expect_decodes_to_recon(r, name, clip);
}

INSTANTIATE_TEST_SUITE_P(Conformance, SmallBlocksReachTheWriter,
                         ::testing::Values(small_blocks_row{0, 8, "3"}, small_blocks_row{0, 10, "0"},
                                           small_blocks_row{12, 10, "3"}, small_blocks_row{12, 8, "0"},
                                           small_blocks_row{25, 8, "7"}, small_blocks_row{25, 10, "0"},
                                           small_blocks_row{31, 10, "3"}, small_blocks_row{31, 8, "0"}),
                         [](const ::testing::TestParamInfo<small_blocks_row>& i) {
                             return "level_" + std::to_string(i.param.level) + "_" + std::to_string(i.param.bits) +
                                    "bit_b" + i.param.b_pics;
                         });

// Inter coding over the settings that change how it searches and what it codes, on clips with real motion: every
// picture decodes to the reconstruction, and predicting from other pictures buys bits against intra-only coding.
keys_t inter_cqp(keys_t extra, bool fastest = true) {
    keys_t k = {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}};
    k.insert(k.end(), extra.begin(), extra.end());
    return filtered(std::move(k), fastest);
}

TEST(Conformance, InterCodingDecodesExactly) {
    KR_NEED_INDEPENDENT_DECODER();
    const char* carphone = "carphone_144p.mp4";
    const std::vector<conformance_case> cases = {
        {"p_only_1_ref", 176, 144, 8, 6, carphone, inter_cqp({{"max_num_b_pics", "0"}, {"max_num_ref_pics_p", "1"}})},
        {"p_only_4_refs", 176, 144, 8, 8, carphone, inter_cqp({{"max_num_b_pics", "0"}, {"max_num_ref_pics_p", "4"}})},
        {"b_pyramid_2_2_refs", 176, 144, 8, 9, carphone,
         inter_cqp({{"max_num_ref_pics_b_l0", "2"}, {"max_num_ref_pics_b_l1", "2"}})},
        {"dmvr_on", 176, 144, 8, 5, carphone, inter_cqp({{"l0.dmvr", "1"}}, false)},
        {"dmvr_off", 176, 144, 8, 5, carphone, inter_cqp({{"l0.dmvr", "0"}}, false)},
        {"dmvr_on_unfiltered", 176, 144, 8, 5, carphone, with({{"l0.dmvr", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}})},
        {"dmvr_on_fastest", 176, 144, 8, 5, carphone, inter_cqp({{"l0.dmvr", "1"}})},
        {"amvr_search_0", 176, 144, 8, 5, carphone, inter_cqp({{"l0.amvr_search", "0"}})},
        {"amvr_search_1", 176, 144, 8, 5, carphone, inter_cqp({{"l0.amvr_search", "1"}})},
        {"amvr_search_2", 176, 144, 8, 5, carphone, inter_cqp({{"l0.amvr_search", "2"}})},
        {"tmvp_on", 176, 144, 8, 5, carphone, inter_cqp({{"l0.temporal_mv_prediction", "1"}})},
        {"tmvp_off", 176, 144, 8, 5, carphone, inter_cqp({{"l0.temporal_mv_prediction", "0"}})},
        {"out_of_picture_mvs_off", 176, 144, 8, 5, carphone, inter_cqp({{"l0.out_of_pic_mvs", "0"}})},
        {"out_of_picture_mvs_on", 176, 144, 8, 5, carphone, inter_cqp({{"l0.out_of_pic_mvs", "1"}})},
        {"merge_cands_1", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "1"}})},
        {"merge_cands_2", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "2"}})},
        {"merge_cands_3", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "3"}})},
        {"merge_cands_4", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "4"}})},
        {"merge_cands_5", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "5"}})},
        {"merge_cands_6", 176, 144, 8, 5, carphone, inter_cqp({{"l0.max_num_merge_cand", "6"}})},
        {"search_pattern_0", 176, 144, 8, 5, carphone, inter_cqp({{"l0.motion_search_pattern", "0"}})},
        {"search_pattern_1", 176, 144, 8, 5, carphone, inter_cqp({{"l0.motion_search_pattern", "1"}})},
        {"search_pattern_2", 176, 144, 8, 5, carphone, inter_cqp({{"l0.motion_search_pattern", "2"}})},
        {"search_pattern_3", 176, 144, 8, 5, carphone, inter_cqp({{"l0.motion_search_pattern", "3"}})},
        {"wavefront_inter", 176, 144, 8, 5, carphone, inter_cqp({{"l0.wavefront_processing", "1"}})},
        {"tiles_inter", 176, 144, 8, 5, carphone,
         inter_cqp({{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"}})},
        {"ten_bit_inter", 176, 144, 10, 5, carphone, inter_cqp({})},
        {"crf_inter", 176, 144, 8, 6, carphone, filtered({{"l0.bit_rate_mode", "VVC_CRF"}})},
        {"level_12", 176, 144, 8, 5, carphone, {{"performance_level", "12"}}},
        {"level_25", 176, 144, 8, 5, carphone, {{"performance_level", "25"}}},
        {"level_31", 176, 144, 8, 5, carphone, {{"performance_level", "31"}}},
        {"fast_motion_720p", 1280, 720, 8, 3, "bunny_720p.mp4", inter_cqp({})},
    };
    for (const conformance_case& k : cases) {
        SCOPED_TRACE(k.name);
        yuv_clip clip;
        ASSERT_TRUE(real_clip(k.clip, k.bits, k.frames, clip)) << k.clip;
        const encode_result r = encode(clip, k.keys);
        ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
        ASSERT_FALSE(r.stream.empty());
        expect_decodes_to_recon(r, k.name, clip);
        std::printf("  %-24s %7zu bytes\n", k.name, r.stream.size());
    }
    // The same pictures all intra cost far more.
    yuv_clip clip;
    ASSERT_TRUE(real_clip(carphone, 8, 8, clip));
    keys_t intra = inter_cqp({{"max_num_b_pics", "0"}});
    intra.push_back({"max_intra_period", "1"});
    const encode_result all_intra = encode(clip, intra);
    const encode_result inter = encode(clip, inter_cqp({{"max_num_b_pics", "0"}}));
    ASSERT_FALSE(all_intra.stream.empty());
    EXPECT_LT(double(inter.stream.size()), 0.8 * double(all_intra.stream.size()));
}

// Access units of a stream: a unit ends with its slice, the next begins with whatever follows.
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 5 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) starts.push_back(i);
    starts.push_back(s.size());
    std::vector<std::vector<uint8_t>> aus;
    bool after_slice = true;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const uint32_t type = s[starts[k] + 5] >> 3;
        if (after_slice) aus.emplace_back();
        aus.back().insert(aus.back().end(), s.begin() + long(starts[k]), s.begin() + long(starts[k + 1]));
        after_slice = type <= 12;
    }
    return aus;
}

// Masking the processor down to plain kernels, the SSE4.1 level or AVX2 must not change one bit: every SIMD tier
// equals its plain kernel, so the streams are identical and decode to the reconstruction. The clips with real motion
// code P and B pictures at 10 bits, where the block interpolation, averaging and bi-prediction kernels have their
// own AVX2 forms; the slice types read back from the stream show those pictures are there.
TEST(Conformance, CpuLevelsGiveOneStream) {
    KR_NEED_INDEPENDENT_DECODER();
    const char* carphone = "carphone_144p.mp4";
    const keys_t intra = with({{"max_intra_period", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "27"}});
    const keys_t gop =
        filtered({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}}, false);
    const keys_t p_only = inter_cqp({{"max_num_b_pics", "0"}, {"max_num_ref_pics_p", "2"}}, false);
    const keys_t b_pyramid = inter_cqp({{"max_num_ref_pics_b_l0", "2"}, {"max_num_ref_pics_b_l1", "2"}}, false);
    enum : int { any = 0, has_p = 1, has_b = 2 };
    const struct {
        const char* name;
        int bits, frames;
        const char* clip;  // null: the generated pattern
        const keys_t& keys;
        int slices;  // inter slice types the stream must hold
    } rows[] = {{"intra_8bit", 8, 2, nullptr, intra, any},
                {"intra_10bit", 10, 2, nullptr, intra, any},
                {"default_8bit", 8, 3, nullptr, gop, any},
                {"default_10bit", 10, 3, nullptr, gop, any},
                {"p_only_10bit_motion", 10, 6, carphone, p_only, has_p},
                {"b_pyramid_10bit_motion", 10, 9, carphone, b_pyramid, has_b}};
    for (const auto& k : rows) {
        SCOPED_TRACE(k.name);
        yuv_clip clip;
        if (k.clip) ASSERT_TRUE(real_clip(k.clip, k.bits, k.frames, clip)) << k.clip;
        else clip = pattern(176, 144, k.bits, k.frames);
        std::vector<uint8_t> first;
        for (const char* opt : {"VVC_CPU_OPT_PLAIN_C", "VVC_CPU_OPT_SSE4", "VVC_CPU_OPT_AVX2", "VVC_CPU_OPT_AUTO"}) {
            keys_t keys = k.keys;
            keys.push_back({"cpu_opt", opt});
            const encode_result r = encode(clip, keys);
            ASSERT_TRUE(r.created) << opt;
            ASSERT_FALSE(r.stream.empty()) << opt;
            if (first.empty()) first = r.stream;
            EXPECT_TRUE(r.stream == first) << "cpu_opt " << opt << " changed the stream";
            expect_decodes_to_recon(r, std::string(k.name) + "_" + opt, clip);
        }
        if (k.slices == any) continue;
        int p = 0, b = 0;
        for (const traced_unit& u : trace_headers(first)) {
            if (u.kind != "Slice Header") continue;
            p += u.get("sh_slice_type") == 1;
            b += u.get("sh_slice_type") == 0;
        }
        if (k.slices == has_p) {
            EXPECT_GT(p, 0) << "no P slice";
        } else {
            EXPECT_GT(b, 0) << "no B slice";
        }
    }
}

// With HRD conformance every access unit carries picture timing and every random-access unit a buffering period,
// in front of its slice.
TEST(Conformance, HrdTimingMessages) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder";
    const encode_result r = encode(pattern(128, 96, 8, 6),
                                   filtered({{"l0.bit_rate_mode", "VVC_CBR"}, {"l0.hrd_conformance", "VVC_HRD_STRICT"},
                                             {"l0.bit_rate", "400000"}, {"max_intra_period", "4"}}));
    ASSERT_TRUE(r.created);
    int buffering = 0, timing = 0, irap = 0, slices = 0;
    bool bp_pending = false, pt_pending = false;
    for (const traced_unit& u : trace_headers(r.stream)) {
        if (u.kind.find("Supplemental") != std::string::npos) {
            for (const auto& [n, v] : u.values)
                if (n == "last_payload_type_byte") {
                    buffering += v == 0;
                    timing += v == 1;
                    bp_pending |= v == 0;
                    pt_pending |= v == 1;
                }
            continue;
        }
        if (u.kind != "Slice Header") continue;
        ++slices;
        const int64_t nal = u.get("nal_unit_type");
        const bool rap = nal == 8 || nal == 9;
        irap += rap;
        EXPECT_TRUE(pt_pending) << "slice " << slices << " without picture timing";
        EXPECT_EQ(bp_pending, rap) << "slice " << slices;
        bp_pending = pt_pending = false;
    }
    EXPECT_EQ(slices, 6);
    EXPECT_EQ(timing, slices);
    EXPECT_EQ(buffering, irap);
}

// User data the SEI writer cannot carry reaches the host as an error naming the record and its size; the picture,
// and the records that fit, go out as usual.
TEST(Conformance, UserDataLeftOutIsReported) {
    KR_NEED_INDEPENDENT_DECODER();
    uint8_t t35[] = {0xB5, 0x00, 0x31, 0x47, 0x41};
    uint8_t lone_ff[] = {0xFF};
    std::vector<uint8_t> huge(200000, 0x5A);  // beyond any room a 128x96 picture's writer has
    kr_user_data_t records[] = {{1, sizeof t35, t35, 0, {}},
                                {1, sizeof lone_ff, lone_ff, 0, {}},
                                {2, uint32_t(huge.size()), huge.data(), 0, {}}};
    const kr_ext_info_t ext[] = {{KR_EXT_USER_DATA, 0, &records[0]}, {KR_EXT_USER_DATA, 0, &records[1]},
                                 {KR_EXT_USER_DATA, 0, &records[2]}, {0, 0, nullptr}};
    const yuv_clip clip = pattern(128, 96, 8, 2);
    const encode_result r = encode(clip, with({}), {ext});
    ASSERT_TRUE(r.created);
    const auto said = [&](const std::string& text) {
        return std::count_if(r.errors.begin(), r.errors.end(),
                             [&](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    EXPECT_EQ(said("user data of picture 0 left out of the stream: registered ITU-T T.35 record without its country "
                   "code (1 bytes)"), 1);
    EXPECT_EQ(said("user data of picture 0 left out of the stream: unregistered record larger than the room left "
                   "(200000 bytes)"), 1);
    EXPECT_EQ(r.errors.size(), 2u);
    EXPECT_TRUE(std::search(r.stream.begin(), r.stream.end(), std::begin(t35), std::end(t35)) != r.stream.end());
    expect_decodes_to_recon(r, "user_data_dropped", clip);
}

// A picture the host codes itself: its unit goes out in place of the encoder's, behind the encoder's own parameter
// sets, and the picture it decodes to serves as the reconstruction.
TEST(Conformance, HostCodedPictureTakesItsPlace) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder";
    const keys_t keys = with({{"max_intra_period", "1"}, {"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}});
    const yuv_clip clip = pattern(128, 96, 8, 3);
    const encode_result a = encode(clip, keys);
    ASSERT_TRUE(a.created);
    const std::vector<std::vector<uint8_t>> aus = access_units(a.stream);
    ASSERT_EQ(aus.size(), 3u);
    const kr_test::decoded_t da = kr_test::decode_stream(a.stream, "host_unit_a", 8);
    ASSERT_EQ(da.samples.size(), clip.frames.size() * clip.frames[0].size());

    // Picture 1 comes as the host's unit, with the picture that unit decodes to.
    yuv_clip b_clip = clip;
    const size_t n = clip.frames[0].size();
    b_clip.frames[1].assign(da.samples.begin() + long(n), da.samples.begin() + long(2 * n));
    std::vector<uint8_t> unit = aus[1];
    kr_ext_picture_unit_t pu{};
    pu.data = unit.data();
    pu.size = uint32_t(unit.size());
    const kr_ext_info_t ext[] = {{KR_EXT_PICTURE_UNIT, 0, &pu}, {0, 0, nullptr}};
    const encode_result b = encode(b_clip, keys, {nullptr, ext, nullptr});
    ASSERT_TRUE(b.created);
    const kr_test::decoded_t db = kr_test::decode_stream(b.stream, "host_unit_b", 8);
    EXPECT_EQ(db.exit_code, 0) << db.log;
    EXPECT_TRUE(db.log.empty()) << db.log;
    std::vector<uint16_t> recon;
    for (const auto& p : b.recon) recon.insert(recon.end(), p.begin(), p.end());
    ASSERT_EQ(db.samples.size(), recon.size());
    for (size_t k = 0; k < b.recon.size(); ++k)
        EXPECT_TRUE(std::equal(b.recon[k].begin(), b.recon[k].end(), db.samples.begin() + long(k * n))) << "picture " << k;
    EXPECT_TRUE(std::equal(b.recon[1].begin(), b.recon[1].end(), da.samples.begin() + long(n))) << "recon of the host's picture";
    // The host's slice went out unchanged.
    const std::vector<std::vector<uint8_t>> bus = access_units(b.stream);
    ASSERT_EQ(bus.size(), 3u);
    const std::vector<uint8_t>& host_slice = aus[1];
    EXPECT_TRUE(std::search(bus[1].begin(), bus[1].end(), host_slice.end() - 16, host_slice.end()) != bus[1].end());
}

// Header values the encoder writes, read back by the independent decoder's own header parser.
TEST(Conformance, HeadersAsTheDecoderReadsThem) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder";
    struct header_case {
        const char* name;
        int width, height;
        keys_t keys;
        int tiles;  // substreams of every slice
    };
    const header_case cases[] = {
        {"one_tile", 128, 128, with({{"l0.num_tile_cols", "1"}, {"l0.num_tile_rows", "1"}, {"l0.wavefront_processing", "0"}}), 1},
        {"tiles_2x2", 256, 256, with({{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"}}), 4},
        {"wavefront", 192, 192,
         with({{"l0.num_tile_cols", "1"}, {"l0.num_tile_rows", "1"}, {"l0.wavefront_processing", "1"}, {"l0.log2_ctu_size", "6"}}), 3},
    };
    for (const header_case& k : cases) {
        SCOPED_TRACE(k.name);
        keys_t keys = k.keys;
        // Adaptive QP makes the slice QP the mean of its map: the configured QPs hold exactly without it.
        keys.insert(keys.end(), {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"},
                                 {"aq_mode", "0"}});
        const encode_result r = encode(pattern(k.width, k.height, 8, 5), keys);
        ASSERT_TRUE(r.created);
        const std::vector<traced_unit> units = trace_headers(r.stream);
        int64_t init_qp = 0, slices = 0;
        bool first_slice = true;
        for (const traced_unit& u : units) {
            if (u.kind == "Picture Parameter Set") init_qp = 26 + u.get("pps_init_qp_minus26", 0);
            EXPECT_NE(u.kind.find("Video Parameter Set"), 0u) << "single-layer streams carry no VPS";
            if (u.kind != "Slice Header") continue;
            ++slices;
            const int64_t type = u.get("sh_slice_type", 2), qp = init_qp + u.get("sh_qp_delta", 0);
            // IDR first; later intra pictures IDR or CRA, others trailing or skipped leading pictures of a CRA.
            const int64_t nal = u.get("nal_unit_type");
            if (first_slice) EXPECT_EQ(nal, 8);
            else if (type == 2) EXPECT_TRUE(nal == 8 || nal == 9) << nal;
            else EXPECT_TRUE(nal == 0 || nal == 3) << nal;
            first_slice = false;
            EXPECT_EQ(qp, type == 2 ? 30 : type == 1 ? 32 : 34) << "slice type " << type;
            const int64_t subdiv = u.get(type == 2 ? "ph_cu_qp_delta_subdiv_intra_slice" : "ph_cu_qp_delta_subdiv_inter_slice", -1);
            if (subdiv >= 0 && type != 2) {
                EXPECT_EQ(subdiv, std::max<int64_t>(4 - (type == 1 ? 1 : 2), 0));
            }
            // One substream a tile, or a CTU row with wavefronts; the offset length fits the largest offset.
            const int64_t len = u.get("sh_entry_offset_len_minus1");
            if (k.tiles == 1) {
                EXPECT_EQ(len, -9999) << "no entry points without tiles or wavefronts";
                continue;
            }
            ASSERT_GE(len, 0);
            int64_t largest = 0, count = 0;
            for (const auto& [n, v] : u.values)
                if (n.rfind("sh_entry_point_offset_minus1", 0) == 0) {
                    largest = std::max<int64_t>(largest, v);
                    ++count;
                }
            EXPECT_EQ(count, k.tiles - 1);
            EXPECT_EQ(len, largest ? 63 - __builtin_clzll(uint64_t(largest)) : 0);
        }
        EXPECT_EQ(slices, 5);
    }
}

// Masking the processor to plain kernels must not change the inter streams of 10-bit coding either: the motion
// search's sub-sample planes at every precision and the refinement's bilinear areas run through the AVX2 forms when
// the processor has them, and the plain and the automatic stream must be the same bytes and decode exactly.
TEST(Conformance, MaskedCpuKeepsTenBitInterStreams) {
    KR_NEED_INDEPENDENT_DECODER();
    yuv_clip clip;
    ASSERT_TRUE(real_clip("carphone_144p.mp4", 10, 5, clip));
    for (int precision = 0; precision <= 6; ++precision) {
        const std::string name = "precision_" + std::to_string(precision);
        SCOPED_TRACE(name);
        std::vector<uint8_t> first;
        for (const char* opt : {"VVC_CPU_OPT_PLAIN_C", "VVC_CPU_OPT_AUTO"}) {
            const keys_t keys = inter_cqp({{"l0.dmvr", "1"},
                                           {"l0.motion_search_precision", std::to_string(precision)},
                                           {"cpu_opt", opt}});
            const encode_result r = encode(clip, keys);
            ASSERT_TRUE(r.created) << opt;
            ASSERT_FALSE(r.stream.empty()) << opt;
            if (first.empty()) first = r.stream;
            EXPECT_TRUE(r.stream == first) << "cpu_opt " << opt << " changed the stream";
            expect_decodes_to_recon(r, name + "_" + opt, clip);
        }
    }
}

}  // namespace

namespace {

// The adaptive-QP mode the settings check leaves for the keys (it may turn a mode it does not take into another).
int32_t checked_aq_mode(const yuv_clip& clip, const keys_t& keys) {
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    if (!vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10)) return -1;
    s->layers[0].width = clip.width;
    s->layers[0].height = clip.height;
    s->bit_depth_luma = s->bit_depth_chroma = clip.bits;
    for (const auto& [k, v] : keys) {
        if (k.rfind("l0.", 0) == 0)
            vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], k.c_str() + 3, v.c_str());
        else
            vvcOutVideoSetSettingByName(&host.cb, s.get(), k.c_str(), v.c_str());
    }
    if (vvcOutVideoChkSettings(&host.cb, s.get(), 0) != 0) return -1;
    return s->aq_mode;
}

}  // namespace

// Every adaptive-QP source the settings let through: per-block QPs (and the deblocking that follows them) decode
// to the encoder's own reconstruction, and a traced map really changes the stream.
TEST(Conformance, AdaptiveQpSourcesDecodeExactly) {
    KR_NEED_INDEPENDENT_DECODER();
    // level -1: the fastest level with the filters named; a level: its own tools and filters, the traced map only.
    struct aq_case {
        const char* name;
        int bits;
        bool filters;
        int level = -1;
        keys_t extra = {};
    } cases[] = {
        {"aq_8bit", 8, false},
        {"aq_10bit", 10, false},
        {"aq_filtered", 8, true},
        {"aq_level0_wavefront_10bit", 10, true, 0, {{"l0.wavefront_processing", "1"}}},
        {"aq_level12_tiles", 8, true, 12,
         {{"l0.num_tile_cols", "2"}, {"l0.num_tile_rows", "2"}, {"l0.log2_ctu_size", "6"}}},
        {"aq_level25_10bit", 10, true, 25},
        {"aq_level25_dual_tree_intra", 8, true, 25,
         {{"max_intra_period", "1"}, {"max_num_b_pics", "0"}, {"l0.dual_tree", "1"}}},
        {"aq_level25_small_blocks", 8, true, 25, {{"l0.log2_min_cu_size", "2"}, {"l0.mtt_depth", "3"}}},
        {"aq_level31_8bit", 8, true, 31},
    };
    for (const aq_case& k : cases) {
        yuv_clip clip;
        ASSERT_TRUE(real_clip("carphone_144p.mp4", k.bits, 9, clip));
        const keys_t rate = {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}};
        auto keys_for = [&](const char* mode) {
            keys_t extra = rate;
            extra.insert(extra.end(), k.extra.begin(), k.extra.end());
            extra.push_back({"aq_mode", mode});
            return k.level >= 0 ? filtered(extra, false) : k.filters ? filtered(extra) : with(extra);
        };
        const encode_result off = encode(clip, keys_for("0"), {}, nullptr, k.level);
        ASSERT_TRUE(off.created);
        const std::vector<const char*> modes =
            k.level >= 0 ? std::vector<const char*>{"2"} : std::vector<const char*>{"1", "2", "4"};
        for (const char* mode : modes) {
            const std::string name = std::string(k.name) + "_mode" + mode;
            SCOPED_TRACE(name);
            const keys_t keys = keys_for(mode);
            const int32_t used = checked_aq_mode(clip, keys);
            const encode_result r = encode(clip, keys, {}, nullptr, k.level);
            ASSERT_TRUE(r.created) << (r.errors.empty() ? std::string("no message") : r.errors.back());
            // A mode the check replaces is said once, as the adjustment; a mode it keeps says nothing.
            if (used == std::atoi(mode)) {
                EXPECT_TRUE(r.errors.empty()) << r.errors.front();
            } else {
                ASSERT_EQ(r.errors.size(), 1u);
                EXPECT_NE(r.errors[0].find("E0700"), std::string::npos) << r.errors[0];
            }
            expect_decodes_to_recon(r, name, clip);
            if (used == 2 || used == 4) {
                EXPECT_NE(r.stream, off.stream) << "the traced map left every QP flat";
            }
            std::printf("  %-22s aq_mode %s -> %d, %6zu bytes (%zu without)\n", name.c_str(), mode, used, r.stream.size(),
                        off.stream.size());
        }
    }
}

// With quality measurement on, the overall PSNR the end-of-encode report gives is that of the source against the
// reconstruction, whatever filters run, at 8 and 10 bits; noise that no coding reproduces gives no 100 dB.
TEST(Conformance, ReportedPsnrIsThatOfTheReconstruction) {
    const struct {
        const char* name;
        int bits;
        bool filters, noise, still;
    } cases[] = {
        {"8 bits, filters off", 8, false, false, false}, {"8 bits, filters on", 8, true, false, false},
        {"10 bits, filters off", 10, false, false, false}, {"10 bits, filters on", 10, true, true, false},
        {"8 bits, noise", 8, true, true, false},          {"10 bits, still pictures copied", 10, true, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        yuv_clip clip = pattern(176, 144, k.bits, k.still ? 6 : 3, k.still);
        if (k.noise) {
            uint32_t seed = 99;
            for (auto& f : clip.frames)
                for (uint16_t& v : f) {
                    seed = seed * 1664525u + 1013904223u;
                    v = uint16_t(seed >> (32 - k.bits));
                }
        }
        keys_t keys = k.filters ? filtered({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
                                            {"l0.qp_b", "34"}})
                                : with({{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "30"}, {"l0.qp_p", "32"},
                                        {"l0.qp_b", "34"}});
        keys.push_back({"quality_metric", "1"});
        std::vector<std::string> info;
        const encode_result r = encode(clip, keys, {}, nullptr, -1, &info);
        ASSERT_TRUE(r.created);
        ASSERT_EQ(r.recon.size(), clip.frames.size());
        const size_t luma = size_t(clip.width) * clip.height, chroma = luma / 4;
        const size_t start[3] = {0, luma, luma + chroma}, count[3] = {luma, chroma, chroma};
        const char* names[3] = {"Overall PSNR (Y)", "Overall PSNR (U)", "Overall PSNR (V)"};
        const double peak = double((1 << k.bits) - 1);
        for (int c = 0; c < 3; ++c) {
            double sse = 0;
            for (size_t n = 0; n < clip.frames.size(); ++n)
                for (size_t i = start[c]; i < start[c] + count[c]; ++i)
                    sse += std::pow(double(clip.frames[n][i]) - double(r.recon[n][i]), 2);
            const double want = std::min(100.0, 10 * std::log10(peak * peak * double(count[c] * clip.frames.size()) / sse));
            double got = -1;
            for (const std::string& line : info)
                if (line.rfind(names[c], 0) == 0) got = std::atof(line.c_str() + std::strlen(names[c]));
            EXPECT_NEAR(got, want, 0.01) << names[c];
            EXPECT_LT(got, 99.0) << names[c];
        }
    }
}
