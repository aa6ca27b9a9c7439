// Intra pictures coded by the CTU coder with the full intra decision, written with the parameter-set, slice-header
// and CTU writers, decoded by the independent decoder and compared sample for sample with the coder's own
// reconstruction.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "intra_stream_fixture.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"

using namespace ctu_test;

namespace {

// Used by the cases whose width is 0; when the file cannot be read, those cases are skipped and
// the synthetic ones still run.
const std::string clip = kr_test::clip_path("carphone_144p.mp4");

// The clip's first frame through the decoder's converter, at the bit depth asked for.
bool clip_frame(int bd, yuv_t& p) {
    // Each early return of false makes the caller skip the case, so a missing clip or a failed
    // conversion does not count as a coding error.
    if (access(clip.c_str(), R_OK) != 0) return false;
    const kr_test::scratch_dir dir;
    if (dir.path().empty()) return false;
    const std::string yuv = dir.file("f.yuv");
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -v error -y -i " + clip + " -frames:v 1 -f rawvideo -pix_fmt " +
                            (bd > 8 ? "yuv420p10le " : "yuv420p ") + yuv + " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(yuv, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    p.width = 176;
    p.height = 144;
    // The converted file must hold exactly one 4:2:0 frame of 176 x 144: 25344 luma samples and
    // half as many chroma samples, 38016 in all, or 76032 bytes at 10 bits. A clip of another size
    // fails this check before the planes are filled.
    const size_t luma = 176 * 144, n = luma * 3 / 2, bps = bd > 8 ? 2 : 1;
    if (rc != 0 || bytes.size() != n * bps) return false;
    size_t k = 0;
    for (int c = 0; c < 3; ++c) {
        const size_t cnt = c ? luma / 4 : luma;
        p.plane[c].resize(cnt);
        // The counter k runs on across the three planes, because the file holds them one after
        // another. Samples above 8 bits are two bytes, low byte first.
        for (size_t i = 0; i < cnt; ++i, ++k)
            p.plane[c][i] = bps == 2 ? uint16_t(bytes[2 * k] | (bytes[2 * k + 1] << 8)) : bytes[k];
    }
    return true;
}

// What the decision chose, in minimum blocks inside the picture.
struct usage_t {
    // These counts let the test tell that a tool was really chosen, or really left alone, which
    // matching planes alone would not show.
    uint64_t cclm = 0, bdpcm = 0, non_dm = 0, other_luma = 0;
};

// Codes the picture with the coder's own search, writes the stream and decodes it; the decoded planes (empty when
// decoding failed), the coder's reconstruction in recon.
template <typename Sample>
std::vector<uint16_t> code_and_decode(const coding_case& k, const yuv_t& in, std::vector<uint16_t>& recon,
                                      uint64_t& bytes, usage_t& usage) {
    intra_coder_t<Sample> ic(k, make_case_params(k, in.width, in.height));
    const layer_params_t& params = ic.params;
    auto pic = std::make_unique<coded_picture<Sample>>(params, in, k.qp);
    pic->pic.sh_dep_quant_used_flag = k.dq;
    // Dependent quantization wins when a case asks for both, as dep_quant_over_rdoq does, because
    // H.266 does not allow the two in one slice.
    pic->pic.sh_sign_data_hiding_used_flag = k.sign_hiding && !k.dq;
    ic.coder.begin_picture(&pic->pic, nullptr);
    pic->pic.tile_count = uint32_t(params.num_tile_cols * params.num_tile_rows);
    code_row_tasks(ic);
    ic.coder.end_picture();

    // The stream and the reconstruction are taken after end_picture, when the coder has finished
    // the picture.
    const std::vector<uint8_t> stream = write_intra_stream(k, params, *pic, {}, bytes);
    recon = planar_recon(*pic);
    const kr_test::decoded_t d = kr_test::decode_stream(stream, k.name, k.bit_depth);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    // The log must be empty too, so a decoder that complains but still exits with 0 fails the
    // case.
    EXPECT_TRUE(d.log.empty()) << d.log;
    const std::vector<uint16_t>& s = d.samples;
    report_first_mismatch(s, recon, k, params, pic->pic);
    const int ctu = 1 << k.log2_ctu, unit = 1 << params.log2_min_cb;
    for (uint32_t a = 0; a < params.width_in_ctus * params.height_in_ctus; ++a) {
        const ctu_record_t& R = pic->pic.ctus[a];
        const int x0 = int(a % params.width_in_ctus) * ctu, y0 = int(a / params.width_in_ctus) * ctu;
        for (uint32_t u = 0; u < uint32_t(params.ctu_in_min_cbs * params.ctu_in_min_cbs); ++u) {
            // CTU records cover whole CTUs, even past the picture edge. A 136 x 72 picture with
            // 64-sample CTUs has 3 x 2 of them, and the last column holds just 8 samples of
            // picture; units beyond that would distort the counts.
            if (x0 + int(u % params.ctu_in_min_cbs) * unit >= in.width ||
                y0 + int(u / params.ctu_in_min_cbs) * unit >= in.height)
                continue;
            // Without a fixed mode the setting is -1, which becomes 255 and matches no luma mode,
            // so every unit counts. The caller looks at this number just for the fixed-mode cases.
            usage.other_luma += R.luma_mode[u] != uint8_t(k.fixed_intra_mode);
            usage.cclm += R.chroma_mode[u] >= 81 && R.chroma_mode[u] <= 83;
            usage.bdpcm += (R.mode[u][1] & mode_bdpcm_luma) != 0;
            // Chroma mode 70 means the mode derived from luma, and 81 to 83 are the CCLM modes
            // counted above. What remains are explicitly coded chroma modes.
            usage.non_dm += R.chroma_mode[u] != 70 && R.chroma_mode[u] < 81;
        }
    }
    return s;
}

// Only the first n samples are compared. The planes are stored luma first, so passing the luma
// count gives the luma PSNR. Identical input returns 99 instead of dividing by zero.
double psnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, size_t n, int bd) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    const double max = double((1 << bd) - 1);
    return se == 0 ? 99.0 : 10 * std::log10(max * max * double(n) / se);
}

// name, size, bit depth, log2 CTU, dual tree, CCLM, RDOQ, DQ, BDPCM, QP, fixed mode, tiles, wavefronts, fast,
// sign hiding
const coding_case kIntraCases[] = {
    {"ctu64_8bit", 136, 72, 8, 6, false, true, false, false, false, 32},
    {"ctu128_10bit", 200, 136, 10, 7, false, true, false, false, false, 27},
    {"ctu64_no_cclm", 136, 72, 8, 6, false, false, false, false, false, 22},
    {"dual_tree_ctu128", 200, 136, 8, 7, true, true, false, false, false, 32},
    {"dual_tree_ctu64_10bit", 136, 72, 10, 6, true, true, false, false, false, 30},
    {"dual_tree_no_cclm", 136, 72, 8, 7, true, false, false, false, false, 27},
    {"rdoq", 136, 72, 8, 6, false, true, true, false, false, 27},
    {"rdoq_dual_10bit", 136, 72, 10, 7, true, true, true, false, false, 32},
    {"dep_quant", 136, 72, 8, 6, false, true, false, true, false, 27},
    {"dep_quant_dual_10bit", 136, 72, 10, 7, true, true, false, true, false, 32},
    {"dep_quant_over_rdoq", 136, 72, 8, 6, false, true, true, true, false, 27, -1, 1, false, false, true},
    {"sign_hiding", 136, 72, 8, 6, false, true, false, false, false, 22, -1, 1, false, false, true},
    {"rdoq_sign_hiding_10bit", 136, 72, 10, 7, true, true, true, false, false, 22, -1, 1, false, false, true},
    {"bdpcm", 136, 72, 8, 6, false, true, false, false, true, 27},
    {"bdpcm_dual_10bit", 136, 72, 10, 6, true, true, false, false, true, 27},
    {"fixed_vertical", 136, 72, 8, 6, false, true, false, false, false, 32, 50},
    {"fixed_vertical_dual", 136, 72, 8, 6, true, true, false, false, false, 32, 50},
    {"fast_intra", 136, 72, 8, 6, false, true, false, false, false, 27, -1, 1, false, true},
    {"tiles_wpp", 200, 136, 8, 6, false, true, false, false, false, 30, -1, 2, true},
    {"tiles_dual_10bit", 200, 136, 10, 6, true, true, false, false, false, 30, -1, 2, false},
    {"wpp_ctu128_10bit", 200, 136, 10, 7, false, true, true, false, false, 30, -1, 1, true},
    {"clip_8bit", 0, 0, 8, 7, false, true, true, false, false, 30},
    {"clip_10bit_dual", 0, 0, 10, 6, true, true, false, true, false, 30},
};

class IntraDecisionDecode : public ::testing::TestWithParam<coding_case> {};

// The coder's reconstruction and the decoder's output must agree in every sample, since any
// difference would carry on into later prediction. The checks on quality and tool use then rule
// out a stream that matches but was coded trivially.
TEST_P(IntraDecisionDecode, DecoderReproducesTheCodersReconstruction) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    const coding_case& k = GetParam();
    yuv_t in;
    // A width of 0 marks a clip case, whose size comes from the clip itself; the other cases get a
    // generated picture.
    if (k.width == 0) {
        if (!clip_frame(k.bit_depth, in)) GTEST_SKIP() << "clip not found";
    } else {
        in = synthetic(k.width, k.height, k.bit_depth);
    }
    std::vector<uint16_t> recon;
    uint64_t bytes = 0;
    usage_t usage;
    // The sample type follows the bit depth: 16-bit samples above 8 bits, bytes otherwise. Both
    // paths return 16-bit planes, so the comparison below is shared.
    const auto s = k.bit_depth > 8 ? code_and_decode<uint16_t>(k, in, recon, bytes, usage)
                                   : code_and_decode<uint8_t>(k, in, recon, bytes, usage);
    // This has to stop the test on a mismatch, because the loop below indexes both vectors with
    // one counter. A failed decode, which leaves the samples empty, ends here.
    ASSERT_EQ(s.size(), recon.size());
    size_t bad = 0;
    for (size_t i = 0; i < s.size(); ++i) bad += s[i] != recon[i];
    const size_t luma = size_t(in.width) * size_t(in.height);
    std::vector<uint16_t> src;
    for (int c = 0; c < 3; ++c) src.insert(src.end(), in.plane[c].begin(), in.plane[c].end());
    // The PSNR is measured against the source and not the decoded planes, so it judges the
    // decisions and not the agreement already counted in bad.
    const double q = psnr(src, recon, luma, k.bit_depth);
    EXPECT_EQ(bad, 0u);
    // A real decision, not a flat fill: the luma follows the source, and the tools in use are chosen.
    EXPECT_GT(q, 28.0) << bytes << " bytes";
    // Small CUs with BDPCM on get the BDPCM search alone, which has no CCLM.
    if (!k.bdpcm) {
        // The check works in both directions: CCLM must appear when it is allowed and must be
        // absent otherwise. A fixed mode also rules it out, since chroma then follows luma.
        EXPECT_EQ(usage.cclm > 0, k.cclm && k.fixed_intra_mode < 0);
    }
    if (!k.cclm) {
        EXPECT_EQ(usage.cclm, 0u);
    }
    EXPECT_EQ(usage.bdpcm > 0, k.bdpcm);
    if (k.fixed_intra_mode >= 0) {
        // With a fixed mode the search has nothing to choose: each unit inside the picture must
        // carry that luma mode and a chroma mode derived from it.
        EXPECT_EQ(usage.non_dm, 0u);
        EXPECT_EQ(usage.other_luma, 0u);
    }
    std::printf("  %-24s %7llu bytes  luma PSNR %.2f dB\n", k.name, (unsigned long long)bytes, q);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, IntraDecisionDecode, ::testing::ValuesIn(kIntraCases),
                         [](const ::testing::TestParamInfo<coding_case>& i) { return std::string(i.param.name); });
}  // namespace
