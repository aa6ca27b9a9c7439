// Holder of the host's callbacks for one handle or one handle-less call: validators and encoders allocate through
// it and print through its copy of the callback record.
#pragma once

#include <cstdarg>

#include "kr_enc_vvc.h"
#include "runtime/allocator.h"
#include "runtime/host_print.h"

namespace lib_enc_vvc_common {

class encoder_control_c : public CExtAllocator {
public:
    explicit encoder_control_c(const kr_callbacks_t* host);
    encoder_control_c(const CExtAllocator& alloc, const kr_callbacks_t& callbacks);
    ~encoder_control_c() override = default;

    const kr_callbacks_t& callbacks() const { return cb_; }

    // Fixed texts go through "%s"; a missing function silences its channel.
    void error(const char* text) const;
    void warning(const char* text) const;
    void info(const char* text) const;
    void errorf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void warningf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void infof(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    kr_callbacks_t cb_{};
};

using korvane::text::print_to;
using korvane::text::vprint_to;

}  // namespace lib_enc_vvc_common
