#include "api/errors.h"

#include <exception>
#include <new>

namespace lib_enc_vvc_common {

namespace {
constexpr const char* failed_text = "H.266/VVC Error. Failed operation.";

void print_text(const kr_callbacks_t* cb, const char* text) {
    if (cb && cb->error_printf) cb->error_printf(cb->context, "%s", text);
}

// The generic text stays first, so a host that looks for it still finds it; what went wrong follows.
void print_failure(const kr_callbacks_t* cb, const char* cause) {
    if (!cb || !cb->error_printf) return;
    if (cause && *cause)
        cb->error_printf(cb->context, "%s Cause: %s", failed_text, cause);
    else
        cb->error_printf(cb->context, "%s", failed_text);
}
}  // namespace

uint32_t exception_to_code(const kr_callbacks_t* callbacks) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        print_text(callbacks, "H.266/VVC Error. Failed memory allocation operation.");
        return KR_VVC_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        print_failure(callbacks, e.what());
        return KR_VVC_FAILED;
    } catch (const char* text) {
        print_failure(callbacks, text);
        return KR_VVC_FAILED;
    } catch (...) {
        print_failure(callbacks, nullptr);
        return KR_VVC_FAILED;
    }
}

const char* error_code_text(int32_t code) {
    switch (code) {
        case -1: return failed_text;
        case 4: return "H.266/VVC Error. Failed memory allocation operation.";
        case 5: return "H.266/VVC Error. Invalid Operation.";
        case 6: return "H.266/VVC Error. Null input data pointer.";
        case 8: return "H.266/VVC Error. Feature is not supported.";
        case 11: return "H.266/VVC Error. Inconsistent input data.";
        case 12:
            return "H.266/VVC Error. 1st pass stat file contains fewer frames than it is intended to be encoded in 2nd "
                   "pass.";
        default: return "H.266/VVC Error. Unknown reason.";
    }
}

void print_error_code(const kr_callbacks_t* callbacks, int32_t code) { print_text(callbacks, error_code_text(code)); }

}  // namespace lib_enc_vvc_common
