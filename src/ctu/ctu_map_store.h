// Completion of a CTU's maps: the chosen tree goes into the CTU record the writer reads (shapes, split paths,
// modes, motion, transform flags, coefficients, QPs), into the picture's depth and motion maps, and into the
// statistics.
#pragma once

#include <cstdint>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "ctu/ctu_stats.h"
#include "ctu/ctu_types.h"

namespace lib_enc_vvc_common {

// The 4-byte mode-map entry of a decision for a tree pass.
uint32_t cu_decision_pack_flags(const cu_decision_t& d, int pass);

class ctu_map_store_c {
public:
    // ctu_px, ctu_py: the CTU's luma position in the picture.
    ctu_map_store_c(const coding_params_t& params, coder_picture_t& picture, ctu_stat_helper_c& stats, int ctu_px,
                    int ctu_py)
        : params_(params), picture_(picture), stats_(stats), ctu_px(ctu_px), ctu_py(ctu_py) {}

    // Stores the leaves below node for a tree pass; returns the last leaf in coding order (a leaf without a
    // decision ends the walk there and is returned).
    cu_node_t* store(ctu_record_t& rec, cu_node_t* node, int pass);

private:
    void store_tu(ctu_record_t& rec, const tu_node_t* tu, int pass, bool inter);

    const coding_params_t& params_;
    coder_picture_t& picture_;
    ctu_stat_helper_c& stats_;
    const int ctu_px, ctu_py;
};

}  // namespace lib_enc_vvc_common
