#include <gtest/gtest.h>

#include "bit_helpers.h"
#include "param_fixtures.h"
#include "syntax/param_writers.h"
#include "syntax/slice_header.h"

using namespace syntax_test;

namespace {
std::unique_ptr<slice_header_t> make_slice(const layer_records& r)
{
    auto sh = std::make_unique<slice_header_t>();
    std::memset(sh.get(), 0, sizeof(slice_header_t));
    sh->sps = &r.sps;
    sh->pps = &r.pps;
    sh->sh_picture_header_in_slice_header_flag = 1;
    sh->ph_gdr_or_irap_pic_flag = 1;
    sh->ph_intra_slice_allowed_flag = 1;
    sh->sh_slice_type = 2;
    sh->sh_qp_delta = 5;
    sh->sh_sao_luma_used_flag = 1;
    sh->sh_dep_quant_used_flag = 1;
    return sh;
}

// A stream the independent decoder's header reader accepts: parameter sets and one slice whose data is filler.
std::vector<uint8_t> build_stream(const layer_records& r, const slice_header_t& sh, uint32_t slice_type_nal,
                                  bool with_vps, const slice_header_t* leading_idr = nullptr)
{
    std::vector<uint8_t> buf(1 << 16), out(1 << 17);
    bs_s bs{};
    bs_init(bs, buf.data(), buf.size());
    size_t pos = 0;
    nal_header_s h{};
    h.temporal_id_plus1 = 1;
    h.emit_start_code = 1;
    auto put = [&](uint32_t type, uint32_t chunks = 0, const uint8_t* const* c = nullptr, const uint64_t* s = nullptr) {
        h.nal_unit_type = type;
        pos += write_nal_unit(out.data() + pos, out.size() - pos, bs, h, chunks, c, s);
    };
    if (with_vps) {
        write_vps(bs, r.vps);
        put(VPS_NUT);
    }
    write_sps(bs, r.sps, r.vui);
    put(SPS_NUT);
    write_pps(bs, r.pps);
    put(PPS_NUT);
    static const uint8_t data[] = {0x12, 0x34, 0x56, 0x80};
    const uint8_t* chunks[] = {data};
    const uint64_t sizes[] = {sizeof(data)};
    if (leading_idr) {  // the decoder wants an IRAP picture first
        h.nal_unit_type = IDR_N_LP;
        write_slice_header(bs, *leading_idr, h);
        put(IDR_N_LP, 1, chunks, sizes);
    }
    h.nal_unit_type = slice_type_nal;
    write_slice_header(bs, sh, h);
    put(slice_type_nal, 1, chunks, sizes);
    out.resize(pos);
    return out;
}

std::vector<trace_field> decode_headers(const std::vector<uint8_t>& stream)
{
    const std::string text = trace_headers(stream);
    return trace_fields(text);
}

// Without the tool the check cannot run; with it, a stream it cannot read is a failure.
#define REQUIRE_DECODER(fields)                                                      \
    if (!decoder_available()) GTEST_SKIP() << "independent decoder unavailable";   \
    ASSERT_FALSE((fields).empty()) << "the decoder's header reader refused the stream"
}  // namespace

// The decoder's own header reader is the judge: each configuration's fields must read back as written.
TEST(ParameterSets, ReadBackByIndependentDecoder)
{
    struct config {
        const char* name;
        uint32_t cols, rows, wpp, layers;
        int32_t entry_points;
        bool partitioned_single_tile = false;
    } configs[] = {
        {"single layer", 1, 1, 0, 1, 0},
        {"partitioned PPS with one tile", 1, 1, 0, 1, 0, true},
        {"two tile columns with wavefronts", 2, 1, 1, 1, 33},
        {"2x2 tiles", 2, 2, 0, 1, 3},
        {"two dependent layers", 1, 1, 0, 2, 0},
    };
    for (const auto& c : configs) {
        SCOPED_TRACE(c.name);
        auto r = make_layer();
        if (c.cols * c.rows > 1 || c.partitioned_single_tile) set_tiles(r->pps, c.cols, c.rows);
        if (c.partitioned_single_tile) r->pps.pps_no_pic_partition_flag = 0;
        r->sps.sps_entropy_coding_sync_enabled_flag = c.wpp;
        r->sps.sps_entry_point_offsets_present_flag = c.wpp || c.cols * c.rows > 1;
        if (c.layers > 1) {
            vps_t& v = r->vps;
            r->sps.sps_video_parameter_set_id = 1;
            v.vps_max_layers_minus1 = c.layers - 1;
            v.vps_all_independent_layers_flag = 0;
            v.vps_each_layer_is_an_ols_flag = 0;
            v.vps_ols_mode_idc = 2;
            v.vps_num_output_layer_sets_minus2 = c.layers - 2;
            for (uint32_t i = 1; i < c.layers; ++i) {
                v.vps_layer_id[i] = i;
                v.vps_direct_ref_layer_flag[i][i - 1] = 1;
                v.vps_ols_output_layer_flag[i][i] = 1;
            }
            v.ptl.ptl_multilayer_enabled_flag = 1;
            v.vps_ols_dpb_pic_width[0] = 1920;
            v.vps_ols_dpb_pic_height[0] = 1080;
            v.vps_ols_dpb_chroma_format[0] = 1;
            v.vps_ols_dpb_bitdepth_minus8[0] = 2;
        }
        auto sh = make_slice(*r);
        const int32_t n = slice_num_entry_points(r->sps, r->pps);
        EXPECT_EQ(n, c.entry_points);
        sh->sh_entry_offset_len_minus1 = 11;
        for (int32_t i = 0; i < n; ++i) sh->sh_entry_point_offset_minus1[i] = 100u + 37u * i;

        const auto f = decode_headers(build_stream(*r, *sh, IDR_N_LP, c.layers > 1));
        REQUIRE_DECODER(f);
        const sps_t& s = r->sps;
        const std::pair<const char*, int64_t> sps_expect[] = {
            {"sps_video_parameter_set_id", s.sps_video_parameter_set_id},
            {"general_level_idc", 83},
            {"sps_pic_width_max_in_luma_samples", 1920},
            {"sps_bitdepth_minus8", 2},
            {"sps_entropy_coding_sync_enabled_flag", c.wpp},
            {"sps_log2_max_pic_order_cnt_lsb_minus4", 4},
            {"dpb_max_dec_pic_buffering_minus1[0]", 4},
            {"sps_log2_diff_max_tt_min_qt_inter_slice", 3},
            {"sps_qp_table_start_minus26[0]", -9},
            {"sps_delta_qp_diff_val[0][2]", 2},
            {"sps_ccalf_enabled_flag", 1},
            {"sps_six_minus_max_num_merge_cand", 1},
            {"sps_dep_quant_enabled_flag", 1},
            {"bit_rate_value_minus1[0][0]", 78124},
            {"cpb_size_value_minus1[0][0]", 152343},
            {"cbr_flag[0][0]", 1},
            {"sps_vui_payload_size_minus1", 4},
            {"vui_colour_primaries", 9},
            {"vui_transfer_characteristics", 16},
            {"vui_matrix_coeffs", 9},
            {"sps_extension_flag", 0},
        };
        for (const auto& [name, value] : sps_expect) EXPECT_EQ(field(f, name), value) << name;

        const size_t pps_at = index_of(f, "pps_pic_parameter_set_id");
        ASSERT_LT(pps_at, f.size());
        EXPECT_EQ(field(f, "pps_no_pic_partition_flag", pps_at), c.cols * c.rows == 1 && !c.partitioned_single_tile);
        if (c.partitioned_single_tile) {
            // One tile: neither the tile loop-filter flag nor the rectangular-slice flag, then ue(0) slices.
            EXPECT_EQ(index_of(f, "pps_loop_filter_across_tiles_enabled_flag", pps_at), f.size());
            EXPECT_EQ(index_of(f, "pps_rect_slice_flag", pps_at), f.size());
            EXPECT_EQ(field(f, "pps_single_slice_per_subpic_flag", pps_at), 0);
            EXPECT_EQ(field(f, "pps_num_slices_in_pic_minus1", pps_at), 0);
            EXPECT_EQ(index_of(f, "pps_loop_filter_across_slices_enabled_flag", pps_at), f.size());
        }
        EXPECT_EQ(field(f, "pps_luma_beta_offset_div2", pps_at), -2);
        EXPECT_EQ(field(f, "pps_luma_tc_offset_div2", pps_at), 3);
        if (c.cols * c.rows > 1) {
            EXPECT_EQ(field(f, "pps_num_exp_tile_columns_minus1", pps_at), c.cols - 1);
            EXPECT_EQ(field(f, "pps_tile_column_width_minus1[0]", pps_at), 14);
            EXPECT_EQ(field(f, "pps_tile_row_height_minus1[0]", pps_at), c.rows == 1 ? 16 : 7);
            EXPECT_EQ(field(f, "pps_num_slices_in_pic_minus1", pps_at), 0);
        }

        const size_t sh_at = index_of(f, "sh_picture_header_in_slice_header_flag", pps_at);
        ASSERT_LT(sh_at, f.size());
        EXPECT_EQ(field(f, "ph_gdr_or_irap_pic_flag", sh_at), 1);
        EXPECT_EQ(field(f, "sh_no_output_of_prior_pics_flag", sh_at), 0);
        EXPECT_EQ(field(f, "sh_qp_delta", sh_at), 5);
        EXPECT_EQ(field(f, "sh_sao_luma_used_flag", sh_at), 1);
        EXPECT_EQ(field(f, "sh_dep_quant_used_flag", sh_at), 1);
        EXPECT_EQ(count_prefix(f, "sh_entry_point_offset_minus1["), size_t(c.entry_points));
        if (n > 0) {
            EXPECT_EQ(field(f, "sh_entry_point_offset_minus1[" + std::to_string(n - 1) + "]", sh_at), 100 + 37 * (n - 1));
        }

        if (c.layers > 1) {
            EXPECT_EQ(field(f, "vps_max_layers_minus1"), c.layers - 1);
            EXPECT_EQ(field(f, "vps_direct_ref_layer_flag[1][0]"), 1);
            EXPECT_EQ(field(f, "vps_ols_mode_idc"), 2);
            EXPECT_EQ(field(f, "vps_ols_dpb_pic_width[0]"), 1920);
        }
    }
}

TEST(ParameterSets, SequenceParameterSetBranches)
{
    struct variant {
        const char* name;
        std::function<void(sps_t&, vui_t&)> change;
        std::vector<const char*> present, absent;
        std::vector<std::pair<const char*, int64_t>> values;
    } variants[] = {
        {"32x32 CTU", [](sps_t& s, vui_t&) { s.sps_log2_ctu_size_minus5 = 0; s.sps_log2_diff_max_bt_min_qt_inter_slice = 3; },
         {}, {"sps_max_luma_transform_size_64_flag"}, {}},
        {"4:0:0", [](sps_t& s, vui_t&) { s.sps_chroma_format_idc = 0; },
         {"sps_lfnst_enabled_flag"},
         {"sps_qtbtt_dual_tree_intra_flag", "sps_joint_cbcr_enabled_flag", "sps_same_qp_table_for_chroma_flag",
          "sps_qp_table_start_minus26[0]", "sps_ccalf_enabled_flag", "sps_cclm_enabled_flag"},
         {}},
        {"same table wins over joint CbCr",
         [](sps_t& s, vui_t&) { s.sps_joint_cbcr_enabled_flag = 1; },
         {"sps_qp_table_start_minus26[0]"}, {"sps_qp_table_start_minus26[1]"}, {}},
        {"three tables with joint CbCr",
         [](sps_t& s, vui_t&) {
             s.sps_joint_cbcr_enabled_flag = 1;
             s.sps_same_qp_table_for_chroma_flag = 0;
             for (int i = 0; i < 3; ++i) s.sps_num_points_in_qp_table_minus1[i] = 0;
             s.sps_qp_table_start_minus26[2] = 4;
         },
         {"sps_qp_table_start_minus26[2]"}, {"sps_qp_table_start_minus26[3]"}, {{"sps_qp_table_start_minus26[2]", 4}}},
        {"one merge candidate", [](sps_t& s, vui_t&) { s.sps_six_minus_max_num_merge_cand = 5; s.sps_gpm_enabled_flag = 1; },
         {}, {"sps_gpm_enabled_flag", "sps_max_num_merge_cand_minus_max_num_gpm_cand"}, {}},
        {"two merge candidates", [](sps_t& s, vui_t&) { s.sps_six_minus_max_num_merge_cand = 4; s.sps_gpm_enabled_flag = 1; },
         {"sps_gpm_enabled_flag"}, {"sps_max_num_merge_cand_minus_max_num_gpm_cand"}, {}},
        {"three merge candidates",
         [](sps_t& s, vui_t&) {
             s.sps_six_minus_max_num_merge_cand = 3;
             s.sps_gpm_enabled_flag = 1;
             s.sps_max_num_merge_cand_minus_max_num_gpm_cand = 1;
         },
         {"sps_gpm_enabled_flag"}, {}, {{"sps_max_num_merge_cand_minus_max_num_gpm_cand", 1}}},
        {"no PTL, DPB or HRD", [](sps_t& s, vui_t&) { s.sps_ptl_dpb_hrd_params_present_flag = 0; },
         {}, {"general_profile_idc", "dpb_max_dec_pic_buffering_minus1[0]", "sps_timing_hrd_params_present_flag",
              "num_units_in_tick"}, {}},
        {"smallest VUI", [](sps_t&, vui_t& v) { v.vui_colour_description_present_flag = 0; },
         {}, {"vui_colour_primaries"}, {{"sps_vui_payload_size_minus1", 1}}},
        {"VUI with SAR: three-byte zero run counted without its escape byte",
         [](sps_t&, vui_t& v) {
             v.vui_colour_description_present_flag = 0;
             v.vui_aspect_ratio_info_present_flag = 1;
             v.vui_aspect_ratio_idc = 255;
             v.vui_sar_width = 0;
             v.vui_sar_height = 0;
         },
         {}, {}, {{"sps_vui_payload_size_minus1", 6}, {"vui_sar_height", 0}, {"vui_overscan_info_present_flag", 0}}},
        {"two sublayers, one DPB triple",
         [](sps_t& s, vui_t&) {
             s.sps_max_sublayers_minus1 = 1;
             s.dpb.sublayer[1] = {5, 3, 0};
             s.ols_hrd.fixed_pic_rate_general_flag[1] = 1;
             s.ols_hrd.fixed_pic_rate_within_cvs_flag[1] = 1;
             s.ols_hrd.nal[1] = {78124, 152343, 0, 0, 1};
         },
         {"sps_sublayer_dpb_params_flag", "ptl_reserved_zero_bit"}, {"dpb_max_dec_pic_buffering_minus1[0]"},
         {{"dpb_max_dec_pic_buffering_minus1[1]", 5}, {"sps_sublayer_cpb_params_present_flag", 0}}},
        {"extra picture and slice header bits",
         [](sps_t& s, vui_t&) {
             s.sps_num_extra_ph_bytes = 1;
             s.sps_extra_ph_bit_present_flag[0] = 1;
             s.sps_extra_ph_bit_present_flag[3] = 1;
             s.sps_num_extra_sh_bytes = 1;
             s.sps_extra_sh_bit_present_flag[7] = 1;
         },
         {}, {}, {{"sps_extra_ph_bit_present_flag[3]", 1}, {"sps_extra_sh_bit_present_flag[7]", 1}}},
        {"long-term lists and POC MSB length",
         [](sps_t& s, vui_t&) {
             s.sps_poc_msb_cycle_flag = 1;
             s.sps_poc_msb_cycle_len_minus1 = 3;
             s.sps_long_term_ref_pics_flag = 1;
             s.sps_num_ref_pic_lists[0] = 1;
             s.sps_rpl1_same_as_rpl0_flag = 1;
             auto& rpl = s.rpl[0];
             rpl.num_ref_entries[0] = 2;
             rpl.entries[0][0] = {0, 1, 0, 1, 1, 0, 0};
             rpl.entries[0][1] = {0, 0, 0, 0, 0, 0, 0};
             rpl.entries[0][0].rpls_poc_lsb_lt = 77;  // the first long-term entry's LSBs live in slot 0
         },
         {"sps_poc_msb_cycle_len_minus1"}, {"sps_num_ref_pic_lists[1]"},
         {{"sps_num_ref_pic_lists[0]", 1}, {"num_ref_entries", 2}, {"ltrp_in_header_flag", 0},
          {"st_ref_pic_flag[1]", 0}, {"rpls_poc_lsb_lt[0]", 77}}},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        auto r = make_layer();
        v.change(r->sps, r->vui);
        auto sh = make_slice(*r);
        const auto f = decode_headers(build_stream(*r, *sh, IDR_N_LP, false));
        REQUIRE_DECODER(f);
        const size_t end = index_of(f, "pps_pic_parameter_set_id");
        const std::vector<trace_field> sps(f.begin(), f.begin() + std::ptrdiff_t(end));
        for (const char* name : v.present) EXPECT_LT(index_of(sps, name), sps.size()) << name;
        for (const char* name : v.absent) EXPECT_EQ(index_of(sps, name), sps.size()) << name;
        for (const auto& [name, value] : v.values) EXPECT_EQ(field(sps, name), value) << name;
        EXPECT_EQ(field(sps, "sps_extension_flag"), 0);  // the reader reached the end in step
        EXPECT_EQ(field(f, "sh_qp_delta", end), 5);       // and the slice header, which depends on it, too
    }
}

TEST(ParameterSets, VuiAndReferenceStructures)
{
    vui_t v{};
    {
        writer w;
        write_vui(w.bs, v);
        EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x00, 0x80}));
    }
    struct {
        const char* name;
        std::function<void(vui_t&)> change;
        std::string bits;
    } vuis[] = {
        {"SAR", [](vui_t& x) { x.vui_aspect_ratio_info_present_flag = 1; x.vui_aspect_ratio_idc = 255; x.vui_sar_width = 4; x.vui_sar_height = 3; },
         "0000" "1" "0" + u(8, 255) + u(16, 4) + u(16, 3) + "000"},
        {"other idc", [](vui_t& x) { x.vui_aspect_ratio_info_present_flag = 1; x.vui_aspect_ratio_idc = 1; x.vui_sar_width = 4; },
         "0000" "1" "0" + u(8, 1) + "000"},
        {"progressive", [](vui_t& x) { x.vui_progressive_source_flag = 1; x.vui_chroma_loc_info_present_flag = 1; x.vui_chroma_sample_loc_type_frame = 2; x.vui_chroma_sample_loc_type_top_field = 5; },
         "1000" "0" "0" "0" "1" "011"},
        {"interlaced", [](vui_t& x) { x.vui_progressive_source_flag = 1; x.vui_interlaced_source_flag = 1; x.vui_chroma_loc_info_present_flag = 1; x.vui_chroma_sample_loc_type_top_field = 1; x.vui_chroma_sample_loc_type_bottom_field = 0; },
         "1100" "0" "0" "0" "1" "010" "1"},
    };
    for (const auto& c : vuis) {
        vui_t x{};
        c.change(x);
        writer w;
        write_vui(w.bs, x);
        EXPECT_EQ(w.bits().substr(0, c.bits.size()), c.bits) << c.name;
        EXPECT_EQ(w.bits()[c.bits.size()], '1') << c.name;
    }

    sps_t s{};
    s.sps_log2_max_pic_order_cnt_lsb_minus4 = 2;
    s.sps_num_ref_pic_lists[0] = 1;
    rpl_struct_t rpl{};
    struct {
        const char* name;
        uint32_t long_term, in_header, rpls_idx;
        std::string bits;
    } rpls[] = {
        {"short-term only", 0, 0, 0, "011" "010" "1" "1"},
        {"long-term, POC LSBs in the structure", 1, 0, 0, "00100" "0" "1" "010" "1" "1" "1" "0" + u(6, 45)},
        {"long-term, POC LSBs in the header", 1, 1, 0, "00100" "1" "1" "010" "1" "1" "1" "0"},
        {"from a slice header: no ltrp_in_header_flag", 1, 0, 1, "00100" "1" "010" "1" "1" "1" "0" + u(6, 45)},
    };
    rpl.num_ref_entries[0] = 2;
    rpl.entries[0][0] = {0, 1, 1, 2, 1, 45, 0};  // |delta| 2, negative; slot 0 also holds the first LT LSBs
    rpl.entries[0][1] = {0, 1, 0, 0, 1, 0, 0};   // AbsDeltaPocSt 0: no sign
    for (const auto& c : rpls) {
        s.sps_long_term_ref_pics_flag = c.long_term;
        rpl.ltrp_in_header_flag[0] = c.in_header;
        rpl.num_ref_entries[0] = c.long_term ? 3 : 2;
        rpl.entries[0][2] = {0, 0, 0, 0, 0, 0, 0};
        writer w;
        write_ref_pic_list_struct(w.bs, rpl, s, 0, c.rpls_idx);
        EXPECT_EQ(w.bits(), c.bits) << c.name;
    }
    rpl.num_ref_entries[1] = 0;
    writer w;
    write_ref_pic_list_struct(w.bs, rpl, s, 1, 0);
    EXPECT_EQ(w.bits(), "1");
}

TEST(ParameterSets, VideoParameterSet)
{
    auto r = make_layer();
    {
        writer w;
        write_vps(w.bs, r->vps);
        // id, layers, sublayers, layer id, alignment, one PTL (profile/tier present), extension flag, trailing bits
        const std::string ptl = u(7, 1) + "0" + u(8, 83) + "10" + "0" + "00000" + u(8, 0);
        EXPECT_EQ(w.bits(), u(4, 1) + u(6, 0) + u(3, 0) + u(6, 0) + "00000" + ptl + "0" + "1000000");
    }
    vps_t& v = r->vps;
    v.vps_max_layers_minus1 = 2;
    v.vps_all_independent_layers_flag = 0;
    v.vps_each_layer_is_an_ols_flag = 0;
    v.vps_ols_mode_idc = 2;
    v.vps_num_output_layer_sets_minus2 = 1;
    for (uint32_t i = 1; i < 3; ++i) {
        v.vps_layer_id[i] = i;
        v.vps_direct_ref_layer_flag[i][i - 1] = 1;
        v.vps_ols_output_layer_flag[i][i] = 1;
    }
    EXPECT_EQ(vps_total_num_olss(v), 3);
    EXPECT_EQ(vps_num_multilayer_olss(v), 2);
    EXPECT_EQ(vps_num_dpb_params(v), 1);
    {
        // OLS 0 holds the base layer alone; an OLS counts by the layers it holds, not by its output layers.
        vps_t x = v;
        x.vps_ols_mode_idc = 1;
        EXPECT_EQ(vps_num_multilayer_olss(x), 2);
        x.vps_ols_mode_idc = 2;
        x.vps_direct_ref_layer_flag[2][1] = 0;  // layer 2 independent: OLS 2 holds it alone
        EXPECT_EQ(vps_num_multilayer_olss(x), 1);
        x.vps_direct_ref_layer_flag[2][0] = 1;  // through layer 0 only
        EXPECT_EQ(vps_num_multilayer_olss(x), 2);
        x.vps_ols_output_layer_flag[1][1] = 0;
        x.vps_ols_output_layer_flag[1][0] = 1;  // OLS 1 outputs the base layer alone
        EXPECT_EQ(vps_num_multilayer_olss(x), 1);
    }
    v.vps_ols_dpb_pic_width[0] = 111;
    v.vps_ols_dpb_pic_width[1] = 222;
    v.vps_ols_dpb_pic_width[2] = 333;  // beyond NumMultiLayerOlss: never written
    writer w;
    write_vps(w.bs, v);
    bs_rbsp_trailing_bits(w.bs);
    reader rd(w.bytes());
    rd.u(4 + 6 + 3);
    EXPECT_EQ(rd.u(1), 0u);  // vps_all_independent_layers_flag
    EXPECT_EQ(rd.u(6), 0u);
    for (uint32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(rd.u(6), i);
        EXPECT_EQ(rd.u(1), 0u);  // independent
        EXPECT_EQ(rd.u(1), 0u);  // max tid ref present
        for (uint32_t j = 0; j < i; ++j) EXPECT_EQ(rd.u(1), j == i - 1 ? 1u : 0u);
    }
    EXPECT_EQ(rd.u(2), 2u);
    EXPECT_EQ(rd.u(8), 1u);
    EXPECT_EQ(rd.u(6), 0b010001u);  // output layer flags of OLS 1 and 2
    EXPECT_EQ(rd.u(8), 0u);         // vps_num_ptls_minus1
    rd.align();
    rd.u(4 * 8);  // the PTL
    EXPECT_EQ(rd.ue(), 0u);  // vps_num_dpb_params_minus1
    EXPECT_EQ(rd.ue(), 4u);  // the DPB triple of the highest sublayer
    rd.ue();
    rd.ue();
    for (uint32_t w2 : {111u, 222u}) {
        EXPECT_EQ(rd.ue(), w2);
        rd.ue();
        rd.u(2);
        rd.ue();
    }
    EXPECT_EQ(rd.u(1), 0u);  // vps_timing_hrd_params_present_flag
    EXPECT_EQ(rd.u(1), 0u);  // vps_extension_flag
    EXPECT_EQ(rd.u(1), 1u);

    v.vps_extension_flag = 1;
    writer e;
    expect_todo([&] { write_vps(e.bs, v); });
}

TEST(ParameterSets, PictureParameterSetLayouts)
{
    auto r = make_layer();
    {
        // Two tile columns, one row: widths, height, then 0 1 0 and ue(0), no slice loop-filter flag.
        set_tiles(r->pps, 2, 1);
        r->pps.pps_deblocking_filter_control_present_flag = 0;
        writer w;
        write_pps(w.bs, r->pps);
        const std::string head = u(6, 0) + u(4, 0) + "0" + "000000000011110000001" + "000000000010000111001" +
                                 "0" "0" "0" "0" "0" + u(2, 1) + "010" + "1" + "0001111" + "0001111" + "000010001";
        const std::string bits = w.bits();
        EXPECT_EQ(bits.substr(0, head.size() + 8), head + "0" "1" "0" "1" "1" "010") << "then cabac init, refs";
    }
    {
        // Six chroma offset list entries with joint offsets: 18 values, Cb Cr joint per entry.
        auto p = make_layer()->pps;
        p.pps_chroma_tool_offsets_present_flag = 1;
        p.pps_joint_cbcr_qp_offset_present_flag = 1;
        p.pps_cu_chroma_qp_offset_list_enabled_flag = 1;
        p.pps_chroma_qp_offset_list_len_minus1 = 5;
        for (int i = 0; i < 6; ++i) {
            p.pps_cb_qp_offset_list[i] = i + 1;
            p.pps_cr_qp_offset_list[i] = -(i + 1);
            p.pps_joint_cbcr_qp_offset_list[i] = 10 * i;
        }
        p.pps_deblocking_filter_control_present_flag = 0;
        writer w(4096, true);
        write_pps(w.bs, p);
        reader rd(w.bytes());
        rd.u(6 + 4 + 1);
        rd.ue();
        rd.ue();
        rd.u(5);
        rd.u(1);  // cabac init present
        rd.ue();
        rd.ue();
        rd.u(4);
        rd.se();
        rd.u(2);
        EXPECT_EQ(rd.se(), 0);
        EXPECT_EQ(rd.se(), 0);
        EXPECT_EQ(rd.u(1), 1u);
        EXPECT_EQ(rd.se(), 0);
        EXPECT_EQ(rd.u(2), 0b01u);
        EXPECT_EQ(rd.ue(), 5u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(rd.se(), i + 1);
            EXPECT_EQ(rd.se(), -(i + 1));
            EXPECT_EQ(rd.se(), 10 * i);
        }
    }
    {
        // No partition: after the deblocking part comes pps_picture_header_extension_present_flag (judged by the
        // decoder's reader, which names the fields).
        auto rr = make_layer();
        auto sh = make_slice(*rr);
        const auto f = decode_headers(build_stream(*rr, *sh, IDR_N_LP, false));
        if (decoder_available()) {
            const size_t at = index_of(f, "pps_luma_tc_offset_div2");
            ASSERT_LT(at + 1, f.size());
            EXPECT_EQ(f[at + 1].name, "pps_picture_header_extension_present_flag");
        }
    }
    auto p = make_layer()->pps;
    set_tiles(p, 2, 1);
    p.pps_num_slices_in_pic_minus1 = 1;
    writer w;
    expect_todo([&] { write_pps(w.bs, p); });
    p.pps_num_slices_in_pic_minus1 = 0;
    p.pps_extension_flag = 1;
    expect_todo([&] { write_pps(w.bs, p); });
}

TEST(SliceHeader, PictureKindsAndLists)
{
    struct kind {
        const char* name;
        uint32_t nal;
        uint32_t slice_type;
        bool lists;
    } kinds[] = {
        {"IDR", IDR_N_LP, 2, false},
        {"CRA", CRA_NUT, 2, true},
        {"P with two active references", TRAIL_NUT, 1, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        auto r = make_layer();
        auto sh = make_slice(*r);
        if (k.slice_type != 2) {
            sh->ph_gdr_or_irap_pic_flag = 0;
            sh->ph_inter_slice_allowed_flag = 1;
            sh->ph_intra_slice_allowed_flag = 1;
            sh->ph_pic_order_cnt_lsb = 4;
            sh->ph_temporal_mvp_enabled_flag = 1;
            sh->sh_slice_type = k.slice_type;
            sh->rpl.num_ref_entries[0] = 2;
            sh->rpl.entries[0][0] = {0, 1, 0, 1, 1, 0, 0};
            sh->rpl.entries[0][1] = {0, 1, 1, 2, 1, 0, 0};
            sh->sh_num_ref_idx_active_minus1[0] = 1;
            sh->sh_collocated_from_l0_flag = 1;  // inferred for P
            sh->sh_collocated_ref_idx = 1;
        }
        auto idr = make_slice(*r);
        const bool needs_irap = k.nal == TRAIL_NUT;
        const auto f = decode_headers(build_stream(*r, *sh, k.nal, false, needs_irap ? idr.get() : nullptr));
        REQUIRE_DECODER(f);
        size_t at = index_of(f, "sh_picture_header_in_slice_header_flag");
        if (needs_irap) at = index_of(f, "sh_picture_header_in_slice_header_flag", at + 1);
        ASSERT_LT(at, f.size());
        const std::vector<trace_field> s(f.begin() + std::ptrdiff_t(at), f.end());
        const bool intra = k.slice_type == 2;
        EXPECT_EQ(index_of(s, "ph_intra_slice_allowed_flag") < s.size(), !intra);
        EXPECT_EQ(index_of(s, "sh_slice_type") < s.size(), !intra);
        EXPECT_EQ(index_of(s, "sh_no_output_of_prior_pics_flag") < s.size(), k.nal != TRAIL_NUT);
        EXPECT_EQ(index_of(s, "num_ref_entries") < s.size(), k.lists);
        if (!intra) {
            EXPECT_EQ(field(s, "ph_pic_order_cnt_lsb"), 4);
            EXPECT_EQ(field(s, "num_ref_entries"), 2);
            EXPECT_EQ(index_of(s, "sh_collocated_from_l0_flag"), s.size());
            EXPECT_EQ(field(s, "sh_collocated_ref_idx"), 1);
            EXPECT_EQ(field(s, "sh_qp_delta"), 5);
        }
    }
}

TEST(SliceHeader, ListTakenFromSequenceParameterSet)
{
    auto r = make_layer();
    sps_t& s = r->sps;
    s.sps_rpl1_same_as_rpl0_flag = 1;
    s.sps_num_ref_pic_lists[0] = s.sps_num_ref_pic_lists[1] = 3;
    for (int j = 0; j < 3; ++j) {
        s.rpl[j].num_ref_entries[0] = s.rpl[j].num_ref_entries[1] = j == 0 ? 1 : 2;
        for (int l = 0; l < 2; ++l)
            for (int e = 0; e < 2; ++e) s.rpl[j].entries[l][e] = {0, 1, uint32_t(e + j), uint32_t(e + j + 1), 1, 0, 0};
    }
    auto idr = make_slice(*r);
    auto sh = make_slice(*r);
    sh->ph_gdr_or_irap_pic_flag = 0;
    sh->ph_inter_slice_allowed_flag = 1;
    sh->sh_slice_type = 1;
    sh->ph_pic_order_cnt_lsb = 8;
    sh->rpl_sps_flag[0] = sh->rpl_sps_flag[1] = 1;
    sh->rpl_idx[0] = sh->rpl_idx[1] = 2;  // two bits for three structures
    sh->rpl.num_ref_entries[0] = sh->rpl.num_ref_entries[1] = 2;
    sh->sh_num_ref_idx_active_minus1[0] = 1;
    sh->sh_collocated_from_l0_flag = 1;
    const auto f = decode_headers(build_stream(*r, *sh, TRAIL_NUT, false, idr.get()));
    REQUIRE_DECODER(f);
    size_t at = index_of(f, "sh_picture_header_in_slice_header_flag");
    at = index_of(f, "sh_picture_header_in_slice_header_flag", at + 1);
    ASSERT_LT(at, f.size());
    EXPECT_EQ(field(f, "rpl_sps_flag[0]", at), 1);
    EXPECT_EQ(field(f, "rpl_idx[0]", at), 2);
    EXPECT_EQ(index_of(f, "rpl_sps_flag[1]", at), f.size());
    EXPECT_EQ(field(f, "sh_num_ref_idx_active_override_flag", at), 0);
    EXPECT_EQ(field(f, "sh_qp_delta", at), 5);
}

TEST(SliceHeader, EndingAndRefusals)
{
    auto r = make_layer();
    auto sh = make_slice(*r);
    nal_header_s h{};
    h.nal_unit_type = IDR_N_LP;
    // Entry points present in the record but not in the SPS: none written.
    sh->sh_entry_point_offset_minus1[0] = 7;
    writer w;
    write_slice_header(w.bs, *sh, h);
    const std::string bits = w.bits();
    EXPECT_EQ(bits.size() % 8, 0u);
    const size_t last_one = bits.rfind('1');
    EXPECT_EQ(bits.substr(last_one + 1), std::string(bits.size() - last_one - 1, '0'));
    EXPECT_LT(bits.size() - last_one, 9u);

    // Deblocking disabled in the PPS but overridden by the slice: the disabled flag is inferred 0, so the offsets
    // follow the present flag directly.
    r->pps.pps_deblocking_filter_disabled_flag = 1;
    sh->sh_deblocking_params_present_flag = 1;
    sh->sh_deblocking_filter_disabled_flag = 1;  // a stale record word must not drop the offsets
    sh->sh_luma_beta_offset_div2 = 3;
    sh->sh_luma_tc_offset_div2 = -2;
    {
        const auto f = decode_headers(build_stream(*r, *sh, IDR_N_LP, false));
        if (decoder_available()) {
            ASSERT_FALSE(f.empty()) << "the decoder's header reader refused the stream";
            const size_t at = index_of(f, "sh_deblocking_params_present_flag");
            ASSERT_LT(at + 3, f.size());
            EXPECT_EQ(f[at + 1].name, "sh_luma_beta_offset_div2");
            EXPECT_EQ(f[at + 1].value, 3);
            EXPECT_EQ(f[at + 2].value, -2);
            EXPECT_EQ(f[at + 3].name, "sh_dep_quant_used_flag");
        }
    }
    sh->sh_deblocking_params_present_flag = 0;

    r->sps.sps_partition_constraints_override_enabled_flag = 1;
    sh->ph_partition_constraints_override_flag = 1;
    writer t;
    expect_todo([&] { write_slice_header(t.bs, *sh, h); });
}

TEST(ParameterSets, UnsupportedSequenceSyntaxIsRefused)
{
    // A flag whose dependent syntax is not written would leave the stream undecodable.
    for (int which = 0; which < 2; ++which) {
        auto r = make_layer();
        (which ? r->sps.sps_extension_flag : r->sps.sps_subpic_info_present_flag) = 1;
        writer w;
        expect_todo([&] { write_sps(w.bs, r->sps, r->vui); });
    }
}

TEST(ParameterSets, UnsetWordNeverReachesTheStream)
{
    auto r = make_layer();
    r->sps.sps_log2_min_luma_coding_block_size_minus2 = PARAM_UNSET_WORD;
    writer w;
    EXPECT_THROW(write_sps(w.bs, r->sps, r->vui), std::logic_error);
    auto p = make_layer();
    p->pps.pps_tile_row_height_minus1[3] = PARAM_UNSET_WORD;  // even a word the syntax skips
    EXPECT_THROW(write_pps(w.bs, p->pps), std::logic_error);
}
