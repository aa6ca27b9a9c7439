/* H.266/VVC video encoder library: the exported functions and every record that crosses the boundary.
 * All records are little-endian with the sizes asserted below; a host may use them from C or C++. */
#ifndef KR_ENC_VVC_H
#define KR_ENC_VVC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KR_STATIC_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define KR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(KR_BUILDING_LIBRARY)
#define KR_VVC_API __attribute__((visibility("default")))
#else
#define KR_VVC_API
#endif

/* Values of settings that the validators derive, and the fill of parameter-set words not yet set. */
#define SETTING_AUTO 0x0FFFFFFF
#define PARAM_UNSET_WORD 0xAEAEAEAEu
#define KR_VVC_PRESET_KEEP_LAYERS 0xFFFFFFFFu
#define KR_VVC_LAYER_SLOTS 13
#define KR_VVC_MAX_LAYERS 4

/* Status codes of the exports. */
#define KR_VVC_OK 0u
#define KR_VVC_FAILED 1u
#define KR_VVC_NULL_ARGUMENT 3u
#define KR_VVC_OUT_OF_MEMORY 4u
#define KR_VVC_UNSUPPORTED_FOURCC 7u
#define KR_VVC_INVALID_SETTINGS 8u

/* ---- host callbacks ---- */
typedef void* (*kr_malloc_fn)(void* context, uint64_t size, int32_t node);
typedef void (*kr_free_fn)(void* context, void* block);
typedef void* (*kr_realloc_fn)(void* context, void* block, uint64_t size);
typedef void (*kr_printf_fn)(void* context, const char* format, ...);
typedef void (*kr_arg_printf_fn)(void* context, int64_t value, const char* format, ...);

typedef struct kr_callbacks_t {
    void* context;
    kr_malloc_fn malloc;
    kr_free_fn free;
    kr_realloc_fn realloc;
    uint8_t reserved_0[16];
    kr_printf_fn error_printf;
    kr_arg_printf_fn arg_printf;
    kr_printf_fn warning_printf;
    kr_printf_fn info_printf;
    kr_printf_fn extra_printf;
    uint8_t reserved_1[136];
} kr_callbacks_t;
KR_STATIC_ASSERT(sizeof(kr_callbacks_t) == 224, "kr_callbacks_t size");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, malloc) == 8, "malloc offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, free) == 16, "free offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, realloc) == 24, "realloc offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, error_printf) == 48, "error_printf offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, arg_printf) == 56, "arg_printf offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, warning_printf) == 64, "warning_printf offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, info_printf) == 72, "info_printf offset");
KR_STATIC_ASSERT(offsetof(kr_callbacks_t, extra_printf) == 80, "extra_printf offset");

/* ---- enumerations of the settings ---- */
typedef enum kr_enc_vvc_profile_t { VVC_PROFILE_MAIN_10 = 0, VVC_PROFILE_MULTILAYER_MAIN_10 = 1 } kr_enc_vvc_profile_t;
typedef enum kr_enc_vvc_preset_t { VVC_MAIN_10 = 0, VVC_FAST_UHD = 1 } kr_enc_vvc_preset_t;
typedef enum kr_enc_vvc_level_t { VVC_LEVEL_AUTO = 1000 } kr_enc_vvc_level_t;
typedef enum kr_enc_vvc_rc_mode_t { VVC_CBR = 0, VVC_CQT = 1, VVC_VBR = 2, VVC_AQP = 3, VVC_CRF = 4 } kr_enc_vvc_rc_mode_t;
typedef enum kr_enc_vvc_hrd_conformance_t {
    VVC_HRD_OFF = 0, VVC_HRD_STRICT = 1, VVC_HRD_FAST = 2
} kr_enc_vvc_hrd_conformance_t;
typedef enum kr_enc_vvc_cpb_units_t {
    VVC_CPB_FULLNESS_PERCENT = 0, VVC_CPB_FULLNESS_BIT = 1, VVC_CPB_FULLNESS_90K = 2
} kr_enc_vvc_cpb_units_t;
typedef enum kr_enc_vvc_qp_scheme_t {
    VVC_QP_SCHEME_DEFAULT = 0, VVC_QP_SCHEME_FLAT = 1, VVC_QP_SCHEME_FIXED = 2
} kr_enc_vvc_qp_scheme_t;
typedef enum kr_enc_vvc_cpu_opt_t {
    VVC_CPU_OPT_AUTO = 0, VVC_CPU_OPT_PLAIN_C = 1, VVC_CPU_OPT_SSE4 = 3, VVC_CPU_OPT_AVX2 = 4
} kr_enc_vvc_cpu_opt_t;
typedef enum kr_enc_vvc_input_filter_t {
    VVC_INPUT_FILTER_OFF = 0, VVC_INPUT_FILTER_MEDIAN = 1, VVC_INPUT_FILTER_MEAN = 2, VVC_INPUT_FILTER_TEMPORAL = 3
} kr_enc_vvc_input_filter_t;
typedef enum kr_enc_vvc_multilayer_coding_t {
    VVC_INFER_CODING = 0,
    VVC_INDEPENDENT_MULTILAYER_CODING = 1,
    VVC_DEPENDENT_MULTILAYER_CODING = 2,
    VVC_SCALABLE_MULTILAYER_CODING = 3
} kr_enc_vvc_multilayer_coding_t;
typedef enum kr_enc_vvc_aq_mode_t { VVC_AQ_MODE_OFF = 0, VVC_AQ_MODE_TEMPORAL = 2 } kr_enc_vvc_aq_mode_t;

/* ---- colour description ---- */
/* Packed to 4 bytes, the layout unchanged: a colour description may then sit at any 4-byte boundary, as it does in
 * records packed to 4. */
#pragma pack(push, 4)
typedef struct kr_display_metadata_t {
    int32_t display_primaries_x[3];
    int32_t display_primaries_y[3];
    int32_t white_point_x;
    int32_t white_point_y;
    int64_t max_display_mastering_luminance;
    int64_t min_display_mastering_luminance;
} kr_display_metadata_t;
#pragma pack(pop)
KR_STATIC_ASSERT(sizeof(kr_display_metadata_t) == 48, "kr_display_metadata_t size");
KR_STATIC_ASSERT(offsetof(kr_display_metadata_t, max_display_mastering_luminance) == 32, "luminance offset");

typedef struct kr_content_light_level_t {
    int32_t max_content_light_level;
    int32_t max_pic_average_light_level;
} kr_content_light_level_t;
KR_STATIC_ASSERT(sizeof(kr_content_light_level_t) == 8, "kr_content_light_level_t size");

typedef struct kr_colorimetry_t {
    int32_t color_primaries;
    float coordinate_red_x;
    float coordinate_red_y;
    float coordinate_green_x;
    float coordinate_green_y;
    float coordinate_blue_x;
    float coordinate_blue_y;
    float coordinate_reference_white_x;
    float coordinate_reference_white_y;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    float matrix_coeff_Kyr;
    float matrix_coeff_Kyb;
    int32_t signal_range;
    kr_display_metadata_t display_metadata;
    kr_content_light_level_t content_light_level;
    uint8_t content_light_level_present;
    uint8_t display_metadata_present;
    uint8_t reserved[38];
} kr_colorimetry_t;
KR_STATIC_ASSERT(sizeof(kr_colorimetry_t) == 152, "kr_colorimetry_t size");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, transfer_characteristics) == 36, "transfer offset");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, signal_range) == 52, "signal_range offset");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, display_metadata) == 56, "display_metadata offset");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, content_light_level) == 104, "content_light_level offset");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, content_light_level_present) == 112, "cll present offset");
KR_STATIC_ASSERT(offsetof(kr_colorimetry_t, display_metadata_present) == 113, "dm present offset");

/* ---- settings ---- */
typedef struct kr_enc_vvc_layer_settings_t {
    int32_t preset;
    int32_t level;
    int32_t high_tier;
    int32_t width;
    int32_t height;
    int32_t num_tile_cols;
    int32_t num_tile_rows;
    int32_t wavefront_processing;
    uint8_t reserved_0[32];
    int32_t dual_tree;
    int32_t log2_ctu_size;
    int32_t log2_min_cu_size;
    int32_t log2_max_cu_size;
    int32_t mtt_depth;
    uint8_t reserved_1[44];
    int32_t bdpcm_intra;
    int32_t chroma_intra_mode_search;
    int32_t cclm;
    uint8_t reserved_2[52];
    int32_t max_num_merge_cand;
    int32_t motion_search_precision;
    int32_t motion_search_pattern;
    int32_t out_of_pic_mvs;
    int32_t amvr_search;
    int32_t temporal_mv_prediction;
    int32_t dmvr;
    uint8_t reserved_3[36];
    int32_t bit_rate_mode;
    int32_t qp_i;
    int32_t qp_p;
    int32_t qp_b;
    int32_t min_qp;
    int32_t max_qp;
    int64_t bit_rate;
    int64_t hss_rate;
    int64_t cpb_size;
    int32_t hrd_conformance;
    uint8_t reserved_4[4];
    int64_t cpb_fullness;
    int64_t cpb_fullness_trg;
    int32_t cpb_fullness_units;
    int32_t bit_rate_scale;
    int32_t cpb_size_scale;
    int32_t qp_step;
    int32_t qp_scheme;
    int32_t delta_qp_range;
    double rate_factor;
    uint8_t reserved_5[32];
    int32_t deblocking_filter;
    int32_t luma_beta_offset;
    int32_t luma_tc_offset;
    int32_t cb_beta_offset;
    int32_t cb_tc_offset;
    int32_t cr_beta_offset;
    int32_t cr_tc_offset;
    int32_t adaptive_deblocking;
    int32_t sao_filter_luma;
    int32_t sao_filter_chroma;
    int32_t sao_on_ref_b_pics;
    int32_t alf_filter;
    int32_t ccalf_filter;
    uint8_t reserved_6[12];
    int32_t write_vps;
    int32_t scaling_win_left;
    int32_t scaling_win_right;
    int32_t scaling_win_top;
    int32_t scaling_win_bottom;
    uint8_t reserved_7[12];
    int32_t sign_data_hiding;
    int32_t rdo_quantization;
    int32_t dependent_quantization;
    uint8_t reserved_8[268];
} kr_enc_vvc_layer_settings_t;
KR_STATIC_ASSERT(sizeof(kr_enc_vvc_layer_settings_t) == 768, "kr_enc_vvc_layer_settings_t size");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, preset) == 0, "preset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, level) == 4, "level offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, high_tier) == 8, "high_tier offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, width) == 12, "width offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, height) == 16, "height offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, num_tile_cols) == 20, "num_tile_cols offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, num_tile_rows) == 24, "num_tile_rows offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, wavefront_processing) == 28, "wavefront_processing offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, dual_tree) == 64, "dual_tree offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, log2_ctu_size) == 68, "log2_ctu_size offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, log2_min_cu_size) == 72, "log2_min_cu_size offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, log2_max_cu_size) == 76, "log2_max_cu_size offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, mtt_depth) == 80, "mtt_depth offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, bdpcm_intra) == 128, "bdpcm_intra offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, chroma_intra_mode_search) == 132, "chroma_intra_mode_search offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cclm) == 136, "cclm offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, max_num_merge_cand) == 192, "max_num_merge_cand offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, motion_search_precision) == 196, "motion_search_precision offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, motion_search_pattern) == 200, "motion_search_pattern offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, out_of_pic_mvs) == 204, "out_of_pic_mvs offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, amvr_search) == 208, "amvr_search offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, temporal_mv_prediction) == 212, "temporal_mv_prediction offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, dmvr) == 216, "dmvr offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, bit_rate_mode) == 256, "bit_rate_mode offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, qp_i) == 260, "qp_i offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, qp_p) == 264, "qp_p offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, qp_b) == 268, "qp_b offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, min_qp) == 272, "min_qp offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, max_qp) == 276, "max_qp offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, bit_rate) == 280, "bit_rate offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, hss_rate) == 288, "hss_rate offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cpb_size) == 296, "cpb_size offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, hrd_conformance) == 304, "hrd_conformance offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cpb_fullness) == 312, "cpb_fullness offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cpb_fullness_trg) == 320, "cpb_fullness_trg offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cpb_fullness_units) == 328, "cpb_fullness_units offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, bit_rate_scale) == 332, "bit_rate_scale offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cpb_size_scale) == 336, "cpb_size_scale offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, qp_step) == 340, "qp_step offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, qp_scheme) == 344, "qp_scheme offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, delta_qp_range) == 348, "delta_qp_range offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, rate_factor) == 352, "rate_factor offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, deblocking_filter) == 392, "deblocking_filter offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, luma_beta_offset) == 396, "luma_beta_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, luma_tc_offset) == 400, "luma_tc_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cb_beta_offset) == 404, "cb_beta_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cb_tc_offset) == 408, "cb_tc_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cr_beta_offset) == 412, "cr_beta_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, cr_tc_offset) == 416, "cr_tc_offset offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, adaptive_deblocking) == 420, "adaptive_deblocking offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, sao_filter_luma) == 424, "sao_filter_luma offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, sao_filter_chroma) == 428, "sao_filter_chroma offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, sao_on_ref_b_pics) == 432, "sao_on_ref_b_pics offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, alf_filter) == 436, "alf_filter offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, ccalf_filter) == 440, "ccalf_filter offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, write_vps) == 456, "write_vps offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, scaling_win_left) == 460, "scaling_win_left offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, scaling_win_right) == 464, "scaling_win_right offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, scaling_win_top) == 468, "scaling_win_top offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, scaling_win_bottom) == 472, "scaling_win_bottom offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, sign_data_hiding) == 488, "sign_data_hiding offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, rdo_quantization) == 492, "rdo_quantization offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_layer_settings_t, dependent_quantization) == 496, "dependent_quantization offset");

typedef struct kr_enc_vvc_settings_t {
    int32_t profile;
    int32_t chroma_format;
    int32_t max_layers;
    int32_t temporal_sub_layers;
    int32_t max_dec_pic_buffering;
    int32_t max_src_pic_buffering;
    int32_t min_src_pic_buffering;
    int32_t bit_depth_luma;
    int32_t bit_depth_chroma;
    int32_t time_scale;
    int32_t num_units_in_tick;
    int32_t log2_max_poc_lsb;
    uint8_t reserved_0[40];
    int32_t multilayer_coding;
    uint8_t reserved_1[36];
    int32_t video_signal_type_present;
    uint8_t reserved_2[4];
    kr_colorimetry_t input_colorimetry;
    kr_colorimetry_t output_colorimetry;
    uint8_t reserved_3[36];
    int32_t max_intra_period;
    int32_t min_intra_period;
    int32_t fixed_intra_position;
    int32_t irap_period;
    int32_t irap_period_type;
    int32_t vscd_mode;
    int32_t scene_change_type;
    int32_t intra_period_type;
    int32_t pyramid_b_pics;
    int32_t max_num_b_pics;
    int32_t adaptive_num_b_pics;
    int32_t external_ptd;
    uint8_t reserved_4[16];
    int32_t max_num_ref_pics_p;
    int32_t max_num_ref_pics_b_l0;
    int32_t max_num_ref_pics_b_l1;
    int32_t wide_ref_pics_b;
    uint8_t reserved_5[16];
    int32_t quality_metric;
    uint8_t reserved_6[28];
    int32_t cpu_opt;
    int32_t num_threads;
    int32_t num_parallel_pics;
    int32_t max_num_reencodings;
    int32_t min_encoding_fps;
    int32_t performance_level;
    uint8_t reserved_7[164];
    int32_t deinterlace;
    int32_t input_filtering;
    int32_t filter_low_delay_mode;
    int32_t filter_accuracy;
    uint8_t reserved_8[16];
    int32_t weighted_refs;
    int32_t aq_mode;
    uint8_t reserved_9[448];
    kr_enc_vvc_layer_settings_t layers[KR_VVC_LAYER_SLOTS];
} kr_enc_vvc_settings_t;
KR_STATIC_ASSERT(sizeof(kr_enc_vvc_settings_t) == 11264, "kr_enc_vvc_settings_t size");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, profile) == 0, "profile offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, chroma_format) == 4, "chroma_format offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_layers) == 8, "max_layers offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, temporal_sub_layers) == 12, "temporal_sub_layers offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_dec_pic_buffering) == 16, "max_dec_pic_buffering offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_src_pic_buffering) == 20, "max_src_pic_buffering offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, min_src_pic_buffering) == 24, "min_src_pic_buffering offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, bit_depth_luma) == 28, "bit_depth_luma offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, bit_depth_chroma) == 32, "bit_depth_chroma offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, time_scale) == 36, "time_scale offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, num_units_in_tick) == 40, "num_units_in_tick offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, log2_max_poc_lsb) == 44, "log2_max_poc_lsb offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, multilayer_coding) == 88, "multilayer_coding offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, video_signal_type_present) == 128, "video_signal_type_present offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, input_colorimetry) == 136, "input_colorimetry offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, output_colorimetry) == 288, "output_colorimetry offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_intra_period) == 476, "max_intra_period offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, min_intra_period) == 480, "min_intra_period offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, fixed_intra_position) == 484, "fixed_intra_position offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, irap_period) == 488, "irap_period offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, irap_period_type) == 492, "irap_period_type offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, vscd_mode) == 496, "vscd_mode offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, scene_change_type) == 500, "scene_change_type offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, intra_period_type) == 504, "intra_period_type offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, pyramid_b_pics) == 508, "pyramid_b_pics offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_num_b_pics) == 512, "max_num_b_pics offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, adaptive_num_b_pics) == 516, "adaptive_num_b_pics offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, external_ptd) == 520, "external_ptd offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_num_ref_pics_p) == 540, "max_num_ref_pics_p offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_num_ref_pics_b_l0) == 544, "max_num_ref_pics_b_l0 offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_num_ref_pics_b_l1) == 548, "max_num_ref_pics_b_l1 offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, wide_ref_pics_b) == 552, "wide_ref_pics_b offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, quality_metric) == 572, "quality_metric offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, cpu_opt) == 604, "cpu_opt offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, num_threads) == 608, "num_threads offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, num_parallel_pics) == 612, "num_parallel_pics offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, max_num_reencodings) == 616, "max_num_reencodings offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, min_encoding_fps) == 620, "min_encoding_fps offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, performance_level) == 624, "performance_level offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, deinterlace) == 792, "deinterlace offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, input_filtering) == 796, "input_filtering offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, filter_low_delay_mode) == 800, "filter_low_delay_mode offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, filter_accuracy) == 804, "filter_accuracy offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, weighted_refs) == 824, "weighted_refs offset");
KR_STATIC_ASSERT(offsetof(kr_enc_vvc_settings_t, aq_mode) == 828, "aq_mode offset");


/* ---- encoder handle and output ---- */
typedef struct kr_enc_vvc_handle_t kr_enc_vvc_handle_t;

typedef struct kr_init_option_t {
    uint32_t id;
    uint32_t reserved;
    uint64_t value;
} kr_init_option_t;
KR_STATIC_ASSERT(sizeof(kr_init_option_t) == 16, "kr_init_option_t size");
#define KR_INIT_OPTION_PREVIEW_INPUT 1u
#define KR_INIT_OPTION_PREVIEW_RECON 3u

typedef struct kr_bufstream_t kr_bufstream_t;
struct kr_bufstream_t {
    void* reserved_0;
    uint8_t* (*request)(kr_bufstream_t* stream, uint32_t bytes);
    void (*commit)(kr_bufstream_t* stream, uint32_t bytes);
    void* reserved_1;
    uint32_t (*chunk_size)(kr_bufstream_t* stream);
    int32_t (*auxinfo)(kr_bufstream_t* stream, uint32_t zero, uint32_t id, const void* data, uint32_t size);
};
KR_STATIC_ASSERT(sizeof(kr_bufstream_t) == 48, "kr_bufstream_t size");
KR_STATIC_ASSERT(offsetof(kr_bufstream_t, request) == 8, "request offset");
KR_STATIC_ASSERT(offsetof(kr_bufstream_t, commit) == 16, "commit offset");
KR_STATIC_ASSERT(offsetof(kr_bufstream_t, chunk_size) == 32, "chunk_size offset");
KR_STATIC_ASSERT(offsetof(kr_bufstream_t, auxinfo) == 40, "auxinfo offset");

typedef struct kr_preview_sink_t kr_preview_sink_t;
struct kr_preview_sink_t {
    uint8_t* plane[3];
    uint8_t reserved_0[8];
    uint32_t width;
    uint32_t height;
    uint32_t stride[3];
    uint8_t reserved_1[4];
    uint32_t fourcc;
    uint32_t index;
    uint32_t flags;
    uint8_t reserved_2[4];
    void (*notify)(kr_preview_sink_t* sink);
    uint8_t reserved_3[8];
    uint32_t tag;
    uint8_t reserved_4[4];
};
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, width) == 32, "width offset");
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, stride) == 40, "stride offset");
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, fourcc) == 56, "fourcc offset");
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, flags) == 64, "flags offset");
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, notify) == 72, "notify offset");
KR_STATIC_ASSERT(offsetof(kr_preview_sink_t, tag) == 88, "tag offset");
KR_STATIC_ASSERT(sizeof(kr_preview_sink_t) == 96, "kr_preview_sink_t size");

/* Information records sent through kr_bufstream_t::auxinfo. */
#define KR_AUX_LAYER_INDEX 511u
#define KR_AUX_STREAM_RATES 435u
#define KR_AUX_GOP_INFO 440u
#define KR_AUX_PICTURE_TYPE 256u
#define KR_AUX_ENCODE_STATS 0xF000001u
#define KR_AUX_HRD_STATE 0xF000002u
#define KR_AUX_TIME_RECORD 0xF000000u
#define KR_AUX_CHUNK_INFO 0xF0001u
#define KR_AUX_USER_DATA 0xF001004u
#define KR_AUX_END_OF_LAYER 0xF0080u

/* ---- pictures ---- */
typedef struct kr_plane_desc_t {
    uint8_t* data;
    int32_t stride;
    int32_t width;
    int32_t height;
    uint32_t reserved;
} kr_plane_desc_t;
KR_STATIC_ASSERT(sizeof(kr_plane_desc_t) == 24, "kr_plane_desc_t size");
KR_STATIC_ASSERT(offsetof(kr_plane_desc_t, width) == 12, "plane width offset");
KR_STATIC_ASSERT(offsetof(kr_plane_desc_t, height) == 16, "plane height offset");

typedef struct kr_ext_info_t {
    uint32_t id;
    uint32_t reserved;
    void* data;
} kr_ext_info_t;
KR_STATIC_ASSERT(sizeof(kr_ext_info_t) == 16, "kr_ext_info_t size");
#define KR_EXT_USER_DATA_IRAP 5u
#define KR_EXT_USER_DATA 6u
#define KR_EXT_PICTURE_TYPE 7u
#define KR_EXT_PICTURE_UNIT 8u
#define KR_EXT_SCALING_WINDOW 9u
#define KR_EXT_FORCE_RAP 13u
#define KR_EXT_TIME 18u

typedef struct kr_frame_desc_t kr_frame_desc_t;
struct kr_frame_desc_t {
    kr_plane_desc_t plane[4];
    uint32_t fourcc;
    uint32_t reserved;
    const kr_ext_info_t* ext;
    void (*release)(kr_frame_desc_t* frame);
};
KR_STATIC_ASSERT(sizeof(kr_frame_desc_t) == 120, "kr_frame_desc_t size");
KR_STATIC_ASSERT(offsetof(kr_frame_desc_t, fourcc) == 96, "fourcc offset");
KR_STATIC_ASSERT(offsetof(kr_frame_desc_t, ext) == 104, "ext offset");
KR_STATIC_ASSERT(offsetof(kr_frame_desc_t, release) == 112, "release offset");

#pragma pack(push, 4)
typedef struct kr_user_data_t {
    uint32_t type;
    uint32_t size;
    uint8_t* data;
    uint32_t use_count;
    uint8_t host[64];
} kr_user_data_t;
#pragma pack(pop)
KR_STATIC_ASSERT(sizeof(kr_user_data_t) == 84, "kr_user_data_t size");
KR_STATIC_ASSERT(offsetof(kr_user_data_t, data) == 8, "user data offset");
KR_STATIC_ASSERT(offsetof(kr_user_data_t, use_count) == 16, "use_count offset");
KR_STATIC_ASSERT(offsetof(kr_user_data_t, host) == 20, "host offset");

typedef struct kr_ext_picture_type_t {
    uint32_t nalu_type;
    uint32_t picture_type;
    uint32_t is_ref;
    uint32_t importance;
    int32_t poc;
    uint32_t tid;
} kr_ext_picture_type_t;
KR_STATIC_ASSERT(sizeof(kr_ext_picture_type_t) == 24, "kr_ext_picture_type_t size");

typedef struct kr_ext_picture_unit_t {
    uint8_t* data;
    uint32_t size;
    uint32_t reserved;
    void (*release)(uint8_t* data);
} kr_ext_picture_unit_t;
KR_STATIC_ASSERT(sizeof(kr_ext_picture_unit_t) == 24, "kr_ext_picture_unit_t size");

typedef struct kr_time_record_t {
    int64_t pts;
    uint8_t host[16];
} kr_time_record_t;
KR_STATIC_ASSERT(sizeof(kr_time_record_t) == 24, "kr_time_record_t size");

typedef struct kr_scaling_window_t {
    uint32_t left;
    uint32_t right;
    uint32_t top;
    uint32_t bottom;
} kr_scaling_window_t;
KR_STATIC_ASSERT(sizeof(kr_scaling_window_t) == 16, "kr_scaling_window_t size");

/* ---- the exports ---- */
KR_VVC_API const char* vvcOutVideoDefaults(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           uint32_t preset);
KR_VVC_API uint32_t vvcOutVideoChkSettings(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           uint32_t options);
KR_VVC_API void vvcOutVideoPerformance(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                       void* reserved, uint32_t level);
KR_VVC_API uint32_t vvcOutVideoGetSettings(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                           char* buffer, uint64_t* size);
KR_VVC_API uint32_t vvcOutVideoSetSettings(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           const char* text, uint64_t length);
KR_VVC_API uint32_t vvcOutVideoSetSettingByName(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                                const char* name, const char* value);
KR_VVC_API uint32_t vvcOutVideoSetLayerSettingByName(const kr_callbacks_t* callbacks,
                                                     kr_enc_vvc_layer_settings_t* settings, const char* name,
                                                     const char* value);
/* *size is the buffer's capacity on entry and the bytes written on return. */
KR_VVC_API uint32_t vvcOutVideoGetParSets(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                          uint8_t* buffer, uint64_t* size);
KR_VVC_API kr_enc_vvc_handle_t* vvcOutVideoNew(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                               void* reserved_a, void* reserved_b, void* reserved_c,
                                               uint32_t expected_frames);
KR_VVC_API uint32_t vvcOutVideoInit(kr_enc_vvc_handle_t* handle, kr_bufstream_t* out,
                                    const kr_init_option_t* options);
KR_VVC_API uint32_t vvcOutVideoPutFrame(kr_enc_vvc_handle_t* handle, uint8_t* data, uint32_t stride, uint32_t width,
                                        uint32_t height, uint32_t fourcc, const kr_ext_info_t* ext);
KR_VVC_API uint32_t vvcOutVideoPutFrameV(kr_enc_vvc_handle_t* handle, kr_frame_desc_t* frame,
                                         const kr_ext_info_t* ext);
KR_VVC_API uint32_t vvcOutVideoPutFrames(kr_enc_vvc_handle_t* handle, kr_frame_desc_t* frames, uint32_t count);
KR_VVC_API uint32_t vvcOutVideoUpdateSettings(kr_enc_vvc_handle_t* handle, const kr_enc_vvc_settings_t* settings);
KR_VVC_API uint32_t vvcOutVideoFlush(kr_enc_vvc_handle_t* handle);
KR_VVC_API uint32_t vvcOutVideoDone(kr_enc_vvc_handle_t* handle);
KR_VVC_API void vvcOutVideoFree(kr_enc_vvc_handle_t* handle);

#ifdef __cplusplus
}
#endif

#endif
