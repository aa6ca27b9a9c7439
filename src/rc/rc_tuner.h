// Tuners: choose the base QP that, through the QP scheme and each picture's bounds, makes the predicted sizes
// of the planned pictures meet the target of the rate-control mode.
#pragma once

#include <cstdint>

#include "rc/rc_env.h"

namespace __lib_rc__ {

// Constant y0 beyond x0, the identity beyond x1, and a cubic joining both with matching slopes in between.
struct soft_limit_t {
    double x0, x1, y0, c0, c1, c2, c3, d;

    static soft_limit_t make(double x0, double y0, double x1);
    double operator()(double x) const;
};
static_assert(sizeof(soft_limit_t) == 64);

// Planning steps every tuner shares.
class rc_tuner_base_c : public rc_tuner_i {
public:
    using rc_tuner_i::rc_tuner_i;

    // Plans [first, last) at one base QP; the total of the predicted sizes. Without store nothing is written.
    int64_t plan_pictures(int64_t first, int64_t last, double base, bool store);
    // Bisection on the base QP until the total lies in [lo, hi]; base is updated.
    int64_t search_base_qp(int64_t first, int64_t last, double lo, double hi, double& base, bool store);

    double base_qp = 0;

protected:
    double picture_qp(const rc_frame_t& f, double base) { return env->scheme ? env->scheme->picture_qp(f, base) : base; }
    double round_qp(double q) const;  // bounds rounding of a planned QP; the keep value passes
    double min_base_qp() { return env->scheme ? env->scheme->min_base_qp() : settings->min_qp_f; }
    double max_base_qp() { return env->scheme ? env->scheme->max_base_qp() : settings->max_qp_f; }
    rc_frame_t& frame(int64_t n) { return *env->frames->frame(n); }
};

class rc_abr_tuner_c : public rc_tuner_base_c {
public:
    rc_abr_tuner_c(rc_env_c& env, uint32_t id) : rc_tuner_base_c(env, RC_MEMBER_TUNER, id) { base_qp = 25.0; }
    void init() override;
    int32_t plan(int64_t first, int64_t last, int32_t pending) override;
    void qp_for_target(int64_t last) override;
    virtual double window_target(int64_t first, int64_t last);

    // A window's raw budget R over n pictures, softened per picture by the two limits.
    double shape_budget(double budget, int64_t n) const;

    soft_limit_t low_limit{};
    soft_limit_t high_limit{};
    int64_t start_picture = 0;
    int64_t anchor_picture = 0;
    int64_t anchor_bits = 0;
};

class rc_low_lat_tuner_c : public rc_abr_tuner_c {
public:
    using rc_abr_tuner_c::rc_abr_tuner_c;
    int32_t plan(int64_t first, int64_t last, int32_t pending) override;

    // Plans copies of [first, last); copies from store_from on replace their records.
    double trial_plan(int64_t store_from, int64_t first, int64_t last, double base, int32_t level);
    double raise_base_qp(int64_t store_from, int64_t first, int64_t last, double target, double cap);
    double lower_base_qp(int64_t store_from, int64_t first, int64_t last, double target, double floor);

    // The buffer rule spreads the projected excess over this many pictures and moves one plan by at most these
    // factors, so that a debt is repaid within a second or so without swinging the quality.
    static constexpr double repay_pictures = 15;
    static constexpr double repay_scale_min = 2.0 / 3.0;
    static constexpr double repay_scale_max = 1.5;

protected:
    int32_t low_latency_plan(int64_t first, int64_t last, int32_t pending);
};

class rc_aqp_tuner_c : public rc_low_lat_tuner_c {
public:
    using rc_low_lat_tuner_c::rc_low_lat_tuner_c;
    int32_t plan(int64_t first, int64_t last, int32_t pending) override;

    static constexpr uint32_t warm_up_pictures = 100;
};

class rc_crf_tuner_c : public rc_tuner_base_c {
public:
    rc_crf_tuner_c(rc_env_c& env, uint32_t id) : rc_tuner_base_c(env, RC_MEMBER_TUNER, id) {}
    void init() override { base_qp = settings->rate_factor; }
    int32_t plan(int64_t first, int64_t last, int32_t pending) override;
    void qp_for_target(int64_t last) override;
};

class rc_intra_tuner_c : public rc_tuner_base_c {
public:
    rc_intra_tuner_c(rc_env_c& env, uint32_t id) : rc_tuner_base_c(env, RC_MEMBER_TUNER, id) {}
    int32_t plan(int64_t first, int64_t last, int32_t pending) override;
    void qp_for_target(int64_t last) override { plan(0, last, 0); }
};

rc_tuner_i* create_tuner(rc_env_c& env, uint32_t id);

}  // namespace __lib_rc__
