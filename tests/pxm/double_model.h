// A double-precision model of 3x3 colour matrices: products, inverses and the RGB-to-XYZ matrix of a set of
// chromaticities, to check the fixed-point and float matrices against.
#pragma once

#include <array>

#include "pxm/pxm_records.h"

namespace pxm_test {

using dmat = std::array<double, 9>;

inline dmat mul(const dmat& a, const dmat& b) {
    dmat p{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) p[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return p;
}

inline dmat inverse(const dmat& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    dmat i{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const int a0 = (c + 1) % 3, a1 = (c + 2) % 3, b0 = (r + 1) % 3, b1 = (r + 2) % 3;
            i[3 * r + c] = (m[3 * a0 + b0] * m[3 * a1 + b1] - m[3 * a0 + b1] * m[3 * a1 + b0]) / det;
        }
    return i;
}

// xy: red, green, blue and white x, y pairs.
inline dmat npm(const float xy[8]) {
    dmat p{};
    for (int c = 0; c < 3; c++) p[c] = xy[2 * c], p[3 + c] = xy[2 * c + 1], p[6 + c] = 1.0 - xy[2 * c] - xy[2 * c + 1];
    const double w[3] = {double(xy[6]) / xy[7], 1.0, (1.0 - xy[6] - xy[7]) / xy[7]};
    const dmat pi = inverse(p);
    dmat out{};
    for (int c = 0; c < 3; c++) {
        const double s = pi[3 * c] * w[0] + pi[3 * c + 1] * w[1] + pi[3 * c + 2] * w[2];
        for (int r = 0; r < 3; r++) out[3 * r + c] = p[3 * r + c] * s;
    }
    return out;
}

// The frame's chromaticities lie in that order from coordinate_red_x on.
inline dmat npm(const pxm_frame_t& f) { return npm(&f.colour.coordinate_red_x); }

}  // namespace pxm_test
