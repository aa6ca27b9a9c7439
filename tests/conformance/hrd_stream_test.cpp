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
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

constexpr int clip_width = 176, clip_height = 144;
constexpr size_t picture_bytes = size_t(clip_width) * clip_height * 3 / 2;

// ---- the stream as a decoder's buffer sees it ----

struct access_unit_t {
    uint64_t bytes = 0;
    bool irap = false;
    bool has_bp = false;
    uint32_t init_delay = 0, init_offset = 0;  // 90 kHz ticks, from its buffering period
    bool concatenation = false;
    int64_t removal_delay = -1;  // clock ticks, from its picture timing; -1 when it carries none
};

struct hrd_params_t {
    double tick = 0;  // seconds
    double bit_rate = 0;
    double cpb_size = 0;
    bool cbr = false;
};

class bit_reader {
public:
    explicit bit_reader(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    uint64_t u(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bytes_.size() * 8) {
                overrun_ = true;
                return v;
            }
            v = v << 1 | ((bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
            ++pos_;
        }
        return v;
    }
    uint64_t ue() {
        int zeros = 0;
        while (!overrun_ && u(1) == 0) ++zeros;
        return zeros > 31 ? 0 : (uint64_t(1) << zeros) - 1 + u(zeros);
    }
    // What is left of an SEI payload: nothing, or a one bit and zero bits up to its end.
    bool payload_ends_here() {
        if (overrun_) return false;
        if (pos_ == bytes_.size() * 8) return true;
        if (u(1) != 1) return false;
        while (pos_ < bytes_.size() * 8)
            if (u(1) != 0) return false;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

std::vector<uint8_t> unescape(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct bp_syntax_t {
    int removal_len = 0;
    bool seen = false;
};

// Buffering period and picture timing as the stream carries them; false with a reason on syntax the test cannot
// follow or that does not end where its payload ends.
bool read_sei(const std::vector<uint8_t>& rbsp, access_unit_t& au, bp_syntax_t& bp, std::string& why) {
    size_t k = 0;
    while (k < rbsp.size() && !(k + 1 == rbsp.size() && rbsp[k] == 0x80)) {
        uint32_t type = 0, size = 0;
        while (k < rbsp.size() && rbsp[k] == 0xff) type += 255, ++k;
        if (k < rbsp.size()) type += rbsp[k++];
        while (k < rbsp.size() && rbsp[k] == 0xff) size += 255, ++k;
        if (k < rbsp.size()) size += rbsp[k++];
        if (k + size > rbsp.size()) return why = "SEI payload beyond its NAL unit", false;
        bit_reader r(std::vector<uint8_t>(rbsp.begin() + long(k), rbsp.begin() + long(k + size)));
        k += size;
        if (type == 0) {
            const bool nal = r.u(1), vcl = r.u(1);
            const int init_len = int(r.u(5)) + 1;
            bp.removal_len = int(r.u(5)) + 1;
            r.u(5);  // output delay length
            if (r.u(1)) return why = "decoding-unit parameters", false;
            au.concatenation = r.u(1);
            if (r.u(1)) r.u(init_len);  // concatenation limit
            r.u(bp.removal_len);         // removal delay delta
            const uint64_t max_sub = r.u(3);
            if (max_sub) return why = "temporal sublayers", false;
            const uint64_t cpbs = r.ue() + 1;
            if (!nal) return why = "no NAL HRD values", false;
            for (uint64_t j = 0; j < cpbs * (vcl ? 2 : 1); ++j) {
                const uint32_t d = uint32_t(r.u(init_len)), o = uint32_t(r.u(init_len));
                if (j == 0) au.init_delay = d, au.init_offset = o;
            }
            if (r.u(1)) return why = "alternative CPB parameters", false;
            if (!r.payload_ends_here()) return why = "buffering period does not end with its payload", false;
            au.has_bp = bp.seen = true;
        } else if (type == 1) {
            if (!bp.seen) return why = "picture timing before any buffering period", false;
            au.removal_delay = int64_t(r.u(bp.removal_len)) + 1;
            r.u(bp.removal_len);  // output delay, the same length as written
            r.u(8);               // elemental periods
            if (!r.payload_ends_here()) return why = "picture timing does not end with its payload", false;
        }
    }
    return true;
}

// Access units of a byte stream with every byte they occupy, start codes included. A unit begins with the first
// parameter set, delimiter, picture header or prefix SEI after a slice; filler and suffix units stay with it.
std::vector<access_unit_t> split_access_units(const std::vector<uint8_t>& s, std::string& why) {
    std::vector<std::pair<size_t, size_t>> nals;  // first byte (zero_byte included), first header byte
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            nals.push_back({i > 0 && s[i - 1] == 0 ? i - 1 : i, i + 3});
            i += 2;
        }
    std::vector<access_unit_t> aus;
    std::vector<size_t> starts;
    bp_syntax_t bp;
    bool after_slice = true;
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t head = nals[n].second, end = n + 1 < nals.size() ? nals[n + 1].first : s.size();
        if (head + 2 > end) return why = "truncated NAL unit", aus;
        const uint32_t type = s[head + 1] >> 3;
        const bool vcl = type <= 11, opens = (type >= 12 && type <= 17) || type == 19 || type == 20 || type == 23;
        if (after_slice && (vcl || opens)) {
            aus.emplace_back();
            starts.push_back(nals[n].first);
            after_slice = false;
        }
        access_unit_t& au = aus.back();
        if (vcl) {
            au.irap = au.irap || (type >= 7 && type <= 9);
            after_slice = true;
        }
        if (type == 23 && !read_sei(unescape(&s[head + 2], end - head - 2), au, bp, why)) return aus;
        au.bytes = end - starts.back();
    }
    return aus;
}

// The value the header tracer printed for the first syntax element of that name: "<bit position> <name> <bits> = <value>".
int64_t traced(const std::string& trace, const std::string& name) {
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line.substr(std::min(line.find("] "), line.size())));
        std::string bracket, position, word, bits, equals;
        int64_t value = -1;
        if (words >> bracket >> position >> word >> bits >> equals >> value && word == name && equals == "=") return value;
    }
    return -1;
}

// The SPS's HRD values as the independent decoder's header tracer reads them.
bool read_hrd_params(const std::string& stream_path, hrd_params_t& p, std::string& why) {
    const std::string out = stream_path + ".trace";
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -hide_banner -i " + stream_path +
                            " -c copy -bsf:v trace_headers -f null - > " + out + " 2>&1";
    (void)std::system(cmd.c_str());
    std::ifstream f(out);
    const std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    const int64_t units = traced(t, "num_units_in_tick"), scale = traced(t, "time_scale");
    const int64_t rate_scale = traced(t, "bit_rate_scale"), size_scale = traced(t, "cpb_size_scale");
    const int64_t rate = traced(t, "bit_rate_value_minus1[0][0]"), size = traced(t, "cpb_size_value_minus1[0][0]"),
                  cbr = traced(t, "cbr_flag[0][0]");
    if (units <= 0 || scale <= 0 || rate_scale < 0 || size_scale < 0 || rate < 0 || size < 0 || cbr < 0)
        return why = "the SPS carries no complete HRD parameters", false;
    p.tick = double(units) / double(scale);
    p.bit_rate = std::ldexp(double(rate + 1), int(6 + rate_scale));
    p.cpb_size = std::ldexp(double(size + 1), int(4 + size_scale));
    p.cbr = cbr == 1;
    return true;
}

struct bucket_report_t {
    std::vector<std::string> faults;
    double least_slack = 1e300;     // bits that arrived before the removal of the tightest unit, beyond its size
    double least_headroom = 1e300;  // bits the fullest buffer still had room for
};

// Arrival and removal of every unit as a hypothetical reference decoder schedules them.
bucket_report_t replay(const std::vector<access_unit_t>& aus, const hrd_params_t& p) {
    bucket_report_t r;
    auto fault = [&](size_t n, const std::string& what) {
        if (r.faults.size() < 8) r.faults.push_back("unit " + std::to_string(n) + ": " + what);
    };
    const size_t count = aus.size();
    std::vector<double> removal(count), first_arrival(count), last_arrival(count);
    size_t period_start = 0;
    const access_unit_t* period = nullptr;
    for (size_t n = 0; n < count; ++n) {
        const access_unit_t& au = aus[n];
        if (n == 0 && !au.has_bp) return fault(0, "the first unit starts no buffering period"), r;
        if (au.has_bp != au.irap) fault(n, au.irap ? "random-access unit without buffering period" : "buffering period off a random-access unit");
        if (au.removal_delay < 0) fault(n, "no picture timing");
        if (au.has_bp) {
            if (au.concatenation) fault(n, "concatenation timing is not followed here");
            if (au.init_delay == 0 || double(au.init_delay) > 90000.0 * p.cpb_size / p.bit_rate)
                fault(n, "initial removal delay " + std::to_string(au.init_delay) + " outside (0, buffer size / rate]");
            if (period && au.init_delay + au.init_offset != period->init_delay + period->init_offset)
                fault(n, "initial delay plus offset changed");
        }
        const double ticks = double(std::max<int64_t>(au.removal_delay, 0)) * p.tick;
        if (n == 0)
            removal[n] = au.init_delay / 90000.0;
        else
            removal[n] = removal[period_start] + ticks;  // a new period counts from the start of the one before
        if (au.has_bp) {
            period_start = n;
            period = &au;
        }
        if (n > 0 && removal[n] <= removal[n - 1]) fault(n, "removed no later than the unit before it");
        if (n == 0) {
            first_arrival[n] = 0;
        } else if (p.cbr) {
            first_arrival[n] = last_arrival[n - 1];
        } else {
            const double window = au.has_bp ? au.init_delay : double(period->init_delay) + period->init_offset;
            first_arrival[n] = std::max(last_arrival[n - 1], removal[n] - window / 90000.0);
        }
        last_arrival[n] = first_arrival[n] + double(au.bytes) * 8 / p.bit_rate;
        const double slack = (removal[n] - last_arrival[n]) * p.bit_rate;
        r.least_slack = std::min(r.least_slack, slack);
        if (slack < -1e-6) fault(n, "arrives " + std::to_string(-slack) + " bits late (underflow)");
    }
    // The buffer is fullest just before a removal: everything not yet removed that has arrived by then.
    for (size_t n = 0; n < count; ++n) {
        double held = 0;
        for (size_t k = n; k < count && first_arrival[k] < removal[n]; ++k)
            held += std::min(double(aus[k].bytes) * 8, (removal[n] - first_arrival[k]) * p.bit_rate);
        r.least_headroom = std::min(r.least_headroom, p.cpb_size - held);
        if (held > p.cpb_size + 1e-6) fault(n, "buffer holds " + std::to_string(held - p.cpb_size) + " bits too many (overflow)");
    }
    return r;
}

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
