// Common part of every validator: where findings go, the preset's limits, and the checks shared by all presets.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>

#include "settings/settings_ranges.h"
#include "validation/levels.h"
#include "validation/parset_helper.h"
#include "validation/profile_validator.h"

namespace __lib_enc_vvc_validation__ {

// Check results below zero stop validation.
enum : int32_t {
    VALIDATION_NO_LAYER_VALIDATOR = -1,
    VALIDATION_MISSING_RECORD = -2,
    VALIDATION_REFUSED = -5,
    VALIDATION_BAD_PARAMETER_SET = -6,
};

// Constant QP and CRF have no target rate.
inline bool rate_free(const __lib_rc__::rc_settings_t& rc) {
    return rc.bit_rate_mode == __lib_rc__::RC_CONSTQ || rc.bit_rate_mode == __lib_rc__::RC_CRF;
}

struct preset_info_t {
    int32_t preset;
    const char* name;
    int32_t default_profile;
    uint32_t allowed_profiles;  // bit per profile
};
const preset_info_t& preset_info(int32_t preset);

struct profile_limits_t {
    int32_t max_level;
    int32_t min_width, max_width, min_height, max_height;
    int64_t min_bit_rate;
    int64_t bit_rate_factor, cpb_size_factor;
    int32_t min_fps_num, max_fps_num, min_fps_den, max_fps_den;
    uint64_t max_luma_sample_rate;
    int32_t size_multiple;
};


// Formats one finding into the host's error or warning channel. With cutting on, an adjustment's text ends at
// its last full stop before "adjusted", or becomes "suppressed".
void report_validation_error(const encoder_control_c& control, bool cut, int32_t code, int32_t preset, int32_t layer,
                             const char* format, ...) __attribute__((format(printf, 6, 7)));
void report_validation_warning(const encoder_control_c& control, int32_t code, int32_t preset, int32_t layer,
                               const char* format, ...) __attribute__((format(printf, 5, 6)));
void format_validation_text(char* out, size_t size, bool cut, const char* format, va_list args);

// Layers whose pictures one DPB holds together: under dependent and scalable coding an output layer set keeps
// every layer's pictures in one DPB, whose size the level bounds (the VPS gives every set the largest size).
int32_t layers_sharing_dpb(const lib_enc_vvc_common::settings_t& s);

class profile_base_c : public profile_validator_i {
public:
    profile_base_c(const encoder_control_c& control, int32_t preset, int32_t layer_index);
    ~profile_base_c() override = default;

    int32_t check_general(settings_t& s, layer_settings_t* layer, uint8_t strict) override;
    int32_t check_picture_limits(settings_t& s, layer_settings_t* layer) override;
    int32_t check_temporal_gop(settings_t& s) override;
    int32_t check_dpb(settings_t& s, layer_settings_t* layer) override;
    int32_t adopt_parameter_sets(settings_t& s, layer_settings_t* layer) override;
    int32_t gop_dpb_size(settings_t& s) override;

    int32_t check_temporal_scalability(settings_t& s);
    int32_t check_scaling_window(settings_t& s, layer_settings_t* layer);
    int32_t derive_level(settings_t& s, layer_settings_t* layer);
    // The limits row of the layer's level (the validator's maximum for an automatic level).
    const level_row_t& level_row(const layer_settings_t* layer) const;
    int32_t check_colour_pair(int32_t& in, int32_t& out, const int32_t* convertible, int n_convertible,
                              const int32_t* pass_through, int n_pass_through, const char* key, int32_t codes[3]);

    int32_t preset() const { return preset_; }
    int32_t layer_index() const { return layer_index_; }
    void set_message_cut(bool on) { message_cut_ = on ? 1 : 0; }
    bool message_cut() const { return message_cut_ != 0; }
    const profile_limits_t& limits() const { return limits_; }
    const encoder_control_c& control() const { return *control_; }

    // Range findings: the "equal" text when both bounds are the same.
    void range_error(int32_t code, const char* key, int64_t lo, int64_t hi) const;
    void too_high_level(int32_t code, const layer_settings_t* layer, const char* subject, const char* suggestion) const;
    void too_high_rate(int32_t code, const layer_settings_t* layer, const char* subject, const char* key) const;

    // Adjusting findings in their report forms; each answers 1 when it changed the value and 0 otherwise, so a
    // check adds them up. A range whose bounds are equal is reported as the only allowed value.
    int32_t fit(int32_t code, const char* key, int32_t& v, int32_t lo, int32_t hi) const;
    int32_t fit(int32_t code, const char* key, int64_t& v, int64_t lo, int64_t hi) const;
    // Unsigned words of the rate-control block hold what the host wrote as a signed number.
    int32_t fit(int32_t code, const char* key, uint32_t& v, int32_t lo, int32_t hi) const;
    // A setting held to the fixed range the settings list gives it.
    template <typename V>
    int32_t fit(const lib_enc_vvc_common::setting_range_t& r, V& v) const {
        return fit(r.code, r.key, v, r.lo, r.hi);
    }
    int32_t require(int32_t code, const char* key, int32_t& v, int32_t value, const char* reason) const;
    int32_t at_most(int32_t code, const char* key, int32_t& v, int32_t bound, const char* bound_key) const;
    int32_t at_least(int32_t code, const char* key, int32_t& v, int32_t bound, const char* bound_text) const;
    int32_t one_of(int32_t code, const char* key, int32_t& v, std::initializer_list<int32_t> allowed,
                   int32_t fallback) const;

    void error(int32_t code, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void warning(int32_t code, const char* format, ...) const __attribute__((format(printf, 3, 4)));

protected:
    int32_t message_cut_ = 0;
    int32_t layer_index_;
    int32_t preset_;
    profile_limits_t limits_{};
    const preset_info_t* preset_row_;
    const encoder_control_c* control_;
    parset_helper_c parset_;
};

}  // namespace __lib_enc_vvc_validation__
