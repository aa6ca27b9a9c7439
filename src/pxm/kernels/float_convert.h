// Float -> integer as the vector conversions do it (cvtss2si: nearest, ties to even, in the default rounding mode;
// a C++ cast would truncate), and the clamp that the vector forms' maxps/minps give, shared by every float
// kernel's scalar form.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace {

inline int32_t round_even(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// maxps then minps with the bound as the second operand: NaN gives lo, +inf hi.
inline float clamp_float(float v, float lo, float hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

}  // namespace
