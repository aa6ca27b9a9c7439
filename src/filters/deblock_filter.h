// Deblocking of one slice coder: edge parameters, boundary strength and the per-CTU edge passes.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "filters/deblock_kernels.h"
#include "filters/tile_area.h"

namespace lib_enc_vvc_common {

// beta' by Q (row 0 at 8 bits, row 1 at 10 bits) and tC' by Q (10-bit scale; one row per component).
extern const uint16_t (&deblock_beta_table)[2][64];
extern const uint16_t (&deblock_tc_table)[3][72];
extern const int32_t deblock_kind_offsets[5];

// A motion-field entry as the CTU coder stores it.
struct deblock_motion_t {
    int32_t mv_x, mv_y;  // 1/16 luma sample
    uint8_t ref;         // low 5 bits: signed reference index, negative when the list is unused
    uint8_t reserved[3];
};
static_assert(sizeof(deblock_motion_t) == 12);

struct deblock_motion_field_t {
    uint32_t units_per_row;
    uint8_t shift;
    uint64_t count;
    const deblock_motion_t* entries;
};

// One CTU's maps, one entry per minimum coding block, row-major with grid_units entries a row.
struct deblock_ctu_maps_t {
    const uint8_t (*size)[2];         // byte 1: bits 0-2 log2 width, 3-5 log2 height, bit 6 split transform tree
    const uint8_t (*size_chroma)[2];  // the chroma tree's blocks of a dual-tree I slice, luma units
    const uint8_t (*mode)[4];         // byte 0: 1 intra; byte 1: bit 0 luma BDPCM, bit 2 chroma BDPCM
    const uint8_t* cbf;               // bits 0..2: coded coefficients of Y, Cb, Cr
    const int8_t (*qp)[4];            // byte 1 luma QP, byte 2 chroma QP; null: the slice QP everywhere
};

// What the pipeline tells the filter about the picture being deblocked.
struct deblock_picture_t {
    const deblock_ctu_maps_t* ctus;  // by raster CTU address
    deblock_motion_field_t motion[2];
    int32_t ref_ids[2][16];  // picture ids of each list's references
    uint8_t kind;            // 0..4: "I", "P", "B2", "B1", "B0"
    uint8_t slice_type;      // 0 I, 1 P, 2 B
    int8_t slice_qp;
    // Every block larger than the largest transform has a split transform tree, as H.266 requires; bit 6 of the
    // size entries is then not read.
    uint8_t split_above_max_tb = 0;
    // QPs vary per block: the QP maps are read even without the layer's per-block-QP setting.
    uint8_t per_block_qp = 0;
};

constexpr int32_t deblock_no_picture = INT32_MIN;

template <typename T>
class deblock_filter_t {
public:
    explicit deblock_filter_t(const coding_params_t* params);

    void setup_tile(const deblock_picture_t* picture, uint32_t tile_index);
    // `planes` Y, Cb, Cr of the reconstruction; strides from the coding parameters.
    void filter_ctu_ver_edges(T* const planes[3], uint32_t ctu);
    void filter_ctu_hor_edges(T* const planes[3], uint32_t ctu);

    // beta and tC of an edge of component `comp` at QP `qp` and boundary strength `bs` (1 or 2).
    void edge_beta_tc(int comp, int qp, int bs, int32_t* beta, int32_t* tc) const;
    // The luma beta offset a slice of picture kind `kind` signals (the per-kind offset of adaptive deblocking).
    int32_t luma_beta_offset(int kind) const { return luma_beta_offsets_[kind]; }

    // Fetches the edge whose Q sample is (x, y); `tree` 1 selects the chroma-tree size map.
    void fetch_edge(int x, int y, bool vertical, int tree);
    int bs_luma() const;
    int bs_chroma(int comp) const;
    void edge_qp();

    uint16_t beta_lookup[5][64];
    int8_t edge_qp_luma = 0, edge_qp_chroma = 0;

private:
    struct side_t {
        const uint8_t* size;
        const uint8_t* mode;
        uint8_t cbf;
        const int8_t* qp;
        const deblock_motion_t* mv[2];
    };
    const deblock_motion_t* motion_at(int list, int x, int y) const;
    // BDPCM blocks may exist: the setting or the sequence enables them.
    bool bdpcm_possible() const { return params_->bdpcm_intra != 0 || params_->sps.sps_bdpcm_enabled_flag != 0; }
    void pass(T* const planes[3], uint32_t ctu, bool vertical, int tree);
    void filter_luma(T* y_plane, int x, int y, bool vertical, bool ctu_row_edge);
    void filter_chroma(T* const planes[3], int x, int y, bool vertical, bool ctu_row_edge, int tree);

    const coding_params_t* params_;
    tile_rect_t tile_{};
    const deblock_picture_t* picture_ = nullptr;
    const deblock_kernel_table_t* kernels_;
    uint32_t grid_units_ = 0, grid_shift_ = 2;
    side_t p_{}, q_{};
    uint32_t q_width_halved_ = 0, q_height_halved_ = 0;
    int32_t luma_beta_offsets_[5];
    int max_tb_;
};

extern template class deblock_filter_t<uint8_t>;
extern template class deblock_filter_t<uint16_t>;

}  // namespace lib_enc_vvc_common
