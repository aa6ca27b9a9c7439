#include "encoder/inter_setup.h"

#include <algorithm>

#include "encoder/reference_view.h"

namespace lib_enc_vvc {

namespace {

lib_enc_vvc_common::motion_field_t field_of(const block_map_t<motion_entry_t>& m) {
    return {int32_t(m.log2_size), int32_t(m.width), m.count, m.data};
}

}  // namespace

const uint32_t* analysis_field_of(const inque::layer_analysis_t& m, int64_t number) {
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < m.count[l] && i < 16; ++i)
            if (m.picture_number[l][i] == number && m.field[l][i]) return m.field[l][i];
    return nullptr;
}

void fill_inter_setup(const coder_picture_t& p, const coder_picture_t* ref_layer, const coding_params_t& params,
                      lib_enc_vvc_common::inter_picture_setup_t& out, lib_enc_vvc_common::pa_motion_t& pa) {
    using namespace lib_enc_vvc_common;
    out = inter_picture_setup_t{};
    const dpb_picture_t& cur = *p.dpb_picture;
    const __lib_enc_vvc_common__::slice_header_t& h = *p.header;
    out.poc = cur.poc;
    for (int l = 0; l < 2; ++l) {
        const int n = std::min<int>(p.lists.ref_count[l], ref_list_size);
        for (int r = 0; r < n; ++r) {
            const dpb_picture_t* d = p.lists.ref_list[l][r];
            if (!d) continue;
            out.refs[l][r] = make_ref_picture(*d);
            out.ref_poc[l][r] = d->poc;
            // A reference of the same access unit comes from another layer.
            out.ref_long_term[l][r] = d->poc == cur.poc ? 1 : 0;
            // The reference set-up measured both pictures' scaling windows; a reference of another size, or one
            // whose window differs in size or place, is predicted through the resampling filters.
            const ref_scaling_t& s = out.scaling[l][r] = p.lists.scaling[l][r];
            const dpb_plane_geometry_t& rg = d->geometry[0];
            const bool resized = rg.coded_width != params.coding_width || rg.coded_height != params.coding_height;
            const bool rescaled = s.scale_x != ref_scale_unit || s.scale_y != ref_scale_unit;
            const bool moved = s.cur_left2 != s.ref_left2 || s.cur_top2 != s.ref_top2;
            out.scaled[l][r] = resized || rescaled || moved ? 1 : 0;
        }
    }
    out.tmvp = uint8_t(h.ph_temporal_mvp_enabled_flag ? 1 : 0);
    out.col_from_l0 = uint8_t(p.lists.col_from_l0 ? 1 : 0);
    out.col_ref_idx = int32_t(p.lists.col_ref_idx);
    out.dmvr_disabled = uint8_t(h.ph_dmvr_disabled_flag ? 1 : 0);
    out.keep_cu_maps = uint8_t(p.info.is_reference ? 1 : 0);
    for (int l = 0; l < 2; ++l) out.mean_removed[l] = uint8_t(params.weighted_refs && p.info.weighted_flags[l] ? 1 : 0);
    for (int l = 0; l < 2; ++l) out.motion[l] = field_of(cur.motion_maps[2 * l]);
    if (ref_layer && ref_layer->dpb_picture) {
        const dpb_picture_t& r = *ref_layer->dpb_picture;
        out.ref_layer_width = r.geometry[0].width;
        out.ref_layer_height = r.geometry[0].height;
        for (int l = 0; l < 2; ++l) out.ref_layer_motion[l] = field_of(r.motion_maps[2 * l]);
    }

    // The analysis measured each frame against its neighbours in presentation order; a reference is matched by
    // its frame number, whichever analysis list held it. Another layer's picture was never measured.
    pa = pa_motion_t{};
    const inque::layer_analysis_t& m = p.layer_analysis;
    pa.log2_block = m.log2_block;
    pa.width = m.width, pa.height = m.height;
    bool any = false;
    if (!p.layer_reference)
        for (int l = 0; l < 2; ++l) {
            const int n = std::min<int>(p.lists.ref_count[l], ref_list_size);
            for (int r = 0; r < n; ++r) {
                const dpb_picture_t* d = p.lists.ref_list[l][r];
                if (!d || d->poc == cur.poc || out.scaled[l][r]) continue;
                pa.field[l][r] = analysis_field_of(m, d->number);
                any = any || pa.field[l][r];
            }
        }
    out.pa = any ? &pa : nullptr;
}

void bind_motion_maps(coder_picture_t& p) {
    dpb_picture_t& cur = *p.dpb_picture;
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < 16; ++i)
            p.ref_tokens[l][i] = i < p.lists.ref_count[l] && i < dpb_max_refs ? p.lists.ref_list[l][i] : nullptr;
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 2; ++k) {
            const block_map_t<motion_entry_t>& m = cur.motion_maps[2 * l + k];
            p.shared_view.motion[l][k] = {m.log2_size, m.width, m.data};
        }
}

}  // namespace lib_enc_vvc
