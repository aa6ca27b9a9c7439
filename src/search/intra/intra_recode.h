// Re-coding an intra CU from another layer's stored modes: the stored luma and chroma modes predicted, transformed,
// quantised and reconstructed without any search, the result made the node's decision. Written over the same Coder
// as intra_search.h, plus
//   const ctu_record_t* ref_layer_record() const;   // the other layer's maps of this CTU
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "search/intra/intra_search.h"

namespace lib_enc_vvc_common {

// The stored modes at the node's first unit, as this layer can code them. A chroma CCLM mode the node may not use
// becomes DM; anything the prediction does not serve is refused.
struct stored_intra_modes_t {
    uint8_t luma = intra_mode_planar, chroma = intra_mode_dm;
};

inline stored_intra_modes_t stored_intra_modes(const ctu_record_t& r, int unit, bool cclm_ok) {
    stored_intra_modes_t m;
    if (r.luma_mode) m.luma = r.luma_mode[unit];
    if (r.chroma_mode) m.chroma = r.chroma_mode[unit];
    if (m.luma > 66) throw std::runtime_error("Bad Intra");
    const bool cclm = m.chroma >= intra_mode_cclm_lt && m.chroma <= intra_mode_cclm_t;
    if (cclm && !cclm_ok) m.chroma = intra_mode_dm;
    if (!cclm && m.chroma > 66 && m.chroma != intra_mode_dm) throw std::runtime_error("Bad Intra");
    return m;
}

template <class Coder>
void intra_recode_cu(Coder& c, cu_node_t* node, int tree_type) {
    using namespace intra_search_detail;
    const ctu_record_t* r = c.ref_layer_record();
    if (!r) return;
    prepare_intra_refs(c, intra_geom_of(*node, 0), intra_geom_of(*node, 1), tree_type, node->chroma_deferred);
    const uint8_t cclm_ok = cclm_allowed(c.cclm_permission(*node, tree_type));
    const stored_intra_modes_t m = stored_intra_modes(*r, node->unit_index, cclm_ok && c.cclm_state());
    cu_decision_t* d = c.acquire_cu_decision(node, 0);
    if (!d) throw std::bad_alloc();
    // The writer codes the CCLM syntax by this flag, so it follows this layer's permission in every tree that codes
    // chroma; the stored flag describes the other layer's block.
    const bool codes_chroma = tree_type != pass_luma;
    reset_decision(d, area_bound(c.params().log2_ctu, node->log2_w, node->log2_h),
                   uint8_t(dec_coded | dec_intra | (codes_chroma && cclm_ok ? dec_cclm : 0)));
    d->bits = d->dist = d->cost = 0;
    d->luma_mode = tree_type == pass_chroma ? c.centre_luma_mode(*node) : m.luma;
    d->chroma_mode = m.chroma;
    if (tree_type != pass_chroma) {
        uint8_t* mpm = c.mpm_buffer();
        build_mpm_list(c, mpm, *node);
        bool is_mpm = d->luma_mode == intra_mode_planar;
        if (!is_mpm) intra_mode_index_bits(d->luma_mode, mpm + 5, mpm, &is_mpm);
        std::copy_n(is_mpm ? mpm + 5 : mpm, 5, d->mpm);
    }
    tu_node_t* tu = d->tu_root;
    const intra_pred_setup_t setup = c.intra_pred_setup();
    const bool has_chroma = !node->chroma_deferred && tree_type != pass_luma;
    const int first = tree_type == pass_chroma ? 1 : 0, last = has_chroma ? 3 : 1;
    const bool cclm_mode = d->chroma_mode >= intra_mode_cclm_lt && d->chroma_mode <= intra_mode_cclm_t;
    for (int comp = first; comp < last; ++comp) {
        const int ch = comp > 0;
        if (ch && cclm_mode) {
            // The model reads this CU's own luma, reconstructed just before.
            if (comp == 1) {
                cclm_state_t& s = *c.cclm_state();
                intra_block_geom_t lg;
                const uint16_t* luma = c.cclm_luma_source(*node, tree_type == pass_chroma ? nullptr : d, &lg);
                cclm_gather(c, s, lg, luma, c.chroma_vertical_collocated());
                cclm_downsample(s, node->w_c, node->h_c, c.chroma_vertical_collocated(), lg.y_ctu == 0);
                intra_ref_arrays_t& refs = c.intra_refs();
                const int bd = int(c.intra_view().bit_depth);
                for (int k = 1; k < 3; ++k) {
                    const cclm_model_t cm = cclm_derive_model(s, refs.above_corner(k) + 1, refs.left_corner(k) + 1,
                                                              d->chroma_mode, node->w_c, node->h_c, bd);
                    cclm_predict_block(s, cm, tu->pred[k], node->w_c, node->h_c, bd);
                }
            }
            c.quantize_tu(tu, comp);
        } else {
            predict_and_quantize(c, setup, *node, *d, comp);
        }
    }
    if (node->best && node->best != d) c.release_cu_decision(node->best);
    node->best = d;
}

}  // namespace lib_enc_vvc_common
