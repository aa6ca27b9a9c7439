#include "rc/rc_env.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/host_print.h"

namespace __lib_rc__ {

rc_env_member_c::rc_env_member_c(rc_env_c& e, uint32_t k, uint32_t i)
    : allocator(&e.callbacks), env(&e), settings(&e.settings), kind(k), id(i) {}

rc_env_c::rc_env_c(const kr_callbacks_t* host, const rc_member_factory_t& f) : factory(&f) {
    init_callbacks(host);
    stat.allocator = &callbacks;
    stat.settings = &settings;
}

rc_env_c::~rc_env_c() { release_members(); }

void rc_env_c::init_callbacks(const kr_callbacks_t* host) {
    if (host)
        std::memcpy(&callbacks, host, sizeof(callbacks));
    else
        std::memset(&callbacks, 0, sizeof(callbacks));
    if (!callbacks.malloc || !callbacks.free) {
        callbacks.malloc = default_malloc;
        callbacks.free = default_free;
    }
    alloc = CExtAllocator(callbacks.malloc, callbacks.free, -1, callbacks.context);
}

void rc_env_c::error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    korvane::text::vprint_cut(callbacks.error_printf, callbacks.context, 4096, format, args);
    va_end(args);
}

void rc_env_c::release_members() {
    delete predictor;
    predictor = nullptr;
    delete scheme;
    scheme = nullptr;
    delete tuner;
    tuner = nullptr;
    for (rc_filter_i*& f : filters) {
        delete f;
        f = nullptr;
    }
}

void rc_env_c::build_size_predictor() {
    if (predictor) return;  // keeps what it has learned across reconfigurations
    predictor = factory->size_predictor(*this);
    if (predictor) predictor->init();
}

void rc_env_c::build_members() {
    build_size_predictor();
    if (!scheme || scheme->id != uint32_t(settings.qp_scheme)) {
        qp_scheme_i* s = factory->qp_scheme(*this, settings.qp_scheme);
        delete scheme;
        scheme = s;
    }
    if (scheme) scheme->init();
    if (!tuner || tuner->id != settings.tuner_kind) {
        rc_tuner_i* t = factory->tuner(*this, settings.tuner_kind);
        delete tuner;
        tuner = t;
    }
    if (tuner) tuner->init();
    for (uint32_t i = 0; i < uint32_t(rc_filter_slots); ++i) {
        if (settings.filter_on[i]) {
            if (!filters[i]) filters[i] = factory->filter(*this, i);
            if (filters[i]) filters[i]->init();
        } else {
            delete filters[i];
            filters[i] = nullptr;
        }
    }
}

int32_t rc_env_c::predict(const rc_frame_t& frame, double qp) { return predictor ? predictor->predict(frame, qp) : 0; }

int32_t rc_env_c::reference_qp(const rc_frame_t& record) {
    const int64_t ref = record.info.ref0 > record.info.ref1 ? record.info.ref0 : record.info.ref1;
    if (ref < 0) return 0;
    const rc_frame_t* r = frames->frame(ref);
    if (r->info.number != ref) return 0;
    return hand_out_qp(settings, r->qp);
}

double rc_env_c::qp_lower_bound(const rc_frame_t& record) {
    double lower = scheme ? scheme->min_qp(record) : settings.min_qp_f;
    if (record.qp_floor > lower) lower = record.qp_floor;
    return bound_qp(settings, lower);
}

double rc_env_c::qp_upper_bound(const rc_frame_t& record) {
    return bound_qp(settings, scheme ? scheme->max_qp(record) : settings.max_qp_f);
}

void rc_env_c::prepare_picture(rc_frame_t& record) {
    record.qp_lower = qp_lower_bound(record);
    record.qp_upper = qp_upper_bound(record);
    if (record.info.number > 0) {
        const rc_frame_t& prev = *frames->frame(record.info.number - 1);
        record.bits_before = prev.bits_before + prev.bits;
        bucket.propagate(record, prev);
    }
}

void rc_env_c::prepare_pictures(int64_t first, int64_t last) {
    for (int64_t n = first; n < last; ++n) prepare_picture(*frames->frame(n));
}

int32_t rc_env_c::repredict_in_flight() {
    int32_t count = 0;
    for (int64_t n = frames->first_unfinished(); n < frames->next_number(); ++n) {
        rc_frame_t& r = *frames->frame(n);
        r.qp = bound_qp(settings, r.qp);
        r.bits = predict(r, r.qp);
        if (count == 0) {
            hrd_state_t trial = hrd;
            trial.update(r, r.bits, 0);
            r.cpb_fullness = trial.fullness(CPB_UNITS_BITS);
        }
        prepare_picture(*frames->frame(n + 1));
        if (++count >= settings.num_parallel_pics) break;
    }
    return count;
}

void rc_env_c::record_encoding(rc_frame_t& record, const rc_coded_picture_t& coded) {
    rc_encoding_record_t entry{coded, reference_qp(record)};
    uint32_t count = record.record_count > uint32_t(rc_max_encoding_records) ? 0u : record.record_count;
    uint32_t hole = count;  // the entry that the shift overwrites
    for (uint32_t i = 0; i < count; ++i) {
        if (record.records[i].coded.qp == coded.qp && record.records[i].ref_qp == entry.ref_qp) {
            hole = i;
            break;
        }
    }
    if (hole == count) {
        if (count < uint32_t(rc_max_encoding_records))
            ++count;
        else
            hole = count - 1;  // full: the oldest falls off
    }
    std::memmove(&record.records[1], &record.records[0], hole * sizeof(rc_encoding_record_t));
    record.records[0] = entry;
    record.record_count = count;
}

void rc_env_c::finish_picture(rc_frame_t& record, const rc_coded_picture_t& coded) {
    record.cpb_fullness = hrd.fullness(CPB_UNITS_BITS);
    record.qp = coded.qp;
    const int64_t bits = coded_bits(coded);
    record.bits = bits > 2147483647 ? 2147483647 : int32_t(bits);
    prepare_picture(*frames->frame(record.info.number + 1));
}

int32_t rc_env_c::max_picture_size(const rc_frame_t& record) const {
    if (record.info.number == 0 && settings.max_size_first > 0) return settings.max_size_first;
    return record.info.kind < uint32_t(rc_picture_kinds) ? settings.max_size[record.info.kind] : 0;
}

}  // namespace __lib_rc__
