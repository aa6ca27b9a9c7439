// The library's exported functions. Nothing is thrown across this boundary: every export catches everything and
// answers with a status code.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/errors.h"
#include "api/handle.h"
#include "api/picture_input.h"
#include "api/video_callback.h"
#include "kr_enc_vvc.h"
#include "settings/settings_io.h"
#include "validation/profile_base.h"
#include "validation/profile_validator.h"

using namespace lib_enc_vvc_common;
using __lib_enc_vvc_validation__::create_validator;
using __lib_enc_vvc_validation__::destroy_validator;
using __lib_enc_vvc_validation__::preset_name;
using __lib_enc_vvc_validation__::profile_validator_i;

namespace {

constexpr const char* kProductName = "KR";
constexpr const char* kVersion = "1.0.0";
constexpr const char* kPlatform = "Linux 64bit";

// The records every settings export works on: zeroed, colour metadata unset.
struct working_copies {
    std::unique_ptr<settings_t> s;
    std::unique_ptr<layer_settings_t[]> layers;
    working_copies() : s(new settings_t), layers(new layer_settings_t[max_layers_supported]) {
        init_settings(*s);
        init_layer_settings(layers.get(), max_layers_supported);
    }
    settings_pair_t pair() { return {layers.get(), s.get()}; }
};

struct validator_guard {
    profile_validator_i* v;
    ~validator_guard() { destroy_validator(v); }
};

// VPS, SPS and PPS with their start codes: each payload is at most 1,024 bytes before emulation prevention.
constexpr size_t parameter_set_room = 3 * 1600;

// After an emergency shutdown the encoder takes nothing more; its reason has been printed.
bool shut_down(const kr_enc_vvc_handle_t* h) { return h->encoder->get_state() == encoder_shut_down; }

int layer_count(int32_t max_layers) { return std::clamp(max_layers, 0, max_layers_supported); }

void take_layer_presets(const kr_enc_vvc_settings_t& pub, working_copies& w, bool set_index) {
    w.s->max_layers = pub.max_layers;
    for (int i = 0; i < layer_count(pub.max_layers); ++i) {
        if (set_index) w.layers[i].layer_index = i;
        w.layers[i].preset = map_preset(uint32_t(pub.layers[i].preset));
    }
}

int validate_settings(const encoder_control_c& control, const kr_enc_vvc_settings_t& pub, working_copies& w,
                      int32_t mode, uint8_t check_flag) {
    validator_guard g{create_validator(control, mode)};
    if (!g.v) {
        control.error("H.266/VVC Error. Can't create validator");
        return -1;
    }
    take_layer_presets(pub, w, true);
    if (g.v->apply_defaults(*w.s, w.layers.get()) < 0) {
        control.error("H.266/VVC Error. Can't apply default settings");
        return -1;
    }
    w.s->performance_level = pub.performance_level;
    w.s->min_encoding_fps = pub.min_encoding_fps;
    if (pub.performance_level >= 0 && pub.performance_level <= 31)
        g.v->apply_performance_level(*w.s, w.layers.get(), pub.performance_level);
    public_to_internal(pub, *w.s, w.layers.get());
    if (g.v->check(*w.s, w.layers.get(), check_flag) < 0) {
        control.error("H.266/VVC Error. Validation fatal error");
        return -1;
    }
    return 0;
}

int apply_default_settings(const encoder_control_c& control, working_copies& w, int32_t mode) {
    validator_guard g{create_validator(control, mode)};
    if (!g.v) {
        control.error("H.266/VVC Error. Can't create validator");
        return -1;
    }
    if (g.v->apply_defaults(*w.s, w.layers.get()) < 0) {
        control.error("H.266/VVC Error. Can't apply default settings");
        return -1;
    }
    if (g.v->apply_performance_level(*w.s, w.layers.get(), w.s->min_encoding_fps == 0 ? 25 : 0) < 0) {
        control.error("H.266/VVC Error. Can't apply default performance level");
        return -1;
    }
    return 0;
}

encoder_i* make_encoder(const encoder_control_c& control, const kr_enc_vvc_settings_t& pub) {
    if (pub.bit_depth_luma == 8 && pub.bit_depth_chroma == 8) return create_encoder(control);
    return create_encoder_wide(control);
}

const kr_callbacks_t* handle_callbacks(const kr_enc_vvc_handle_t* h) {
    return h && h->control ? &h->control->callbacks() : nullptr;
}

}  // namespace

namespace lib_enc_vvc_common {
const char* cpu_feature_text(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } order[] = {{0x800000, "AVX2"}, {0x400000, "FMA"}, {0x200000, "AVX"}, {0x40000, "SSE4.1"},
                 {0x20000, "SSSE3"}, {0x8000, "SSE3"},  {0x2000, "SSE2"}};
    for (const auto& o : order)
        if (flags & o.bit) return o.name;
    return "Plain-C";
}
}  // namespace lib_enc_vvc_common

extern "C" {

KR_VVC_API const char* vvcOutVideoDefaults(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           uint32_t preset) {
    if (!settings) return nullptr;
    try {
        encoder_control_c control(callbacks);
        working_copies w;
        if (preset == KR_VVC_PRESET_KEEP_LAYERS) {
            take_layer_presets(*settings, w, true);
        } else {
            w.s->max_layers = 1;
            w.layers[0].layer_index = 0;
            w.layers[0].preset = map_preset(preset);
        }
        const bool ok = apply_default_settings(control, w, 2) == 0;
        internal_to_public(*settings, *w.s, w.layers.get());
        return ok ? preset_name(w.layers[0].preset) : nullptr;
    } catch (...) {
        exception_to_code(callbacks);
        return nullptr;
    }
}

KR_VVC_API uint32_t vvcOutVideoChkSettings(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           uint32_t options) {
    if (!settings) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        working_copies w;
        int r = validate_settings(control, *settings, w, int32_t(options & 1) + 1, 0);
        if (r == 0 && !check_import_settings(control, *w.s)) r = -1;
        internal_to_public(*settings, *w.s, w.layers.get());
        return r < 0 ? KR_VVC_FAILED : KR_VVC_OK;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API void vvcOutVideoPerformance(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings, void*,
                                       uint32_t level) {
    if (!settings || level > 31) return;
    try {
        encoder_control_c control(callbacks);
        validator_guard g{create_validator(control, 2)};
        if (!g.v) {
            control.error("H.266/VVC: \t \t can't create validator");
            return;
        }
        working_copies w;
        take_layer_presets(*settings, w, false);
        if (g.v->apply_defaults(*w.s, w.layers.get()) < 0) {
            control.error("H.266/VVC: \t \t can't apply default settings");
            return;
        }
        public_to_internal(*settings, *w.s, w.layers.get());
        g.v->apply_performance_level(*w.s, w.layers.get(), int32_t(level));
        internal_to_public(*settings, *w.s, w.layers.get());
    } catch (...) {
        exception_to_code(callbacks);
    }
}

KR_VVC_API uint32_t vvcOutVideoGetSettings(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                           char* buffer, uint64_t* size) {
    if (!settings || !size) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        std::string text;
        write_config_text(*settings, text);
        const uint64_t len = text.size();
        if (buffer && *size < len) {
            control.errorf("H.266/VVC: the size of the buffer %zu is less than it's needed for config %zu.",
                           size_t(*size), size_t(len));
            *size = len;
            return KR_VVC_OUT_OF_MEMORY;
        }
        *size = len;
        if (buffer) std::memcpy(buffer, text.data(), len);
        return KR_VVC_OK;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API uint32_t vvcOutVideoSetSettings(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                           const char* text, uint64_t length) {
    if (!settings || !text) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        return parse_config_text(control, *settings, text, size_t(length)) ? KR_VVC_OK : KR_VVC_FAILED;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API uint32_t vvcOutVideoSetSettingByName(const kr_callbacks_t* callbacks, kr_enc_vvc_settings_t* settings,
                                                const char* name, const char* value) {
    if (!settings || !name || !value) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        return set_setting_by_name(control, *settings, name, value) ? KR_VVC_OK : KR_VVC_FAILED;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API uint32_t vvcOutVideoSetLayerSettingByName(const kr_callbacks_t* callbacks,
                                                     kr_enc_vvc_layer_settings_t* settings, const char* name,
                                                     const char* value) {
    if (!settings || !name || !value) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        return set_layer_setting_by_name(control, *settings, name, value) ? KR_VVC_OK : KR_VVC_FAILED;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API uint32_t vvcOutVideoGetParSets(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                          uint8_t* buffer, uint64_t* size) {
    if (!settings || !buffer || !size) return KR_VVC_NULL_ARGUMENT;
    try {
        encoder_control_c control(callbacks);
        working_copies w;
        if (validate_settings(control, *settings, w, 0, 0) < 0) return KR_VVC_INVALID_SETTINGS;
        encoder_i* enc = make_encoder(control, *settings);
        if (!enc) return KR_VVC_FAILED;
        struct encoder_guard {
            encoder_i* e;
            ~encoder_guard() { kr_delete(e); }
        } eg{enc};
        // The caller's *size is the buffer's capacity. The units are written to room of our own first, so a
        // caller whose buffer is too small learns the size it needs, as with the settings text.
        uint8_t units[parameter_set_room];
        uint64_t need = sizeof units;
        const int32_t r = enc->get_parameter_sets(w.s.get(), w.layers.get(), units, &need);
        if (r == ENC_OUT_OF_MEMORY) return KR_VVC_OUT_OF_MEMORY;
        if (r != 0) return KR_VVC_FAILED;
        if (*size < need) {
            control.errorf("H.266/VVC: the size of the buffer %zu is less than it's needed for parameter sets %zu.",
                           size_t(*size), size_t(need));
            *size = need;
            return KR_VVC_OUT_OF_MEMORY;
        }
        std::memcpy(buffer, units, size_t(need));
        *size = need;
        return KR_VVC_OK;
    } catch (...) {
        return exception_to_code(callbacks);
    }
}

KR_VVC_API kr_enc_vvc_handle_t* vvcOutVideoNew(const kr_callbacks_t* callbacks, const kr_enc_vvc_settings_t* settings,
                                               void*, void*, void*, uint32_t expected_frames) {
    if (!settings) return nullptr;
    kr_callbacks_t host{};
    if (callbacks) host = *callbacks;
    const CExtAllocator alloc = CExtAllocator::from_callbacks(callbacks ? &host : nullptr);

    // A host whose allocator runs dry here hears it like at any later point.
    auto* handle = static_cast<kr_enc_vvc_handle_t*>(alloc.alloc(sizeof(kr_enc_vvc_handle_t)));
    if (!handle) {
        print_error_code(callbacks, ENC_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(static_cast<void*>(handle), 0, sizeof *handle);
    handle->control = kr_new<encoder_control_c>(alloc, alloc, host);
    if (!handle->control) {
        alloc.free(handle);
        print_error_code(callbacks, ENC_OUT_OF_MEMORY);
        return nullptr;
    }
    try {
        handle->callback = kr_new<enc_vvc_video_callback_c>(alloc, handle);
        if (!handle->callback) throw std::bad_alloc();
        working_copies w;
        w.s->expected_frames = int32_t(expected_frames);
        if (validate_settings(*handle->control, *settings, w, 0, 1) < 0) throw reported_failure();
        if (!check_import_settings(*handle->control, *w.s)) {
            vvcOutVideoFree(handle);
            return nullptr;
        }
        handle->encoder = make_encoder(*handle->control, *settings);
        if (!handle->encoder) {
            vvcOutVideoFree(handle);
            return nullptr;
        }
        const int32_t r = handle->encoder->init(handle->callback, w.pair());
        if (r == ENC_OUT_OF_MEMORY) throw std::bad_alloc();
        if (r != 0) {
            print_error_code(&handle->control->callbacks(), r);
            vvcOutVideoFree(handle);
            return nullptr;
        }
        settings_t cur;
        handle->encoder->copy_settings(&cur, nullptr);
        const uint32_t flags = cur.cpu_features.flags;
        const encoder_control_c& c = *handle->control;
        c.infof("Creating %s H.266/VVC video encoder ...", kProductName);
        c.infof("  Version:  %s", kVersion);
        c.infof("  Platform: %s (%s)", kPlatform, cpu_feature_text(flags));
        return handle;
    } catch (...) {
        exception_to_code(callbacks ? &host : nullptr);
        vvcOutVideoFree(handle);
        return nullptr;
    }
}

KR_VVC_API uint32_t vvcOutVideoInit(kr_enc_vvc_handle_t* handle, kr_bufstream_t* out,
                                    const kr_init_option_t* options) {
    if (!handle || !out || !handle->encoder) return KR_VVC_NULL_ARGUMENT;
    try {
        if (shut_down(handle)) {
            print_error_code(handle_callbacks(handle), ENC_INVALID_OPERATION);
            return KR_VVC_FAILED;
        }
        handle->out = out;
        handle->preview_alt_sink = nullptr;
        handle->preview_sink = nullptr;
        for (const kr_init_option_t* o = options; o && o->id != 0; ++o) {
            if (o->id == KR_INIT_OPTION_PREVIEW_INPUT)
                handle->preview_alt_sink = reinterpret_cast<kr_preview_sink_t*>(uintptr_t(o->value));
            else if (o->id == KR_INIT_OPTION_PREVIEW_RECON)
                handle->preview_sink = reinterpret_cast<kr_preview_sink_t*>(uintptr_t(o->value));
        }
        const int32_t r = handle->encoder->attach_callback(handle->callback);
        if (r != 0) {
            print_error_code(handle_callbacks(handle), r);
            return KR_VVC_FAILED;
        }
        return KR_VVC_OK;
    } catch (...) {
        return exception_to_code(handle_callbacks(handle));
    }
}

KR_VVC_API uint32_t vvcOutVideoUpdateSettings(kr_enc_vvc_handle_t* handle, const kr_enc_vvc_settings_t* settings) {
    if (!handle || !settings || !handle->encoder) return KR_VVC_NULL_ARGUMENT;
    const kr_callbacks_t* cb = handle_callbacks(handle);
    try {
        if (shut_down(handle)) {
            print_error_code(cb, ENC_INVALID_OPERATION);
            return KR_VVC_FAILED;
        }
        encoder_control_c control(*handle->control, *cb);
        // The encode thread may apply an earlier change meanwhile: work on a copy taken under its lock.
        working_copies w;
        handle->encoder->copy_settings(w.s.get(), w.layers.get());
        auto current = std::make_unique<kr_enc_vvc_settings_t>();
        std::memset(current.get(), 0, sizeof *current);
        internal_to_public(*current, *w.s, w.layers.get());

        if (settings->time_scale != current->time_scale || settings->num_units_in_tick != current->num_units_in_tick) {
            control.error(
                "H.266/VVC Error. 'time_scale' or 'num_units_in_tick' cannot be updated as bitstream conformance "
                "requires the content of the general_timing_hrd_parameters syntax structure present in any VPSs or "
                "SPSs in the bitstream to be identical");
            return KR_VVC_INVALID_SETTINGS;
        }
        for (int i = 0; i < layer_count(current->max_layers); ++i) {
            const kr_enc_vvc_layer_settings_t& in = settings->layers[i];
            kr_enc_vvc_layer_settings_t& now = current->layers[i];
            if (now.hrd_conformance == VVC_HRD_STRICT && (in.hss_rate != now.hss_rate || in.cpb_size != now.cpb_size)) {
                control.error("H.266/VVC Error. Changing 'hss_rate' and 'cpb_size' are not implemented.");
                return KR_VVC_INVALID_SETTINGS;
            }
            if (in.hrd_conformance != now.hrd_conformance) {
                control.error(
                    "H.266/VVC Error. 'hrd_conformance' cannot be updated as bitstream conformance requires the "
                    "content of the general_timing_hrd_parameters syntax structure present in any VPSs or SPSs in the "
                    "bitstream to be identical");
                return KR_VVC_INVALID_SETTINGS;
            }
            now.min_qp = in.min_qp;
            now.max_qp = in.max_qp;
            now.bit_rate = in.bit_rate;
            now.level = VVC_LEVEL_AUTO;
        }
        public_to_internal(*current, *w.s, w.layers.get());
        validator_guard g{create_validator(control, 2)};
        if (!g.v) {
            control.error("H.266/VVC Error. Can't create validator");
            return KR_VVC_FAILED;
        }
        std::memset(&w.layers[0].sps, 0xAE, sizeof w.layers[0].sps);
        std::memset(&w.layers[0].pps, 0xAE, sizeof w.layers[0].pps);
        if (g.v->check(*w.s, w.layers.get(), 0) < 0) {
            control.error("H.266/VVC Error. Fatal validation error");
            return KR_VVC_INVALID_SETTINGS;
        }
        return handle->encoder->reconfigure(w.pair()) != 0 ? KR_VVC_FAILED : KR_VVC_OK;
    } catch (...) {
        return exception_to_code(cb);
    }
}

KR_VVC_API uint32_t vvcOutVideoFlush(kr_enc_vvc_handle_t* handle) {
    if (!handle || !handle->encoder) return KR_VVC_NULL_ARGUMENT;
    try {
        // A stream an emergency shutdown cut short is not flushed; one for lack of memory says so.
        if (handle->encoder->flush() == ENC_OUT_OF_MEMORY) return KR_VVC_OUT_OF_MEMORY;
        return shut_down(handle) ? KR_VVC_FAILED : KR_VVC_OK;
    } catch (...) {
        return exception_to_code(handle_callbacks(handle));
    }
}

KR_VVC_API uint32_t vvcOutVideoDone(kr_enc_vvc_handle_t* handle) {
    if (!handle || !handle->encoder) return KR_VVC_NULL_ARGUMENT;
    try {
        const int32_t flushed = handle->encoder->flush();
        handle->encoder->close();
        const std::string rule = "\n" + std::string(80, '-');
        handle->control->info(rule.c_str());
        handle->control->info("  VVC Encoding Done.");
        // A stream that an emergency shutdown cut short is not a finished encode.
        if (flushed == ENC_OUT_OF_MEMORY) return KR_VVC_OUT_OF_MEMORY;
        return shut_down(handle) ? KR_VVC_FAILED : KR_VVC_OK;
    } catch (...) {
        return exception_to_code(handle_callbacks(handle));
    }
}

KR_VVC_API void vvcOutVideoFree(kr_enc_vvc_handle_t* handle) {
    if (!handle) return;
    try {
        const CExtAllocator alloc(*handle->control);
        if (handle->encoder) {
            handle->encoder->close();
            kr_delete(handle->encoder);
            handle->encoder = nullptr;
        }
        if (handle->callback) {
            kr_delete(alloc, handle->callback);
            handle->callback = nullptr;
        }
        kr_delete(handle->control);
        alloc.free(handle);
    } catch (...) {
    }
}

}  // extern "C"
