// Rate control of whole encodes through the exported functions, on real clips with inter coding: the rate modes
// meet the requested bit rate at every look-ahead, with their buffer model holding where one is asked for, the rate
// factor orders size and quality, and a scene cut starts a new intra picture. Every stream is also decoded by the
// independent decoder and must equal the encoder's reconstruction.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/hrd_replay.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

using keys_t = std::vector<std::pair<std::string, std::string>>;

struct clip_t {
    int width = 0, height = 0;
    double fps = 25;
    std::vector<uint8_t> yuv;  // 8-bit 4:2:0 pictures one after another
    size_t picture_bytes() const { return size_t(width) * size_t(height) * 3 / 2; }
    size_t pictures() const { return picture_bytes() ? yuv.size() / picture_bytes() : 0; }
};

// Appends the first frames of a shared clip, scaled to the clip's size when it has one.
bool append_clip(const std::string& name, int frames, clip_t& c) {
    const std::string path = kr_test::clip_path(name);
    if (access(path.c_str(), R_OK) != 0 || !kr_test::independent_decoder()) return false;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return false;
    const std::string yuv = dir.file("f.yuv");
    const std::string scale = " -vf scale=" + std::to_string(c.width) + ":" + std::to_string(c.height);
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v error -y -i " + path + " -frames:v " +
                            std::to_string(frames) + scale + " -f rawvideo -pix_fmt yuv420p " + yuv +
                            " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(yuv, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (rc != 0 || bytes.size() != c.picture_bytes() * size_t(frames)) return false;
    c.yuv.insert(c.yuv.end(), bytes.begin(), bytes.end());
    return true;
}

struct result_t {
    std::string error;  // the case could not be judged
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint16_t>> recon;  // released once the stream is judged
    std::string decode_fault;                  // see decode_fault; empty when it decodes to recon
    std::vector<std::string> infos;
    double kbps = 0, psnr = 0;
    size_t irap_slices = 0;
    int bits = 8;  // of the coded samples
};

// Luma PSNR over the whole clip (one mean squared error for every sample), on the 8-bit scale of the clip.
double luma_psnr(const clip_t& c, const std::vector<std::vector<uint16_t>>& recon, int bits) {
    const size_t luma = size_t(c.width) * size_t(c.height);
    const double scale = double(1 << (bits - 8));
    double sse = 0;
    for (size_t n = 0; n < recon.size(); ++n)
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(recon[n][i]) / scale - double(c.yuv[n * c.picture_bytes() + i]);
            sse += d * d;
        }
    const double mse = sse / double(luma * std::max<size_t>(recon.size(), 1));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Coded slices of IDR and CRA pictures (NAL unit types 7 to 9), from the two-byte NAL unit headers.
size_t count_irap_slices(const std::vector<uint8_t>& s) {
    size_t n = 0;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const uint32_t type = s[i + 4] >> 3;
            if (type >= 7 && type <= 9) ++n;
            i += 2;
        }
    return n;
}

// bit_depth 0 leaves the sample depth to the library; a level of 0 or more is asked for as a host does, before
// the keys.
result_t encode(const clip_t& clip, const keys_t& keys, int bit_depth = 8, int level = -1) {
    result_t out;
    kr_test::test_host host(false);
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    if (!vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10)) return out.error = "no defaults", out;
    s->layers[0].width = clip.width;
    s->layers[0].height = clip.height;
    if (bit_depth) s->bit_depth_luma = s->bit_depth_chroma = bit_depth;
    if (level >= 0) vvcOutVideoPerformance(&host.cb, s.get(), nullptr, uint32_t(level));
    s->time_scale = int32_t(clip.fps);
    s->num_units_in_tick = 1;
    for (const auto& [k, v] : keys) {
        const bool layer = k.rfind("l0.", 0) == 0;
        const uint32_t r = layer ? vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], k.c_str() + 3, v.c_str())
                                 : vvcOutVideoSetSettingByName(&host.cb, s.get(), k.c_str(), v.c_str());
        if (r != 0) return out.error = "setting " + k + " refused", out;
    }
    if (vvcOutVideoChkSettings(&host.cb, s.get(), 0) != 0) return out.error = "settings changed by the check", out;
    const uint32_t count = uint32_t(clip.pictures());
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, count);
    if (!h) return out.error = "no encoder: " + host.all_errors(), out;
    kr_test::stream_sink sink;
    kr_test::picture_sink recon;
    out.bits = recon.bits = s->bit_depth_luma > 0 ? s->bit_depth_luma : 10;  // Main 10 codes 10 bits unless told
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    if (vvcOutVideoInit(h, &sink.s, options) != 0) out.error = "init failed";
    const int w = clip.width, ht = clip.height;
    for (uint32_t n = 0; n < count && out.error.empty(); ++n) {
        uint8_t* p = const_cast<uint8_t*>(clip.yuv.data()) + n * clip.picture_bytes();
        kr_frame_desc_t fd{};
        fd.plane[0] = {p, w, w, ht, 0};
        fd.plane[1] = {p + size_t(w) * ht, w / 2, w / 2, ht / 2, 0};
        fd.plane[2] = {fd.plane[1].data + size_t(w / 2) * (ht / 2), w / 2, w / 2, ht / 2, 0};
        fd.fourcc = uint32_t('I') | uint32_t('4') << 8 | uint32_t('2') << 16 | uint32_t('0') << 24;
        if (vvcOutVideoPutFrameV(h, &fd, nullptr) != 0) out.error = "picture refused";
    }
    if (vvcOutVideoDone(h) != 0 && out.error.empty()) out.error = "done failed";
    vvcOutVideoFree(h);
    out.stream = std::move(sink.stream);
    out.recon = std::move(recon.pictures);
    out.infos = host.infos;
    out.kbps = double(out.stream.size()) * 8 * clip.fps / double(std::max<uint32_t>(count, 1)) / 1000;
    out.psnr = luma_psnr(clip, out.recon, out.bits);
    out.irap_slices = count_irap_slices(out.stream);
    return out;
}

// Why the stream does not decode cleanly to the encoder's reconstruction, picture for picture; empty when it does.
std::string decode_fault(const result_t& r, const clip_t& clip, const std::string& name) {
    if (r.recon.size() != clip.pictures())
        return std::to_string(r.recon.size()) + " reconstructed pictures of " + std::to_string(clip.pictures());
    const kr_test::decoded_t d = kr_test::decode_stream(r.stream, name, r.bits);
    if (d.exit_code != 0 || !d.log.empty()) return "the decoder ended with " + std::to_string(d.exit_code) + ": " + d.log;
    size_t at = 0;
    for (const auto& p : r.recon) {
        if (d.samples.size() < at + p.size()) return "the decoder gave fewer samples than the reconstruction";
        const auto bad = std::mismatch(p.begin(), p.end(), d.samples.begin() + std::ptrdiff_t(at));
        if (bad.first != p.end()) return "first differing sample " + std::to_string(at + size_t(bad.first - p.begin()));
        at += p.size();
    }
    if (at != d.samples.size()) return "the decoder gave more samples than the reconstruction";
    return "";
}

struct case_t {
    std::string name;
    const clip_t* clip;
    keys_t keys;
    double target_kbps;  // 0: no rate asked for
    int bit_depth = 8;   // 0: the library's
    int level = -1;      // performance level; -1: the library's
};

// Encodes and decodes every case, a few at a time: each encoder keeps its own threads busy only part of the time.
// A case's reconstruction is released once its stream is judged, so that a table of large clips fits in memory.
std::vector<result_t> run_all(const std::vector<case_t>& cases) {
    std::vector<result_t> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();) {
                result_t& r = results[i];
                r = encode(*cases[i].clip, cases[i].keys, cases[i].bit_depth, cases[i].level);
                if (r.error.empty()) r.decode_fault = decode_fault(r, *cases[i].clip, "case" + std::to_string(i));
                r.recon = {};
            }
        });
    for (std::thread& t : workers) t.join();
    return results;
}

bool have_decoder() {
    if (kr_test::independent_decoder()) return true;
    if (std::getenv("KR_REQUIRE_DECODER")) ADD_FAILURE() << "KR_REQUIRE_DECODER is set but no independent decoder was found";
    return false;
}

bool load(const std::vector<std::pair<const char*, int>>& parts, int w, int h, clip_t& c) {
    c.width = w;
    c.height = h;
    for (const auto& [name, frames] : parts)
        if (!append_clip(name, frames, c)) {
            if (std::getenv("KR_REQUIRE_DECODER")) ADD_FAILURE() << "the shared clips could not be read (set KR_CLIPS)";
            return false;
        }
    return true;
}

keys_t rate(const char* mode, int bps, keys_t extra = {}) {
    keys_t k = {{"l0.bit_rate_mode", mode}, {"l0.bit_rate", std::to_string(bps)}};
    if (std::string(mode) == "VVC_CBR") k.push_back({"l0.hss_rate", std::to_string(bps)});
    k.insert(k.end(), extra.begin(), extra.end());
    return k;
}

// 75 pictures of the 272p clip at the default level: the bit rate of the whole stream within 10 % of the one
// asked for, in both rate modes, with and without a buffer model, from tight to generous rates. The clip has a
// costlier second scene, so a tuner that plans from the first pictures alone falls short.
TEST(RateTargets, RateModesMeetTheRequestedRate) {
    if (!have_decoder()) GTEST_SKIP() << "no independent decoder";
    clip_t bikes, cut;
    if (!load({{"bikes_272p.mp4", 75}}, 640, 272, bikes)) GTEST_SKIP() << "no shared clips";
    if (!load({{"carphone_144p.mp4", 20}, {"bikes_272p.mp4", 20}}, 176, 144, cut)) GTEST_SKIP() << "no shared clips";
    const keys_t strict = {{"l0.hrd_conformance", "VVC_HRD_STRICT"}, {"l0.cpb_size", "600000"}};
    const std::vector<case_t> cases = {
        {"vbr 150 kbit/s", &bikes, rate("VVC_VBR", 150000), 150},
        {"vbr 600 kbit/s", &bikes, rate("VVC_VBR", 600000), 600},
        {"cbr 300 kbit/s", &bikes, rate("VVC_CBR", 300000), 300},
        {"cbr 300 kbit/s strict buffer", &bikes, rate("VVC_CBR", 300000, strict), 300},
        {"vbr 300 kbit/s strict buffer", &bikes, rate("VVC_VBR", 300000, {{"l0.hss_rate", "450000"}, strict[0], strict[1]}),
         300},
        {"vbr across a scene cut", &cut, rate("VVC_VBR", 200000), 200},
        {"cbr across a scene cut", &cut, rate("VVC_CBR", 200000), 200},
    };
    const std::vector<result_t> results = run_all(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const result_t& r = results[i];
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.decode_fault, "");
        EXPECT_NEAR(r.kbps, cases[i].target_kbps, 0.1 * cases[i].target_kbps);
        std::printf("  %-30s %7.1f kbit/s (%+5.1f %%), %.2f dB\n", cases[i].name.c_str(), r.kbps,
                    100 * (r.kbps / cases[i].target_kbps - 1), r.psnr);
    }
}

// What a decoder's buffer makes of a stream: the faults of the replay, or why it could not be replayed.
std::vector<std::string> buffer_faults(const std::vector<uint8_t>& stream, const std::string& path) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    kr_test::hrd_params_t params;
    std::string why;
    const bool traced = kr_test::read_hrd_params(path, params, why);
    std::remove(path.c_str());
    if (!traced) return {why};
    const std::vector<kr_test::access_unit_t> units = kr_test::split_access_units(stream, why);
    if (!why.empty()) return {why};
    return kr_test::replay(units, params).faults;
}

// The short look-aheads a live or conferencing host sets: every one the tuners tell apart up to 8 pictures, in
// both rate modes, without a buffer model and with a strict one, at a tight and a generous rate, each within 10 %
// of the rate asked for over the whole clip; a strict buffer also holds in the stream's own replay. Samples are
// the library's depth. At the library's level a 272p row takes a few seconds of CPU, a 720p row four times that.
// Under the sanitizers a row costs about ten times its CPU: the table keeps one rate and one look-ahead for each
// kind of row there, enough to run every path of the tuner; the rates themselves are judged in the release build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

void short_lookahead_table(const std::vector<const clip_t*>& clips, bool library_level) {
    struct kind_t {
        const char* mode;
        bool strict;
    } kinds[] = {{"VVC_CBR", false}, {"VVC_CBR", true}, {"VVC_VBR", false}, {"VVC_VBR", true}};
    const int lookaheads[] = {0, 2, 4, 8};
    std::vector<case_t> cases;
    std::vector<bool> strict;
    for (const clip_t* clip : clips)
        for (int bps : clip->height > 300 ? std::vector<int>{1500000, 4000000} : std::vector<int>{300000, 800000})
            for (const kind_t& k : kinds)
                for (int lookahead : lookaheads) {
                    if (sanitized && (bps != 300000 || lookahead != lookaheads[&k - kinds])) continue;
                    keys_t extra = {{"min_src_pic_buffering", std::to_string(lookahead)}};
                    if (!library_level) extra.push_back({"num_threads", "4"});
                    // Reference-trace AQ needs two pictures of look-ahead; without them the check turns it off.
                    if (lookahead < 2) extra.push_back({"aq_mode", "VVC_AQ_MODE_OFF"});
                    if (k.strict) {
                        extra.push_back({"l0.hrd_conformance", "VVC_HRD_STRICT"});
                        extra.push_back({"l0.cpb_size", std::to_string(2 * bps)});
                        if (std::string(k.mode) == "VVC_VBR") extra.push_back({"l0.hss_rate", std::to_string(bps * 3 / 2)});
                    }
                    cases.push_back({std::to_string(clip->height) + "p " + k.mode + (k.strict ? " strict" : "") + " " +
                                         std::to_string(bps / 1000) + " kbit/s, look-ahead " + std::to_string(lookahead),
                                     clip, rate(k.mode, bps, extra), bps / 1000.0, 0, library_level ? -1 : 0});
                    strict.push_back(k.strict);
                }
    const kr_test::scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<result_t> results = run_all(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const result_t& r = results[i];
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.decode_fault, "");
        EXPECT_NEAR(r.kbps, cases[i].target_kbps, 0.1 * cases[i].target_kbps);
        if (strict[i])
            for (const std::string& f : buffer_faults(r.stream, dir.file(std::to_string(i) + ".266"))) ADD_FAILURE() << f;
        std::printf("  %-44s %7.1f kbit/s (%+5.1f %%), %.2f dB\n", cases[i].name.c_str(), r.kbps,
                    100 * (r.kbps / cases[i].target_kbps - 1), r.psnr);
    }
}

// CI codes the 272p rows at the fastest level with four threads each.
TEST(RateTargets, ShortLookAheadMeetsTheRate) {
    if (!have_decoder()) GTEST_SKIP() << "no independent decoder";
    clip_t bikes;
    if (!load({{"bikes_272p.mp4", 75}}, 640, 272, bikes)) GTEST_SKIP() << "no shared clips";
    short_lookahead_table({&bikes}, false);
}

// On demand (KR_RATE_TABLE=full, about half an hour of CPU): the same rows at the library's own level and threads,
// and the 720p clip's.
TEST(RateTargetsMore, ShortLookAheadAtTheLibraryLevel) {
    const char* table = std::getenv("KR_RATE_TABLE");
    if (!table || std::string(table) != "full") GTEST_SKIP() << "KR_RATE_TABLE is not full";
    if (!have_decoder()) GTEST_SKIP() << "no independent decoder";
    clip_t bikes, bunny;
    if (!load({{"bikes_272p.mp4", 75}}, 640, 272, bikes)) GTEST_SKIP() << "no shared clips";
    if (!load({{"bunny_720p.mp4", 60}}, 1280, 720, bunny)) GTEST_SKIP() << "no shared clips";
    short_lookahead_table({&bikes, &bunny}, true);
}

// A lower rate factor spends more bits and buys a higher PSNR, step for step.
TEST(RateTargets, RateFactorOrdersSizeAndQuality) {
    if (!have_decoder()) GTEST_SKIP() << "no independent decoder";
    clip_t bikes;
    if (!load({{"bikes_272p.mp4", 75}}, 640, 272, bikes)) GTEST_SKIP() << "no shared clips";
    const char* factors[] = {"22", "27", "32", "37"};
    std::vector<case_t> cases;
    for (const char* f : factors)
        cases.push_back({std::string("rate factor ") + f, &bikes, {{"l0.bit_rate_mode", "VVC_CRF"}, {"l0.rate_factor", f}}, 0});
    const std::vector<result_t> results = run_all(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(results[i].error.empty()) << results[i].error;
        EXPECT_EQ(results[i].decode_fault, "");
        std::printf("  %-16s %7.1f kbit/s, %.2f dB\n", cases[i].name.c_str(), results[i].kbps, results[i].psnr);
        if (i == 0) continue;
        // Each step of 5 costs or saves far more than noise: at least a fifth of the size and half a dB.
        EXPECT_LT(results[i].kbps, 0.8 * results[i - 1].kbps);
        EXPECT_LT(results[i].psnr, results[i - 1].psnr - 0.5);
    }
}

// Two scenes of different clips back to back: with scene-change detection the first picture of the second scene
// starts a new intra period (one more IRAP picture, counted in the report); without it the stream has one IRAP
// picture only. Both decode exactly.
TEST(RateTargets, SceneCutStartsAnIntraPicture) {
    if (!have_decoder()) GTEST_SKIP() << "no independent decoder";
    clip_t cut;
    if (!load({{"carphone_144p.mp4", 20}, {"bikes_272p.mp4", 20}}, 176, 144, cut)) GTEST_SKIP() << "no shared clips";
    const keys_t common = {{"l0.bit_rate_mode", "VVC_CRF"}, {"max_intra_period", "64"}};
    struct {
        const char* vscd;
        size_t irap_pictures;
        const char* report;
    } rows[] = {{"1", 2, "SCD 1)"}, {"0", 1, "SCD 0)"}};
    std::vector<case_t> cases;
    for (const auto& k : rows) {
        keys_t keys = common;
        keys.push_back({"vscd_mode", k.vscd});
        cases.push_back({std::string("scene detection ") + k.vscd, &cut, keys, 0});
    }
    const std::vector<result_t> results = run_all(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const result_t& r = results[i];
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.decode_fault, "");
        EXPECT_EQ(r.irap_slices, rows[i].irap_pictures);  // one slice a picture
        const bool reported = std::any_of(r.infos.begin(), r.infos.end(), [&](const std::string& line) {
            return line.find("Number of coded frames") != std::string::npos && line.find(rows[i].report) != std::string::npos;
        });
        EXPECT_TRUE(reported) << "no report line with " << rows[i].report;
    }
}

}  // namespace
