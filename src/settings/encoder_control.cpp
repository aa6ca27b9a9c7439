#include "settings/encoder_control.h"

namespace lib_enc_vvc_common {

encoder_control_c::encoder_control_c(const kr_callbacks_t* host) : CExtAllocator(CExtAllocator::from_callbacks(host)) {
    if (host) cb_ = *host;
}

encoder_control_c::encoder_control_c(const CExtAllocator& alloc, const kr_callbacks_t& callbacks)
    : CExtAllocator(alloc), cb_(callbacks) {}

void encoder_control_c::error(const char* text) const {
    if (cb_.error_printf) cb_.error_printf(cb_.context, "%s", text);
}
void encoder_control_c::warning(const char* text) const {
    if (cb_.warning_printf) cb_.warning_printf(cb_.context, "%s", text);
}
void encoder_control_c::info(const char* text) const {
    if (cb_.info_printf) cb_.info_printf(cb_.context, "%s", text);
}

#define KR_FORWARD(fn)                          \
    va_list args;                               \
    va_start(args, format);                     \
    vprint_to(cb_.fn, cb_.context, format, args); \
    va_end(args)

void encoder_control_c::errorf(const char* format, ...) const { KR_FORWARD(error_printf); }
void encoder_control_c::warningf(const char* format, ...) const { KR_FORWARD(warning_printf); }
void encoder_control_c::infof(const char* format, ...) const { KR_FORWARD(info_printf); }

#undef KR_FORWARD

}  // namespace lib_enc_vvc_common
