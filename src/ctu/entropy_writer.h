// The CTU syntax writer: turns the stored CTU maps into slice data through the substream's CABAC engine. It
// chooses nothing; every context it selects is the one a decoder derives from the same maps.
#pragma once

#include <cstdint>
#include <vector>

#include "common/coder_picture.h"
#include "ctu/cabac.h"
#include "ctu/cabac_estimator.h"
#include "ctu/ctu_types.h"
#include "ctu/cu_syntax.h"
#include "ctu/split_rules.h"
#include "ctu/residual_syntax.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

struct entropy_writer_c : entropy_head_t {
    residual_walk_t last_residual;  // what the latest residual walk coded
    cabac_ctx_set_t ctx_set;
    cabac_coder_t coder;
    const ctu_record_t* cur_ctu;
    const ctu_record_t* left_ctu;
    const ctu_record_t* above_ctu;
    uint8_t allowed_splits;
    uint8_t neighbours;
    int32_t depth_offset;
    const uint8_t* cu_mode;
    uint8_t cbf_y;

    // Bin sink of the shared syntax code.
    void bin(int ctx, unsigned value) { coder.encode_bin(ctx_set[ctx], ctx_set.shifts[ctx], value); }
    void bypass(unsigned value) { coder.encode_bin_ep(value); }
    void bypass_bins(uint32_t value, uint32_t n) {
        while (n > 16) {
            n -= 16;
            coder.encode_bins_ep(value >> n, 16);
            value &= (1u << n) - 1;
        }
        coder.encode_bins_ep(value, n);
    }
    void rice(uint32_t value, uint32_t k) { write_rice(value, k); }
    void exp_golomb(uint32_t value, uint32_t k) {
        const uint32_t n = exp_golomb_prefix_ones(value, k);
        bypass_bins(((1u << n) - 1) << 1, n + 1);
        bypass_bins(value - (((1u << n) - 1) << k), n + k);
    }

    void write_ctu(const tile_rect_t& tile, uint32_t address);
    void write_sao(uint32_t type, int value, const int8_t offsets[4], int component);
    void write_ctb_alf(uint32_t address, bool left, bool above);
    void write_dual_tree(int x, int y, int size, int qt_depth);
    void write_coding_tree(int x, int y, int w, int h, int part, int qt_depth, int mtt_depth, int tree, int mode_type,
                           uint32_t made_by);
    bool write_split(uint32_t split, int x, int y, int w, int h, int* qt_depth, int* mtt_depth, int left_h,
                     int above_w, int left_qt, int above_qt);
    void write_cu(int x, int y, int w, int h, int tree, int mode_type, bool chroma_of_parent);
    // The prediction syntax of the CU whose mode bytes cu_mode points at; true when its transform tree follows.
    bool write_cu_prediction(int x, int y, int w, int h, int tree, int mode_type);
    cu_pred_syntax_t stored_prediction(int x, int y, int w, int h, int tree, int mode_type) const;
    void write_intra_luma(int w, int h, int mode, const uint8_t* cands);
    void write_intra_chroma(int x, int y, int w, int h);
    void write_chroma_mode(int x, int y, int w, int h);
    void write_merge_data(int x, int y, int w, int h);
    void write_motion(int list, const coded_motion_t& m);
    void write_mvd(int32_t mx, int32_t my);
    void write_amvr(int x, int y);
    void write_transform_tree(int x, int y, int w, int h, int tree, bool chroma_of_parent, int depth,
                              uint8_t* qp_delta_coded);
    void write_transform_unit(int x, int y, int w, int h, int tree, bool chroma_of_parent, int depth,
                              uint8_t* qp_delta_coded);
    void write_cu_qp_delta(int x, int y, int tree);
    void write_residual(const int16_t* coef, int xc, int yc, int log2_w, int log2_h, int log2_stride, int component,
                        bool dep_quant);
    void write_residual_ts(const int16_t* coef, int xc, int yc, int log2_w, int log2_h, int log2_stride,
                           int component);

    // Split type of the node at (x, y) as the search stored it.
    uint32_t stored_split(int x, int y, int qt_depth, int mtt_depth, int tree) const;
    bool left_skip_flag(int x, int y) const;
    bool above_skip_flag(int x, int y) const;
    bool left_intra_flag(int x, int y) const;
    bool above_intra_flag(int x, int y) const;

    // Rice binarisation with the limited Exp-Golomb escape, in bypass bins.
    void write_rice(uint32_t value, uint32_t rice);

private:
    uint32_t unit_of(int x, int y) const;
    const coder_picture_t& pic() const { return *picture; }
    const sps_t& sps() const { return head_sps(*this); }
    int log2_ctu() const { return int(sps().sps_log2_ctu_size_minus5) + 5; }
    int log2_unit() const;
    uint32_t units_per_row() const { return 1u << (log2_ctu() - log2_unit()); }
    bool entry_left(int x, int y, int tree, uint32_t* u, const ctu_record_t** rec) const;
    bool entry_above(int x, int y, int tree, uint32_t* u, const ctu_record_t** rec) const;
};

using entropy_writers_t = std::vector<entropy_writer_c, StlAllocatorT<entropy_writer_c>>;

// Writer of a substream by index; std::out_of_range("invalid vector subscript") outside the vector.
entropy_writer_c& writer_at(entropy_writers_t& writers, uint64_t index);

// Every CTU of a tile with the writer of the tile's index, then the end of the substream.
void write_tile(entropy_writers_t& writers, const coder_picture_t& picture, uint32_t tile_index);
// CTU row r of a tile as one substream (wavefront): contexts from the row above's store before the first CTU,
// this row's store filled after it, and then stored(context) when given: the row below may start writing.
void write_substream(entropy_writers_t& writers, const coder_picture_t& picture, uint32_t tile_index, uint32_t row,
                     uint64_t writer_index, const cabac_ctx_set_t* above_store, cabac_ctx_set_t* this_store,
                     void (*stored)(void*) = nullptr, void* context = nullptr);

}  // namespace lib_enc_vvc_common
