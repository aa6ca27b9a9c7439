// The adaptive loop filter of one post-processing pipeline: stage 1 copies and pads each CTU into the ALF input
// planes, stage 2 classifies, gathers statistics, picks off, a fixed luma filter set or the APS filters per CTB,
// marks the chroma and CC-ALF filters the slice switches on, and filters.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "filters/alf_ctb_record.h"
#include "filters/alf_kernels.h"
#include "filters/tile_area.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

struct alf_enc_t {
    explicit alf_enc_t(const korvane::memory::CExtAllocator& allocator, const coding_params_t* params);
    ~alf_enc_t();
    alf_enc_t(const alf_enc_t&) = delete;
    alf_enc_t& operator=(const alf_enc_t&) = delete;

    void setup_tile(const alf_picture_t* picture, int32_t tile_index);
    void copy_ctu(uint32_t ctu);
    void pad_ctu(uint32_t ctu);
    void analyse_ctu(alf_ctb_record_t* record, uint32_t ctu);
    void decide_ctu(alf_ctb_record_t* record, uint32_t ctu);
    // Off, a fixed set 0..15 or, when the slice names the APS, its filters (16).
    void choose_luma_filter_set(alf_ctb_record_t* record, uint32_t ctu);
    void filter_ctu(alf_ctb_record_t* record, uint32_t ctu);

    // Geometry of one component of a CTU, clipped to the picture.
    struct ctu_area_t {
        int32_t x, y, w, h;
    };
    ctu_area_t area(uint32_t ctu, int comp) const;
    // Byte address of picture sample (x, y) in the ALF input plane of the bound tile.
    uint8_t* input_at(int comp, int32_t x, int32_t y) const;
    int32_t input_stride(int comp) const { return in_stride[comp]; }

    const alf_picture_t* picture = nullptr;
    const coding_params_t* params = nullptr;
    const tile_rect_t* tile = nullptr;  // points at area_rect
    tile_rect_t area_rect{};
    const alf_kernel_table_t* kernels = nullptr;
    int16_t fixed_coeffs[alf_fixed_sets][alf_classes][alf_luma_coeffs] = {};
    // The APS luma filters per class, the candidate after the fixed sets, with their clipping values.
    int16_t aps_coeffs[alf_classes][alf_luma_coeffs] = {};
    uint16_t aps_clips[alf_classes][alf_luma_coeffs] = {};
    uint16_t clip_values[2][4] = {};
    uint16_t luma_clips[alf_classes][alf_luma_coeffs] = {};
    uint16_t chroma_clips[alf_classes][alf_luma_coeffs] = {};
    int32_t tile_index = 0;
    int32_t tile_left[2] = {}, tile_right[2] = {}, tile_top[2] = {}, tile_bottom[2] = {};  // luma, chroma
    int32_t ctu_w[2] = {}, ctu_h[2] = {};
    int32_t pic_w[2] = {}, pic_h[2] = {};
    int32_t src_stride[3] = {}, rec_stride[3] = {};
    int32_t in_origin[3] = {}, in_stride[3] = {};
    int32_t first_row = 0, end_row = 0;
    int32_t map_stride = 0;
    int8_t ctu_qp = 0;
    int32_t sample_bytes = 1, bit_depth = 8, sub_x = 1, sub_y = 1, log2_ctu = 6;
    alf_class_stats_t stats[alf_classes];

private:
    bool first_row_of_tile(uint32_t ctu) const;
    bool last_row_of_tile(uint32_t ctu) const;
    int comps() const;
    void filter_chroma_band(const alf_ctb_record_t& rec, uint32_t ctu, int comp, int32_t row0, int32_t rows);

    korvane::memory::CExtAllocator alloc_;
    void* stats_block_ = nullptr;
};

// Allocates through the allocator; std::bad_alloc when it fails.
alf_enc_t* alf_enc_create(const korvane::memory::CExtAllocator& allocator, const coding_params_t* params);
void alf_enc_destroy(const korvane::memory::CExtAllocator& allocator, alf_enc_t*& alf);

}  // namespace lib_enc_vvc_common
