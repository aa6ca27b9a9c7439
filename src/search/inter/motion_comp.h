// Motion-compensated prediction of one component of an inter block from one reference, in three output forms
// (clipped samples into the decision's prediction plane, intermediates into the coder's plane of the list and
// component, or both), and the combination of two such predictions into a bi-prediction. Every sample equals what
// a decoder derives for the same motion; references that cannot be read make a prediction return false.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "ctu/ctu_types.h"
#include "dsp/interp/interp_table.h"
#include "search/inter/ref_picture.h"

namespace lib_enc_vvc_common {

constexpr int32_t mc_max_refs = 16;
constexpr int32_t mc_plane_stride = interp_block_stride;
// The horizontal pass of a scaled prediction writes rows spanned + 8 rows; a reference may be twice the size.
constexpr int32_t mc_temp_rows = 2 * 128 + 16;
// Refined sub-blocks are at most 16 x 16 luma samples: (16 + 8 + 3) squared.
constexpr int32_t mc_pad_block = 27 * 27;
// Reference windows copied with their positions clamped to the picture: up to (128 + 7) squared.
constexpr int32_t mc_edge_stride = 136;

// What prediction reads of the layer's coding parameters.
struct mc_layer_t {
    int32_t chroma_format = 1;
    int32_t bit_depth[2] = {8, 8};  // luma, chroma
    int32_t ctu_size = 128;
    // Out-of-picture blocks are clamped rather than refused (a layer coded on top of another).
    uint8_t clamp_ref_fetch = 0;
    // Chroma sample siting of the SPS (horizontal, vertical); 1 where the SPS carries no flag.
    uint8_t chroma_collocated[2] = {1, 1};
    plane_geometry_t geometry[2] = {};
};

mc_layer_t mc_layer_of(const coding_params_t& params);

template <typename T>
struct mc_buffers_t {
    int16_t mid[2][3][mc_plane_stride * 128];  // per list and component
    int16_t temp[mc_temp_rows * mc_plane_stride];
    T pad[2][3][mc_pad_block];
    T edge[2][3][mc_edge_stride * mc_edge_stride];
};

struct mc_reference_t {
    const ref_picture_t* picture = nullptr;
    ref_scaling_t scaling{};
    uint8_t scaled = 0;
};

template <typename T>
struct ref_block_t {
    const T* ptr = nullptr;  // null: the block cannot be read
    int32_t stride = 0;
};

// Positions of a block in a scaled reference: output sample c lies at start + c * step (1/1024 sample).
struct scaled_position_t {
    int64_t start_x, start_y;
    int32_t step_x, step_y;
    int32_t cols, rows;  // reference columns and rows the integer positions span
};

// Holds no buffers of its own: the CTU coder binds its work buffers and its interpolation table. Used by one
// thread at a time.
template <typename T>
class motion_comp_c {
public:
    void bind(const mc_layer_t& layer, const interp_table_t<T>* table, mc_buffers_t<T>* buffers);
    // Per picture: the reference of (list, index), or none.
    void set_reference(int list, int index, const mc_reference_t& ref) { refs_[list][index] = ref; }
    void clear_references();

    // `refined` (list-0 and list-1 motion) is read only when the decision carries the refined flag.
    bool predict_luma_pel(cu_decision_t& d, int list, const motion_vector_t* refined = nullptr) {
        return predict(d, list, 0, interp_pel, refined);
    }
    bool predict_luma_mid(cu_decision_t& d, int list, const motion_vector_t* refined = nullptr) {
        return predict(d, list, 0, interp_mid, refined);
    }
    bool predict_luma_both(cu_decision_t& d, int list, const motion_vector_t* refined = nullptr) {
        return predict(d, list, 0, interp_both, refined);
    }
    bool predict_chroma_pel(cu_decision_t& d, int list, int comp, const motion_vector_t* refined = nullptr) {
        return predict(d, list, comp, interp_pel, refined);
    }
    bool predict_chroma_mid(cu_decision_t& d, int list, int comp, const motion_vector_t* refined = nullptr) {
        return predict(d, list, comp, interp_mid, refined);
    }
    bool predict_chroma_both(cu_decision_t& d, int list, int comp, const motion_vector_t* refined = nullptr) {
        return predict(d, list, comp, interp_both, refined);
    }
    // Bi-prediction of one component into the decision's prediction plane, after the mid forms of both lists.
    bool predict_bi_combine(cu_decision_t& d, int comp, const motion_vector_t* refined = nullptr);

    // The block an unscaled prediction reads, starting at its first filter tap; waits until it is final.
    ref_block_t<T> fetch_reference_block(cu_decision_t& d, int comp, int list, motion_vector_t used);
    // Sample (0, 0) of a scaled reference once the area the block reads is final; null when it lies outside.
    const T* fetch_scaled_reference(const cu_decision_t& d, int comp, int list);
    scaled_position_t scaled_ref_position(int comp, const cu_node_t& node, motion_vector_t mv,
                                          const ref_scaling_t& scaling) const;
    // The padded block a refined sub-block reads at sub-sample positions (or its reference at integer ones).
    ref_block_t<T> dmvr_padded_reference(cu_decision_t& d, int comp, int list, motion_vector_t refined,
                                         ref_block_t<T> fetched);

    const int16_t* mid_plane(int list, int comp) const { return buffers_->mid[list][comp]; }
    const mc_reference_t* reference_of(const cu_decision_t& d, int list) const { return reference(d, list); }
    const mc_layer_t& layer() const { return layer_; }
    // Out-of-picture blocks are clamped rather than refused.
    bool clamps_fetch() const { return clamps(); }
    static void clear_refined_cache(cu_decision_t& d, int list);

private:
    bool predict(cu_decision_t& d, int list, int comp, int form, const motion_vector_t* refined);
    bool predict_scaled(cu_decision_t& d, int list, int comp, int form);
    ref_block_t<T> integer_block(cu_decision_t& d, int list, int comp, const motion_vector_t* refined);
    ref_block_t<T> read_window(const ref_picture_t& ref, int list, int comp, int32_t x, int32_t y, int32_t w,
                               int32_t h);
    const mc_reference_t* reference(const cu_decision_t& d, int list) const;
    bool clamps() const;

    mc_layer_t layer_{};
    const interp_table_t<T>* table_ = nullptr;
    mc_buffers_t<T>* buffers_ = nullptr;
    mc_reference_t refs_[2][mc_max_refs] = {};
};

extern template class motion_comp_c<uint8_t>;
extern template class motion_comp_c<uint16_t>;

}  // namespace lib_enc_vvc_common
