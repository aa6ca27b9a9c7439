// Frames of a given colour description, as normalisation leaves them, and the plain heap host the converter tests
// create masters on.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "pxm/colorimetry.h"
#include "pxm/pxm_records.h"

namespace pxm_test {

// Table values filled in from the primaries and matrix codes; range 0 leaves the range unset.
inline pxm_frame_t described(int32_t primaries, int32_t matrix, int32_t range = 0) {
    pxm_frame_t f{};
    f.colour.color_primaries = primaries;
    f.colour.matrix_coefficients = matrix;
    f.colour.signal_range = range;
    pxm_kr_kb(&f);
    return f;
}

// BT.2020 primaries, white and luma weights written out, without the matrix code.
inline pxm_frame_t bt2020() {
    pxm_frame_t f{};
    f.colour.color_primaries = 9;
    f.colour.matrix_coeff_Kyr = 0.2627f;
    f.colour.matrix_coeff_Kyb = 0.0593f;
    f.colour.coordinate_red_x = 0.708f, f.colour.coordinate_red_y = 0.292f;
    f.colour.coordinate_green_x = 0.170f, f.colour.coordinate_green_y = 0.797f;
    f.colour.coordinate_blue_x = 0.131f, f.colour.coordinate_blue_y = 0.046f;
    f.colour.coordinate_reference_white_x = 0.3127f, f.colour.coordinate_reference_white_y = 0.3290f;
    return f;
}

inline kr_callbacks_t heap() {
    kr_callbacks_t cb{};
    cb.malloc = [](void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); };
    cb.free = [](void*, void* p) { std::free(p); };
    return cb;
}

}  // namespace pxm_test
