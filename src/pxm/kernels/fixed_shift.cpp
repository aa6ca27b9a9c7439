/*
 * Tries shifts upward from 0 and stops at the first rounded product outside the bounds.
 */
#include "pxm/kernels/fixed_shift.h"

#include <cmath>

int32_t pxm_fixed_shift(double c, double max, double min) {
    int32_t last = -1;
    for (int32_t s = 0; s <= 127; s++) {
        const double v = std::trunc(c * std::ldexp(1.0, s) + 0.5);
        if (v > max || v < min) return last;
        last = s;
    }
    return 127;
}
