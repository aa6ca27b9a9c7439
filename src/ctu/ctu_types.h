// Records of the coding-tree search: candidate CU nodes, candidate codings of a CU with their transform trees, and
// how the search packs its decisions into the per-CTU maps.
#pragma once

#include <cstdint>

#include "common/ctu_record.h"
#include "ctu/cabac_contexts.h"

namespace lib_enc_vvc_common {

class cu_buffer_c;

enum split_type : uint32_t {
    split_none = 0,
    split_qt = 1,
    split_bt_h = 2,
    split_bt_v = 3,
    split_tt_h = 4,
    split_tt_v = 5,
};

// Allowed-split mask bits.
constexpr uint8_t allow_qt = 1, allow_bt_v = 2, allow_bt_h = 4, allow_tt_v = 8, allow_tt_h = 16;

// Chroma subsampling shifts of a chroma format (chroma_format_idc 1 4:2:0, 2 4:2:2, 3 4:4:4).
constexpr int chroma_shift_x_of(uint32_t chroma_format_idc) { return chroma_format_idc == 3 ? 0 : 1; }
constexpr int chroma_shift_y_of(uint32_t chroma_format_idc) { return chroma_format_idc == 1 ? 1 : 0; }

// Tree passes (also the syntax tree types).
constexpr int pass_single = 1, pass_luma = 2, pass_chroma = 3;

constexpr int32_t ref_idx_none = 31;

struct motion_record_t {
    motion_vector_t mv0;
    int32_t ref0;  // 31: list unused
    motion_vector_t mv1;
    int32_t ref1;
    uint32_t hpel_index;
};
static_assert(sizeof(motion_record_t) == 28);

constexpr motion_record_t empty_motion_record = {{0, 0}, ref_idx_none, {0, 0}, ref_idx_none, 0};
constexpr int hmvp_size = 5;

// Map 2/3 entry packing.
constexpr uint16_t shape_entry(int qt_depth, int mtt_depth, int log2_w, int log2_h, bool coded) {
    return uint16_t((qt_depth & 7) | ((mtt_depth & 7) << 3) | ((log2_w & 7) << 8) | ((log2_h & 7) << 11) |
                    (coded ? 1 << 14 : 0));
}
constexpr int shape_qt_depth(uint16_t e) { return e & 7; }
constexpr int shape_mtt_depth(uint16_t e) { return (e >> 3) & 7; }
constexpr int shape_log2_w(uint16_t e) { return (e >> 8) & 7; }
constexpr int shape_log2_h(uint16_t e) { return (e >> 11) & 7; }
constexpr bool shape_coded(uint16_t e) { return (e >> 14) & 1; }

// Map 4 byte 1 bits.
constexpr uint8_t mode_bdpcm_luma = 1, mode_bdpcm_luma_ver = 2, mode_bdpcm_chroma = 4, mode_bdpcm_chroma_ver = 8,
                  mode_merge = 16, mode_skip = 32, mode_cclm = 64, mode_refined = 128;

// Decision flag bits.
constexpr uint8_t dec_coded = 1, dec_intra = 2, dec_bdpcm_luma = 4, dec_bdpcm_chroma = 8, dec_skip = 16,
                  dec_merge = 32, dec_alt_hpel = 64, dec_cclm = 128;
// Second flag byte.
constexpr uint8_t dec2_refined = 1;

// Where a refined sub-block reads its reference: into the reference plane or a padded copy of it.
struct refined_ref_t {
    const void* ptr;
    int32_t stride;
};

struct cu_decision_t;

// Transform-tree node. Index [0] luma and [1] chroma for sizes; [0..2] components for planes.
struct tu_node_t {
    uint8_t units_w, units_h;
    uint16_t unit_index;
    uint8_t x, x_c, y, y_c;
    uint8_t max_side[2];
    int8_t log2_max_side[2];
    uint8_t width[2], height[2];
    int8_t log2_width[2], log2_height[2];
    uint8_t child_index, depth;
    uint8_t coded_width[2], coded_height[2];  // capped at 32
    uint8_t log2_coded_width[2], log2_coded_height[2];
    uint32_t coded_flags;      // bit 0 Y, 1 Cb, 2 Cr
    uint8_t transform_skip[2];  // luma, chroma
    uint16_t* src[3];
    uint16_t* pred[3];
    uint16_t* recon[3];
    int16_t* coeffs[3];  // null above 64 x 64
    tu_node_t* parent;
    tu_node_t* children[2];
    uint8_t has_children;
    cu_decision_t* decision;

    void clear_recursive() {
        coded_flags = 0;
        transform_skip[0] = transform_skip[1] = 0;
        if (has_children)
            for (tu_node_t* c : children) c->clear_recursive();
    }
};

struct cu_node_t;

// One candidate coding of a CU. The head matches the cost record.
struct cu_decision_t {
    uint64_t bits;
    uint64_t dist;
    uint64_t cost;
    uint64_t bound;
    uint8_t flags;   // dec_* bits
    uint8_t flags2;  // bit 0 refined sub-block motion
    uint8_t bdpcm_dir_luma, bdpcm_dir_chroma;  // 1 vertical
    uint8_t luma_mode, chroma_mode;
    uint8_t mpm[5];
    uint8_t merge_idx;
    uint8_t amvr_idx;  // 3 half sample
    uint8_t mvp_flag[2];
    motion_vector_t mv[2];
    int32_t ref_idx[2];  // 31 none
    motion_vector_t mvd[2];
    motion_vector_t refined[2][64];  // per 16 x 16 sub-block, raster order
    refined_ref_t refined_ref[2][3];  // per list and component, for the sub-block being predicted
    uint16_t* src[3];
    uint16_t* pred[3];
    uint16_t* recon[3];
    uint8_t* src8;
    tu_node_t* tu_root;
    cu_node_t* node;
    cu_buffer_c* buffers[2];
    cabac_ctx_set_t contexts;
    uint8_t in_use;
};

// Where the decision-slot memory of a CU tree stood: what was taken after it can be handed back at once.
struct slot_mark_t {
    uint64_t chunk, used, slotted, taken;
};

// Cost bound of a w x h candidate in a CTU of 1 << log2_ctu luma samples.
constexpr uint64_t area_bound(int log2_ctu, int log2_w, int log2_h) {
    return ~uint64_t(0) >> (2 * log2_ctu - log2_w - log2_h);
}

struct cost_record_t {
    uint64_t bits;
    uint64_t dist;
    uint64_t cost;
    uint64_t bound;
    cu_node_t* leaf;
};

struct cu_node_t {
    uint8_t units_w, units_h;
    uint16_t unit_index;
    uint8_t x, x_c, y, y_c;
    uint8_t size, size_c;
    int8_t log2_size, log2_size_c;
    uint8_t w, w_c, h, h_c;
    int8_t log2_w, log2_w_c, log2_h, log2_h_c;
    uint8_t part_index;
    uint32_t made_by;  // 0 root / quad child, 1 BT-H, 2 BT-V, 3 TT-H, 4 TT-V
    int8_t qt_depth, mtt_depth;
    uint32_t split;
    uint8_t outside;
    uint8_t right_inside, bottom_inside;
    uint32_t pic_x, pic_x_c, pic_y, pic_y_c;
    int8_t qp;
    uint8_t qp_pred;
    int8_t qp_luma;
    uint8_t qp_chroma;
    uint8_t qp_coded;
    // Group state handed to children.
    uint32_t cb_subdiv;
    uint8_t qg_on_y, qg_on_c;
    uint8_t qg_delta_coded;
    uint8_t qg_flag, qg_start;
    ctu_record_t* ctu_rec;
    ctu_record_t* left_rec;
    ctu_record_t* above_rec;
    uint8_t above_w, above_qt_depth, above_intra, above_skip;
    uint8_t left_h, left_qt_depth, left_intra, left_skip;
    uint8_t avail_ar, avail_bl, avail_ar_c, avail_bl_c;
    uint8_t chroma_deferred;
    int32_t hist_count;
    motion_record_t hist[hmvp_size];
    cu_decision_t* best;
    cu_decision_t* slots[4];
    cu_node_t* parent;
    cu_node_t* qt_children[4];
    cu_node_t* bth_children[2];
    cu_node_t* btv_children[2];
    cu_node_t* tth_children[3];
    cu_node_t* ttv_children[3];
    uint8_t must_split;
    uint8_t intra_done;
    uint8_t fits_64;
    uint64_t me_lambda, luma_lambda, chroma_lambda;
    uint16_t* src[3];
    uint8_t* src8;

    struct child_range {
        cu_node_t* const* first;
        cu_node_t* const* last;
        cu_node_t* const* begin() const { return first; }
        cu_node_t* const* end() const { return last; }
        int size() const { return int(last - first); }
    };

    // Children of a split; empty when that split does not exist for the node.
    child_range children(uint32_t s) const {
        cu_node_t* const* list = nullptr;
        int n = 0;
        switch (s) {
            case split_qt: list = qt_children, n = 4; break;
            case split_bt_h: list = bth_children, n = 2; break;
            case split_bt_v: list = btv_children, n = 2; break;
            case split_tt_h: list = tth_children, n = 3; break;
            case split_tt_v: list = ttv_children, n = 3; break;
            default: return {nullptr, nullptr};
        }
        if (!list[0]) return {list, list};
        return {list, list + n};
    }
    cu_node_t* child(uint32_t s, int i) const {
        const child_range r = children(s);
        return i < r.size() ? r.first[i] : nullptr;
    }

    bool quad_made() const { return made_by == 0; }
    int depth() const { return qt_depth + mtt_depth; }

    // Smallest quad + multi-type depth of the leaves below the chosen split (skipping outside children).
    int min_leaf_depth() const;
    // H.266 depthOffset of the node: implicit binary splits at the picture edge among its multi-type ancestors.
    int boundary_depth_offset() const;
};

}  // namespace lib_enc_vvc_common
