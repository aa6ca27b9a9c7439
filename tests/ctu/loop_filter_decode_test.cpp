// Intra pictures coded by the CTU coder while the post-processing pipeline deblocks and SAO-filters them behind it
// through the CTU loop-filter stages, written with deblocking and SAO on and decoded by the independent decoder:
// the decoder's output must equal the filtered reconstruction sample for sample.
#include <gtest/gtest.h>

#include <cstdio>

#include "filters/alf_kernels.h"
#include "filters/ctu_loop_filters.h"
#include "filters/deblock_kernels.h"
#include "filters/sao_kernels.h"
#include "intra_stream_fixture.h"
#include "support/independent_decoder.h"

using namespace ctu_test;

namespace {

// Codes one source picture twice, first without filters and then with the post-processing stages
// working on the reconstruction, and checks the filtered result against the decoded stream. The
// unfiltered coding is the reference both for the decisions, which must not change, and for
// counting the samples the filters altered. Coder, filters and entropy writer share the picture's
// planes and the per-CTU SAO and ALF records through raw pointers, so the buffers have to outlive
// the whole run. The stream is written last, when the stages have settled those records.
struct filter_case {
    coding_case coding;
    bool sao;
    // Matters only with more than one tile: otherwise the PPS doesn't carry the flag and the
    // stages run behind the coder.
    bool across_tiles = false;
    bool alf = false;
};

// ALF input planes with their gaps between tiles and margins, and the per-CTU ALF records.
template <typename Sample>
struct alf_storage_t {
    std::vector<Sample> planes[3];
    std::vector<alf_ctb_record_t> records;
    std::vector<alf_class_entry_t> class_map;
    std::vector<ctu_alf_words_t> words;
    // Points into planes, so a copied object would still point at the first one's samples.
    Sample* origin[3] = {};

    alf_storage_t(const layer_params_t& p) {
        const int margin = 4;
        for (int c = 0; c < 3; ++c) {
            const int w = c ? p.coding_width / 2 : p.coding_width, h = c ? p.coding_height / 2 : p.coding_height;
            // Adds 8 samples for each tile column and row, and a margin of 4 around the plane. A
            // 264x136 luma plane with two tiles each way gets a stride of 280 and 160 rows, and
            // its origin lies 4 * 280 + 4 = 1124 samples in.
            const size_t stride = size_t(w) + 8 * size_t(p.num_tile_cols), rows = size_t(h) + 8 * size_t(p.num_tile_rows) + 2 * margin;
            planes[c].assign(stride * rows + 2 * margin, Sample(0));
            origin[c] = planes[c].data() + margin * stride + margin;
        }
        const uint32_t ctus = p.width_in_ctus * p.height_in_ctus;
        records.assign(ctus, alf_ctb_record_t{});
        words.assign(ctus, ctu_alf_words_t{});
        // One entry for each 4x4 luma block of whole CTUs, parts beyond the picture edge included:
        // 5x3 CTUs of 64 samples need 80 * 48 = 3840.
        class_map.assign(size_t(p.ctu_size / 4) * p.width_in_ctus * (p.ctu_size / 4) * p.height_in_ctus, {});
    }
};

// The CTU coder's layer parameters with what the filters read besides.
std::unique_ptr<coding_params_t> filter_params(const coding_case& k, const layer_params_t& p, bool sao, bool alf,
                                               const deblock_kernel_table_t* dk, const sao_kernel_table_t* sk,
                                               const alf_kernel_table_t* ak) {
    auto cp = std::make_unique<coding_params_t>(p);
    cp->bit_depth_luma = cp->bit_depth_chroma = uint8_t(k.bit_depth);
    cp->chroma_width = cp->chroma_coding_width = p.coding_width / 2;
    cp->chroma_height = cp->chroma_coding_height = p.coding_height / 2;
    // The strides equal the widths because the reconstruction planes are packed without padding,
    // the layout planar_recon also counts on.
    cp->luma_stride = p.coding_width;
    cp->chroma_stride = p.coding_width / 2;
    cp->log2_ctu = p.log2_ctu;
    cp->deblocking_filter = 1;
    cp->sao_filter_luma = cp->sao_filter_chroma = sao;
    cp->alf_filter = alf;
    cp->alf.luma_enable = alf;
    const uint32_t ctu = uint32_t(p.ctu_size);
    for (uint32_t t = 0; t < uint32_t(p.num_tile_cols * p.num_tile_rows); ++t) {
        tile_rect_t& r = cp->tiles[t];
        // The end is cut at the picture edge, since the last CTU may reach past it. In 264x136 the
        // tile at (128, 64) with 3x2 CTUs of 64 would end at (320, 192) and is cut to (264, 136),
        // in chroma (132, 68).
        r.x1 = std::min<uint32_t>(uint32_t(p.coding_width), r.x0 + r.width * ctu);
        r.y1 = std::min<uint32_t>(uint32_t(p.coding_height), r.y0 + r.height * ctu);
        // Set here again because make_case_params fills the tile rectangles only when there are
        // several tiles.
        r.x0_chroma = r.x0 / 2;
        r.y0_chroma = r.y0 / 2;
        r.x1_chroma = r.x1 / 2;
        r.y1_chroma = r.y1 / 2;
    }
    // Only the pointers are kept, so the kernel tables must live as long as the returned
    // parameters.
    cp->deblock_kernels = dk;
    cp->sao_kernels = sk;
    cp->alf_kernels = ak;
    return cp;
}

struct outcome_t {
    size_t mismatches = 0;
    size_t filtered = 0;      // samples the stages changed
    size_t sao_ctus = 0;      // CTUs with SAO applied or merged
    size_t alf_ctus = 0;      // CTUs with a luma ALF set
    bool same_decisions = true;
    uint64_t bytes = 0;
};

// Every map the decisions leave behind, for comparing two codings of one picture.
bool same_maps(const layer_params_t& p, const coder_picture_t& a, const coder_picture_t& b) {
    // Shape entries take two bytes a unit and mode entries four, hence the factors in the
    // comparisons below. Whole CTUs are compared, units beyond the picture edge included.
    const size_t units = size_t(p.ctu_in_min_cbs) * size_t(p.ctu_in_min_cbs);
    for (uint32_t i = 0; i < p.width_in_ctus * p.height_in_ctus; ++i) {
        const ctu_record_t &x = a.ctus[i], &y = b.ctus[i];
        for (int t = 0; t < 2; ++t)
            if (std::memcmp(x.shape[t], y.shape[t], units * 2)) return false;
        if (std::memcmp(x.luma_mode, y.luma_mode, units) || std::memcmp(x.chroma_mode, y.chroma_mode, units) ||
            std::memcmp(x.tu_flags, y.tu_flags, units) || std::memcmp(x.mode, y.mode, units * 4))
            return false;
    }
    return true;
}

template <typename Sample>
outcome_t code_filter_decode(const filter_case& f) {
    const coding_case& k = f.coding;
    const yuv_t in = synthetic(k.width, k.height, k.bit_depth);
    outcome_t out;

    // The same picture without filters: what the filtered coding must decide too.
    intra_coder_t<Sample> plain(k, make_case_params(k, in.width, in.height));
    auto unfiltered = std::make_unique<coded_picture<Sample>>(plain.params, in, k.qp);
    unfiltered->pic.tile_count = uint32_t(plain.params.num_tile_cols * plain.params.num_tile_rows);
    plain.coder.begin_picture(&unfiltered->pic, nullptr);
    code_row_tasks(plain);
    plain.coder.end_picture();

    // A second coder built from the same case, so no state of the first coding carries over and a
    // difference in the maps can only come from running the filters.
    intra_coder_t<Sample> ic(k, make_case_params(k, in.width, in.height));
    const layer_params_t& params = ic.params;
    auto pic = std::make_unique<coded_picture<Sample>>(params, in, k.qp);
    const uint32_t tiles = uint32_t(params.num_tile_cols * params.num_tile_rows), ctus = params.width_in_ctus * params.height_in_ctus;
    pic->pic.tile_count = tiles;
    pic->pic.sh_sao_luma_used_flag = pic->pic.sh_sao_chroma_used_flag = f.sao;

    cpu_features_t cpu{};
    cpu_features_detect(&cpu, 0xffffffffu);
    deblock_kernel_table_t dk{};
    sao_kernel_table_t sk{};
    deblock_kernels_init<Sample>(&dk, &cpu);
    sao_kernels_init<Sample>(&sk, &cpu);
    alf_kernel_table_t ak{};
    // The ALF kernels come from two namespaces, one for 8-bit and one for 16-bit samples, instead
    // of from a template.
    if constexpr (sizeof(Sample) == 1)
        lib_enc_vvc::alf_kernels_init(&ak, &cpu);
    else
        lib_enc_vvc_wide::alf_kernels_init(&ak, &cpu);
    auto cp = filter_params(k, params, f.sao, f.alf, &dk, &sk, &ak);
    alf_storage_t<Sample> alf(params);

    std::vector<Sample> sao_input[3];
    std::vector<sao_params_t> sao(ctus, sao_params_t{});
    loop_filter_picture_t<Sample> io;
    postprocess_picture_t<Sample> post_picture;
    for (int c = 0; c < 3; ++c) {
        sao_input[c].assign(pic->rec[c].size(), Sample(0));
        // Both structures point at the reconstruction itself: the stages filter it in place, and
        // what they leave there is compared with the decoder's output.
        io.planes[c] = post_picture.planes[c] = pic->rec[c].data();
        post_picture.strides[c] = c ? cp->chroma_stride : cp->luma_stride;
        io.source[c] = pic->src[c].data();
        io.source_strides[c] = post_picture.strides[c];
        io.sao_input[c] = sao_input[c].data();
    }
    // The same records go to the stages and, one line down, to the picture the entropy writer
    // reads, so the stream signals the SAO parameters that were applied.
    io.sao = sao.data();
    pic->pic.sao = sao.data();
    if (f.alf) {
        for (int c = 0; c < 3; ++c) io.alf_input[c] = alf.origin[c];
        io.alf = alf.records.data();
        io.alf_class_map = alf.class_map.data();
        io.alf_words = alf.words.data();
        pic->pic.alf = alf.words.data();
        post_picture.alf_luma = 1;
    }
    post_picture.deblocking_enabled = 1;
    post_picture.sao_luma = post_picture.sao_chroma = f.sao;

    // Filters and pipeline are handed pointers to cp and to each other's objects, so they are
    // declared after what they use and destroyed before it. Both are set up for the picture before
    // the first CTU is coded.
    ctu_loop_filters_c<Sample> filters(CExtAllocator(), cp.get());
    postprocessor_c<Sample> post(cp.get(), CExtAllocator(), &filters);
    ic.coder.begin_picture(&pic->pic, nullptr);
    filters.setup_picture(pic->pic, io);
    post.setup_picture(&post_picture);
    // Across tiles the stages wait for the whole picture; otherwise they run behind the coder, tile by tile.
    const bool whole_picture = f.across_tiles && tiles > 1;
    // Passing null makes code_row_tasks only code. The stages then see no CTU until the loop
    // below.
    code_row_tasks(ic, whole_picture ? nullptr : &post);
    if (whole_picture) {
        // A filter reaching over a tile border needs samples of a tile coded later: the right edge
        // of tile 0 needs tile 1. This pass therefore runs in picture raster order under one area
        // instead of tile by tile.
        post.setup_tile(whole_picture_area);
        for (uint32_t a = 0; a < ctus; ++a) post.process_ctu(a);
    }
    ic.coder.end_picture();

    out.same_decisions = same_maps(params, unfiltered->pic, pic->pic);
    // Counts real filter changes only while the decisions agree, since both codings then had the
    // same samples before filtering.
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < pic->rec[c].size(); ++i) out.filtered += pic->rec[c][i] != unfiltered->rec[c][i];
    // A merged CTU counts even when the neighbour it copies has SAO off.
    for (const sao_params_t& s : sao) out.sao_ctus += s.merge_left || s.merge_up || s.type[0] || s.type[1];
    for (const ctu_alf_words_t& w : alf.words) out.alf_ctus += f.alf && w.w[0] != 0;

    // The values go by position: deblocking, SAO for luma and chroma from the one flag, filtering
    // across tiles, ALF.
    const std::vector<uint8_t> stream =
        write_intra_stream(k, params, *pic, {true, f.sao, f.sao, f.across_tiles, f.alf}, out.bytes);
    const std::vector<uint16_t> recon = planar_recon(*pic);
    const kr_test::decoded_t d = kr_test::decode_stream(stream, k.name, k.bit_depth);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    // Decoders can report an error and still exit with 0, so any message fails the case too.
    EXPECT_TRUE(d.log.empty()) << d.log;
    EXPECT_EQ(d.samples.size(), recon.size());
    report_first_mismatch(d.samples, recon, k, params, pic->pic);
    // A wrong sample count can't pass as a match: if the decoder returns nothing, the loop
    // compares nothing, yet every reconstructed sample is counted.
    out.mismatches = d.samples.size() == recon.size() ? 0 : recon.size();
    for (size_t i = 0; i < recon.size() && i < d.samples.size(); ++i) out.mismatches += d.samples[i] != recon[i];
    return out;
}

// coding: name, size, bit depth, log2 CTU, dual tree, CCLM, RDOQ, DQ, BDPCM, QP, fixed mode, tiles, wavefronts,
// fast; then SAO, loop filtering across tiles, ALF
const filter_case kFilterCases[] = {
    {{"db_ctu64_8bit_qp22", 136, 72, 8, 6, false, true, false, false, false, 22, -1, 1, false, true}, false},
    {{"db_ctu64_8bit_qp37", 136, 72, 8, 6, false, true, false, false, false, 37, -1, 1, false, true}, false},
    {{"db_ctu128_10bit_qp37", 200, 136, 10, 7, false, true, false, false, false, 37, -1, 1, false, true}, false},
    {{"db_dual_ctu64_10bit", 136, 72, 10, 6, true, true, false, false, false, 37, -1, 1, false, true}, false},
    {{"db_dual_ctu128_8bit", 200, 136, 8, 7, true, true, false, false, false, 30, -1, 1, false, true}, false},
    {{"db_bdpcm", 136, 72, 8, 6, false, true, false, false, true, 32, -1, 1, false, true}, false},
    {{"sao_ctu64_8bit_qp22", 136, 72, 8, 6, false, true, false, false, false, 22, -1, 1, false, true}, true},
    {{"sao_ctu64_8bit_qp37", 136, 72, 8, 6, false, true, false, false, false, 37, -1, 1, false, true}, true},
    {{"sao_ctu128_10bit_qp22", 200, 136, 10, 7, false, true, false, false, false, 22, -1, 1, false, true}, true},
    {{"sao_ctu128_10bit_qp37", 200, 136, 10, 7, false, true, false, false, false, 37, -1, 1, false, true}, true},
    {{"sao_dual_ctu64_10bit", 136, 72, 10, 6, true, true, false, false, false, 30, -1, 1, false, true}, true},
    {{"sao_dual_ctu128_8bit", 200, 136, 8, 7, true, true, false, false, false, 37, -1, 1, false, true}, true},
    {{"sao_bdpcm_dual_10bit", 136, 72, 10, 6, true, true, false, false, true, 27, -1, 1, false, true}, true},
    {{"tiles_8bit", 264, 136, 8, 6, false, true, false, false, false, 37, -1, 2, false, true}, true},
    {{"tiles_across_8bit", 264, 136, 8, 6, false, true, false, false, false, 37, -1, 2, false, true}, true, true},
    {{"tiles_dual_10bit", 264, 136, 10, 6, true, true, false, false, false, 30, -1, 2, false, true}, true},
    {{"tiles_across_dual_10bit", 264, 136, 10, 6, true, true, false, false, false, 30, -1, 2, false, true}, true, true},
    {{"wpp_ctu64_8bit", 200, 136, 8, 6, false, true, false, false, false, 32, -1, 1, true, true}, true},
    {{"wpp_ctu128_10bit", 264, 264, 10, 7, false, true, false, false, false, 37, -1, 1, true, true}, true},
    {{"tiles_wpp_across_10bit", 264, 136, 10, 6, false, true, false, false, false, 32, -1, 2, true, true}, true, true},
    {{"alf_ctu64_8bit", 136, 72, 8, 6, false, true, false, false, false, 37, -1, 1, false, true}, true, false, true},
    {{"alf_ctu128_10bit", 200, 136, 10, 7, false, true, false, false, false, 37, -1, 1, false, true}, true, false, true},
    {{"alf_dual_ctu64_10bit", 136, 72, 10, 6, true, true, false, false, false, 37, -1, 1, false, true}, false, false, true},
    {{"alf_tiles_8bit", 264, 136, 8, 6, false, true, false, false, false, 30, -1, 2, false, true}, true, false, true},
    {{"alf_wpp_ctu128_8bit", 264, 264, 8, 7, false, true, false, false, false, 37, -1, 1, true, true}, true, false, true},
    {{"alf_tiles_across_10bit", 264, 136, 10, 6, false, true, false, false, false, 30, -1, 2, false, true}, true, true, true},
};

class LoopFilterDecode : public ::testing::TestWithParam<filter_case> {};

TEST_P(LoopFilterDecode, DecoderReproducesTheFilteredReconstruction) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder: set FFMPEG to an ffmpeg with the H.266 decoder";
    const filter_case& f = GetParam();
    const outcome_t o = f.coding.bit_depth > 8 ? code_filter_decode<uint16_t>(f) : code_filter_decode<uint8_t>(f);
    EXPECT_EQ(o.mismatches, 0u);
    // Intra prediction saw the unfiltered neighbours: the decisions equal those of the unfiltered coding.
    EXPECT_TRUE(o.same_decisions);
    // Keeps a case from passing emptily: if no sample changed, or below no CTU chose SAO or ALF,
    // the match would say nothing about that filter.
    EXPECT_GT(o.filtered, 0u);
    if (f.sao) {
        EXPECT_GT(o.sao_ctus, 0u);
    }
    if (f.alf) {
        EXPECT_GT(o.alf_ctus, 0u);
    }
    std::printf("  %-26s %7llu bytes  %7zu samples filtered  %3zu SAO CTUs  %3zu ALF CTUs\n", f.coding.name,
                (unsigned long long)o.bytes, o.filtered, o.sao_ctus, o.alf_ctus);
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoopFilterDecode, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<filter_case>& i) { return std::string(i.param.coding.name); });
}  // namespace
