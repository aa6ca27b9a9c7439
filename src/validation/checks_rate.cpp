// One layer's rate-control block: QP bounds, rate factor, HRD keys and fullness, the words rate control reads of
// the general settings, and the HRD scales with the rates rounded to what the HRD syntax carries.
#include <algorithm>
#include <cmath>

#include "settings/settings_views.h"
#include "validation/profile_main.h"

namespace __lib_enc_vvc_validation__ {

using namespace lib_enc_vvc_common;
using namespace __lib_rc__;

// Returns how many further halvings bring value >> shift down to bits / 2 binary digits. For
// 20000000 with 32 bits and shift 6, 312500 has 19 digits; three halvings give 39062 with 16
// digits, so the result is 3.
int32_t log2_scale_for_bits(int64_t value, int32_t bits, int32_t shift) {
    if (value <= 0) return 0;
    uint64_t v = uint64_t(value) >> std::clamp(shift, 0, 63);
    int32_t n = 0;
    // The zero test must stay first, because __builtin_clzll is undefined for 0.
    while (v != 0 && 64 - __builtin_clzll(v) > bits / 2) {
        v >>= 1;
        ++n;
    }
    return n;
}

namespace {

int32_t fit_rate_factor(const profile_base_c& v, double& rf, int32_t lo, int32_t hi) {
    // A NaN compares false both ways and would reach rate control unbounded; it takes the low bound.
    if (rf >= double(lo) && rf <= double(hi)) return 0;
    // The bounds are integers, so the adjusted factor is a whole number and the conversion in the
    // messages loses nothing.
    rf = rf > double(hi) ? double(hi) : double(lo);
    if (lo == hi)
        v.error(183, "'%s' must be equal to %d. The value was adjusted to %d.", "rate_factor", lo, int32_t(rf));
    else
        v.error(183, "'%s' must be in range [%d, %d]. The value was adjusted to %d.", "rate_factor", lo, hi, int32_t(rf));
    return 1;
}

}  // namespace

// Settles the QP limits before anything that uses them: each limit by itself, then min_qp against
// max_qp, then the QPs and the rate factor within the two.
int32_t profile_main_c::check_rate_control(settings_t& s, layer_settings_t* l) {
    rc_settings_t& rc = l->rc;
    int32_t sum = fit(setting_range::min_qp, rc.min_qp);
    sum += fit(setting_range::max_qp, rc.max_qp);
    sum += at_most(166, "min_qp", rc.min_qp, rc.max_qp, "max_qp");
    sum += fit(161, "qp_i", rc.qp_i, rc.min_qp, rc.max_qp);
    sum += fit(162, "qp_p", rc.qp_p, rc.min_qp, rc.max_qp);
    sum += fit(163, "qp_b", rc.qp_b, rc.min_qp, rc.max_qp);
    sum += fit_rate_factor(*this, rc.rate_factor, rc.min_qp, rc.max_qp);
    sum += fit(setting_range::qp_step, rc.qp_step);
    // The enums are checked through unsigned copies, which have to be written back before the HRD
    // block reads hrd_conformance.
    uint32_t scheme = rc.qp_scheme, hrd = rc.hrd_conformance;
    sum += fit(setting_range::qp_scheme, scheme);
    sum += fit(setting_range::delta_qp_range, rc.delta_qp_range);
    sum += fit(setting_range::hrd_conformance, hrd);
    rc.qp_scheme = qp_scheme_t(scheme);
    rc.hrd_conformance = hrd_mode_t(hrd);

    if (rc.hrd_conformance != HRD_OFF) {
        // Constant bit rate needs equality in both directions. Once it has been forced here, the
        // lower-bound test that follows can only match in the other rate modes.
        if (rc.bit_rate_mode == RC_CBR && rc.hss_rate != rc.bit_rate) {
            rc.hss_rate = rc.bit_rate;
            error(511, "'%s' must be equal to '%lld' because %s. The value was adjusted to %lld.", "hss_rate",
                  (long long)rc.bit_rate, "'hss_rate' must be equal to 'bit_rate'", (long long)rc.hss_rate);
            ++sum;
        }
        if (rc.hss_rate < rc.bit_rate) {
            rc.hss_rate = rc.bit_rate;
            error(512, "'%s' must be greater or equal to '%s'. The value was adjusted to %lld.", "hss_rate", "bit_rate",
                  (long long)rc.hss_rate);
            ++sum;
        }
        uint32_t units = rc.cpb_fullness_units;
        sum += fit(setting_range::cpb_fullness_units, units);
        rc.cpb_fullness_units = cpb_units_t(units);
        // The fullness range follows the unit: 1 to 100 by default, up to cpb_size in bits, or up
        // to the buffer's duration at 90000 ticks a second. A cpb_size of 2000000 at an hss_rate
        // of 1000000 lasts 2 seconds, so hi is 180000. A rate of 0 gives hi 0 and avoids the
        // division.
        int64_t lo = 1, hi = 100;
        if (rc.cpb_fullness_units == CPB_UNITS_BITS) {
            lo = std::min<int64_t>(1000, rc.cpb_size);
            hi = rc.cpb_size;
        } else if (rc.cpb_fullness_units == CPB_UNITS_TIME) {
            lo = 3000;
            hi = rc.hss_rate > 0 ? int64_t(std::floor(double(rc.cpb_size) * 90000.0 / double(rc.hss_rate))) : 0;
        }
        // A buffer of less than 3000 ticks cannot start at 3000; the buffer itself is the bound then.
        lo = std::min(lo, hi);
        sum += fit(169, "cpb_fullness", rc.cpb_fullness, lo, hi);
        sum += fit(170, "cpb_fullness_trg", rc.cpb_fullness_trg, int64_t(0), hi);
    }
    rc.hrd_marker = rc.hrd_conformance != HRD_OFF ? 2 : 1;
    sum += fit(173, "pass", rc.pass, 0, 2);
    // A tick unit of 0 gives a frame rate of 0.0 instead of a division by zero; 60000 over 1001
    // gives about 59.94.
    rc.frame_rate = s.num_units_in_tick ? double(s.time_scale) / double(s.num_units_in_tick) : 0.0;
    rc.picture_area = l->width * l->height;
    rc.bit_depth = s.bit_depth_luma;
    rc.lookahead = s.min_src_pic_buffering;
    copy_general_view<to_rc>(s, rc);
    rc.total_pictures = int64_t(s.expected_frames);
    rc.keep_qp = 100;
    return sum;
}

// Expects hss_rate to be no lower than bit_rate already, as check_rate_control arranges when HRD
// is on. Scales derived here and rates rounded here are not counted as adjustments.
int32_t profile_main_c::check_hrd_scales(settings_t&, layer_settings_t* l) {
    rc_settings_t& rc = l->rc;
    int32_t sum = fit(setting_range::bit_rate_scale, l->bit_rate_scale);
    sum += fit(setting_range::cpb_size_scale, l->cpb_size_scale);
    if (rc.hrd_conformance != HRD_OFF) {
        const int32_t rate_scale = log2_scale_for_bits(rc.hss_rate, 32, 6);
        const int32_t size_scale = log2_scale_for_bits(rc.cpb_size, 32, 4);
        // A host scale that leaves less than one unit would signal a rate or a buffer of nothing.
        if (l->bit_rate_scale == 0 || (rc.hss_rate >> (l->bit_rate_scale + 6)) == 0) l->bit_rate_scale = rate_scale;
        if (l->cpb_size_scale == 0 || (rc.cpb_size >> (l->cpb_size_scale + 4)) == 0) l->cpb_size_scale = size_scale;
        // Clears the bits the scale cannot carry, which always rounds down. With a scale of 3 the
        // unit is 512, so 20000000 becomes 19999744.
        rc.hss_rate &= ~((int64_t(1) << (l->bit_rate_scale + 6)) - 1);
        // Rounding can push hss_rate below bit_rate, so bit_rate follows it down; at a constant
        // rate this keeps the two equal.
        if (rc.hss_rate < rc.bit_rate) rc.bit_rate = rc.hss_rate;
        rc.cpb_size &= ~((int64_t(1) << (l->cpb_size_scale + 4)) - 1);
    }
    sum += fit(setting_range::write_vps, l->write_vps);
    return sum;
}

}  // namespace __lib_enc_vvc_validation__
