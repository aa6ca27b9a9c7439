// Where the motion search of one block, list and reference starts (the AMVP predictors, the picture pre-analysis'
// motion around the block, the zero vector), and the admission test of every position it evaluates: inside the
// search window, readable in the reference, and reconstructed there.
#pragma once

#include <cstdint>

#include "search/inter/motion_types.h"
#include "search/inter/ref_picture.h"

namespace lib_enc_vvc_common {

// The pre-analysis' motion of a picture: per (list, reference) a field of blocks of 1 << log2_block luma samples,
// each entry x in the low and y in the high signed 16 bits, integer samples.
constexpr uint32_t pa_no_vector = 0x7fff7fff;

struct pa_motion_t {
    int32_t log2_block = 4;
    int32_t width = 0, height = 0;  // in blocks
    const uint32_t* field[2][ref_list_size] = {};

    // A missing field of a reference reads that list's field of reference 0.
    const uint32_t* of(int list, int ref) const { return field[list][ref] ? field[list][ref] : field[list][0]; }
};

inline me_vector_t pa_vector(uint32_t e) { return {int16_t(uint16_t(e)), int16_t(uint16_t(e >> 16))}; }

// Integer MVs whose block lies in the padded reference; inclusive.
struct mv_window_t {
    int32_t min_x, max_x, min_y, max_y;
};

// The search's margin inside the window: the small diamond alone steps one sample, the large patterns two.
inline int32_t start_margin(int32_t pattern) { return pattern == 3 ? 1 : 2; }

constexpr int start_cands_max = 9;

struct start_cand_list_t {
    me_vector_t cand[start_cands_max];  // integer samples while collected, 1/16 sample when handed over
    int32_t count = 0;
    uint8_t has_zero = 0;
};

// Clipped into the window with the margin; appended unless an equal entry exists.
bool add_start_candidate(start_cand_list_t& l, const mv_window_t& w, int32_t margin, me_vector_t v);

struct start_block_t {
    int32_t x, y, w, h;  // luma
};

struct start_inputs_t {
    mv_window_t window;
    int32_t margin = 2;
    start_block_t block;
    const amvp_pair_t* amvp = nullptr;  // quarter-sample pair of (list, ref)
    // Null when the reference differs from the picture in size or scaling window, or the picture is predicted
    // from another layer: the pre-analysis then did not measure against this reference.
    const pa_motion_t* pa = nullptr;
    int32_t list = 0, ref = 0;
    uint8_t neighbours = 0;  // also the neighbouring entries and the block's mean (get_inq_mv_cands)
};

void collect_start_candidates(start_cand_list_t& l, const start_inputs_t& in);

// The window function of the motion search: (x0, y0, x1, y1) is the luma rectangle the prediction at integer mv
// reads; true once it is usable and reconstructed.
struct mv_window_check_t {
    mv_window_t window{};
    int32_t pic_width = 0, pic_height = 0;
    int32_t ctu_size = 128;
    const ref_picture_t* ref = nullptr;
    const ref_scaling_t* scaling = nullptr;  // null: the reference has the picture's size and window

    bool operator()(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const me_vector_t& mv, int32_t margin) const;
};

}  // namespace lib_enc_vvc_common
