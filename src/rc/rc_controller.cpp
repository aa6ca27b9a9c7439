#include "rc/rc_controller.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "rc/rc_debug.h"

namespace __lib_rc__ {


void scene_analyzer_c::analyse(rc_frame_t& record) const {
    rc_picture_info_t& info = record.info;
    const int64_t s = info.inter_curve[0];
    if (s < settings->scene_threshold)
        info.scene_class = 2;
    else if (s > 2 * int64_t(info.intra_curve[0]))
        info.scene_class = 1;
    else
        info.scene_class = 0;
    if (info.kind != 1 || info.scene_class != 1) return;
    int64_t n = info.number - 1;
    while (n >= 0 && env->frames->frame(n)->info.kind >= 2) --n;
    if (n < 0) return;
    const rc_frame_t& r = *env->frames->frame(n);
    if (r.info.kind != 0 && s > 4 * int64_t(r.info.inter_curve[0])) {
        info.kind = 0;
        info.scene_class = 3;
        std::memcpy(info.cmplx_curve, info.intra_curve, sizeof(info.cmplx_curve));
        record.cmplx = info.cmplx_curve[0];  // keep the copy in step with the curve it mirrors
    }
}

rc_base_c::rc_base_c(const rc_settings_t& s, const kr_callbacks_t* callbacks, const rc_member_factory_t& factory)
    : rc_env_c(callbacks, factory), env(this), scene(*this) {
    derive_rc_settings(settings, s);
    stat.init();
    hrd.init(settings);
    bucket.init(settings);
    restart_hrd = 1;
    if (settings.log_path) log = rc_open_debug_file(settings.log_path, true);
}

rc_base_c::~rc_base_c() {
    release_members();
    if (log) std::fclose(log);
}

void rc_base_c::attach_sequence() {
    frames = &sequence();
    build_members();
}

void rc_base_c::set_stat_writer(rc_stat_writer_i* writer) { sequence().set_writer(writer); }

int rc_base_c::add_picture(const rc_picture_info_t* info) {
    if (info->number != frames->next_number()) return -1;
    rc_frame_t& rec = *frames->add_frame(*info);
    rec.state = RC_FRAME_ADDED;
    if (settings.scene_analysis && rec.info.kind != 0) scene.analyse(rec);
    stat.add_complexity(rec);
    if (restart_hrd) {
        hrd.reset(rec.info.time_index);
        restart_hrd = 0;
    }
    return 0;
}

int rc_base_c::update_picture(const rc_picture_info_t* info) {
    // Only a picture that has entered and whose slot still holds it; a zeroed slot also claims number 0.
    if (info->number < 0 || info->number >= frames->next_number()) return -1;
    rc_frame_t& rec = *frames->frame(info->number);
    if (rec.info.number != info->number) return -1;
    rec.info = *info;
    rec.cmplx = info->cmplx_curve[0];
    return 0;
}

int rc_base_c::begin_picture(int64_t number) {
    rc_frame_t& rec = *frames->frame(number);
    if (std::isnan(rec.qp)) {
        current = number;
        plan(number, frames->plan_end(), 0);
    }
    ++rec.attempts;
    rec.state = RC_FRAME_BEGUN;
    return hand_out_qp(settings, rec.qp);
}

int rc_base_c::check_picture(int64_t number, const rc_coded_picture_t* coded) {
    current = number;
    const int64_t first = frames->first_unfinished();
    const int64_t last = frames->plan_end();
    rc_frame_t& rec = *frames->frame(number);
    if (log) rc_log_row(log, rec, *coded);
    const int32_t predicted = predict(rec, double(coded->qp));
    record_encoding(rec, *coded);
    stat.add_size_error(rec.info.kind, size_error_class(settings, coded_bits(*coded), predicted));
    if (predictor && predictor->update(rec) == 2) {
        rec.state = RC_FRAME_RECODE;
        return 2;
    }
    rec.state = RC_FRAME_JUDGED;
    if (predictor) predictor->dump_forecast(1);
    const int32_t count = repredict_in_flight();
    write_forecast(*env, RC_MEMBER_FRAMES, 0, first, first + count, 1);
    const int32_t r = plan(first, last, count);
    if (r == 2) {
        rec.state = RC_FRAME_RECODE;
        return 2;
    }
    for (int64_t n = first; n <= number; ++n) frames->frame(n)->state = RC_FRAME_ACCEPTED;
    return r;
}

int32_t rc_base_c::plan(int64_t first, int64_t last, int32_t pending) {
    for (rc_filter_i* f : filters) {
        if (pending == 0) break;
        if (!f) continue;
        const int32_t r = f->check(first, pending);
        if (r == 2) return 2;
        if (r == 1) pending = 0;
    }
    if (tuner) {
        const int32_t r = tuner->plan(first, last, pending);
        if (r == 2) return 2;
        if (r == 1) pending = 0;
    }
    if (last > 0) {
        const rc_frame_t& l = *frames->frame(last - 1);
        projected_bits = l.bits_before + l.bits;
    }
    if (tuner) write_forecast(*env, *tuner, first, last, 1);
    for (rc_filter_i* f : filters) {
        if (!f) continue;
        const int32_t r = f->apply(first, last, pending);
        if (r == 2) return 2;
        if (r == 1) pending = 0;
        write_forecast(*env, *f, first, last, 1);
    }
    return pending <= 0 ? 1 : 0;
}

int rc_base_c::quant_picture(int64_t number) { return hand_out_qp(settings, frames->frame(number)->qp); }

int rc_base_c::end_picture(int64_t number, const rc_coded_picture_t* coded) {
    if (number != frames->first_unfinished() || number >= frames->next_number()) return -1;
    rc_frame_t& rec = *frames->frame(number);
    hrd.update(rec, coded_bits(*coded), 0);
    finish_picture(rec, *coded);
    stat.end_picture(rec);
    frames->write_record(rec);
    rec.state = RC_FRAME_ENDED;
    if (settings.hrd_conformance != HRD_OFF && settings.dump_hrdstate) hrd.write_state_line(rec);
    return 0;
}

void rc_base_c::get_status(rc_status_t* status) {
    stat.fill_status(status);
    const int64_t ended = frames->first_unfinished();
    if (ended > 0) {
        status->time_index = frames->frame(ended - 1)->info.time_index;
        status->cpb_fullness = hrd.fullness(settings.cpb_fullness_units);
        status->cpb_margin = hrd.margin(settings.cpb_fullness_units);
    }
}

void rc_base_c::print_stats() { stat.print(); }

int64_t rc_base_c::filler_bits(int64_t number, int64_t bits) {
    if (settings.hrd_conformance == HRD_OFF || settings.bit_rate_mode != RC_CBR) return 0;
    hrd_state_t trial = hrd;
    trial.update(*frames->frame(number), bits, 0);
    return trial.filler_bits;
}

uint32_t rc_base_c::hrd_removal_delay(int64_t number) {
    return hrd.removal_delay(frames->frame(number)->info.time_index);
}

uint32_t rc_base_c::hrd_delay_offset(int64_t number) {
    return hrd.delay_offset(frames->frame(number)->info.time_index);
}

bool rc_base_c::reconfigure(const rc_settings_t* s) {
    const rc_settings_t mine = mask_changeable_settings(settings);
    const rc_settings_t theirs = mask_changeable_settings(*s);
    if (std::memcmp(&mine, &theirs, sizeof(rc_settings_t)) != 0) {
        error("rate control reconfigure failed: restricted setting was changed");
        return false;
    }
    if (const char* why = hrd_settings_fault(*s)) {
        error("rate control reconfigure failed: %s", why);
        return false;
    }
    const bool hrd_changed = settings.hrd_conformance != s->hrd_conformance || settings.hss_rate != s->hss_rate ||
                             settings.cpb_size != s->cpb_size || settings.initial_delay != s->initial_delay;
    const int64_t n = frames->first_unfinished();
    const double t = frames->target_bits(n);
    derive_rc_settings(settings, *s);
    frames->consume(n, t);
    if (hrd_changed) {
        hrd.init(settings);
        bucket.init(settings);
    }
    build_members();
    return true;
}

rc_pass1_c::rc_pass1_c(const rc_settings_t& s, const kr_callbacks_t* callbacks, const rc_member_factory_t& factory)
    : rc_base_c(s, callbacks, factory), seq(*env) {
    attach_sequence();
}

rc_pass1_c::~rc_pass1_c() { env->release_members(); }

void rc_pass1_c::set_stat_reader(rc_stat_reader_i*) {
    throw std::logic_error("1st pass rate control does not work with previous pass statistics");
}

rc_pass2_c::rc_pass2_c(const rc_settings_t& s, const kr_callbacks_t* callbacks, const rc_member_factory_t& factory)
    : rc_base_c(s, callbacks, factory), seq(*env) {
    attach_sequence();
}

rc_pass2_c::~rc_pass2_c() { env->release_members(); }

void rc_pass2_c::set_stat_reader(rc_stat_reader_i* reader) {
    env->current = 0;
    read_pass_stats(seq, reader);
    plan_stream();
}

void rc_pass2_c::plan_stream() {
    ::__lib_rc__::rc_env_c& e = *env;
    init_first_frame(e, *e.frames->frame(0));
    const int64_t n = e.frames->known_count();
    if (e.tuner) e.tuner->qp_for_target(n);
    if (n > 0) {
        const rc_frame_t& l = *e.frames->frame(n - 1);
        e.projected_bits = l.bits_before + l.bits;
    }
    if (e.tuner) write_forecast(e, *e.tuner, 0, n, 0);
    for (rc_filter_i* f : e.filters) {
        if (!f) continue;
        f->apply_all(n);
        write_forecast(e, *f, 0, n, 0);
    }
    e.frames->consume(n, double(e.projected_bits));
}

rate_control_t* create_rate_control_with(const rc_settings_t* settings, const kr_callbacks_t* callbacks,
                                         const rc_member_factory_t& factory) {
    kr_callbacks_t cb{};
    if (callbacks) std::memcpy(&cb, callbacks, sizeof(cb));
    const CExtAllocator alloc(cb.malloc, cb.free, -1, cb.context);
    rate_control_t* rc = nullptr;
    try {
        if (!settings) throw std::invalid_argument("no settings");
        if (settings->pass < 2)
            rc = new (alloc) rc_pass1_c(*settings, &cb, factory);
        else
            rc = new (alloc) rc_pass2_c(*settings, &cb, factory);
        if (settings->rc_dump_mode == 2)
            rc = new (alloc) rc_load_c(rc, cb);
        else if (settings->rc_dump_mode == 1)
            rc = new (alloc) rc_dump_c(rc, cb);
    } catch (const std::exception& e) {
        if (cb.error_printf) {
            char text[4096];
            std::snprintf(text, sizeof(text), "Error while creating rate control: %s", e.what());
            cb.error_printf(cb.context, "%s", text);
        }
        delete rc;  // a wrapper that failed never took ownership
        return nullptr;
    }
    return rc;
}

rate_control_t* create_rate_control(const rc_settings_t* settings, const kr_callbacks_t* callbacks) {
    return create_rate_control_with(settings, callbacks, default_rc_member_factory());
}

void destroy_rate_control(rate_control_t* rc) { delete rc; }

}  // namespace __lib_rc__
