// Most probable luma modes of a CU, the bits of its luma mode, and the rough mode decision that ranks luma modes by
// SATD, SAD and mode bits into the list that the full rate-distortion search codes.
#pragma once

#include <cstdint>
#include <vector>

#include "common/coding_params.h"
#include "ctu/block_memo.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_stats.h"
#include "dsp/dist.h"
#include "search/inter/cu_bits.h"
#include "search/intra/intra_pred.h"

namespace lib_enc_vvc_common {

// MPM buffer: bytes 0-4 the list in ascending order, bytes 5-9 the list itself. left_mode and above_mode are the
// neighbours' luma modes, planar for a neighbour that is absent, outside the tile or not intra.
void build_mpm_list(uint8_t dst[10], int left_mode, int above_mode);

// Where the neighbour modes come from. Coder provides
//   bool left_in_tile(const intra_block_geom_t&, int comp) const;
//   int neighbour_luma_mode(const Node&, int x, int y) const;  // CTU luma coordinates; -1 when the covering CU
//                                                               // is not intra or not coded
// x may be -1 (the left CTU's records at the CTU edge). The above CU is never looked up at a CTU's top.
template <class Coder, class Node>
void build_mpm_list(const Coder& c, uint8_t dst[10], const Node& node) {
    const intra_block_geom_t g = intra_geom_of(node, 0);
    int a = 0, b = 0;
    if (c.left_in_tile(g, 0)) a = c.neighbour_luma_mode(node, g.x_ctu - 1, g.y_ctu + g.height - 1);
    if (g.y_ctu > 0) b = c.neighbour_luma_mode(node, g.x_ctu + g.width - 1, g.y_ctu - 1);
    build_mpm_list(dst, a < 0 ? 0 : a, b < 0 ? 0 : b);
}

// Adds the bits of the luma mode syntax to the estimator: the BDPCM bins when the block may use BDPCM (bdpcm_bits:
// bit 0 BDPCM, bit 1 vertical, as in the packed flags' second byte), else MPM flag, not-planar flag and index, or
// the remainder. list is the MPM list (bytes 5-9) and sorted the ascending copy (bytes 0-4).
void intra_luma_mode_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int width, int height, int mode,
                          const uint8_t* list, const uint8_t* sorted, uint8_t bdpcm_bits);
// Bypass bits of the MPM index of a listed non-planar mode, or of the remainder of any other non-planar mode.
uint32_t intra_mode_index_bits(int mode, const uint8_t* list, const uint8_t* sorted, bool* is_mpm);

struct intra_cand_t {
    uint8_t mode;
    uint64_t cost;
};

struct rmd_inputs_t {
    const intra_kernel_table_t* kernels;
    intra_ref_arrays_t* refs;       // built for this CU
    intra_pred_setup_t pred_setup;
    const dist_kernel_table_t* dist;
    const uint16_t* src;            // luma source, stride 128
    uint16_t* scratch;              // prediction plane, stride 128
    int32_t log2_w, log2_h;
    uint64_t lambda;                // SATD/SAD lambda
    const uint8_t* mpm;             // the MPM buffer (10 bytes)
    const cabac_ctx_set_t* contexts;  // the node's starting contexts
    const uint8_t* inq_modes;       // pre-analysis candidates when the setting asks for them, else null
    int32_t inq_count;
    const coding_params_t* params;  // fixed_intra_mode (0 or more: no rough decision) and the search keys
    ctu_stat_helper_c* stats;
};

// Rebuilds the full-RD candidate list; leaves it alone with a fixed intra mode. A pre-analysis mode above 66 throws
// std::out_of_range("invalid bitset position"). Returns the number of modes it predicted.
int intra_rough_candidates(const rmd_inputs_t& in, std::vector<uint8_t>& full_rd_list);

// The same through a CTU's memo. The list depends on the block (its source and size), the luma reference arrays as
// built for it, the most-probable-mode lists, the lambda, the states of the two bins it prices and the
// pre-analysis candidates; everything else it reads is the layer's. A block met again with all of these equal takes
// the list it had, and the statistics count its predictions again.
void intra_rough_candidates_remembered(const rmd_inputs_t& in, std::vector<uint8_t>& full_rd_list,
                                       block_memo_c& memo);

}  // namespace lib_enc_vvc_common
