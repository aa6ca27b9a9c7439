// The encoder as the exports see it.
#pragma once

#include <cstdint>

#include "common/result_codes.h"
#include "encoder/enc_callback.h"
#include "lib_inque/input_picture.h"
#include "runtime/allocator.h"
#include "settings/encoder_control.h"
#include "settings/settings.h"

namespace lib_enc_vvc_common {

struct settings_pair_t {
    layer_settings_t* layers;
    settings_t* settings;
};

// What get_state answers: created, running (takes pictures), closed, and stopped by an emergency shutdown.
enum : uint32_t { encoder_created = 0, encoder_running = 1, encoder_closed = 2, encoder_shut_down = 3 };

class encoder_i : public CExtAllocator {
public:
    explicit encoder_i(const CExtAllocator& a) : CExtAllocator(a) {}
    ~encoder_i() override = default;
    virtual int32_t init(enc_callback_i* callback, settings_pair_t settings) = 0;
    virtual void close() = 0;
    virtual int32_t attach_callback(enc_callback_i* callback) = 0;
    virtual int32_t put_frames(input_picture_t* pictures, int32_t count) = 0;
    // 0 once the stream is coded; 5 outside the running state, also when an emergency shutdown ended the wait.
    virtual int32_t flush() = 0;
    virtual uint32_t get_state() = 0;
    // *size is the buffer's capacity on entry and the bytes written on return.
    virtual int32_t get_parameter_sets(settings_t* s, layer_settings_t* layers, uint8_t* buffer, uint64_t* size) = 0;
    virtual uint32_t get_input_status(uint32_t* depth) = 0;
    // The live records: for the encode thread, which alone changes them (at a pending switch).
    virtual void get_settings(settings_pair_t* out) = 0;
    virtual int32_t reconfigure(settings_pair_t settings) = 0;
    // A consistent copy for the host's threads, taken under the settings mutex; a null record is skipped, layers
    // receives every layer record.
    virtual void copy_settings(settings_t* settings, layer_settings_t* layers) = 0;
};

// The 8-bit-sample and the 16-bit-sample builds.
encoder_i* create_encoder(const encoder_control_c& control);
encoder_i* create_encoder_wide(const encoder_control_c& control);

}  // namespace lib_enc_vvc_common
