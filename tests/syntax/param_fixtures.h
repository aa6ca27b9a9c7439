// Parameter-set records shaped like the validator's: everything 0 except what the settings fill.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/param_sets.h"
#include "support/header_trace.h"
#include "support/independent_decoder.h"
#include "syntax/bitstream.h"

namespace syntax_test {

using namespace lib_enc_vvc_common;

struct layer_records {
    vps_t vps;
    sps_t sps;
    pps_t pps;
    vui_t vui;
};

inline std::unique_ptr<layer_records> make_layer(uint32_t width = 1920, uint32_t height = 1080)
{
    auto r = std::make_unique<layer_records>();
    std::memset(r.get(), 0, sizeof(layer_records));
    sps_t& s = r->sps;
    s.parsed = 1;
    s.sps_chroma_format_idc = 1;
    s.sps_log2_ctu_size_minus5 = 1;
    s.sps_ptl_dpb_hrd_params_present_flag = 1;
    s.ptl.general_profile_idc = 1;
    s.ptl.general_level_idc = 83;
    s.ptl.ptl_frame_only_constraint_flag = 1;
    s.sps_pic_width_max_in_luma_samples = width;
    s.sps_pic_height_max_in_luma_samples = height;
    s.sps_bitdepth_minus8 = 2;
    s.sps_log2_max_pic_order_cnt_lsb_minus4 = 4;
    s.dpb.sublayer[0] = {4, 2, 0};
    s.sps_log2_min_luma_coding_block_size_minus2 = 0;
    s.sps_max_mtt_hierarchy_depth_intra_slice_luma = 2;
    s.sps_log2_diff_max_bt_min_qt_intra_slice_luma = 3;
    s.sps_log2_diff_max_tt_min_qt_intra_slice_luma = 3;
    s.sps_max_mtt_hierarchy_depth_inter_slice = 1;
    s.sps_log2_diff_max_bt_min_qt_inter_slice = 4;
    s.sps_log2_diff_max_tt_min_qt_inter_slice = 3;
    s.sps_max_luma_transform_size_64_flag = 1;
    s.sps_same_qp_table_for_chroma_flag = 1;
    s.sps_qp_table_start_minus26[0] = -9;
    s.sps_num_points_in_qp_table_minus1[0] = 2;
    s.sps_delta_qp_in_val_minus1[0][0] = 8;
    s.sps_delta_qp_in_val_minus1[0][1] = 15;
    s.sps_delta_qp_in_val_minus1[0][2] = 6;
    s.sps_delta_qp_diff_val[0][0] = 1;
    s.sps_delta_qp_diff_val[0][1] = 5;
    s.sps_delta_qp_diff_val[0][2] = 2;
    s.sps_sao_enabled_flag = 1;
    s.sps_alf_enabled_flag = 1;
    s.sps_ccalf_enabled_flag = 1;
    s.sps_temporal_mvp_enabled_flag = 1;
    s.sps_amvr_enabled_flag = 1;
    s.sps_dmvr_enabled_flag = 1;
    s.sps_six_minus_max_num_merge_cand = 1;
    s.sps_log2_parallel_merge_level_minus2 = 1;
    s.sps_cclm_enabled_flag = 1;
    s.sps_chroma_horizontal_collocated_flag = 1;
    s.sps_chroma_vertical_collocated_flag = 1;
    s.sps_dep_quant_enabled_flag = 1;
    s.sps_timing_hrd_params_present_flag = 1;
    s.general_hrd.num_units_in_tick = 1001;
    s.general_hrd.time_scale = 60000;
    s.general_hrd.general_nal_hrd_params_present_flag = 1;
    s.general_hrd.bit_rate_scale = 2;
    s.general_hrd.cpb_size_scale = 4;
    s.ols_hrd.fixed_pic_rate_general_flag[0] = 1;
    s.ols_hrd.fixed_pic_rate_within_cvs_flag[0] = 1;
    s.ols_hrd.nal[0] = {78124, 152343, 0, 0, 1};
    s.sps_vui_parameters_present_flag = 1;

    vui_t& v = r->vui;
    v.vui_colour_description_present_flag = 1;
    v.vui_colour_primaries = 9;
    v.vui_transfer_characteristics = 16;
    v.vui_matrix_coeffs = 9;

    pps_t& p = r->pps;
    p.parsed = 1;
    p.pps_pic_width_in_luma_samples = width;
    p.pps_pic_height_in_luma_samples = height;
    p.pps_no_pic_partition_flag = 1;
    p.pps_cabac_init_present_flag = 1;
    p.pps_num_ref_idx_default_active_minus1[0] = 1;
    p.pps_rect_slice_flag = 1;
    p.pps_single_slice_per_subpic_flag = 1;
    p.pps_deblocking_filter_control_present_flag = 1;
    p.pps_deblocking_filter_override_enabled_flag = 1;
    p.pps_luma_beta_offset_div2 = -2;
    p.pps_luma_tc_offset_div2 = 3;

    vps_t& vp = r->vps;
    vp.parsed = 1;
    vp.vps_video_parameter_set_id = 1;
    vp.vps_default_ptl_dpb_hrd_max_tid_flag = 1;
    vp.vps_all_independent_layers_flag = 1;
    vp.vps_each_layer_is_an_ols_flag = 1;
    vp.vps_pt_present_flag[0] = 1;
    vp.ptl = s.ptl;
    vp.dpb.sublayer[0] = s.dpb.sublayer[0];
    return r;
}

// Explicit tile grid as the validator lays it out: equal sizes rounded down, the last taking the rest.
inline void set_tiles(pps_t& p, uint32_t cols, uint32_t rows, uint32_t log2_ctu = 6)
{
    const uint32_t w = (p.pps_pic_width_in_luma_samples + (1u << log2_ctu) - 1) >> log2_ctu;
    const uint32_t h = (p.pps_pic_height_in_luma_samples + (1u << log2_ctu) - 1) >> log2_ctu;
    p.pps_no_pic_partition_flag = (cols == 1 && rows == 1);
    p.pps_log2_ctu_size_minus5 = log2_ctu - 5;
    p.pps_num_exp_tile_columns_minus1 = cols - 1;
    p.pps_num_exp_tile_rows_minus1 = rows - 1;
    for (uint32_t i = 0; i < cols; ++i) p.pps_tile_column_width_minus1[i] = (i + 1 < cols ? w / cols : w - (cols - 1) * (w / cols)) - 1;
    for (uint32_t i = 0; i < rows; ++i) p.pps_tile_row_height_minus1[i] = (i + 1 < rows ? h / rows : h - (rows - 1) * (h / rows)) - 1;
    p.pps_rect_slice_flag = 1;
    p.pps_single_slice_per_subpic_flag = 0;
    p.pps_num_slices_in_pic_minus1 = 0;
}

// One NAL unit with a start code around what write puts into a bit writer.
inline std::vector<uint8_t> nal(uint32_t type, const std::function<void(__lib_enc_vvc_common__::bs_s&)>& write)
{
    namespace bsn = __lib_enc_vvc_common__;
    std::vector<uint8_t> payload(8192), out(8400);
    bsn::bs_s w;
    bsn::bs_init(w, payload.data(), payload.size());
    write(w);
    bsn::nal_header_s h{};
    h.temporal_id_plus1 = 1;
    h.nal_unit_type = type;
    h.emit_start_code = 1;
    out.resize(bsn::write_nal_unit(out.data(), out.size(), w, h, 0, nullptr, nullptr));
    return out;
}

inline bool decoder_available() { return kr_test::independent_decoder() != nullptr; }

// The independent decoder's header trace of a raw stream, or empty when the tool is missing.
inline std::string trace_headers(const std::vector<uint8_t>& stream)
{
    return kr_test::header_trace_text(stream, std::getenv("SYNTAX_KEEP_TRACE") != nullptr);
}

}  // namespace syntax_test

namespace syntax_test {

// Fields of a header trace, in order, from the first coded packet on (the trace repeats the stream's headers
// as extradata first).
struct trace_field {
    std::string name;
    int64_t value;
};

inline std::vector<trace_field> trace_fields(const std::string& text)
{
    std::vector<trace_field> out;
    size_t p = text.find("Packet:");
    if (p == std::string::npos) return out;
    while ((p = text.find('\n', p)) != std::string::npos) {
        ++p;
        const size_t e = text.find('\n', p);
        const std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        const size_t tag = line.find("] ");
        const size_t eq = line.rfind(" = ");
        if (tag == std::string::npos || eq == std::string::npos) continue;
        // "<bit position> <name> <bits> = <value>"
        size_t a = line.find_first_not_of(' ', tag + 2);
        a = line.find(' ', a);
        a = line.find_first_not_of(' ', a);
        const size_t b = line.find(' ', a);
        out.push_back({line.substr(a, b - a), std::strtoll(line.c_str() + eq + 3, nullptr, 10)});
    }
    return out;
}

// Value of the first field called name at or after index from; -999999 when absent.
inline int64_t field(const std::vector<trace_field>& f, const std::string& name, size_t from = 0)
{
    for (size_t i = from; i < f.size(); ++i)
        if (f[i].name == name) return f[i].value;
    return -999999;
}

inline size_t index_of(const std::vector<trace_field>& f, const std::string& name, size_t from = 0)
{
    for (size_t i = from; i < f.size(); ++i)
        if (f[i].name == name) return i;
    return f.size();
}

inline size_t count_prefix(const std::vector<trace_field>& f, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& x : f) n += x.name.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace syntax_test
