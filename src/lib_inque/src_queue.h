// The input queue as the encoder sees it: its settings record, a frame's analysis record and the two interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_enc_vvc.h"
#include "lib_inque/input_picture.h"
#include "runtime/allocator.h"
#include "runtime/cpu_features.h"

namespace inque {

enum aq_mode_t : int32_t { AQ_MODE_OFF = 0, AQ_MODE_REF_TRACE = 2 };
enum input_filter_t : int32_t {
    input_filter_off = 0,
    input_filter_median = 1,
    input_filter_mean = 2,
    input_filter_temporal = 3
};

// An external picture-type description after conversion from the host's record.
struct pic_type_description_t {
    uint32_t nalu_type;     // 0..4; 3 and 4 random access, 4 needs poc 0
    uint32_t picture_type;  // 0 I, 1 P, 2 B
    uint8_t is_ref;
    uint8_t zero[3];
    uint32_t importance;
    int32_t poc;
    uint32_t tid;
};
static_assert(sizeof(pic_type_description_t) == 24);

struct plane_geometry_t {
    int32_t width, height, padded_width, padded_height, margin, stride, layer_value, plane_size;
};

// One row of a frame's picture pyramid: downscaled analysis rows first, coded layers last.
struct inque_layer_row_t {
    int32_t kind;  // 1 analysis row, 2 coded layer with analysis, 0 coded layer without
    int32_t layer_value;
    plane_geometry_t luma;
    plane_geometry_t chroma;
    int32_t search_mode;
    int32_t search_range;
    int32_t padded;
    int32_t block_size;
    int32_t ctu_size;
    int32_t ref_mask;
    int32_t ref_rank;
};
static_assert(sizeof(inque_layer_row_t) == 25 * 4);

// One GPU of the GPU analysis: its device, the context its owner made on it, and the horizontal stripe of the
// picture it analyses, at the coded size and at the coarsest layer (no rows: the whole picture).
struct gpu_device_t {
    int32_t ordinal;
    void* context;
    uint32_t first_row, rows;
    uint32_t first_row_coarse, rows_coarse;
};

using notify_fn_t = void (*)(const void* picture, void* context, uint32_t a, uint32_t b);
using copy_fn_t = void* (*)(void* dst, const void* src, size_t bytes);

constexpr int max_rows = 12;

struct inque_settings_t {
    int32_t bit_depth_luma;
    int32_t bit_depth_chroma;
    int32_t chroma_format;
    int32_t row_count;
    int32_t first_coded_row;
    int32_t temporal_sub_layers;
    int32_t ref_queue_count;
    inque_layer_row_t rows[max_rows];
    int32_t external_ptd, uni_directional_b_adjustment, max_intra_period, min_intra_period, fixed_intra_position,
        irap_period, irap_period_type, vscd_mode, scene_change_type, intra_period_type, pyramid_b_pics, max_num_b_pics,
        adaptive_num_b_pics, max_num_ref_pics_p, max_num_ref_pics_b_l0, max_num_ref_pics_b_l1, wide_ref_pics_b;
    int32_t max_src_pic_buffering, min_src_pic_buffering, max_dec_pic_buffering;
    int32_t num_pxm_threads, num_parallel_pics;
    cpu_features_t cpu_features;
    int32_t gpu_analysis;
    int32_t gpu_context_only;
    int32_t gpu_analysis_plane;
    int32_t gpu_count;
    gpu_device_t gpu_devices[8];
    const void* gpu_module_image;
    notify_fn_t notify_fn;
    void* notify_context;
    copy_fn_t copy_fn;
    int32_t metadata_size;
    kr_colorimetry_t input_colorimetry;
    kr_colorimetry_t output_colorimetry;
    const void* intra_pred_table;
    uint8_t intra_mode_table_a[34];
    uint8_t intra_mode_table_b[34];
    int32_t aq_mode;
    int32_t input_filtering;
    int32_t filter_low_delay_mode;
    int32_t tf_range, tf_subpel_refine, tf_filter_b;
    int32_t deinterlace;
    int32_t intra_analysis_value;
    int32_t level_qp_base;  // read by the adaptive-QP reference tracer
    int32_t skip_frame_detection;
    int32_t median_stats;
    int32_t inq_bi_pred, inq_b_intra;
    int32_t inq_zero_mv_skip, inq_skip_me_layers, inq_reverse_motion_search;
    int32_t multi_ref;
    int32_t weighted_refs;
    int32_t fast_pxm_scaling;
    int32_t layer_parallel_pics;
    int32_t multi_layer;
};

struct stats_block_t {
    uint8_t bytes[32];
};

struct frame_info_t {
    int64_t picture_number;
    int64_t coding_number;
    uint32_t is_reference;
    uint32_t pics_since_idr;
    uint64_t push_times[4];
    uint8_t closed_gop_anchor;
    uint32_t picture_type;  // 0 I, 1 P, 2 B
    uint32_t b_level;
    uint32_t qp_layer;
    uint32_t temporal_id;
    uint32_t same_ref_flag;
    uint32_t scene_class;  // 0 none, 3 repeat, 4 scene cut, 7 forced IDR
    uint32_t fade_state;
    uint32_t nal_kind;  // 0 non-IRAP, 1, 2 leading of a CRA, 3 CRA, 4 IDR
    void* user_data[2];
    void* metadata;
    uint32_t metadata_bytes;
    uint32_t input_word_a;
    uint32_t constant_one;
    uint64_t picture_number_copy;
    uint64_t layer_counter;
    uint32_t arrival_ms;
    uint32_t intra_ordinal;
    uint32_t input_word_b;
    int32_t layer_offsets[4];
    int32_t layer_values[4];
    int64_t l0_first_seq;
    int64_t l1_first_seq;
    stats_block_t stats_a[max_rows];
    stats_block_t stats_b[max_rows];
    stats_block_t stats_c[max_rows];
    double analysis[96];
    uint8_t ref_entries[168];
    uint32_t weighted_flags[2];
};

// One layer picture as the encoder reads it.
template <typename T>
struct src_picture_s {
    uint8_t reserved[8];
    int32_t row;
    plane_geometry_t luma;
    plane_geometry_t chroma;
    T* planes[3];
    T* input_planes[3];
};

// The analysis of one coded layer of a frame, on a grid of 1 << log2_block blocks: per list, the frames it was
// measured against and one motion field per reference, each entry x in the low and y in the high signed 16 bits
// (integer luma samples), 0x7fff7fff where no vector was kept; and the 64-byte block records in raster order.
struct layer_analysis_t {
    int32_t log2_block = 4;
    int32_t width = 0, height = 0;  // in blocks
    int32_t count[2] = {};
    int64_t picture_number[2][16] = {};
    const uint32_t* field[2][16] = {};
    const uint8_t* blocks = nullptr;
};

class src_frame_i {
public:
    virtual ~src_frame_i() = default;
    // False when the layer was not analysed; the fields live as long as the frame is held.
    virtual bool layer_analysis(int32_t /*layer*/, layer_analysis_t* /*out*/) { return false; }
    virtual void picture16(int32_t layer, src_picture_s<uint16_t>** out) = 0;
    virtual void picture8(int32_t layer, src_picture_s<uint8_t>** out) = 0;
    virtual frame_info_t* info() = 0;
    virtual uint8_t get_qp_map(int32_t layer, int32_t qp, uint64_t passed, int32_t min_qp, int32_t max_qp,
                               uint8_t* map) = 0;
};

// Results of the queue's operations.
enum : int32_t {
    QUEUE_OK = 0,
    QUEUE_CLOSING = 1,
    QUEUE_END_OF_STREAM = 2,
    QUEUE_OUT_OF_MEMORY = 3,
    QUEUE_PUSH_CLOSING = 4,
    QUEUE_PTD_REFUSED = 6,
    QUEUE_IMPORT_FAILED = 7,
    QUEUE_ANALYSIS_FAILED = 8,  // a task of the analysis failed otherwise than for memory
};

class src_queue_i : public CExtAllocator {
public:
    explicit src_queue_i(const CExtAllocator& a) : CExtAllocator(a) {}
    ~src_queue_i() override = default;
    virtual int32_t init(const inque_settings_t* settings, src_queue_i* const* ref_queues) = 0;
    virtual int32_t update_settings(const inque_settings_t* settings) = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual int32_t push_picture_raw(const lib_enc_vvc_common::input_picture_t* pictures, uint32_t count) = 0;
    // The event, when given, is waited for before the picture gets its sequence number.
    virtual int32_t push_picture(const lib_enc_vvc_common::input_picture_t* picture, void* const* wait_event) = 0;
    virtual void flush() = 0;
    virtual uint32_t wait_flush() = 0;
    virtual uint32_t flush_and_wait() = 0;
    virtual src_frame_i* find_frame(int64_t picture_number) = 0;
    virtual int32_t get_next_frame(src_frame_i** out, void* reset_event) = 0;
    virtual void release_frame(src_frame_i* frame) = 0;
    virtual int64_t pushed_count() = 0;
    virtual uint32_t get_status(uint32_t* depth) = 0;
    virtual int32_t draw_text(src_frame_i* frame, const char* text) = 0;
    virtual int32_t peek_frame(int64_t coding_index, frame_info_t** out) = 0;
    virtual uint32_t count_scene_changes_ahead(int64_t coding_number) = 0;
    virtual uint32_t restart_gop() = 0;
    virtual void run_analysis_step(src_frame_i* frame) = 0;
};

// The 8-bit build for a luma depth of 8, the 16-bit build otherwise; null when memory runs out.
src_queue_i* create_input_queue(const CExtAllocator& allocator, int32_t bit_depth_luma, const kr_callbacks_t* callbacks);

}  // namespace inque
