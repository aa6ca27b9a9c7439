// Low-latency tuner (short look-ahead CBR/VBR) and the AQP tuner built on it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "rc/rc_curve.h"
#include "rc/rc_debug.h"
#include "rc/rc_tuner.h"

namespace __lib_rc__ {

double rc_low_lat_tuner_c::trial_plan(int64_t store_from, int64_t first, int64_t last, double base, int32_t level) {
    const bool dump = forecast_enabled(*env, level) && last > first;
    uint8_t* copies = nullptr;
    if (dump) copies = static_cast<uint8_t*>(env->alloc.alloc(uint64_t(last - first) * rc_frame_dump_bytes));
    double total = 0;
    for (int64_t j = first; j < last; ++j) {
        rc_frame_t copy = frame(j);
        env->prepare_picture(copy);
        const double q = picture_qp(copy, base);
        const double qc = q > copy.qp_upper ? copy.qp_upper : std::max(copy.qp_lower, q);
        const double qr = round_qp(qc);
        const int32_t b = env->predict(copy, qr);
        total += b;
        copy.search_qp_rounded = round_qp(q);
        copy.qp = qr;
        copy.search_qp = base;
        copy.bits = b;
        if (j >= store_from) frame(j) = copy;
        if (copies) std::memcpy(copies + uint64_t(j - first) * rc_frame_dump_bytes, &copy, rc_frame_dump_bytes);
    }
    if (dump) {
        write_forecast(*env, *this, first, last, level);
        if (copies) {
            const rc_forecast_header_t h{uint32_t(level), kind, id, 0, env->current, first, last};
            write_forecast_block(*env, h, copies, uint64_t(last - first) * rc_frame_dump_bytes);
            env->alloc.free(copies);
        }
    }
    return total;
}

namespace {

// The half-QP walks stop at the picture's bound; this only guards against bounds that never come.
int32_t walk_limit(const rc_derived_settings_t& s) { return int32_t(std::max(0.0, s.max_qp_f - s.min_qp_f)) * 2 + 4; }

}  // namespace

double rc_low_lat_tuner_c::raise_base_qp(int64_t store_from, int64_t first, int64_t last, double target,
                                         double cap) {
    const rc_frame_t& g = frame(store_from);
    double t0 = trial_plan(store_from, first, last, base_qp, 3);
    base_qp += 0.5;
    double t1 = trial_plan(store_from, first, last, base_qp, 3);
    for (int32_t i = walk_limit(*settings); i > 0 && t1 >= target && g.qp < std::min(g.qp_upper, cap); --i) {
        base_qp += 0.5;
        t0 = t1;
        t1 = trial_plan(store_from, first, last, base_qp, 3);
    }
    if (target - t1 >= t0 - target) base_qp -= 0.5;  // the step before was nearer
    return trial_plan(store_from, first, last, base_qp, 2);
}

double rc_low_lat_tuner_c::lower_base_qp(int64_t store_from, int64_t first, int64_t last, double target,
                                         double floor) {
    const rc_frame_t& g = frame(store_from);
    double t0 = trial_plan(store_from, first, last, base_qp, 3);
    base_qp -= 0.5;
    double t1 = trial_plan(store_from, first, last, base_qp, 3);
    for (int32_t i = walk_limit(*settings); i > 0 && t1 <= target && g.qp > std::max(g.qp_lower, floor); --i) {
        base_qp -= 0.5;
        t0 = t1;
        t1 = trial_plan(store_from, first, last, base_qp, 3);
    }
    if (t1 - target >= target - t0) base_qp += 0.5;
    return trial_plan(store_from, first, last, base_qp, 2);
}

int32_t rc_low_lat_tuner_c::plan(int64_t first, int64_t last, int32_t pending) {
    return low_latency_plan(first, last, pending);
}

int32_t rc_low_lat_tuner_c::low_latency_plan(int64_t first, int64_t last, int32_t pending) {
    const rc_derived_settings_t& s = *settings;
    const int64_t start = first + pending;
    const double bpp = s.bits_per_picture;
    if (start >= last) return 0;
    rc_frame_t& g = frame(start);

    const int64_t reach = std::min<int64_t>(int64_t(s.max_intra_period) - 1, 30);
    const int64_t w0 = start >= last - reach ? std::max<int64_t>(0, last - reach) : start;
    const int64_t n = last - w0;
    int64_t cmplx = 0, easy = 0;
    for (int64_t j = w0; j < last; ++j) {
        const rc_frame_t& f = frame(j);
        cmplx += f.cmplx;
        if (f.cmplx < s.scene_threshold) ++easy;
    }
    const double factor = start == 0 && easy < (last - first) / 2 ? 1.5 : 3.0;
    const bool first_plan = start == 0 && last <= 2;
    double budget;
    if (first_plan) {
        budget = double(std::clamp(s.max_intra_period / 4, 1, 8)) * bpp;
    } else {
        const int32_t k = cmplx > 2147483647 ? 2147483647 : cmplx < 0 ? 0 : int32_t(cmplx);
        const double r = env->stat.complexity_ratio(k);
        budget = r >= 1 ? r * bpp : (0.5 * r + 0.5) * bpp;
    }
    const double upper = std::max(double(n) * bpp, factor * budget);
    const double lower = 0.75 * budget;

    double sum = 0;
    int32_t count = 0;
    for (int64_t j = std::max<int64_t>(0, start - 20); j < start; ++j) {
        const rc_frame_t& f = frame(j);
        const double v = f.qp - f.search_qp_rounded + f.search_qp;
        if (std::isnan(v)) continue;
        sum += v;
        ++count;
    }
    base_qp = count ? sum / count : 25.0;

    const double planned = trial_plan(start, w0, last, base_qp, 2);
    if (first_plan) {
        if (planned > budget)
            raise_base_qp(0, 0, 1, budget, s.max_qp_f);
        else if (g.cmplx > s.picture_area_100)
            lower_base_qp(0, 0, 1, budget, s.min_qp_f);
    } else {
        if (planned > upper)
            raise_base_qp(start, w0, last, upper, g.qp_upper);
        else if (planned < lower && g.cmplx > s.scene_threshold)
            lower_base_qp(start, w0, last, lower, g.qp - 5);
    }
    plan_pictures(start, last, base_qp, true);
    write_forecast(*env, *this, first, last, 2);

    // Buffer position: the pictures still to code repay their share of the excess projected at the window's end,
    // as if it were spread over the next repay_pictures. Aiming at the whole window instead would let its coded
    // pictures, whose bits are spent, absorb most of the step. The first plan keeps its intra share. A stream
    // ahead of its target whose window already repays its share is left alone: the base of the next plans
    // averages this one, so raising it again would wind the QP up, and no bound slows a rise as the references
    // slow a fall.
    if (bpp > 0 && !first_plan) {
        const rc_frame_t& end = frame(last - 1);
        const double ahead = double(g.bits_before) - env->frames->target_bits(start);
        const double excess = double(end.bits) + double(end.bits_before) - env->frames->target_bits(last);
        double rest = 0;
        for (int64_t j = start; j < last; ++j) rest += frame(j).bits;
        const double scale = std::clamp(1 - excess / (repay_pictures * bpp), repay_scale_min, repay_scale_max);
        const bool repaying = ahead > 0 && ahead - excess >= ahead * double(last - start) / repay_pictures;
        if (!repaying && excess > 0)
            raise_base_qp(start, start, last, scale * rest, g.qp_upper);
        else if (!repaying && excess < 0 && (g.cmplx > s.scene_threshold || excess < -70 * bpp))
            lower_base_qp(start, start, last, scale * rest, g.qp - 3);
    }
    plan_pictures(start, last, base_qp, true);

    const rc_frame_t& f0 = frame(0);
    if (first == 0 && f0.attempts == 1 && s.max_num_reencodings > 0) {
        plan_pictures(0, start, base_qp, true);
        if (f0.record_count > 0 && std::fabs(double(f0.records[0].coded.qp) - f0.qp) > double(s.hrd_marker))
            return 1;
    }
    return 0;
}

int32_t rc_aqp_tuner_c::plan(int64_t first, int64_t last, int32_t pending) {
    const rc_derived_settings_t& s = *settings;
    const rc_stat_t& st = env->stat;
    const uint32_t ended = st.ended;
    if (ended < warm_up_pictures)
        return s.lookahead < 8 ? low_latency_plan(first, last, pending) : rc_abr_tuner_c::plan(first, last, pending);
    const int64_t start = first + pending;
    const int64_t n = last - start;
    if (n <= 0) return 0;
    const double bpp = s.bits_per_picture;
    const double e = double(ended);

    int64_t window_curve[rc_curve_points] = {};
    for (int64_t j = start; j < last; ++j)
        for (int i = 0; i < rc_curve_points; ++i) window_curve[i] += frame(j).info.cmplx_curve[i];
    const double qm = st.cmplx_sum != 0 ? st.weighted_qp_sum / st.cmplx_sum : base_qp;
    const double qr = s.size_model_1d == 1 ? qm : double(s.curve_first_qp);
    const double wc = sample_curve(window_curve, qr, s.curve_first_qp) / double(n);
    const double h = sample_curve(st.curve_sums, qr, s.curve_first_qp) / e;

    const double used = double(frame(first).bits_before);
    const double ideal = double(first) * bpp;
    const double tgt = shape_budget(env->frames->target_bits(last) - double(frame(start).bits_before), n);
    double planned = double(plan_pictures(start, last, qm, true));
    double base = qm;

    if ((used > ideal && planned > tgt) || (used < ideal && planned < tgt)) {
        const double w = std::min(s.frame_rate * 60.0, e);
        const double now = used / e * w;
        const double want = w * bpp + ideal - used;
        if (now > 0) {  // nothing spent yet gives no rate to scale
            if (s.size_model_1d == 1) {
                const double c = std::max(0.0, want * h / now * e);
                int k = 0;
                for (int i = 0; i <= rc_curve_points - 2; ++i)
                    if (double(st.curve_sums[i]) >= c) k = i;
                double q = double(s.curve_first_qp) + double(rc_curve_step * k);
                if (st.curve_sums[k] > st.curve_sums[k + 1])
                    q += (double(st.curve_sums[k]) - c) * rc_curve_step /
                         double(st.curve_sums[k] - st.curve_sums[k + 1]);
                base = std::clamp(q, min_base_qp(), std::max(min_base_qp(), max_base_qp()));
                planned = double(plan_pictures(start, last, base, true));
            } else {
                const double mlim = std::min(e / 1000.0 + 1.0, 2.0);
                const double f = std::clamp(want / now, 1.0 / mlim, mlim);
                search_base_qp(start, last, 0.99 * f * planned, 1.01 * f * planned, base, true);
            }
        }
    }
    write_forecast(*env, *this, first, last, 2);
    if (h > wc || tgt > planned) {
        base_qp = base;
        return 0;
    }
    const double a = std::max(0.99 - double(n) / 100.0, 0.0);
    const double t = (1 - a) * tgt + a * planned;
    search_base_qp(start, last, 0.99 * t, 1.01 * t, base_qp, true);
    return 0;
}

}  // namespace __lib_rc__
