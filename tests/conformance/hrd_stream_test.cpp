// Streams coded with HRD conformance, replayed through a leaky bucket built only from what each stream says: the
// timing, rate and buffer size of its SPS as the independent decoder reads them, the buffering-period and
// picture-timing values of its SEI, and the byte size of every access unit. No access unit may arrive late for its
// removal and the buffer may never hold more than its size.
#include <gtest/gtest.h>

#include <sys/stat.h>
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

using kr_test::access_unit_t;
using kr_test::bucket_report_t;
using kr_test::hrd_params_t;
using kr_test::read_hrd_params;
using kr_test::replay;
using kr_test::split_access_units;

constexpr int clip_width = 176, clip_height = 144;
constexpr size_t picture_bytes = size_t(clip_width) * clip_height * 3 / 2;

// The checker itself on hand-made schedules: each fault it must find, and a sound schedule it must pass.
TEST(HrdStream, ReplayFindsEveryBufferFault) {
    const hrd_params_t p{1.0 / 25, 1000000, 1000000, true};
    auto unit = [](uint64_t bytes, int64_t delay, bool bp = false, uint32_t init = 45000, uint32_t offset = 0) {
        access_unit_t a;
        a.bytes = bytes;
        a.irap = a.has_bp = bp;
        a.init_delay = init;
        a.init_offset = offset;
        a.removal_delay = delay;
        return a;
    };
    struct row_t {
        const char* name;
        std::vector<access_unit_t> aus;
        bool cbr;
        const char* fault;  // null: none
    } rows[] = {
        {"sound", {unit(5000, 0, true), unit(5000, 1), unit(5000, 2), unit(5000, 3, true), unit(5000, 1)}, true, nullptr},
        {"late unit", {unit(5000, 0, true), unit(80000, 1)}, true, "underflow"},
        {"period timed from itself", {unit(5000, 0, true), unit(5000, 1), unit(5000, 2), unit(5000, 1, true)}, true,
         "no later"},
        {"more data than the buffer", {unit(5000, 0, true, 81000), unit(100000, 80), unit(30000, 90)}, true, "overflow"},
        {"variable rate waits instead", {unit(5000, 0, true, 81000), unit(100000, 80), unit(30000, 90)}, false, nullptr},
        {"delay beyond the buffer", {unit(5000, 0, true, 100000)}, true, "outside"},
        {"no timing", {unit(5000, 0, true), unit(5000, -1)}, true, "no picture timing"},
        {"changed delay sum", {unit(5000, 0, true, 45000), unit(5000, 1), unit(5000, 2, true, 40000)}, true, "plus offset"},
    };
    for (const row_t& row : rows) {
        hrd_params_t q = p;
        q.cbr = row.cbr;
        const bucket_report_t r = replay(row.aus, q);
        std::string all;
        for (const std::string& f : r.faults) all += f + "; ";
        if (row.fault) {
            EXPECT_NE(all.find(row.fault), std::string::npos) << row.name << ": " << all;
        } else {
            EXPECT_TRUE(r.faults.empty()) << row.name << ": " << all;
        }
    }
}

// ---- encoding ----

using keys_t = std::vector<std::pair<std::string, std::string>>;

// Pictures of a shared clip at 176x144, 8-bit 4:2:0, through the independent decoder's scaler.
bool load_clip(const std::string& name, int frames, std::vector<uint8_t>& out) {
    const std::string path = kr_test::clip_path(name);
    if (access(path.c_str(), R_OK) != 0) return false;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return false;
    const std::string yuv = dir.file("f.yuv");
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v error -y -i " + path + " -frames:v " +
                            std::to_string(frames) + " -vf scale=" + std::to_string(clip_width) + ":" +
                            std::to_string(clip_height) + " -f rawvideo -pix_fmt yuv420p " + yuv + " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(yuv, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (rc != 0 || bytes.size() != picture_bytes * size_t(frames)) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& yuv, const keys_t& keys, std::string& why) {
    kr_test::test_host host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    if (!vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10)) return why = "no defaults", std::vector<uint8_t>();
    s->layers[0].width = clip_width;
    s->layers[0].height = clip_height;
    s->bit_depth_luma = s->bit_depth_chroma = 8;
    for (const auto& [k, v] : keys) {
        const bool layer = k.rfind("l0.", 0) == 0;
        const uint32_t r = layer ? vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], k.c_str() + 3, v.c_str())
                                 : vvcOutVideoSetSettingByName(&host.cb, s.get(), k.c_str(), v.c_str());
        if (r != 0) return why = "setting " + k + " refused", std::vector<uint8_t>();
    }
    const uint32_t frames = uint32_t(yuv.size() / picture_bytes);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, frames);
    if (!h) return why = "no encoder: " + host.all_errors(), std::vector<uint8_t>();
    kr_test::stream_sink sink;
    bool fed = vvcOutVideoInit(h, &sink.s, nullptr) == 0;
    for (uint32_t n = 0; n < frames && fed; ++n) {
        uint8_t* y = const_cast<uint8_t*>(yuv.data()) + n * picture_bytes;
        uint8_t* u = y + clip_width * clip_height;
        kr_frame_desc_t fd{};
        fd.plane[0] = {y, clip_width, clip_width, clip_height, 0};
        fd.plane[1] = {u, clip_width / 2, clip_width / 2, clip_height / 2, 0};
        fd.plane[2] = {u + clip_width / 2 * clip_height / 2, clip_width / 2, clip_width / 2, clip_height / 2, 0};
        fd.fourcc = uint32_t('I') | uint32_t('4') << 8 | uint32_t('2') << 16 | uint32_t('0') << 24;
        fed = vvcOutVideoPutFrameV(h, &fd, nullptr) == 0;
    }
    fed = vvcOutVideoDone(h) == 0 && fed;
    vvcOutVideoFree(h);
    if (!fed || !host.errors.empty()) return why = "encoding failed: " + host.all_errors(), std::vector<uint8_t>();
    return std::move(sink.stream);
}

// What the independent decoder says about a stream at its warning level; empty when it reads it cleanly.
std::string decoder_messages(const std::string& stream_path) {
    const std::string log = stream_path + ".log";
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v warning -i " + stream_path +
                            " -f null - > " + log + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    if (rc != 0) text += "decoder exit " + std::to_string(rc);
    return text;
}

struct case_t {
    std::string name;
    const std::vector<uint8_t>* yuv;
    keys_t keys;
    bool cbr;
};

struct case_result_t {
    std::string error;  // the case could not be judged
    std::string decoder;
    std::vector<std::string> faults;
    size_t bytes = 0, units = 0, periods = 0;
    bool cbr = false;
    double least_slack = 0, least_headroom = 0;
};

case_result_t run_case(const case_t& k, const std::string& path) {
    case_result_t r;
    const std::vector<uint8_t> stream = encode(*k.yuv, k.keys, r.error);
    if (stream.empty()) return r;
    r.bytes = stream.size();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    r.decoder = decoder_messages(path);
    hrd_params_t params;
    const bool traced_ok = read_hrd_params(path, params, r.error);
    std::remove(path.c_str());
    if (!traced_ok) return r;
    r.cbr = params.cbr;
    const std::vector<access_unit_t> aus = split_access_units(stream, r.error);
    if (!r.error.empty()) return r;
    r.units = aus.size();
    r.periods = size_t(std::count_if(aus.begin(), aus.end(), [](const access_unit_t& a) { return a.has_bp; }));
    const bucket_report_t b = replay(aus, params);
    r.faults = b.faults;
    r.least_slack = b.least_slack;
    r.least_headroom = b.least_headroom;
    return r;
}

// CBR and VBR at every look-ahead the tuners distinguish, on two real clips and on a cut from one to the other. The
// rates are tight for pictures coded without inter prediction, so every filter has work to do.
TEST(HrdStream, BufferHoldsAtEveryLookahead) {
    KR_NEED_INDEPENDENT_DECODER();
    constexpr int frames = 40;  // buffering periods start at 0, 16 and 32
    struct clip_t {
        const char* name;
        std::vector<uint8_t> yuv;
    } clips[3] = {{"carphone", {}}, {"bikes", {}}, {"scene cut", {}}};
    const bool have = load_clip("carphone_144p.mp4", frames, clips[0].yuv) &&
                      load_clip("bikes_272p.mp4", frames, clips[1].yuv) &&
                      load_clip("carphone_144p.mp4", frames / 2, clips[2].yuv) &&
                      load_clip("bikes_272p.mp4", frames / 2, clips[2].yuv);
    if (!have) {
        if (std::getenv("KR_REQUIRE_DECODER")) FAIL() << "the shared clips could not be read (set KR_CLIPS)";
        GTEST_SKIP() << "no shared clips";
    }
    // Rates and sizes the SPS represents exactly (units of 64 and 16 bits), and ones it rounds down, with the
    // buffer starting full: the model has to run on the rounded values the stream carries.
    const struct {
        const char* name;
        const char* mode;
        const char* rate;
        const char* hss;
        const char* cpb;
        const char* fullness;  // null: the default
    } modes[] = {{"VVC_CBR", "VVC_CBR", "150016", "150016", "75008", nullptr},
                 {"VVC_VBR", "VVC_VBR", "150016", "225024", "75008", nullptr},
                 {"VVC_CBR rounded", "VVC_CBR", "150000", "150000", "75000", "75000"}};
    std::vector<case_t> cases;
    for (const clip_t& clip : clips)
        for (const auto& mode : modes)
            for (int lookahead : {0, 4, 8, 16, 40}) {
                cases.push_back({std::string(clip.name) + " " + mode.name + " look-ahead " + std::to_string(lookahead),
                                 &clip.yuv,
                                 {{"performance_level", "0"},
                                  {"min_src_pic_buffering", std::to_string(lookahead)},
                                  {"max_intra_period", "16"},
                                  {"irap_period", "1"},
                                  {"l0.bit_rate_mode", mode.mode},
                                  {"l0.hrd_conformance", "VVC_HRD_STRICT"},
                                  {"l0.bit_rate", mode.rate},
                                  {"l0.hss_rate", mode.hss},
                                  {"l0.cpb_size", mode.cpb}},
                                 std::string(mode.mode) == "VVC_CBR"});
                if (mode.fullness) cases.back().keys.push_back({"l0.cpb_fullness", mode.fullness});
                // Reference-trace AQ needs two pictures of look-ahead; without them the check turns it off, and
                // says so.
                if (lookahead < 2) cases.back().keys.push_back({"aq_mode", "VVC_AQ_MODE_OFF"});
            }

    // Small pictures keep each encoder nearly serial: a few at once.
    const kr_test::scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<case_result_t> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();)
                results[i] = run_case(cases[i], dir.file(std::to_string(i) + ".266"));
        });
    for (std::thread& t : workers) t.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const case_result_t& r = results[i];
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.decoder, "");
        EXPECT_EQ(r.cbr, cases[i].cbr);
        EXPECT_EQ(r.units, size_t(frames));
        EXPECT_GE(r.periods, 3u);
        for (const std::string& f : r.faults) ADD_FAILURE() << f;
        std::printf("  %-32s %7zu bytes, least slack %8.0f bits, least headroom %8.0f bits\n", cases[i].name.c_str(),
                    r.bytes, r.least_slack, r.least_headroom);
    }
}

}  // namespace
