// The shift of a fixed-point coefficient, shared by the kernels' blocks and the stages that fill them.
#pragma once

#include <cstdint>

// The largest shift (up to 127) at which c still rounds inside [min, max]; -1 when none does. Comparisons are made
// in double so a large shift stays defined.
int32_t pxm_fixed_shift(double c, double max, double min);
