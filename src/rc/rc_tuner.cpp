#include "rc/rc_tuner.h"

#include <algorithm>
#include <cmath>

#include "rc/rc_debug.h"
#include "rc/rc_intra_predictor.h"

namespace __lib_rc__ {

// ---- soft limits ----

soft_limit_t soft_limit_t::make(double x0, double y0, double x1) {
    soft_limit_t f{};
    f.x0 = x0;
    f.x1 = x1;
    f.y0 = y0;
    f.c0 = (3 * x0 * y0 - 2 * x0 * x0 - y0 * x1) * x1 * x1;
    f.c1 = (x0 * x0 + x0 * x1 + 4 * x1 * x1 - 6 * x1 * y0) * x0;
    f.c2 = -2 * x0 * x0 - 2 * x0 * x1 + 3 * x0 * y0 - 2 * x1 * x1 + 3 * x1 * y0;
    f.c3 = x0 + x1 - 2 * y0;
    f.d = (x0 - x1) * (x0 - x1) * (x0 - x1);
    return f;
}

double soft_limit_t::operator()(double x) const {
    const bool up = x1 > x0;
    if ((x0 > x) == up) return y0;
    if ((x > x1) == up) return x;
    return (((c3 * x + c2) * x + c1) * x + c0) / d;
}

// ---- shared planning ----

double rc_tuner_base_c::round_qp(double q) const {
    const rc_derived_settings_t& s = *settings;
    if (q == double(s.keep_qp)) return q;
    return std::floor(std::clamp(q, s.min_qp_f, s.max_qp_f) + 0.5);
}

int64_t rc_tuner_base_c::plan_pictures(int64_t first, int64_t last, double base, bool store) {
    int64_t total = 0;
    for (int64_t j = first; j < last; ++j) {
        rc_frame_t& f = frame(j);
        if (store) env->prepare_picture(f);
        const double q = picture_qp(f, base);
        const double lo = env->qp_lower_bound(f), hi = env->qp_upper_bound(f);
        const double qc = q > hi ? hi : std::max(lo, q);
        const double qr = round_qp(qc);
        const int32_t b = env->predict(f, qr);
        total += b;
        if (store) {
            f.search_qp_rounded = round_qp(q);
            f.qp = qr;
            f.search_qp = base;
            f.bits = b;
        }
    }
    return total;
}

int64_t rc_tuner_base_c::search_base_qp(int64_t first, int64_t last, double lo_target, double hi_target,
                                        double& base, bool store) {
    int64_t total = plan_pictures(first, last, base, store);
    if (double(total) >= lo_target && double(total) <= hi_target) return total;
    double a, b;
    if (double(total) < lo_target) {
        a = min_base_qp();
        b = base;
    } else {
        a = base;
        b = max_base_qp();
    }
    auto all_at = [&](bool lower) {
        for (int64_t j = first; j < last; ++j) {
            const rc_frame_t& f = frame(j);
            if (lower ? !(f.qp <= f.qp_lower) : !(f.qp >= f.qp_upper)) return false;
        }
        return true;
    };
    double m = b;
    bool tried = false;
    for (int i = 0; i < 25; ++i) {
        m = (a + b) * 0.5;
        tried = true;
        total = plan_pictures(first, last, m, store);
        if (double(total) < lo_target) {
            b = m;
            if (all_at(true)) break;
        } else if (double(total) > hi_target) {
            a = m;
            if (all_at(false)) break;
        } else {
            base = m;
            return total;
        }
    }
    base = b;
    if (!tried || m != b) total = plan_pictures(first, last, b, store);

    // Move single pictures to the other end of the bracket while that brings the total nearer the target.
    for (int64_t j = first; j < last; ++j) {
        rc_frame_t& f = frame(j);
        const double lo = env->qp_lower_bound(f), hi = env->qp_upper_bound(f);
        const double pa = picture_qp(f, a), pb = picture_qp(f, b);
        const double qa = round_qp(pa > hi ? hi : std::max(lo, pa));
        const double qb = round_qp(pb > hi ? hi : std::max(lo, pb));
        if (qa == qb) continue;
        const int32_t ba = env->predict(f, qa), bb = env->predict(f, qb);
        const int64_t moved = total - bb + ba;
        if (double(moved) - hi_target > lo_target - double(total)) break;
        if (store) {
            f.search_qp = a;
            f.search_qp_rounded = round_qp(pa);
            f.qp = qa;
            f.bits = ba;
        }
        total += int32_t(ba - bb);
        if (double(total) > lo_target) break;
    }
    if (store) env->prepare_pictures(first, last);
    return total;
}

// ---- average bit rate ----

void rc_abr_tuner_c::init() {
    const rc_derived_settings_t& s = *settings;
    const double b = s.bits_per_picture;
    if (s.pass == 2) {
        low_limit = soft_limit_t::make(0, b / 10, b / 3);
        high_limit = soft_limit_t::make(15 * b, 10 * b, 3 * b);
    } else if (s.hrd_conformance == HRD_OFF) {
        low_limit = soft_limit_t::make(0, b / 3, b);
        high_limit = soft_limit_t::make(4.5 * b, 3 * b, b);
    } else {
        const double h = std::clamp(double(s.hss_bits_per_picture), 1.5 * b, 3 * b);
        low_limit = soft_limit_t::make(0, b / 3, b);
        high_limit = soft_limit_t::make(1.5 * h, h, b);
    }
    start_picture = anchor_picture = int64_t(env->stat.ended);
    anchor_bits = frame(anchor_picture).bits_before;
}

double rc_abr_tuner_c::shape_budget(double budget, int64_t n) const {
    if (n <= 0) return budget;
    const double per = budget / double(n);
    if (per < low_limit.x1) return low_limit(per) * double(n);
    if (per > high_limit.x1) return high_limit(per) * double(n);
    return budget;
}

double rc_abr_tuner_c::window_target(int64_t first, int64_t last) {
    const rc_derived_settings_t& s = *settings;
    const int64_t n = last - first;
    const double raw = env->frames->target_bits(last) - double(frame(first).bits_before);
    double t = shape_budget(raw, n);
    const int64_t horizon = std::min<int64_t>(env->frames->horizon(), 120);
    // A window that reaches the announced last picture has no later pictures to share a correction with: blending
    // towards the current plan (meant for a look-ahead still filling) would leave a stream shorter than its
    // look-ahead unsteered, and the ceiling that spreads an under-spend over later windows would make it final.
    // Its whole budget, through the floor, is the target.
    const bool to_end = s.total_pictures > 0 && last >= s.total_pictures;
    if (to_end) return std::max(t, raw);
    if (first < 1 || n >= horizon) return t;
    const double planned = double(plan_pictures(first, last, base_qp, true));
    int32_t complex = 0;
    for (int64_t j = first; j < last; ++j) {
        const rc_frame_t& f = frame(j);
        if (f.info.kind < 2 && f.cmplx > s.scene_threshold) ++complex;
    }
    if (complex < 3) return planned;
    // Mean search QP of the ended pictures; without any, no exponent correction.
    const bool have_mean = env->stat.ended > 0;
    const double mean = have_mean ? env->stat.search_qp_sum / double(env->stat.ended) : 0.0;
    double e = 1.0;
    if (t > raw) {
        if (raw > planned) {
            t = raw;
        } else if (t > planned) {
            return planned;
        } else if (have_mean) {
            const double d = base_qp - mean;
            if (d > 0) e = d + 1;
        }
    } else if (s.hrd_conformance == HRD_OFF) {
        if (planned > raw) {
            t = raw;
        } else if (planned > t) {
            return planned;
        } else if (have_mean) {
            const double d = mean - base_qp;
            if (d > 0) e = d + 1;
        }
    }
    const double w = std::pow(double(n) / double(horizon), e);
    return w * t + (1 - w) * planned;
}

int32_t rc_abr_tuner_c::plan(int64_t first, int64_t last, int32_t pending) {
    const rc_derived_settings_t& s = *settings;
    const int64_t start = first + pending;
    if (start >= last) return 0;
    if (last - start <= s.max_num_b_pics && !std::isnan(frame(start).qp)) return 0;
    const double b0 = base_qp;
    double t = window_target(start, last);
    search_base_qp(start, last, 0.99 * t, 1.01 * t, base_qp, true);
    const double b1 = base_qp;

    if (s.pass <= 1 && anchor_picture < start) {
        const double budget = shape_budget(env->frames->target_bits(last) - double(anchor_bits), last - anchor_picture);
        const double ahead = budget - double(frame(start).bits_before - anchor_bits);
        if (ahead > 200.0 * double(last - start)) {
            search_base_qp(start, last, 0.99 * ahead, 1.01 * ahead, base_qp, true);
            const double b2 = base_qp;
            if (std::fabs(b0 - b2) + 0.1 > std::fabs(b0 - b1)) {
                base_qp = b1;
                plan_pictures(start, last, b1, true);
                anchor_picture = first;
                anchor_bits = frame(first).bits_before;
            }
        }
    }

    const rc_frame_t& f = frame(first);
    if (first == start_picture && f.attempts <= uint32_t(std::max(s.max_num_reencodings, 0)) &&
        std::fabs(base_qp - f.search_qp) > double(s.hrd_marker)) {
        write_forecast(*env, *this, first, last, 2);
        t = window_target(first, last);
        search_base_qp(first, last, 0.99 * t, 1.01 * t, base_qp, true);
        return 1;
    }
    return 0;
}

void rc_abr_tuner_c::qp_for_target(int64_t last) {
    const double t = env->frames->target_bits(last);
    const double tol = std::min(0.01 * t, settings->bits_per_picture);
    search_base_qp(0, last, t - tol, t + tol, base_qp, true);
}

// ---- rate factor ----

int32_t rc_crf_tuner_c::plan(int64_t first, int64_t last, int32_t pending) {
    const rc_derived_settings_t& s = *settings;
    const int64_t start = first + pending;
    if (start >= last) return 0;
    const int64_t planned = plan_pictures(start, last, base_qp, true);
    if (s.bit_rate > 0) {
        const double target = env->frames->target_bits(last);
        if (target > 0) {  // no budget yet: nothing to steer towards
            const double b = std::floor(base_qp + 0.5);
            const double projected = double(frame(start).bits_before) + double(planned);
            const double x = base_qp + ((projected / target - 1.0) / 0.1) * 0.499;
            const double hi = b + 0.499, lo = b - 0.499;
            const double q = x > hi ? hi : std::max(lo, x);
            write_forecast(*env, *this, first, last, 2);
            plan_pictures(start, last, q, true);
        }
    }
    return 0;
}

void rc_crf_tuner_c::qp_for_target(int64_t last) {
    const double target = env->frames->target_bits(last);
    double lo = min_base_qp(), hi = max_base_qp();
    while (hi - lo > 0.1) {
        const double m = (lo + hi) / 2;
        base_qp = m;
        const int64_t planned = plan_pictures(0, last, m, true);
        if (target > double(planned))
            hi = m;
        else
            lo = m;
    }
    const double ql = std::floor(lo + 0.5), qh = std::floor(hi + 0.5);
    if (ql == qh) return;
    const double pa = double(plan_pictures(0, last, ql + 0.499, false));
    const double pb = double(plan_pictures(0, last, qh - 0.499, false));
    base_qp = target - pb > pa - target ? ql + 0.499 : qh - 0.499;
    plan_pictures(0, last, base_qp, true);
}

// ---- intra only ----

int32_t rc_intra_tuner_c::plan(int64_t first, int64_t last, int32_t) {
    const rc_derived_settings_t& s = *settings;
    auto* intra = dynamic_cast<intra_size_predictor_c*>(env->predictor);
    const int32_t limit_bits = s.max_size[0];
    const int32_t codings = s.max_num_reencodings;
    int32_t result = 0;
    for (int64_t j = first; j < last; ++j) {
        rc_frame_t& f = frame(j);
        if (f.state == RC_FRAME_ADDED) {
            int64_t ta = limit_bits, tb = limit_bits, tc = limit_bits;
            if (codings <= 1) {
                ta = int64_t(limit_bits) * 9 / 10;
                tb = int64_t(limit_bits) * 2 / 3;
                tc = int64_t(limit_bits) * 98 / 100;
                if (env->stat.ended == 0) ta = tb = limit_bits / 2;
            }
            f.qp = s.min_qp_f;
            for (;;) {
                const int32_t p = env->predict(f, f.qp);
                f.bits = p;
                write_forecast(*env, *this, j, j + 1, 3);
                const rc_intra_error_stat_t st = intra ? intra->error_stat(f, f.qp) : rc_intra_error_stat_t{};
                double limit;
                if (st.identical > 0)
                    limit = double(tc);
                else if (st.count == 0)
                    limit = double(tb) * 0.95;
                else if (st.count == 1)
                    limit = double(ta) * (st.mean + 0.97);
                else
                    limit = double(tc) * (1 - st.stddev + st.mean);
                if (limit >= double(p)) break;
                f.qp += 1;
                if (!(f.qp <= s.max_qp_f)) break;
            }
        } else if (f.state >= RC_FRAME_JUDGED) {
            const int64_t b = f.bits;
            const double q0 = f.qp;
            const uint32_t a = f.attempts;
            int64_t t = int64_t(0.75 * double(limit_bits));
            if (b > limit_bits) {
                if (int64_t(a) < codings)
                    t = limit_bits;
                else if (a == 1)
                    t = saturate_i64(double(limit_bits) / (double(b) / double(limit_bits) + 2));
                double q = q0 + 1;
                for (; q <= s.max_qp_f; q += 1) {
                    const int32_t p = env->predict(f, q);
                    f.qp = q;
                    f.bits = p;
                    if (p <= t) break;
                }
                if (q > s.max_qp_f && q0 + 0.1 >= s.max_qp_f) f.qp = double(s.keep_qp);
            } else if (int64_t(a) < codings && b < t) {
                for (double q = q0 - 1; q >= s.min_qp_f; q -= 1) {
                    const int32_t p = env->predict(f, q);
                    if (p > limit_bits) break;
                    f.qp = q;
                    f.bits = p;
                }
            }
            if (f.qp != q0) result = 1;
        }
    }
    return result;
}

// ---- builder ----

rc_tuner_i* create_tuner(rc_env_c& env, uint32_t id) {
    switch (id) {
        case RC_TUNER_ABR: return new (env.alloc) rc_abr_tuner_c(env, id);
        case RC_TUNER_AQP: return new (env.alloc) rc_aqp_tuner_c(env, id);
        case RC_TUNER_CRF: return new (env.alloc) rc_crf_tuner_c(env, id);
        case RC_TUNER_LOW_LATENCY: return new (env.alloc) rc_low_lat_tuner_c(env, id);
        case RC_TUNER_INTRA: return new (env.alloc) rc_intra_tuner_c(env, id);
        default: return nullptr;
    }
}

}  // namespace __lib_rc__
