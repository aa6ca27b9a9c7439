/*
 * Samples the transfer curves into lookup tables, so that the row kernels need no power function
 * per pixel. Decode tables turn codes into linear light; encode tables are indexed by linear light
 * and return scaled codes.
 */
#include "pxm/kernels/xyz/xyz_tables.h"

#include <cmath>

namespace {

// A one-entry table is the code value 0, not 0/0.
double position(int32_t i, int32_t count) { return count > 1 ? double(i) / double(count - 1) : 0.0; }

}  // namespace

uint32_t pxm_xyz_encode_count(uint32_t length) {
    if (length < 2) return 0;  // a zero length would otherwise give a negative count taken as unsigned
    // A length of 256 gives 278 entries and 65536 gives 71502, the full buffer.
    return uint32_t(std::lrint(double(int32_t(length - 1)) * kPxmXyzEncodeReach));
}

void pxm_rgb_decode_table(float* table, int32_t count, int32_t companding) {
    for (int32_t i = 0; i < count; ++i) {
        double x = position(i, count);
        double y;
        // With 256 entries, code 10 (0.0392) still falls on the straight part and code 11 (0.0431)
        // on the power curve.
        if (companding != 0)
            y = std::pow(x, 2.2);
        else
            y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        table[i] = float(y);
    }
}

void pxm_xyz_gamma26_table(float* table, uint16_t* table16, uint32_t length, float white_luminance, float scale) {
    uint32_t count = pxm_xyz_encode_count(length);
    double d = double(int32_t(length - 1));
    for (uint32_t i = 0; i < count; ++i) {
        double v = std::pow(double(i) / d * double(white_luminance) / kPxmXyzFullScale, 0.3846153846153846);
        float f = float(v * double(scale));
        // Rounds the narrowed float, so both tables derive from the same value.
        long r = std::lrint(f);
        table[i] = f;
        // Above 48 cd/m2 and at a 16-bit scale the code passes 65535; saturate rather than wrap.
        table16[i] = uint16_t(r < 0 ? 0 : r > 65535 ? 65535 : r);
    }
}

// At a white of 48 the last entry is about 71501.4, which rounds to the last index of the
// 65536-length encode table. The luminance must not be zero.
void pxm_xyz_degamma26_table(float* table, int32_t count, float white_luminance) {
    for (int32_t i = 0; i < count; ++i)
        table[i] = float(std::pow(position(i, count), 2.6) * kPxmXyzFullScale / double(white_luminance) * 65535.0);
}

void pxm_rgb_encode_table(float* table, float lower, float upper, int32_t count, int32_t companding, float scale) {
    for (int32_t i = 0; i < count; ++i) {
        double x = position(i, count);
        double y;
        if (companding != 0)
            y = std::pow(x, 0.45454545454545453);
        else
            y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
        // Clamping follows scaling, so the bounds are in target codes; the scalar row relies on
        // them when it keeps just the low bits.
        float v = float(double(scale) * y);
        table[i] = v > upper ? upper : v < lower ? lower : v;
    }
}
