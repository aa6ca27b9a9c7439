// The sample host run as a user runs it: what it codes at a level, what it refuses and how it says so, how it reads
// its inputs, and what it prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_run.h"
#include "kr_enc_vvc.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"

using namespace kr_host_test;
using namespace std::string_literals;

namespace {

// The host's built-in pattern at a size that codes in a moment.
const std::vector<std::string> small = {"--pattern", "-w", "64", "-h", "64", "--frames", "1"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The checked settings text of a host that follows the exports: the defaults, a level on the whole record, then its
// own values.
std::string exports_text(int level, const std::function<void(kr_enc_vvc_settings_t&)>& own = {}) {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    vvcOutVideoDefaults(nullptr, s.get(), VVC_MAIN_10);
    if (level >= 0) vvcOutVideoPerformance(nullptr, s.get(), nullptr, uint32_t(level));
    s->layers[0].width = s->layers[0].height = 64;
    s->time_scale = 30;
    s->num_units_in_tick = 1;
    if (own) own(*s);
    vvcOutVideoChkSettings(nullptr, s.get(), 0);
    uint64_t size = 0;
    vvcOutVideoGetSettings(nullptr, s.get(), nullptr, &size);
    std::string text(size, '\0');
    vvcOutVideoGetSettings(nullptr, s.get(), text.data(), &size);
    return text;
}

// The settings text the host printed (--verbose): from its first section line to the encoder's banner.
std::string printed_text(const std::string& out) {
    const size_t begin = out.find("[VVC Settings]"), end = out.find("Creating ");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no settings text) " + out;
    return out.substr(begin, end - begin);
}

}  // namespace

// A level reaches every field of the record, as vvcOutVideoPerformance gives it, whether --level or the word names
// it; without one the host keeps the defaults.
TEST(HostLevels, TheHostsLevelIsTheExportsLevel) {
    const kr_test::scratch_dir dir;
    const std::vector<std::string> out = {"-o", dir.file("s.266"), "--verbose"};
    for (int level : {0, 12, 25, 31}) {
        const std::string want = exports_text(level), n = std::to_string(level);
        for (const auto& given : {std::vector<std::string>{"--level", n}, {"performance_level=" + n}}) {
            const host_result r = run_host(small + out + given, dir.path());
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(printed_text(r.out), want) << given[0] << " " << level;
        }
    }
    const host_result r = run_host(small + out, dir.path());
    EXPECT_EQ(printed_text(r.out), exports_text(-1));
}

// The level comes first, then the configuration text, then the words; of --level and the word the last counts, and
// a text that names a level gives it the same way when the command line names none.
TEST(HostLevels, LevelThenConfigurationTextThenWords) {
    const kr_test::scratch_dir dir;
    write_file(dir.file("tools.cfg"), "[VVC Settings]\n[VVC Layer 0]\nlog2_ctu_size = 6\nmtt_depth = 1\n");
    write_file(dir.file("level.cfg"), "[VVC Settings]\nperformance_level = 31 # best\n");
    const std::vector<std::string> out = {"-o", dir.file("s.266"), "--verbose"};
    const struct {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"--level", "31", "--config", dir.file("tools.cfg"), "l0.mtt_depth=3"},
         exports_text(31, [](kr_enc_vvc_settings_t& s) {
             s.layers[0].log2_ctu_size = 6;
             s.layers[0].mtt_depth = 3;
         })},
        {{"--config", dir.file("level.cfg")}, exports_text(31)},
        {{"--config", dir.file("level.cfg"), "--level", "0"}, exports_text(0)},
        {{"--level", "0", "performance_level=31"}, exports_text(31)},
        {{"performance_level=31", "--level", "0"}, exports_text(0)},
        // The depth is the settings' (10 bits by default), whatever the input's, unless words set it.
        {{"--level", "12", "bit_depth_luma=8", "bit_depth_chroma=8"}, exports_text(12, [](kr_enc_vvc_settings_t& s) {
             s.bit_depth_luma = 8;
             s.bit_depth_chroma = 8;
         })},
    };
    for (const auto& c : cases) {
        const host_result r = run_host(small + out + c.args, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(printed_text(r.out), c.want) << c.args[0] << " " << c.args[1];
    }
}

// What the host refuses, with the exit code and the words it says it with; and "error:" only for failures.
TEST(HostRefusals, EveryRefusalNamesItsCause) {
    const kr_test::scratch_dir dir;
    std::string random;
    for (uint32_t i = 0, x = 12345; i < 3000; ++i) random += char((x = x * 1103515245u + 12345u) >> 23);
    write_file(dir.file("random.cfg"), random);
    write_file(dir.file("no_equals.cfg"), "[VVC Settings]\nprofile\n");
    write_file(dir.file("cut_value.cfg"), "[VVC Settings]\n\n[VVC Layer 0]\nqp_i = 27abc\n");
    write_file(dir.file("zero.cfg"), "[VVC Settings]\npro\0file = 1\n"s);
    write_file(dir.file("utf16.cfg"), "\xff\xfe[\0V\0V\0C\0 \0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0"s);
    const std::string frame_176x288(176 * 288 * 3 / 2, '\x80'), frame_352x288(352 * 288 * 3 / 2, '\x80');
    write_file(dir.file("no_height.y4m"), "YUV4MPEG2 W176 F30:1\nFRAME\n" + frame_176x288);
    write_file(dir.file("c411.y4m"), "YUV4MPEG2 W16 H16 F30:1 C411\nFRAME\n" + std::string(384, '\x80'));
    write_file(dir.file("c420.y4m"), "YUV4MPEG2 W64 H64 F30:1 C420jpeg\nFRAME\n" + std::string(6144, '\x80'));
    write_file(dir.file("raw.yuv"), frame_352x288);
    const std::string s266 = dir.file("s.266");
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> said;  // on stderr
    } cases[] = {
        {small + std::vector<std::string>{"-o", "/dev/full"}, 1, {"error: writing /dev/full failed"}},
        {small + std::vector<std::string>{"--recon", "/dev/full"}, 1, {"error: writing /dev/full failed"}},
        {small + std::vector<std::string>{"l0.bitrate=100000"},
         1,
         {"error: VVC config error: 'bitrate': unknown setting.", "error: the word 'l0.bitrate=100000' was refused"}},
        {small + std::vector<std::string>{"l0.qp_i=27abc"},
         1,
         {"VVC config error: unsuitable value for setting 'qp_i'.", "the word 'l0.qp_i=27abc' was refused"}},
        {small + std::vector<std::string>{"l0.bit_rate=5M"}, 1, {"the word 'l0.bit_rate=5M' was refused"}},
        {small + std::vector<std::string>{"l0.bit_rate=1e9"}, 1, {"the word 'l0.bit_rate=1e9' was refused"}},
        {small + std::vector<std::string>{"l1.qp_i=30"}, 1, {"'l1.qp_i=30': layer 1 is not coded (max_layers is 1)"}},
        {small + std::vector<std::string>{"--config", dir.file("random.cfg")},
         1,
         {"error: VVC config error: '", "random.cfg: the configuration text was refused"}},
        {small + std::vector<std::string>{"--config", dir.file("no_equals.cfg")},
         1,
         {"VVC config error: 'profile': line 2 holds no '='.", "no_equals.cfg: the configuration text was refused"}},
        {small + std::vector<std::string>{"--config", dir.file("cut_value.cfg")},
         1,
         {"VVC config error: unsuitable value for setting 'qp_i'.", "VVC config error: 'qp_i': line 4 is refused.",
          "cut_value.cfg: the configuration text was refused"}},
        {small + std::vector<std::string>{"--config", dir.file("zero.cfg")},
         1,
         {"VVC config error: 'pro\\x00file = 1': line 2 holds a zero byte."}},
        {small + std::vector<std::string>{"--config", dir.file("utf16.cfg")}, 1, {"line 1 holds a zero byte."}},
        {small + std::vector<std::string>{"--level", "32"}, 1, {"--level 32: a whole number from 0 to 31"}},
        {{"--frames", "3000000000"}, 1, {"--frames 3000000000: a whole number from 0 to 2147483647"}},
        {{"-i", dir.file("raw.yuv")}, 1, {"raw.yuv: raw pictures need their size (-w and -h)"}},
        {{"-i", dir.file("raw.yuv"), "-w", "352", "-h", "288", "--format", "NV13"},
         1,
         {"--format NV13: no layout the host reads"}},
        {{"-i", dir.file("no_height.y4m")}, 1, {"no_height.y4m: the Y4M header gives no height (H)"}},
        {{"-i", dir.file("c411.y4m")}, 1, {"the Y4M colour space C411 is not read"}},
        {{"-i", dir.file("c420.y4m"), "--bits", "10"}, 1, {"its Y4M header gives 64x64 I420"}},
        {{"--bogus"}, 2, {"error: unknown option '--bogus'"}},
    };
    for (const auto& c : cases) {
        // The last -o counts, so a case's own comes after this one.
        const host_result got = run_host(std::vector<std::string>{"-o", s266} + c.args, dir.path());
        std::string missing;
        EXPECT_EQ(got.exit_code, c.exit_code) << c.args.back() << "\n" << got.err;
        EXPECT_TRUE(holds(got.err, c.said, missing)) << c.args.back() << ": no '" << missing << "' in\n" << got.err;
    }

    // The checks' adjustments of settings the user never set are no failures.
    const host_result r = run_host({"--pattern", "-w", "64", "-h", "64", "--frames", "4", "-o", s266, "profile=1",
                                    "max_layers=2", "multilayer_coding=2", "l0.bit_rate_mode=VVC_CQT",
                                    "l1.bit_rate_mode=VVC_CQT", "l0.qp_i=32", "l1.qp_i=27"},
                                   dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("adjusted: VVC validation error E0156: Layer 1 (Main 10): 'temporal_mv_prediction'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("error: "), std::string::npos) << r.err;
}
