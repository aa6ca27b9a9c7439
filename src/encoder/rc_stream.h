// Stands between a layer's picture coders and its rate controller.
#pragma once

#include <cstdint>

#include "common/coding_params.h"
#include "encoder/enc_callback.h"
#include "lib_inque/src_queue.h"
#include "rc/rate_control.h"
#include "settings/encoder_control.h"
#include "settings/settings.h"

namespace lib_enc_vvc_common {

// The words of a picture record that rate control reads and writes.
struct rc_picture_fields_t {
    uint64_t picture_id = 0;
    int64_t coding_number = 0;
    int32_t qp = 0;
    int32_t qp_clipped = 0;
    int64_t filler_bytes = 0;
    uint32_t bp_values[2] = {};  // removal delay, delay offset
    __lib_rc__::rc_coded_picture_t rc_stats{};
};

class rc_stream_c : public CExtAllocator {
public:
    explicit rc_stream_c(const encoder_control_c& owner);
    ~rc_stream_c() override;

    int32_t init(const settings_t* s, const coding_params_t* params, inque::src_queue_i* queue);
    void close();
    // 0, or 4 / -1 / 10 when the controller throws bad_alloc / another exception / anything else.
    int32_t attach_stat_io(enc_callback_i* callback, uint32_t layer);
    void add_picture(const inque::frame_info_t* info);
    int32_t begin_picture(rc_picture_fields_t& p);
    int32_t check_picture(rc_picture_fields_t& p);
    // Records must be consecutive in coding order; returns how many changed QP, with their ids in changed.
    int32_t requantize(rc_picture_fields_t* const* records, int32_t count, uint64_t* changed);
    void end_picture(rc_picture_fields_t& p);
    void hrd_timing(rc_picture_fields_t& p);
    void filler_size(rc_picture_fields_t& p, uint64_t coded_bits);
    void get_status(__lib_rc__::rc_status_t* status);
    int32_t reconfigure(const __lib_rc__::rc_settings_t* settings);
    // The layer's block of a new set of settings; the encode thread only.
    void use_params(const coding_params_t* params) { params_ = params; }
    void finish();

    __lib_rc__::rate_control_t* controller() const { return rc_; }
    // Hands the controller back to whoever made it; the stream forgets it.
    __lib_rc__::rate_control_t* release_controller() {
        auto* r = rc_;
        rc_ = nullptr;
        return r;
    }
    // Takes over a controller made elsewhere (the previous one is destroyed).
    void adopt(__lib_rc__::rate_control_t* rc, const coding_params_t* params, inque::src_queue_i* queue) {
        close();
        rc_ = rc;
        params_ = params;
        queue_ = queue;
        next_number_ = 0;
    }
    int64_t next_number() const { return next_number_; }

private:
    struct reader_c final : __lib_rc__::rc_stat_reader_i {
        enc_callback_i* callback = nullptr;
        uint32_t layer = 0;
        uint32_t size() override;
        bool read(void* buffer, int32_t size) override;
    };
    struct writer_c final : __lib_rc__::rc_stat_writer_i {
        enc_callback_i* callback = nullptr;
        uint32_t layer = 0;
        bool write(const void* bytes, int32_t size) override;
    };
    void enter(const inque::frame_info_t& info);

    const encoder_control_c* owner_;
    const coding_params_t* params_ = nullptr;
    inque::src_queue_i* queue_ = nullptr;
    __lib_rc__::rate_control_t* rc_ = nullptr;
    reader_c reader_;
    writer_c writer_;
    int64_t next_number_ = 0;
};

// Picture type code of the analysis to the controller's change class.
uint32_t rc_change_class(uint32_t scene_class);

}  // namespace lib_enc_vvc_common
