// The reconstruction of the CTU coded so far, read leaf by leaf from the candidate tree: the intra references and
// the cross-component gathers copy their neighbour samples through it.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "ctu/cu_tree.h"

namespace lib_enc_vvc_common {

class ctu_recon_reader_c {
public:
    ctu_recon_reader_c(const cu_tree_c& tree, const coding_params_t& params) : tree_(tree), params_(params) {}

    // Samples available from (x, y) walking right (down false) or down, leaf by leaf: `across` rows of each run
    // walking right, `across` columns walking down, copied when dst is given. Stops at a leaf without a decision
    // or at the CTU edge; returns the samples walked.
    int copy_run(uint16_t* dst, int dst_stride, int x, int y, int count, int comp, int across, bool down) const;
    // The reconstructed sample at (x, y) of a component, or null when its leaf has no decision yet.
    uint16_t* sample_at(int x, int y, int comp) const;

private:
    const cu_tree_c& tree_;
    const coding_params_t& params_;
};

}  // namespace lib_enc_vvc_common
