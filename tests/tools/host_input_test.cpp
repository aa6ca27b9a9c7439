// The sample host's inputs and what it prints: every layout it names reaches the import as what it is, and the help,
// the progress line, the settings and the PSNR appear when they are asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_run.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"

using namespace kr_host_test;

namespace {

constexpr int W = 176, H = 144, pictures = 2;

// PSNR of each plane of a 10-bit 4:2:0 reconstruction against the 8-bit 4:2:0 source it was coded from.
std::vector<double> plane_psnr(const std::string& recon, const std::string& source) {
    const size_t luma = size_t(W) * H, picture = luma * 3 / 2;
    if (recon.size() != picture * 2 * pictures || source.size() != picture * pictures) return {0, 0, 0};
    std::vector<double> sse(3, 0), count(3, 0);
    for (size_t i = 0; i < picture * pictures; ++i) {
        const size_t at = i % picture;
        const int plane = at < luma ? 0 : at < luma * 5 / 4 ? 1 : 2;
        const int r = uint8_t(recon[2 * i]) | uint8_t(recon[2 * i + 1]) << 8;
        const double d = r - 4.0 * uint8_t(source[i]);
        sse[plane] += d * d;
        count[plane] += 1;
    }
    std::vector<double> psnr;
    for (int p = 0; p < 3; ++p) psnr.push_back(10 * std::log10(1023.0 * 1023.0 * count[p] / std::max(sse[p], 1.0)));
    return psnr;
}

bool ffmpeg(const std::string& args) {
    return std::system((std::string(kr_test::independent_decoder()) + " -v error -y " + args).c_str()) == 0;
}

}  // namespace

// Each layout and each Y4M colour space arrives as what it is: coded finely, the reconstruction stays close to the
// source in every plane (a layout read wrongly, planes swapped or depths mistaken, falls far below).
TEST(HostInput, EveryLayoutReachesTheImportAsItIs) {
    KR_NEED_INDEPENDENT_DECODER();
    const kr_test::scratch_dir dir;
    const std::string src = dir.file("source.yuv");
    ASSERT_TRUE(ffmpeg("-i " + kr_test::clip_path("carphone_144p.mp4") + " -frames:v " + std::to_string(pictures) +
                       " -pix_fmt yuv420p -f rawvideo " + src));
    const std::string source = read_file(src);
    // Grey is the source's luma plane as it is: ffmpeg's own grey conversion would change its range.
    const struct {
        const char* make;    // how ffmpeg makes the file from the source
        const char* format;  // the host's --format; null: a Y4M file
        bool chroma = true;  // grey has none to compare
    } cases[] = {
        {"-pix_fmt yuv420p", "I420"},      {"-pix_fmt nv12", "NV12"},         {"-pix_fmt nv21", "NV21"},
        {"-pix_fmt yuyv422", "YUY2"},      {"-pix_fmt uyvy422", "UYVY"},      {"-pix_fmt p010le", "P010"},
        {"-pix_fmt yuv420p10le", "X010"},  {"-pix_fmt yuv422p", "I422"},      {"-pix_fmt yuv444p", "I444"},
        {"-pix_fmt yuv444p12le", "X412"},  {"-pix_fmt bgra", "BGRA"},         {"-pix_fmt rgb24", "RGB3"},
        {"-pix_fmt yuv420p", nullptr},     {"-pix_fmt yuv420p12le", nullptr}, {"-pix_fmt yuv422p10le", nullptr},
        {"-pix_fmt yuv444p", nullptr},     {"-vf format=yuv420p10le,extractplanes=y", "Y10", false},
        {"-vf extractplanes=y", nullptr, false},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.make) + (c.format ? std::string(" as ") + c.format : " in Y4M");
        const std::string in = dir.file(c.format ? "in.raw" : "in.y4m"), recon = dir.file("recon.yuv");
        ASSERT_TRUE(ffmpeg("-s " + std::to_string(W) + "x" + std::to_string(H) + " -pix_fmt yuv420p -f rawvideo -i " +
                           src + " " + c.make + " -strict -1 " + (c.format ? "-f rawvideo " : "") + in))
            << label;
        std::vector<std::string> args = {"-i", in, "--frames", std::to_string(pictures), "-o", dir.file("s.266"),
                                         "--recon", recon, "l0.bit_rate_mode=VVC_CQT", "l0.qp_i=22", "l0.qp_p=22",
                                         "l0.qp_b=22"};
        if (c.format) args.insert(args.end(), {"-w", std::to_string(W), "-h", std::to_string(H), "--format", c.format});
        const host_result r = run_host(args, dir.path());
        ASSERT_EQ(r.exit_code, 0) << label << "\n" << r.err;
        const std::vector<double> psnr = plane_psnr(read_file(recon), source);
        for (int p = 0; p < (c.chroma ? 3 : 1); ++p) EXPECT_GT(psnr[p], 35.0) << label << " plane " << p;
    }
}

// --help and -? list the options and the settings with what the check takes; -h stays the height.
TEST(HostPrints, HelpListsOptionsAndSettings) {
    const kr_test::scratch_dir dir;
    for (const char* ask : {"--help", "-?"}) {
        const host_result r = run_host({ask}, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        std::string missing;
        EXPECT_TRUE(holds(r.out, {"--level N", "--config FILE", "--psnr", "--format FOURCC", "--quiet", "--verbose",
                                  "-w W, -h H", "\n  max_layers ", "[1, 4]", "\n  bit_rate_mode ",
                                  "4 VVC_CRF", "Layer settings"},
                          missing))
            << ask << ": no '" << missing << "'";
    }
    const host_result r = run_host({"--pattern", "-w", "64", "-h", "48", "--frames", "1", "--verbose", "-o",
                                    dir.file("s.266")},
                                   dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nheight                           = 48\n"), std::string::npos);
}

// A progress line on a terminal only, and not with --quiet; the settings only with --verbose; PSNR with --psnr.
TEST(HostPrints, ProgressSettingsAndPsnrWhenAsked) {
    const kr_test::scratch_dir dir;
    const std::vector<std::string> run = {"--pattern", "-w", "64", "-h", "64", "--frames", "3", "-o",
                                          dir.file("s.266")};
    const auto with = [&](std::vector<std::string> extra, bool terminal) {
        std::vector<std::string> a = run;
        a.insert(a.end(), extra.begin(), extra.end());
        const host_result r = run_host(a, dir.path(), terminal);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r;
    };
    const host_result on_terminal = with({}, true), quiet = with({"--quiet"}, true), to_file = with({}, false);
    EXPECT_NE(on_terminal.err.find(" pictures, "), std::string::npos) << on_terminal.err;
    EXPECT_NE(on_terminal.err.find(" pictures/s, "), std::string::npos);
    EXPECT_NE(on_terminal.err.find(" kbit/s"), std::string::npos);
    EXPECT_EQ(quiet.err.find("pictures/s"), std::string::npos) << quiet.err;
    EXPECT_EQ(to_file.err.find("pictures/s"), std::string::npos) << to_file.err;

    EXPECT_EQ(to_file.out.find("bit_rate_mode"), std::string::npos);
    EXPECT_NE(with({"--verbose"}, false).out.find("\nbit_rate_mode                    = "), std::string::npos);
    EXPECT_EQ(to_file.out.find("PSNR"), std::string::npos);
    EXPECT_NE(with({"--psnr"}, false).out.find("Overall PSNR (Y)"), std::string::npos);
}
