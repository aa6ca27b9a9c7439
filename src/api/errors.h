// Turning failures into status codes and texts for the host.
#pragma once

#include <cstdint>
#include <exception>

#include "kr_enc_vvc.h"

namespace lib_enc_vvc_common {

// A failure whose reason has been printed already: only the generic text follows it.
struct reported_failure : std::exception {
    const char* what() const noexcept override { return ""; }
};

// Call only inside a catch handler: classifies the exception in flight, prints its text (the generic one, and the
// exception's own text after it as the cause), returns the status.
uint32_t exception_to_code(const kr_callbacks_t* callbacks) noexcept;
void print_error_code(const kr_callbacks_t* callbacks, int32_t code);
const char* error_code_text(int32_t code);

}  // namespace lib_enc_vvc_common
