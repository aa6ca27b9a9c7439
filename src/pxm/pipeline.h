// Per-slice stage pipelines: the records of stages, links and row buffers, what every stage is built on, the
// builder that turns a plan into them, the slices that hold them, the row scheduler that pulls destination rows
// through them, and the stage builders.
#pragma once

#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/pxm_records.h"
#include "pxm/route_plan.h"

struct pxm_t;
struct pxm_stage_t;
struct pxm_master_t;

constexpr uint32_t PXM_MAX_STAGES = 91;
constexpr uint32_t PXM_MAX_LINKS = 368;
constexpr uint32_t PXM_MAX_FRAME_BUFFERS = 64;
constexpr uint32_t PXM_ROW_UNSET = 65535;

struct pxm_plane_buffer_t {
    uint8_t* rows;
    void* allocation;  // null for a frame plane
    uint32_t width;
    uint32_t row_count;
    int32_t stride;
    uint32_t size;
    uint32_t owned;
};

struct pxm_link_t {
    pxm_plane_buffer_t* buffer;
    int32_t rows_ready;
    int32_t start_rows;  // rows_ready after a rewind; negative discards rows
    int32_t rows_needed;
    pxm_stage_t* producer;  // null for a source frame plane
    uint32_t first_row;
    uint32_t cursor_row;
    uint32_t end_row;
};

// One of a stage's two calls per row: the SIMD part or the scalar tail.
struct pxm_call_t {
    uint8_t* src[8];
    uint8_t* dst[8];
    uint8_t* saved_dst[8];
    uint32_t width;
    const void* params;
    uint32_t params_size;
    uint32_t advance_count;
    uint8_t* in_first[8];
    uint8_t* out_first[4];
    int32_t in_row[8];
    int32_t out_row[4];
};

using pxm_run_fn = void (*)(pxm_stage_t* stage);
using pxm_advance_fn = void (*)(pxm_stage_t* stage, pxm_call_t* call);

struct pxm_row_step_t {
    int32_t consumed;
    int32_t next;
};

struct pxm_stage_t {
    pxm_kernel_ptr main_kernel;  // non-temporal form when allowed
    pxm_kernel_ptr main_plain;
    pxm_kernel_ptr tail_kernel;
    int32_t slice;
    int32_t plane;
    pxm_call_t main;
    pxm_call_t tail;
    uint32_t exhausted;
    uint32_t edge_rows;
    uint32_t window_rows;
    uint32_t rows_per_step;
    uint32_t output_rows_per_run;
    uint32_t edge_window_rows;
    uint32_t in_ring_rows[8];
    int32_t in_stride[8];
    uint32_t out_ring_rows[4];
    int32_t out_stride[4];
    uint32_t rows_produced;
    int32_t input_tail_offset[8];
    int32_t output_tail_offset[4];
    int32_t window_offset[8];
    int32_t window_offset_relative[8];
    int32_t initial_out_pos[4];
    uint32_t type;
    pxm_link_t* input[4];
    pxm_link_t* output[4];
    uint32_t input_count;
    uint32_t output_count;
    uint8_t* scratch[4];
    uint8_t wrapped[4];
    pxm_stage_t* consumer[8];
    uint32_t consumer_count;
    pxm_run_fn run;
    pxm_advance_fn advance_out;
    pxm_advance_fn advance_in;
    uint32_t pattern_length;
    int32_t pattern_start;  // entry a rewind starts from
    uint32_t output_rows_per_advance;
    pxm_row_step_t* pattern;
    uint32_t pattern_pos;
    int32_t first_out_row;
    int32_t end_out_row;
    uint32_t top_rows;
    // Owned blocks: the scalar record, the SIMD block, and one more a builder may need.
    void* record;
    void* block;
    void* extra;
    uint32_t phase;  // field swap
    uint32_t no_nt;
};

struct pxm_slice_t;

struct pxm_slice_task_t {
    pxm_slice_t* slice;
    uint32_t rows;
    uint32_t group_count;
    uint32_t group_size[4];
    int32_t group[4][4];
    uint32_t group_pos;
    int32_t slice_index;
    uint32_t first_row;
    pxm_t* instance;
    void* async_task;  // the asynchronous task the slice belongs to, or null
};

struct pxm_frame_buffer_ref_t {
    pxm_plane_buffer_t* buffer;
    uint8_t plane;
    uint8_t is_destination;
};

struct pxm_slice_t {
    pxm_stage_t stage[PXM_MAX_STAGES + 1];
    uint32_t link_count;
    pxm_link_t link[PXM_MAX_LINKS];
    pxm_slice_task_t task;
    uint32_t stage_count;  // stage[1 .. stage_count]
    uint32_t frame_buffer_count;
    pxm_frame_buffer_ref_t frame_buffer[PXM_MAX_FRAME_BUFFERS];
    uint32_t first_row;
    uint32_t rows;
};

struct pxm_stage_io_t {
    const pxm_kernel_entry_t* entry;
    pxm_plane_buffer_t* out_buffer[4];
    int32_t out_stride[4];
    float out_bytes[4];
    pxm_plane_buffer_t* in_buffer[4];
    int32_t in_stride[4];
    float in_bytes[8];
    uint32_t width;
    uint32_t flags;
    uint32_t hfactor;
};

// ---- what every stage is built on (pipeline.cpp) ----
int32_t pxm_stage_init(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, pxm_run_fn run,
                       pxm_advance_fn advance_out, pxm_advance_fn advance_in, uint32_t output_rows_per_run,
                       uint32_t window_rows, uint32_t output_count, uint32_t input_count, uint32_t pattern_length,
                       int32_t first_pattern_rows, uint32_t output_rows_per_advance);
void pxm_select_kernels(pxm_stage_t* stage, const pxm_stage_io_t& io, bool no_nt);

// ---- building (pipeline_builder.cpp, stage_builder.cpp) ----
int32_t pxm_build_slices(pxm_t* instance);
int32_t pxm_pipeline_builder(pxm_t* instance, int32_t slice_index, uint32_t first_row);
int32_t pxm_sink_row_pattern(pxm_slice_task_t* task, const pxm_format_node_t& destination, const pxm_slice_t* slice);
// The stage of plan step k, of the given type; field_scale is set when a vertical scaling works on separate fields.
int32_t pxm_build_stage(pxm_t* instance, const uint32_t* step_types, uint32_t k, uint32_t type, pxm_stage_t* stage,
                        uint8_t* field_scale);

// ---- slices (slices.cpp) ----
int32_t pxm_slice_count(const pxm_t* instance);
void pxm_release_slice(pxm_t* instance, pxm_slice_t* slice);
// The slice block of an instance for count slices (kept when large enough); sets the slice count.
int32_t pxm_alloc_slices(pxm_t* instance, int32_t count);
// Before every call: frame planes patched into every slice, every stage rewound.
void pxm_prepare_run(pxm_t* instance);
// Points the slice's frame-plane buffers at the frames' planes.
void pxm_patch_frame_buffers(pxm_slice_t* slice, const pxm_frame_t& source, const pxm_frame_t& destination,
                             const pxm_format_node_t& destination_node);

// ---- scheduling (row_scheduler.cpp) ----
int32_t pxm_row_scheduler(pxm_stage_t* stage, int32_t n);
void pxm_run_slice(pxm_slice_task_t* task);
void pxm_stage_rewind(pxm_stage_t* stage);
void pxm_row_span(pxm_stage_t* stage);
void pxm_push_first_row(pxm_stage_t* stage);
void pxm_align_rows(pxm_slice_t* slice);
int32_t pxm_size_rings(pxm_t* instance, pxm_stage_t* stage, uint32_t rows);
void pxm_rewind_slice(pxm_slice_t* slice);

// ---- run and advance functions (pipeline.cpp) ----
void pxm_run_1_1(pxm_stage_t* stage);
void pxm_run_1_3(pxm_stage_t* stage);
void pxm_run_1_4(pxm_stage_t* stage);
void pxm_run_3_1(pxm_stage_t* stage);
void pxm_run_3_3(pxm_stage_t* stage);
void pxm_run_4_1(pxm_stage_t* stage);
void pxm_run_4_4(pxm_stage_t* stage);
void pxm_run_arrays(pxm_stage_t* stage);

void pxm_advance_out_one(pxm_stage_t* stage, pxm_call_t* call);
void pxm_advance_out_all(pxm_stage_t* stage, pxm_call_t* call);
void pxm_advance_in_one(pxm_stage_t* stage, pxm_call_t* call);
void pxm_advance_in_all(pxm_stage_t* stage, pxm_call_t* call);
void pxm_advance_in_window(pxm_stage_t* stage, pxm_call_t* call);

// ---- pixel stages (pixel_stages.cpp) ----
struct pxm_range_desc_t {
    uint32_t src_black, src_white;
    int32_t src_depth;
    uint32_t dst_black, dst_white, dst_clip_black, dst_clip_white;
    int32_t dst_depth;
    uint8_t is_float;
    uint8_t is_chroma;  // a colour-difference plane, whose neutral value sits at mid-range
};

struct pxm_overlay_desc_t {
    const pxm_overlay_config_s* overlays;
    uint8_t depth;
    uint8_t is_luma;
    uint8_t is_alpha;
    uint8_t h_factor;
    uint8_t v_factor;
};

// What stage 0 is built from.
struct pxm_convert_desc_t {
    int32_t src_model, src_planes, dst_model, dst_planes;
    int32_t src_format, dst_format;
    const pxm_frame_t* src_frame;
    const pxm_frame_t* dst_frame;
    uint32_t is_float;
    uint32_t depth;
    uint32_t dst_black[4], dst_white[4];
    uint32_t src_black[4], src_white[4];
    // The instance's XYZ transfer tables and their built flags (see xyz_stage.cpp), and the transfer settings.
    void** transfer_tables;
    uint32_t* transfer_built;
    float white_luminance;
    int32_t companding;
};

int32_t pxm_convert_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d);
// The record of a conversion to or from XYZ, with the transfer tables it reads; the stage is initialised.
int32_t pxm_xyz_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d);
// Positions of the instance's transfer-table buffers and of the built flags of their groups.
enum pxm_xyz_table_e { PXM_XYZ_TAB_RGB_ENCODE, PXM_XYZ_TAB_RGB_DECODE, PXM_XYZ_TAB_RGB_DECODE16, PXM_XYZ_TAB_XYZ_DECODE,
                       PXM_XYZ_TAB_XYZ_ENCODE, PXM_XYZ_TAB_XYZ_ENCODE16 };
enum pxm_xyz_built_e { PXM_XYZ_BUILT_RGB_ENCODE, PXM_XYZ_BUILT_RGB_DECODE, PXM_XYZ_BUILT_XYZ_DECODE,
                       PXM_XYZ_BUILT_XYZ_ENCODE };
// XYZ -> RGB, with the tables already allocated: record, block and the tables they read.
int32_t pxm_xyz_to_rgb_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d);

// What stage 1 is built from: three planes of one colour model between two colour descriptions.
struct pxm_matrix_desc_t {
    int32_t model;  // PXM_MODEL_YCBCR, else RGB
    const pxm_frame_t* src_frame;
    const pxm_frame_t* dst_frame;
    int32_t depth;
    int32_t component[3];  // of input and output planes 0..2
    uint32_t dst_black[4], dst_white[4];
    uint8_t is_float;
};

// PXM_ERR_INVALID when either frame's primaries have no inverse.
int32_t pxm_matrix_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_matrix_desc_t& d);

void pxm_fill_elements(void* destination, uint32_t count, uint32_t value, uint32_t element_size);

int32_t pxm_range_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_range_desc_t& d);

// ---- chroma resampling (chroma_stage.cpp) ----
struct pxm_chroma_desc_t {
    uint32_t src_factor, dst_factor;  // subsampling of the plane in the stage's direction
    int32_t taps;                     // 4; a vertical factor of 1 makes it 3
    float src_phase, dst_phase;
    double (*weight)(double);
    int32_t depth;
    uint32_t clip_black, clip_white;
    int32_t deinterlace;  // method 0..3; 0 once the plane has been deinterlaced
    int32_t field;        // source fields not deinterlaced yet
    int32_t user_phases;
};
// Rows, relative to the current input row, that the T taps of a vertical stage read.
void pxm_tap_offsets(int32_t* offsets, int32_t T, bool up, int32_t N, bool interlace);
// Both may rewrite the description's taps and phases to what they built.
int32_t pxm_chroma_v_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, pxm_chroma_desc_t& d);
int32_t pxm_chroma_h_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, pxm_chroma_desc_t& d);
// The stage-bank entry of a built stage.
uint32_t pxm_chroma_bank(const pxm_chroma_desc_t& d, bool horizontal);

// ---- scaling (scaling.cpp) ----
struct pxm_scale_desc_t {
    int32_t src_size, dst_size;  // of the plane in the stage's direction
    int32_t taps;
    int32_t depth;
    uint32_t clip_black, clip_white;
    int32_t field;  // fields scaled apart
};
double pxm_weight_lanczos3(double x);
int32_t pxm_gcd(int32_t a, int32_t b);
// Moves taps until they sum to target: odd differences on the largest tap, even ones on the outermost taps.
void pxm_fix_coef_sum(int16_t* taps, int32_t sum, int32_t target, int32_t count, int32_t phase);
// Per output phase j of P (Q inputs per P outputs): the first input of tap 0 and T taps summing to 2^shift.
void pxm_scale_coefs(int32_t P, int32_t Q, int32_t T, int32_t* first, int32_t* shift, int16_t* taps, float* work,
                     int32_t bits);
int32_t pxm_scale_h_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d);
int32_t pxm_scale_v_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_scale_desc_t& d);
int32_t pxm_brightness_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, int8_t brightness, uint8_t depth,
                             uint8_t plane);
int32_t pxm_sharpen_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, int16_t strength, uint8_t depth,
                          uint8_t plane);
int32_t pxm_overlay_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_overlay_desc_t& d);
int32_t pxm_copy_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context);
int32_t pxm_field_swap_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context);
int32_t pxm_fill_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, uint8_t depth);
