// Derivation of the controller's working settings and the two QP roundings.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "rc/rc_env.h"

namespace __lib_rc__ {

namespace {

// A rate divided by a non-positive or non-finite frame rate (or area) means nothing; treat it as no budget
// rather than letting infinities reach integer conversions.
double safe_div(double num, double den) {
    if (!(den > 0.0)) return 0.0;
    const double r = num / den;
    return std::isfinite(r) ? r : 0.0;
}

int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

}  // namespace

int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

int64_t cpb_fullness_to_bits(const rc_settings_t& s, int64_t value) {
    int64_t bits = value;
    if (s.cpb_fullness_units == CPB_UNITS_PERCENTS)
        bits = saturate_i64(double(s.cpb_size) / 100.0 * double(value));
    else if (s.cpb_fullness_units == CPB_UNITS_TIME)
        bits = saturate_i64(double(s.hss_rate) / 90000.0 * double(value));
    if (bits < 0) bits = 0;
    if (bits > s.cpb_size) bits = s.cpb_size < 0 ? 0 : s.cpb_size;
    return bits;
}

bool has_max_sizes(const rc_settings_t& s) {
    if (s.max_size_first > 0) return true;
    for (int32_t v : s.max_size)
        if (v > 0) return true;
    return false;
}

const char* hrd_settings_fault(const rc_settings_t& s) {
    if (s.hrd_conformance != HRD_OFF && (s.hss_rate <= 0 || s.cpb_size <= 0))
        return "HRD conformance needs a positive hss_rate and cpb_size";
    return nullptr;
}

void derive_rc_settings(rc_derived_settings_t& own, const rc_settings_t& given) {
    // Every buffer formula divides by the rate or the size; coding on without the buffer the host asked for
    // would give a stream that claims a conformance it was never planned for.
    if (const char* why = hrd_settings_fault(given)) throw std::invalid_argument(why);
    static_cast<rc_settings_t&>(own) = given;
    const uint32_t mode = uint32_t(own.bit_rate_mode);
    if (mode == RC_CONSTQ) {
        own.qp_scheme = QP_SCHEME_CONST;
        own.bit_rate = 0;
    }
    if (own.qp_scheme == QP_SCHEME_FLAT && own.qp_step == 0) own.qp_step = 1;
    if (own.qp_scheme == QP_SCHEME_ADAPTIVE && own.lookahead <= own.max_num_b_pics) own.qp_scheme = QP_SCHEME_FIXED;

    own.history_pictures = rc_history_pictures;
    own.hss_bits_per_picture = saturate_i32(safe_div(double(own.hss_rate), own.frame_rate));
    own.cpb_initial_bits = cpb_fullness_to_bits(own, own.cpb_fullness);
    own.cpb_target_bits = cpb_fullness_to_bits(own, own.cpb_fullness_trg);
    const int64_t raw = int64_t(own.picture_area) * int64_t(own.bit_depth);
    own.raw_picture_bits = raw <= 0 ? 0u : raw > 2147483647 ? 2147483647u : uint32_t(raw);
    own.bits_per_picture = mode == RC_CONSTQ ? 0.0 : safe_div(double(own.bit_rate), own.frame_rate);
    own.bits_per_sample = safe_div(own.bits_per_picture, double(own.picture_area));
    own.min_qp_f = own.min_qp;
    own.max_qp_f = own.max_qp;

    if (mode == RC_CRF || mode == RC_CONSTQ)
        own.tuner_kind = RC_TUNER_CRF;
    else if (mode == RC_AQP)
        own.tuner_kind = RC_TUNER_AQP;
    else if (mode == RC_INTRA_ONLY)
        own.tuner_kind = RC_TUNER_INTRA;
    else
        own.tuner_kind = (own.pass > 1 || own.lookahead > 8) ? RC_TUNER_ABR : RC_TUNER_LOW_LATENCY;

    const bool hrd = own.hrd_conformance != HRD_OFF;
    own.filter_on[RC_FILTER_MAX_SIZE] = has_max_sizes(own) && own.tuner_kind != RC_TUNER_INTRA;
    own.filter_on[RC_FILTER_OVERSIZE] = (own.oversize_filter & 0xffu) != 0;
    own.filter_on[RC_FILTER_HRD_UNDERFLOW] = hrd;
    own.filter_on[RC_FILTER_HRD_OVERFLOW] = hrd && mode == RC_CBR;
    own.filter_on[RC_FILTER_HRD_BITRATE] =
        hrd && (mode == RC_CBR || mode == RC_VBR) && (own.lookahead >= 20 || own.pass == 2);
}

rc_settings_t mask_changeable_settings(const rc_settings_t& s) {
    rc_settings_t m = s;
    m.bit_rate_mode = rc_mode_t(2);
    m.bit_rate = 0;
    m.hrd_marker = 0;
    m.qp_i = m.qp_p = m.qp_b = 0;
    m.rate_factor = 0;
    m.hrd_conformance = HRD_OFF;
    m.hss_rate = 0;
    m.cpb_size = 0;
    m.initial_delay = 0;
    m.cpb_fullness_trg = 0;
    for (int32_t& v : m.max_size) v = 0;
    m.max_size_first = 0;
    m.oversize_filter = 0;
    m.qp_scheme = QP_SCHEME_ADAPTIVE;
    m.min_qp = m.max_qp = m.qp_step = m.delta_qp_range = m.keep_qp = 0;
    m.frame_rate = 0;
    m.total_pictures = 0;
    m.max_intra_period = 0;
    m.max_num_b_pics = 0;
    m.dump_hrdstate = 0;
    m.dump_forecast = 0;
    m.log_path = nullptr;
    return m;
}

int32_t hand_out_qp(const rc_derived_settings_t& s, double qp) {
    if (qp == double(s.keep_qp)) return s.keep_qp;
    if (!std::isfinite(qp)) return 0;
    double c = qp < s.min_qp_f ? s.min_qp_f : qp;
    if (c > s.max_qp_f) c = s.max_qp_f;
    double r = std::floor(c);
    const double frac = c - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return int32_t(r);
}

double bound_qp(const rc_derived_settings_t& s, double qp) {
    if (qp == double(s.keep_qp)) return qp;
    if (std::isnan(qp)) return qp;
    double c = qp < s.min_qp_f ? s.min_qp_f : qp;
    if (c > s.max_qp_f) c = s.max_qp_f;
    return std::floor(c + 0.5);
}

}  // namespace __lib_rc__
