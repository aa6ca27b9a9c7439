// The environment that the members of one rate controller share: the settings copy with its derived working
// fields, the statistics, the CPB model, and the members themselves.
#pragma once

#include <cstdint>

#include "common/rc_settings.h"
#include "kr_enc_vvc.h"
#include "rc/rc_hrd.h"
#include "rc/rc_object.h"
#include "rc/rc_stat.h"
#include "rc/rc_types.h"

namespace __lib_rc__ {

enum rc_tuner_kind_t : uint32_t {
    RC_TUNER_ABR = 0,
    RC_TUNER_AQP = 1,
    RC_TUNER_CRF = 2,
    RC_TUNER_LOW_LATENCY = 3,
    RC_TUNER_INTRA = 4
};

enum rc_filter_slot_t : uint32_t {
    RC_FILTER_MAX_SIZE = 0,
    RC_FILTER_OVERSIZE = 1,
    RC_FILTER_HRD_UNDERFLOW = 2,
    RC_FILTER_HRD_OVERFLOW = 3,
    RC_FILTER_HRD_BITRATE = 4
};
constexpr int32_t rc_filter_slots = 5;

// The controller's copy of the settings followed by what derive_rc_settings works out from it.
struct rc_derived_settings_t : rc_settings_t {
    uint32_t history_pictures;
    int64_t hss_bits_per_picture;
    int64_t cpb_initial_bits;
    int64_t cpb_target_bits;
    double bits_per_picture;
    double bits_per_sample;
    uint32_t raw_picture_bits;
    double min_qp_f;
    double max_qp_f;
    uint32_t tuner_kind;
    uint8_t filter_on[rc_filter_slots];
};

// Throws std::invalid_argument on settings no buffer model can run on (see hrd_settings_fault).
void derive_rc_settings(rc_derived_settings_t& own, const rc_settings_t& given);
// Why HRD conformance cannot be kept with these settings (no positive rate or size to model); null when it can.
const char* hrd_settings_fault(const rc_settings_t& s);
int64_t cpb_fullness_to_bits(const rc_settings_t& s, int64_t value);
bool has_max_sizes(const rc_settings_t& s);
rc_settings_t mask_changeable_settings(const rc_settings_t& s);

// QP handed to the encoder: clamped, ties to even, NaN or infinite gives 0; the keep value passes.
int32_t hand_out_qp(const rc_derived_settings_t& s, double qp);
// QP bounds: clamped, ties upward, NaN stays NaN; the keep value passes.
double bound_qp(const rc_derived_settings_t& s, double qp);

class rc_env_c;

enum rc_member_kind_t : uint32_t {
    RC_MEMBER_FRAMES = 0,
    RC_MEMBER_PREDICTOR = 1,
    RC_MEMBER_QP_SCHEME = 2,
    RC_MEMBER_TUNER = 3,
    RC_MEMBER_FILTER = 4
};

class rc_env_member_c : public rc_object_c {
public:
    rc_env_member_c(rc_env_c& env, uint32_t kind, uint32_t id);
    virtual void init() {}

    const kr_callbacks_t* allocator;
    rc_env_c* env;
    const rc_derived_settings_t* settings;
    uint32_t kind;
    uint32_t id;
};

class rc_frame_sequence_i : public rc_env_member_c {
public:
    using rc_env_member_c::rc_env_member_c;
    virtual rc_frame_t* frame(int64_t number) = 0;
    virtual rc_frame_t* add_frame(const rc_picture_info_t& info) = 0;
    virtual double target_bits(int64_t number) = 0;
    virtual void consume(int64_t number, double bits) = 0;
    virtual int64_t min_fullness(int64_t number) = 0;
    virtual int64_t known_count() = 0;
    virtual int64_t first_unfinished() = 0;
    virtual int64_t plan_end() = 0;
    virtual int64_t last_intra() = 0;
    virtual int64_t next_number() = 0;
    virtual int32_t horizon() = 0;
    virtual void write_record(const rc_frame_t& record) = 0;
};

class rc_size_predictor_i : public rc_env_member_c {
public:
    using rc_env_member_c::rc_env_member_c;
    virtual int32_t predict(const rc_frame_t& frame, double qp) = 0;
    virtual int32_t update(rc_frame_t& frame) = 0;  // 2 = code the picture again
    virtual void dump_forecast(int32_t level) = 0;
};

class qp_scheme_i : public rc_env_member_c {
public:
    using rc_env_member_c::rc_env_member_c;
    virtual double picture_qp(const rc_frame_t& frame, double base) = 0;
    virtual double min_base_qp() = 0;
    virtual double max_base_qp() = 0;
    virtual double min_qp(const rc_frame_t& frame) = 0;
    virtual double max_qp(const rc_frame_t& frame) = 0;
};

class rc_tuner_i : public rc_env_member_c {
public:
    using rc_env_member_c::rc_env_member_c;
    virtual int32_t plan(int64_t first, int64_t last, int32_t pending) = 0;
    virtual void qp_for_target(int64_t last) = 0;
};

class rc_filter_i : public rc_env_member_c {
public:
    using rc_env_member_c::rc_env_member_c;
    virtual int32_t check(int64_t first, int32_t pending) = 0;
    virtual int32_t apply(int64_t first, int64_t last, int32_t pending) = 0;
    virtual void apply_all(int64_t count) { apply(0, count, 0); }
    virtual int32_t excess(const rc_frame_t& record, int64_t size) = 0;
};

// Builders of the interchangeable members. A builder answers null when it has no member for the value; a failed
// allocation throws std::bad_alloc.
struct rc_member_factory_t {
    rc_size_predictor_i* (*size_predictor)(rc_env_c& env);
    qp_scheme_i* (*qp_scheme)(rc_env_c& env, uint32_t id);
    rc_tuner_i* (*tuner)(rc_env_c& env, uint32_t id);
    rc_filter_i* (*filter)(rc_env_c& env, uint32_t slot);
};
const rc_member_factory_t& default_rc_member_factory();

class rc_env_c {
public:
    explicit rc_env_c(const kr_callbacks_t* host, const rc_member_factory_t& factory);
    ~rc_env_c();
    rc_env_c(const rc_env_c&) = delete;
    rc_env_c& operator=(const rc_env_c&) = delete;

    // Both allocation functions of the host or both defaults.
    void init_callbacks(const kr_callbacks_t* host);
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    void build_members();
    void build_size_predictor();

    int32_t predict(const rc_frame_t& frame, double qp);
    int32_t reference_qp(const rc_frame_t& record);
    void prepare_picture(rc_frame_t& record);
    void prepare_pictures(int64_t first, int64_t last);
    double qp_lower_bound(const rc_frame_t& record);
    double qp_upper_bound(const rc_frame_t& record);
    int32_t repredict_in_flight();
    void record_encoding(rc_frame_t& record, const rc_coded_picture_t& coded);
    void finish_picture(rc_frame_t& record, const rc_coded_picture_t& coded);
    int32_t max_picture_size(const rc_frame_t& record) const;

    kr_callbacks_t callbacks{};
    CExtAllocator alloc;
    rc_derived_settings_t settings{};
    rc_stat_t stat;
    hrd_state_t hrd{};
    cpb_bucket_t bucket{};
    rc_frame_sequence_i* frames = nullptr;  // owned by the pass-specific controller
    rc_size_predictor_i* predictor = nullptr;
    qp_scheme_i* scheme = nullptr;
    rc_tuner_i* tuner = nullptr;
    rc_filter_i* filters[rc_filter_slots] = {};
    int64_t current = 0;
    int64_t projected_bits = 0;
    const rc_member_factory_t* factory;

    void release_members();
};

void init_first_frame(const rc_env_c& env, rc_frame_t& record);

}  // namespace __lib_rc__
