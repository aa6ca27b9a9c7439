// The settings sweep: every drawn combination the settings check takes must code to a stream that both
// independent decoders reproduce, picture for picture, as the encoder's own reconstruction; a combination it does
// not take must be refused with a message. CI runs a fixed set of seeds; KR_SWEEP_CASES=N (from KR_SWEEP_SEED, and
// with KR_SWEEP_DIR a folder for the failing cases' replay texts) runs N more.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conformance/sweep_cases.h"
#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"
#include "support/stream_sinks.h"

namespace {

using kr_sweep::sweep_case;

// The encoder's own allocator; the messages are kept.
struct host_t : kr_test::test_host {
    host_t() : test_host(false) {}
};

uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// The first pictures of a shared clip scaled to the case's size, Y then Cb then Cr, one value a sample.
std::vector<std::vector<uint16_t>> source_pictures(const sweep_case& c) {
    std::vector<std::vector<uint16_t>> pics;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return pics;
    const std::string yuv = dir.file("src.yuv");
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v error -y -i " +
                            kr_test::clip_path(c.clip) + " -frames:v " + std::to_string(c.frames) + " -vf scale=" +
                            std::to_string(c.width) + ":" + std::to_string(c.height) + " -f rawvideo -pix_fmt " +
                            (c.source_bits > 8 ? "yuv420p10le " : "yuv420p ") + yuv + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return pics;
    std::ifstream f(yuv, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t n = size_t(c.width) * c.height * 3 / 2, bps = c.source_bits > 8 ? 2 : 1;
    for (size_t k = 0; (k + 1) * n * bps <= bytes.size(); ++k) {
        std::vector<uint16_t> p(n);
        const uint8_t* b = bytes.data() + k * n * bps;
        for (size_t i = 0; i < n; ++i) p[i] = bps == 2 ? uint16_t(b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
        pics.push_back(std::move(p));
    }
    return pics;
}

// One picture in the case's input layout; the buffer outlives the push.
void pack(const sweep_case& c, const std::vector<uint16_t>& p, std::vector<uint8_t>& buf, kr_frame_desc_t& fd) {
    const int w = c.width, h = c.height, cw = w / 2, ch = h / 2;
    const std::string f = c.fourcc;
    const bool deep = c.source_bits > 8, semi = f == "NV12" || f == "NV21" || f[0] == 'P';
    const int bps = deep ? 2 : 1;
    // P0xx keeps the 10 bits at the top of each word; W0dd and X0dd hold dd-bit values at the bottom.
    const int shift = f[0] == 'P' ? 6 : deep ? std::atoi(f.c_str() + 1) - 10 : 0;
    buf.assign(size_t(w) * h * 3 / 2 * bps, 0);
    auto put = [&](size_t at, uint16_t v) {
        v = uint16_t(shift >= 0 ? v << shift : v >> -shift);
        if (bps == 2) {
            buf[2 * at] = uint8_t(v);
            buf[2 * at + 1] = uint8_t(v >> 8);
        } else {
            buf[at] = uint8_t(v);
        }
    };
    for (size_t i = 0; i < size_t(w) * h; ++i) put(i, p[i]);
    const uint16_t* cb = p.data() + size_t(w) * h;
    const uint16_t* cr = cb + size_t(cw) * ch;
    const size_t base = size_t(w) * h;
    fd = kr_frame_desc_t{};
    fd.plane[0] = {buf.data(), w * bps, w, h, 0};
    if (semi) {
        const bool swap = f == "NV21";
        for (size_t i = 0; i < size_t(cw) * ch; ++i) {
            put(base + 2 * i, swap ? cr[i] : cb[i]);
            put(base + 2 * i + 1, swap ? cb[i] : cr[i]);
        }
        fd.plane[1] = {buf.data() + base * bps, w * bps, cw, ch, 0};
    } else {
        for (size_t i = 0; i < size_t(cw) * ch; ++i) {
            put(base + i, cb[i]);
            put(base + size_t(cw) * ch + i, cr[i]);
        }
        fd.plane[1] = {buf.data() + base * bps, cw * bps, cw, ch, 0};
        fd.plane[2] = {buf.data() + (base + size_t(cw) * ch) * bps, cw * bps, cw, ch, 0};
    }
    fd.fourcc = fourcc(c.fourcc);
}

// The case's settings as a host would set them: defaults, the performance level, then every drawn key.
void apply(const sweep_case& c, host_t& host, kr_enc_vvc_settings_t& s) {
    std::memset(&s, 0, sizeof s);
    vvcOutVideoDefaults(&host.cb, &s, VVC_MAIN_10);
    s.layers[0].width = c.width;
    s.layers[0].height = c.height;
    vvcOutVideoPerformance(&host.cb, &s, nullptr, uint32_t(c.performance_level));
    s.performance_level = c.performance_level;
    for (const auto& [k, v] : c.general) vvcOutVideoSetSettingByName(&host.cb, &s, k.c_str(), v.c_str());
    for (const auto& [k, v] : c.layer) vvcOutVideoSetLayerSettingByName(&host.cb, &s.layers[0], k.c_str(), v.c_str());
}

std::string settings_text(host_t& host, const kr_enc_vvc_settings_t& s) {
    uint64_t size = 0;
    if (vvcOutVideoGetSettings(&host.cb, &s, nullptr, &size) != 0) return {};
    std::string text(size, '\0');
    if (vvcOutVideoGetSettings(&host.cb, &s, text.data(), &size) != 0) return {};
    return text;
}

// How a failing case is replayed through the sample host.
std::string replay_text(const sweep_case& c, const std::string& settings) {
    const std::string n = "sweep_" + std::to_string(c.seed);
    std::string t = "# " + kr_sweep::describe(c) + "\n";
    t += "# ffmpeg -i ../shared/clips/" + std::string(c.clip) + " -frames:v " + std::to_string(c.frames) +
         " -vf scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + " -pix_fmt " +
         (c.source_bits > 8 ? "yuv420p10le" : "yuv420p") + " -f rawvideo " + n + ".yuv\n";
    t += "# build/release/tools/kr_vvc_host -i " + n + ".yuv -w " + std::to_string(c.width) + " -h " +
         std::to_string(c.height) + " --bits " + std::to_string(c.source_bits) + " --frames " +
         std::to_string(c.frames) + " --config " + n + ".cfg -o " + n + ".266 --recon " + n + "_recon.yuv\n";
    return t + settings;
}

bool same_samples(const kr_test::decoded_t& d, const std::vector<uint16_t>& recon, std::string& why) {
    if (d.exit_code != 0 || !d.log.empty()) {
        why = "exit " + std::to_string(d.exit_code) + ": " + d.log.substr(0, 600);
        return false;
    }
    if (d.samples.size() != recon.size()) {
        why = std::to_string(d.samples.size()) + " samples decoded, " + std::to_string(recon.size()) + " reconstructed";
        return false;
    }
    for (size_t i = 0; i < recon.size(); ++i)
        if (d.samples[i] != recon[i]) {
            why = "first differing sample " + std::to_string(i) + " of " + std::to_string(recon.size());
            return false;
        }
    return true;
}

// Cases the check or the encoder refused with a message, of all run in this process.
int refusals = 0;

// Empty when the case passes (refused with a message, or decoded exactly by both decoders); else what went wrong.
std::string run_case(const sweep_case& c, std::string& replay) {
    const std::vector<std::vector<uint16_t>> pics = source_pictures(c);
    if (int(pics.size()) != c.frames) return "the clip gave " + std::to_string(pics.size()) + " pictures";
    host_t host;
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    apply(c, host, *s);
    replay = replay_text(c, settings_text(host, *s));
    if (!host.errors.empty()) return "setting the keys: " + host.errors.front();
    if (vvcOutVideoChkSettings(&host.cb, s.get(), 0) != 0) {
        ++refusals;
        if (c.must_code) return "refused by the check: " + host.all_errors();
        return host.errors.empty() ? "refused without a message" : "";
    }
    const size_t checked = host.errors.size();
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, uint32_t(c.frames));
    if (!h) {
        ++refusals;
        if (c.must_code) return "no encoder: " + host.all_errors();
        return host.errors.size() > checked ? "" : "no encoder and no message";
    }
    // The encoder repeats what the check said: only what comes after is a report of coding.
    const size_t created = host.errors.size();
    kr_test::stream_sink sink;
    kr_test::picture_sink recon;
    recon.bits = s->bit_depth_luma;
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))}, {0, 0, 0}};
    std::string failure;
    if (vvcOutVideoInit(h, &sink.s, options) != 0) failure = "init failed";
    std::vector<uint8_t> buf;
    for (size_t n = 0; n < pics.size() && failure.empty(); ++n) {
        kr_frame_desc_t fd;
        pack(c, pics[n], buf, fd);
        if (const uint32_t r = vvcOutVideoPutFrameV(h, &fd, nullptr); r != 0) failure = "push answered " + std::to_string(r);
    }
    if (const uint32_t r = vvcOutVideoDone(h); r != 0 && failure.empty()) failure = "done answered " + std::to_string(r);
    vvcOutVideoFree(h);
    if (host.errors.size() > created)
        return "reported while coding: " + host.errors[created] + (failure.empty() ? "" : " (" + failure + ")");
    if (!failure.empty()) return failure;
    if (sink.stream.empty()) return "empty stream";
    if (recon.pictures.size() != pics.size())
        return std::to_string(recon.pictures.size()) + " reconstructed pictures of " + std::to_string(pics.size());
    std::vector<uint16_t> all;
    for (const auto& p : recon.pictures) all.insert(all.end(), p.begin(), p.end());
    std::string why;
    const std::string name = "sweep_" + std::to_string(c.seed);
    if (!same_samples(kr_test::decode_stream(sink.stream, name, recon.bits), all, why)) return "ffmpeg: " + why;
    if (kr_test::reference_decoder() &&
        !same_samples(kr_test::decode_stream_reference(sink.stream, name, recon.bits), all, why))
        return "reference decoder: " + why;
    return {};
}

bool decoders_ready() {
    if (!kr_test::independent_decoder() && std::getenv("KR_REQUIRE_DECODER")) {
        ADD_FAILURE() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)";
        return false;
    }
    if (!kr_test::independent_decoder()) return false;
    if (access(kr_test::clip_path("carphone_144p.mp4").c_str(), R_OK) != 0) {
        if (std::getenv("KR_REQUIRE_DECODER")) ADD_FAILURE() << "no shared clips (set KR_CLIPS)";
        return false;
    }
    return true;
}

// The smallest case that still fails: keys left at their defaults one by one, then fewer pictures.
sweep_case minimise(sweep_case c) {
    std::string replay;
    for (kr_sweep::keys_t* keys : {&c.general, &c.layer})
        for (size_t i = 0; i < keys->size();) {
            sweep_case t = c;
            kr_sweep::keys_t& k = keys == &c.general ? t.general : t.layer;
            k.erase(k.begin() + long(i));
            if (!run_case(t, replay).empty()) c = t;
            else ++i;
        }
    for (int level : {0, 25}) {
        sweep_case t = c;
        t.performance_level = level;
        if (level != c.performance_level && !run_case(t, replay).empty()) {
            c = t;
            break;
        }
    }
    for (int n = 1; n < c.frames; ++n) {
        sweep_case t = c;
        t.frames = n;
        if (!run_case(t, replay).empty()) {
            c = t;
            break;
        }
    }
    return c;
}

// False when the case failed; the failure is reported, and kept for replay when KR_SWEEP_DIR names a folder.
bool check_case(const sweep_case& c) {
    // The seed goes out before the case runs, so a case that crashes the process is named in its log.
    std::printf("  seed %llu\n", (unsigned long long)c.seed);
    std::fflush(stdout);
    std::string replay;
    const std::string failure = run_case(c, replay);
    if (failure.empty()) return true;
    if (std::getenv("KR_SWEEP_MINIMISE")) {
        const sweep_case m = minimise(c);
        std::string r;
        ADD_FAILURE() << "smallest: " << run_case(m, r) << "\n# " << kr_sweep::describe(m);
    }
    ADD_FAILURE() << failure << "\n" << replay;
    const char* keep = std::getenv("KR_SWEEP_DIR");
    if (keep && *keep) {
        std::ofstream(std::string(keep) + "/sweep_" + std::to_string(c.seed) + ".cfg") << "# " << failure << "\n"
                                                                                    << replay;
    }
    return false;
}

void run_seeds(uint64_t first, int count) {
    int failed = 0;
    const int refused_before = refusals;
    for (int i = 0; i < count; ++i)
        if (!check_case(kr_sweep::draw_case(first + uint64_t(i)))) ++failed;
    std::printf("  seeds %llu..%llu: %d of %d failed, %d refused with a message\n", (unsigned long long)first,
                (unsigned long long)(first + uint64_t(count) - 1), failed, count, refusals - refused_before);
}

// The fixed seeds, in groups that ctest runs side by side.
class Sweep : public ::testing::TestWithParam<int> {};

TEST_P(Sweep, SettingsTheCheckTakesDecodeExactly) {
    if (!decoders_ready()) GTEST_SKIP() << "no independent decoder or no shared clips";
    constexpr int per_group = 4;
    run_seeds(uint64_t(GetParam()) * per_group + 1, per_group);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Sweep, ::testing::Range(0, 8));

// Seeds that once decoded differently: 4-sample-high blocks under tall ones with per-block QPs.
class SweepKept : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SweepKept, DecodesExactly) {
    if (!decoders_ready()) GTEST_SKIP() << "no independent decoder or no shared clips";
    run_seeds(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SweepKept, ::testing::Values(uint64_t(300170), uint64_t(300883)));

class SweepPinned : public ::testing::TestWithParam<size_t> {};

TEST_P(SweepPinned, TakenAndDecodedExactly) {
    if (!decoders_ready()) GTEST_SKIP() << "no independent decoder or no shared clips";
    check_case(kr_sweep::pinned_cases()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Cases, SweepPinned, ::testing::Range(size_t(0), kr_sweep::pinned_cases().size()));

// Fresh seeds on demand: KR_SWEEP_CASES cases from KR_SWEEP_SEED.
TEST(SweepMore, FromTheEnvironment) {
    const char* n = std::getenv("KR_SWEEP_CASES");
    if (!n || std::atoi(n) <= 0) GTEST_SKIP() << "KR_SWEEP_CASES is not set";
    if (!decoders_ready()) GTEST_SKIP() << "no independent decoder or no shared clips";
    const char* seed = std::getenv("KR_SWEEP_SEED");
    run_seeds(seed ? std::strtoull(seed, nullptr, 10) : 1000, std::atoi(n));
}

}  // namespace
