// One layer of one picture slot: the picture record, the picture coder that drives rate control and statistics
// around it, and the slice coder that turns it into NAL units.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/coder_picture.h"
#include "common/coding_params.h"
#include "ctu/ctu_coder.h"
#include "ctu/entropy_writer.h"
#include "encoder/arena.h"
#include "encoder/dec_frame_storage.h"
#include "encoder/enc_callback.h"
#include "encoder/enc_output.h"
#include "encoder/ext_records.h"
#include "encoder/encoder_i.h"
#include "encoder/layer_views.h"
#include "encoder/rc_stream.h"
#include "encoder/row_tasks.h"
#include "filters/ctu_loop_filters.h"
#include "lib_inque/src_queue.h"
#include "runtime/allocator.h"
#include "runtime/thread_pool.h"
#include "settings/encoder_control.h"
#include "search/inter/inter_decision.h"
#include "syntax/bitstream.h"
#include "syntax/slice_header.h"

namespace lib_enc_vvc {

using lib_enc_vvc_common::coding_params_t;
using lib_enc_vvc_common::alf_class_entry_t;
using lib_enc_vvc_common::alf_ctb_record_t;
using lib_enc_vvc_common::ctu_record_t;
using lib_enc_vvc_common::pps_t;
using lib_enc_vvc_common::sps_t;
using lib_enc_vvc_common::vui_t;
using lib_enc_vvc_common::enc_callback_i;
using lib_enc_vvc_common::rc_picture_fields_t;
using lib_enc_vvc_common::rc_stream_c;
using lib_enc_vvc_common::stat_c;

// Slice NAL unit type by the picture's NAL class, and the slice type as written.
uint32_t slice_nal_type(uint32_t nal_kind);
uint32_t sh_slice_type_of_picture(int32_t slice_type);

// The per-picture record of one layer; the CTU coder's view is its base.
struct coder_picture_t : lib_enc_vvc_common::coder_picture_t {
    inque::frame_info_t info{};
    rc_picture_fields_t rc{};  // qp (100 asks for a skip picture), qp_clipped, filler, HRD values, statistics
    double qp_mean = 0;
    coder_picture_t* lower_layer = nullptr;
    uint8_t lower_layer_intra = 0;
    block_map_t<int8_t> qp_map;
    stat_c* stat = nullptr;
    lib_enc_vvc_common::ctu_stat_data_c* ctu_stat = nullptr;
    int32_t chunk_count = 2;
    uint8_t* chunk_data[2] = {};
    uint64_t chunk_size[2] = {};
    uint8_t repeat_sps = 0, repeat_pps = 0, repeat_vps = 0;
    uint8_t output_picture = 1;
    uint32_t layer = 0;
    dpb_picture_t* dpb_picture = nullptr;
    dpb_ref_lists_t lists{};
    uint8_t deblock_on = 0;
    uint8_t recon_not_needed = 0;
    int32_t sao_luma = 0, sao_chroma = 0, alf_on = 0, alf_chroma = 0;
    uint8_t dep_quant = 0;
    const void* source = nullptr;  // the queue's picture of this layer
    inque::layer_analysis_t layer_analysis{};  // empty when the layer was not analysed
    lib_enc_vvc_common::ext_records<__lib_enc_vvc_common__::slice_header_t> header;
    uint8_t alf_aps_pending = 0;
    double psnr[4] = {};
    double psnr_overall[4] = {};
    std::atomic<uint64_t> sse[3] = {};
    int32_t attempts = 0;
    int32_t launch_delay = 0;
    // Picture timing in clock ticks: removal after the buffering-period picture, output after removal.
    uint32_t pt_values[2] = {};
    lib_enc_vvc_common::picture_shared_t shared_view;

    uint64_t total_bytes() const { return chunk_size[0] + chunk_size[1]; }
    uint64_t total_bits() const { return total_bytes() * 8; }
};

template <typename Sample>
class slice_c : public CExtAllocator {
public:
    explicit slice_c(const CExtAllocator& owner) : CExtAllocator(owner), writers_(StlAllocatorT<lib_enc_vvc_common::entropy_writer_c>(owner)) {}
    ~slice_c() override { release(); }
    slice_c(const slice_c&) = delete;
    slice_c& operator=(const slice_c&) = delete;

    // 0, 4 out of memory, or the CTU coder's code.
    int32_t init(coding_params_t* params, enc_callback_i* callback, IThreadPool* pool);
    // 0, 4 (a CTU task failed) or 9 (aborted).
    int32_t code_picture(coder_picture_t* picture, coder_picture_t* lower);
    void emit_picture_unit();
    void write_filler(int64_t bytes);
    void release() noexcept;

    uint64_t substream_count() const { return substreams_; }
    // Where what the coder leaves out of the stream is reported; nothing is reported without it.
    void report_to(const lib_enc_vvc_common::encoder_control_c* messages) { messages_ = messages; }

    // The CTU coder, its estimator, mode decision and in-loop pipeline of one row task; with no row pool there is
    // one, which runs every row.
    struct row_coder_t {
        lib_enc_vvc_common::ctu_coder_c<Sample>* coder = nullptr;
        lib_enc_vvc_common::cabac_estimator_t* estimator = nullptr;
        lib_enc_vvc_common::mode_decision_i* decision = nullptr;
        lib_enc_vvc_common::ctu_loop_filters_c<Sample>* filters = nullptr;  // null when the layer has no filter
        lib_enc_vvc_common::postprocessor_c<Sample>* post = nullptr;
        lib_enc_vvc_common::cabac_ctx_set_t saved_estimator{};
    };

    // Called, when set, right after CTU `address` of `picture` is coded, on the row task's thread.
    using ctu_coded_fn = void (*)(void* context, const coder_picture_t& picture, uint32_t address);
    void watch_ctus(ctu_coded_fn fn, void* context) {
        ctu_coded_ = fn;
        ctu_coded_context_ = context;
    }

private:
    int32_t make_row_coder(row_coder_t& rc);
    void release_row_coder(row_coder_t& rc) noexcept;
    void fresh_estimator_contexts(row_coder_t& rc) const;
    int32_t code_rows();
    void write_all();
    bool filters_run() const;
    uint32_t tile_count() const { return uint32_t(params_->num_tile_cols * params_->num_tile_rows); }
    void setup_stages();
    void filter_whole_picture();
    void finish_all_ctus();
    bool code_row(row_task_t& t, uint32_t save_at);
    void write_wpp_rows(row_task_t& t);
    static const row_coder_t* row_above(const row_task_t& t);
    static uint32_t wpp_row_task(void* task);
    static uint32_t row_task(void* task);
    void set_header_values();
    void init_writers();
    void write_access_unit();
    void write_sei();
    void take_external_picture();
    void emit_external_unit();
    void write_parameter_sets(const sps_t& sps, const vui_t& vui);
    void write_pps(const pps_t& pps);
    template <typename Write>
    void put_unit(uint32_t type, Write&& write);
    void publish_chunks(uint8_t* data1, uint64_t size1);
    void write_slices();
    bool code_skip_picture();
    void begin_inter(row_coder_t& rc);
    void emit_nal(bool to_chunk0, uint32_t type, uint32_t count, const uint8_t* const* chunks, const uint64_t* sizes);
    const kr_ext_picture_unit_t* host_unit() const;  // the unit the host supplied for the picture, or null

    coding_params_t* params_ = nullptr;
    enc_callback_i* callback_ = nullptr;
    IThreadPool* pool_ = nullptr;
    const lib_enc_vvc_common::encoder_control_c* messages_ = nullptr;
    bool report_drops_ = false;
    __lib_enc_vvc_common__::bs_s bs_{};
    std::vector<uint8_t, StlAllocatorT<uint8_t>> chunk0_{StlAllocatorT<uint8_t>(*this)};
    uint64_t chunk0_size_ = 0;
    uint8_t* chunk1_ = nullptr;
    uint64_t chunk1_size_ = 0;
    uint8_t* scratch_ = nullptr;
    uint64_t buffer_size_ = 0;
    uint8_t* substream_block_ = nullptr;
    uint64_t substreams_ = 0;
    coder_picture_t* picture_ = nullptr;
    coder_picture_t* lower_ = nullptr;
    // The SPS and PPS written for a host-supplied unit: the host's own, under this encoder's VPS.
    lib_enc_vvc_common::ext_records<sps_t> external_sps_;
    lib_enc_vvc_common::ext_records<pps_t> external_pps_;
    lib_enc_vvc_common::ext_records<vui_t> external_vui_;
    lib_enc_vvc_common::entropy_writers_t writers_;
    lib_enc_vvc_common::picture_size_t area_{};  // the picture area without a bound picture
    row_coder_t* row_coders_ = nullptr;
    uint32_t row_coder_count_ = 0;
    task_pool_c* tasks_ = nullptr;
    bool filters_ = false;  // the layer has in-loop filter objects
    // What every row task's pipeline reads of the picture being coded.
    lib_enc_vvc_common::loop_filter_picture_t<Sample> filter_io_{};
    lib_enc_vvc_common::postprocess_picture_t<Sample> post_picture_{};
    grid_release_c recon_release_;
    std::vector<alf_ctb_record_t, StlAllocatorT<alf_ctb_record_t>> alf_records_{StlAllocatorT<alf_ctb_record_t>(*this)};
    std::vector<alf_class_entry_t, StlAllocatorT<alf_class_entry_t>> alf_classes_{StlAllocatorT<alf_class_entry_t>(*this)};
    // The pipeline trails the coder inside the row tasks; false when filtering across tiles, which waits for
    // every tile to be coded and then filters the picture in one pass.
    bool stages_in_rows_ = true;
    lib_enc_vvc_common::inter_picture_setup_t inter_setup_{};
    lib_enc_vvc_common::pa_motion_t pa_motion_{};
    bool write_in_rows_ = true;  // row tasks write their substreams; false when the loop filters run after coding
    // With wavefronts and SAO or ALF, a row's filter decisions are final only once the row below is coded: each
    // row task writes the row above it.
    bool write_row_above_ = false;
    ctu_coded_fn ctu_coded_ = nullptr;
    void* ctu_coded_context_ = nullptr;
    std::vector<lib_enc_vvc_common::cabac_ctx_set_t, StlAllocatorT<lib_enc_vvc_common::cabac_ctx_set_t>> row_stores_{
        StlAllocatorT<lib_enc_vvc_common::cabac_ctx_set_t>(*this)};
};

template <typename Sample>
class coder_c : public CExtAllocator {
public:
    explicit coder_c(const CExtAllocator& owner) : CExtAllocator(owner), slice_(owner) {}
    ~coder_c() override { close(); }
    coder_c(const coder_c&) = delete;
    coder_c& operator=(const coder_c&) = delete;

    // 0, 4 out of memory, or the slice coder's code.
    int32_t init(const coding_params_t& params, enc_callback_i* callback, stat_c* stat, rc_stream_c* rc,
                 uint32_t layer);
    void close() noexcept;
    // The set the next pictures are coded with: a set other than the one held replaces the working block. Only
    // between pictures, while no task of this coder runs.
    void use_views(lib_enc_vvc_common::layer_views_ref views);
    coder_picture_t* begin_picture(inque::src_frame_i* frame, dpb_picture_t* dpb);
    void set_scaling_window(const uint32_t window[4]);
    void default_scaling_window(uint32_t window[4]) const;
    coding_params_t* params() { return &params_; }
    int64_t stamp_start();
    void launch(inque::src_frame_i* frame, uint32_t launch_delay);
    // 0, or 4 when coding ran out of memory or a CTU task failed.
    int32_t encode();
    void emit_picture();
    void fill_rc_statistics();
    void print_statistics(uint64_t value);
    int64_t coding_time() const { return coding_ms_; }
    coder_picture_t* picture() { return &picture_; }
    slice_c<Sample>& slice() { return slice_; }
    coder_picture_t* ref_layer_picture = nullptr;

    const ctu_record_t* ctu_records() const { return records_; }
    uint64_t arena_bytes() const { return arena_bytes_; }

private:
    void account_statistics();
    void account_psnr();

    rc_stream_c* rc_ = nullptr;
    enc_callback_i* callback_ = nullptr;
    coder_picture_t picture_;
    // The layer's block of the set held, with the picture's scaling window; the sub-coders point at it.
    coding_params_t params_;
    lib_enc_vvc_common::layer_views_ref views_;
    slice_c<Sample> slice_;
    int64_t start_ms_ = 0;
    int64_t coding_ms_ = 0;
    IThreadPool* row_pool_ = nullptr;
    uint8_t* arena_ = nullptr;
    uint64_t arena_bytes_ = 0;
    ctu_record_t* records_ = nullptr;
    lib_enc_vvc_common::sao_record_t* sao_ = nullptr;
    lib_enc_vvc_common::ctu_alf_words_t* alf_ = nullptr;
    uint16_t* alf_class_ = nullptr;
    bool initialised_ = false;
};

extern template class slice_c<uint8_t>;
extern template class slice_c<uint16_t>;
extern template class coder_c<uint8_t>;
extern template class coder_c<uint16_t>;

}  // namespace lib_enc_vvc
