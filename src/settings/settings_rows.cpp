// The settings row tables, made from the settings list. Every object here is constant data, built by the compiler.
#include <cstddef>
#include <iterator>

#include "kr_enc_vvc.h"
#include "settings/field_io.h"
#include "settings/settings.h"
#include "settings/settings_list.h"

namespace __lib_enc_vvc_common__ {
namespace {

using lib_enc_vvc_common::layer_settings_t;
using lib_enc_vvc_common::settings_t;

// Both records hold a setting in the same width; a mismatch stops the build.
constexpr uint32_t same_size(size_t a, size_t b) {
    if (a != b) throw "public and internal fields differ in size";
    return uint32_t(a);
}

constexpr number_io_c<int> int_io;
constexpr number_io_c<long long> i64_io;
constexpr number_io_c<unsigned char> u8_io;
constexpr number_io_c<bool> bool_io;
constexpr number_io_c<float> float_io;
constexpr number_io_c<double> double_io;
constexpr default_number_io_c<int> int_or_unset_io(-1);
constexpr array_io_c int_array_io(int_or_unset_io);

constexpr enum_entry_t profile_names[] = {
    {"VVC_PROFILE_MAIN_10", "profile_main_10", 0, 0},
    {"VVC_PROFILE_MULTILAYER_MAIN_10", "profile_multilayer_main_10", 1, 1},
};
constexpr enum_entry_t preset_names[] = {
    {"VVC_MAIN_10", "preset_main_10", 0, 0},
    {"VVC_FAST_UHD", "preset_fast_uhd", 1, 1},
};
constexpr enum_entry_t level_names[] = {
    {"VVC_LEVEL_AUTO", "Level_Auto", 1000, 1000},
};
constexpr enum_entry_t rc_mode_names[] = {
    {"VVC_VBR", "RC_VBR", 2, 2}, {"VVC_CBR", "RC_CBR", 0, 0},    {"VVC_AQP", "RC_AQP", 3, 3},
    {"VVC_CRF", "RC_CRF", 4, 4}, {"VVC_CQT", "RC_CONSTQ", 1, 1},
};
constexpr enum_entry_t hrd_names[] = {
    {"VVC_HRD_OFF", "HRD_OFF", 0, 0},
    {"VVC_HRD_STRICT", "HRD_STRICT", 1, 1},
    {"VVC_HRD_FAST", "HRD_FAST", 2, 2},
};
constexpr enum_entry_t cpb_units_names[] = {
    {"VVC_CPB_FULLNESS_PERCENT", "CPB_UNITS_PERCENTS", 0, 0},
    {"VVC_CPB_FULLNESS_BIT", "CPB_UNITS_BITS", 1, 1},
    {"VVC_CPB_FULLNESS_90K", "CPB_UNITS_TIME", 2, 2},
};
constexpr enum_entry_t qp_scheme_names[] = {
    {"VVC_QP_SCHEME_DEFAULT", "QP_SCHEME_ADAPTIVE", 0, 0},
    {"VVC_QP_SCHEME_FLAT", "QP_SCHEME_FLAT", 1, 1},
    {"VVC_QP_SCHEME_FIXED", "QP_SCHEME_FIXED", 2, 2},
};
constexpr enum_entry_t cpu_opt_names[] = {
    {"VVC_CPU_OPT_AUTO", "CPU_AUTO", 0, 0},
    {"VVC_CPU_OPT_PLAIN_C", "CPU_PLAIN_C", 1, 1},
    {"VVC_CPU_OPT_SSE4", "CPU_SSE41", 3, 3},
    {"VVC_CPU_OPT_AVX2", "CPU_AVX2", 4, 4},
};
constexpr enum_entry_t input_filter_names[] = {
    {"VVC_INPUT_FILTER_OFF", "input_filter_off", 0, 0},
    {"VVC_INPUT_FILTER_MEDIAN", "input_filter_median", 1, 1},
    {"VVC_INPUT_FILTER_MEAN", "input_filter_mean", 2, 2},
    {"VVC_INPUT_FILTER_TEMPORAL", "input_filter_temporal", 3, 3},
};
constexpr enum_entry_t multilayer_names[] = {
    {"VVC_INFER_CODING", "INFER_CODING", 0, 0},
    {"VVC_INDEPENDENT_MULTILAYER_CODING", "INDEPENDENT_MULTILAYER_CODING", 1, 1},
    {"VVC_DEPENDENT_MULTILAYER_CODING", "DEPENDENT_MULTILAYER_CODING", 2, 2},
    {"VVC_SCALABLE_MULTILAYER_CODING", "SCALABLE_MULTILAYER_CODING", 3, 3},
};
constexpr enum_entry_t aq_mode_names[] = {
    {"VVC_AQ_MODE_OFF", "AQ_MODE_OFF", 0, 0},
    {"VVC_AQ_MODE_TEMPORAL", "AQ_MODE_REF_TRACE", 2, 2},
};

// The input queue's own filter and AQ enumerations are plain 32-bit words here.
constexpr enum_io_c<kr_enc_vvc_profile_t, lib_enc_vvc_common::profile_t, 2> profile_io(profile_names, 0);
constexpr enum_io_c<kr_enc_vvc_preset_t, lib_enc_vvc_common::preset_t, 2> preset_io(preset_names, 0);
constexpr enum_io_c<kr_enc_vvc_level_t, lib_enc_vvc_common::level_t, 1> level_io(level_names, 1000);
constexpr enum_io_c<kr_enc_vvc_rc_mode_t, __lib_rc__::rc_mode_t, 5> rc_mode_io(rc_mode_names, 2);
constexpr enum_io_c<kr_enc_vvc_hrd_conformance_t, __lib_rc__::hrd_mode_t, 3> hrd_io(hrd_names, 0);
constexpr enum_io_c<kr_enc_vvc_cpb_units_t, __lib_rc__::cpb_units_t, 3> cpb_units_io(cpb_units_names, 0);
constexpr enum_io_c<kr_enc_vvc_qp_scheme_t, __lib_rc__::qp_scheme_t, 3> qp_scheme_io(qp_scheme_names, 0);
constexpr enum_io_c<kr_enc_vvc_cpu_opt_t, lib_enc_vvc_common::cpu_opt_t, 4> cpu_opt_io(cpu_opt_names, 0);
constexpr enum_io_c<kr_enc_vvc_input_filter_t, int32_t, 4> input_filter_io(input_filter_names, 0);
constexpr enum_io_c<kr_enc_vvc_multilayer_coding_t, lib_enc_vvc_common::multilayer_coding_t, 4> multilayer_io(
    multilayer_names, 0);
constexpr enum_io_c<kr_enc_vvc_aq_mode_t, int32_t, 2> aq_mode_io(aq_mode_names, 0);

// ---- nested colour records (one layout public and internal) ----

#define KR_SAME(T, f, io) {#f, int64_t(offsetof(T, f)), int64_t(offsetof(T, f)), &io, uint32_t(sizeof(T::f)), 0}

constexpr field_row_t light_level_table[] = {
    KR_SAME(kr_content_light_level_t, max_content_light_level, int_io),
    KR_SAME(kr_content_light_level_t, max_pic_average_light_level, int_io),
};
constexpr struct_io_c<kr_content_light_level_t> light_level_io(light_level_table, 2, view_t::internal_view);

constexpr field_row_t display_table[] = {
    {"display_primaries_x", int64_t(offsetof(kr_display_metadata_t, display_primaries_x)),
     int64_t(offsetof(kr_display_metadata_t, display_primaries_x)), &int_array_io,
     uint32_t(sizeof(kr_display_metadata_t::display_primaries_x)), 3},
    {"display_primaries_y", int64_t(offsetof(kr_display_metadata_t, display_primaries_y)),
     int64_t(offsetof(kr_display_metadata_t, display_primaries_y)), &int_array_io,
     uint32_t(sizeof(kr_display_metadata_t::display_primaries_y)), 3},
    KR_SAME(kr_display_metadata_t, white_point_x, int_io),
    KR_SAME(kr_display_metadata_t, white_point_y, int_io),
    KR_SAME(kr_display_metadata_t, max_display_mastering_luminance, i64_io),
    KR_SAME(kr_display_metadata_t, min_display_mastering_luminance, i64_io),
};
constexpr struct_io_c<kr_display_metadata_t> display_io(display_table, 6, view_t::internal_view);

constexpr field_row_t colorimetry_table[] = {
    KR_SAME(kr_colorimetry_t, color_primaries, int_io),
    KR_SAME(kr_colorimetry_t, coordinate_red_x, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_red_y, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_green_x, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_green_y, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_blue_x, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_blue_y, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_reference_white_x, float_io),
    KR_SAME(kr_colorimetry_t, coordinate_reference_white_y, float_io),
    KR_SAME(kr_colorimetry_t, transfer_characteristics, int_io),
    KR_SAME(kr_colorimetry_t, matrix_coefficients, int_io),
    KR_SAME(kr_colorimetry_t, matrix_coeff_Kyr, float_io),
    KR_SAME(kr_colorimetry_t, matrix_coeff_Kyb, float_io),
    KR_SAME(kr_colorimetry_t, signal_range, int_io),
    {"display_metadata.", int64_t(offsetof(kr_colorimetry_t, display_metadata)),
     int64_t(offsetof(kr_colorimetry_t, display_metadata)), &display_io, uint32_t(sizeof(kr_display_metadata_t)), 0},
    {"content_light_level.", int64_t(offsetof(kr_colorimetry_t, content_light_level)),
     int64_t(offsetof(kr_colorimetry_t, content_light_level)), &light_level_io,
     uint32_t(sizeof(kr_content_light_level_t)), 0},
    KR_SAME(kr_colorimetry_t, content_light_level_present, u8_io),
    KR_SAME(kr_colorimetry_t, display_metadata_present, u8_io),
};
constexpr struct_io_c<kr_colorimetry_t> colorimetry_record_io(colorimetry_table, 18, view_t::internal_view);

#undef KR_SAME

// ---- the rows of the settings list ----

#define KR_NO_ALIAS(kind, name, f, io)

#define KR_GENERAL_ROW(kind, f, io, range, views) KR_GENERAL_ROW_##kind(f, io),
#define KR_GENERAL_ROW_pub(f, io)                                                          \
    {#f, int64_t(offsetof(kr_enc_vvc_settings_t, f)), int64_t(offsetof(settings_t, f)), &io, \
     same_size(sizeof(kr_enc_vvc_settings_t::f), sizeof(settings_t::f)), 0}
#define KR_GENERAL_ROW_nested(f, io)                                                             \
    {#f ".", int64_t(offsetof(kr_enc_vvc_settings_t, f)), int64_t(offsetof(settings_t, f)), &io, \
     same_size(sizeof(kr_enc_vvc_settings_t::f), sizeof(settings_t::f)), 0}
#define KR_GENERAL_ROW_internal(f, io) \
    {#f, no_field, int64_t(offsetof(settings_t, f)), &io, uint32_t(sizeof(settings_t::f)), 0}

constexpr field_row_t general_table[] = {KR_GENERAL_SETTINGS(KR_GENERAL_ROW, KR_NO_ALIAS)};
static_assert(std::size(general_table) == 56);

#define KR_LAYER_ROW(kind, f, io, range, views) KR_LAYER_ROW_##kind(f, io),
#define KR_LAYER_ROW_pub(f, io)                                                                       \
    {#f, int64_t(offsetof(kr_enc_vvc_layer_settings_t, f)), int64_t(offsetof(layer_settings_t, f)), &io, \
     same_size(sizeof(kr_enc_vvc_layer_settings_t::f), sizeof(layer_settings_t::f)), 0}
#define KR_LAYER_ROW_rc(f, io)                                                                           \
    {#f, int64_t(offsetof(kr_enc_vvc_layer_settings_t, f)), int64_t(offsetof(layer_settings_t, rc.f)), &io, \
     same_size(sizeof(kr_enc_vvc_layer_settings_t::f), sizeof(__lib_rc__::rc_settings_t::f)), 0}
#define KR_LAYER_ROW_internal(f, io) \
    {#f, no_field, int64_t(offsetof(layer_settings_t, f)), &io, uint32_t(sizeof(layer_settings_t::f)), 0}
#define KR_LAYER_ALIAS(kind, name, f, io) KR_LAYER_ALIAS_##kind(name, f, io),
#define KR_LAYER_ALIAS_rc(name, f, io) \
    {name, alias_field, int64_t(offsetof(layer_settings_t, rc.f)), &io, uint32_t(sizeof(__lib_rc__::rc_settings_t::f)), 0}
#define KR_LAYER_ALIAS_pub(name, f, io)                                                 \
    {name, int64_t(offsetof(kr_enc_vvc_layer_settings_t, f)), alias_field, &io,         \
     uint32_t(sizeof(kr_enc_vvc_layer_settings_t::f)), 0}

constexpr field_row_t layer_table[] = {KR_LAYER_SETTINGS(KR_LAYER_ROW, KR_LAYER_ALIAS)};
static_assert(std::size(layer_table) == 98);

#undef KR_NO_ALIAS
#undef KR_GENERAL_ROW
#undef KR_GENERAL_ROW_pub
#undef KR_GENERAL_ROW_nested
#undef KR_GENERAL_ROW_internal
#undef KR_LAYER_ROW
#undef KR_LAYER_ROW_pub
#undef KR_LAYER_ROW_rc
#undef KR_LAYER_ROW_internal
#undef KR_LAYER_ALIAS
#undef KR_LAYER_ALIAS_rc
#undef KR_LAYER_ALIAS_pub

constexpr struct_io_c<kr_enc_vvc_settings_t> general_public(general_table, 56, view_t::public_view);
constexpr struct_io_c<settings_t> general_internal(general_table, 56, view_t::internal_view);
constexpr struct_io_c<kr_enc_vvc_layer_settings_t> layer_public(layer_table, 98, view_t::public_view);
constexpr struct_io_c<layer_settings_t> layer_internal(layer_table, 98, view_t::internal_view);

}  // namespace

std::span<const field_row_t> general_rows() { return general_table; }
std::span<const field_row_t> layer_rows() { return layer_table; }
std::span<const field_row_t> colorimetry_rows() { return colorimetry_table; }
std::span<const field_row_t> display_metadata_rows() { return display_table; }
std::span<const field_row_t> content_light_level_rows() { return light_level_table; }

const struct_io_base_c& general_public_io() { return general_public; }
const struct_io_base_c& general_internal_io() { return general_internal; }
const struct_io_base_c& layer_public_io() { return layer_public; }
const struct_io_base_c& layer_internal_io() { return layer_internal; }
const struct_io_base_c& colorimetry_io() { return colorimetry_record_io; }
const struct_io_base_c& display_metadata_io() { return display_io; }
const struct_io_base_c& content_light_level_io() { return light_level_io; }

}  // namespace __lib_enc_vvc_common__
