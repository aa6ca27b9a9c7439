// The in-loop filter stages of the post-processing pipeline over what the CTU coder leaves behind: deblocking
// reads the CTU coder's maps in place, SAO and ALF decide per CTU into the records the CTU writer codes.
//
// Driving it, per row task (one object per postprocessor_c):
//   ctu_loop_filters_c<T> filters(allocator, &params);
//   postprocessor_c<T> post(&params, allocator, &filters);
//   per picture: filters.setup_picture(coder_picture, io); post.setup_picture(&post_picture), where
//     post_picture.deblocking_enabled = 1 and deblocking_disabled = the slice's deblocking-disabled flag,
//     post_picture.sao_luma / sao_chroma = coder_picture.sh_sao_luma_used_flag / sh_sao_chroma_used_flag,
//     post_picture.alf_luma = coder_picture.sh_alf_enabled_flag;
//   coder_picture.alf_params.luma_filtered = 1 with ALF; the slice's APS luma count, chroma and CC-ALF flags and
//     alf_params (alternatives, CC-ALF counts) say what the CTBs may use, the filter tables come from
//     coding_params_t::alf;
//   per tile: post.setup_tile(t), then post.process_ctu(a) after the CTU coder has coded CTU a.
// The deblocking offsets of coding_params_t must be the ones the parameter sets and headers signal. The SAO and ALF
// choices of a CTU exist only once the stages have reached it, so the CTU writer codes a CTU after that (at the
// latest, once the tile's last CTU has been processed).
//
// Intra prediction reads the unfiltered reconstruction of the neighbouring CTUs in the same planes that the
// stages filter in place. The stages trail the coder by one CTU row plus one CTU (the ALF filter stage by two), and
// nothing they change lies in the left column, the above row or the above-right row that a CTU still to be coded
// reads: the decode test checks that the decisions equal those of a coding without filters.
//
// Loop filtering across tiles (pps_loop_filter_across_tiles_enabled_flag with more than one tile): code every tile
// first, then post.setup_tile(whole_picture_area) and post.process_ctu(a) for every CTU address in raster order.
#pragma once

#include <cstdint>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "filters/alf_enc.h"
#include "filters/deblock_filter.h"
#include "filters/postprocess.h"
#include "filters/sao_enc.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

// What the picture coder hands the stages for one picture; the storage it points at lives as long as the picture's
// stages. The SAO and ALF members are shared by every row task of the picture: later CTUs read what earlier CTUs of
// other rows left there.
template <typename T>
struct loop_filter_picture_t {
    T* planes[3] = {};  // reconstruction sample (0, 0) of Y, Cb, Cr, strides of coding_params_t; filtered in place
    const T* source[3] = {};  // the picture being coded, for the SAO decisions
    int32_t source_strides[3] = {};
    T* sao_input[3] = {};        // picture-sized planes with the reconstruction strides: the deblocked copy
    sao_params_t* sao = nullptr;  // one per CTU address, written by the SAO stage; coder_picture_t::sao reads it
    // ALF, luma with the fixed filter sets. Input planes: tile 0's sample (0, 0) in planes whose rows hold the coded
    // width plus 8 samples per tile column (chroma: the chroma width plus 8), with 8 more rows per tile row and a
    // margin of 3 luma (2 chroma) samples around.
    T* alf_input[3] = {};
    alf_ctb_record_t* alf = nullptr;              // one per CTU address
    alf_class_entry_t* alf_class_map = nullptr;   // one per 4 x 4 luma block, rows of width in CTUs x CTU size / 4
    ctu_alf_words_t* alf_words = nullptr;         // one per CTU address: what coder_picture_t::alf reads
};

template <typename T>
class ctu_loop_filters_c final : public korvane::memory::CExtAllocator, public loop_filter_stages_i {
public:
    // Creates the deblocking filter when `deblocking_filter` is set, the SAO encoder when an SAO setting is and the
    // ALF encoder when `alf_filter` is; throws std::bad_alloc.
    ctu_loop_filters_c(const korvane::memory::CExtAllocator& allocator, const coding_params_t* params);
    ~ctu_loop_filters_c() override;
    ctu_loop_filters_c(const ctu_loop_filters_c&) = delete;
    ctu_loop_filters_c& operator=(const ctu_loop_filters_c&) = delete;

    // Before the postprocessor's picture set-up; `picture` must outlive the picture's stages, `io` is copied.
    void setup_picture(const coder_picture_t& picture, const loop_filter_picture_t<T>& io);

    void setup_tile(uint32_t tile_index) override;
    void begin_stage(int32_t stage) override;
    void run(int32_t stage, uint32_t ctu) override;

private:
    void take_ctu_qp(uint32_t ctu);

    const coding_params_t* params_;
    const coder_picture_t* picture_ = nullptr;
    bool per_block_qp_ = false;
    deblock_filter_t<T>* deblock_ = nullptr;
    sao_enc_c<T>* sao_ = nullptr;
    alf_enc_t* alf_ = nullptr;
    deblock_ctu_maps_t* maps_ = nullptr;
    int8_t* ctu_qp_ = nullptr;
    uint32_t capacity_ = 0;
    deblock_picture_t deblock_picture_{};
    sao_picture_t<T> sao_picture_{};
    alf_picture_t alf_picture_{};
    loop_filter_picture_t<T> io_{};
    tile_rect_t area_{};
};

extern template class ctu_loop_filters_c<uint8_t>;
extern template class ctu_loop_filters_c<uint16_t>;

}  // namespace lib_enc_vvc_common
