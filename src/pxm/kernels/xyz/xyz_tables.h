// Transfer tables of the linear-light XYZ conversions. The XYZ side is a 2.6 power law whose full scale stands
// for 52.37 cd/m2, relative to a reference white luminance; the RGB side is the sRGB curve (companding 0) or a
// 2.2 power law (any other value). Every builder works in double and narrows each entry to float; the tables
// are built while a stage is set up and only read by the row kernels.
#pragma once

#include <cstdint>

// Entries every table buffer holds: the XYZ encode table of a 65,536 length reaches 1.091050624847412 times
// past reference white.
inline constexpr uint32_t kPxmXyzTableEntries = 71502;
inline constexpr double kPxmXyzFullScale = 52.37;
inline constexpr double kPxmXyzEncodeReach = 1.091050624847412;

// Entries an XYZ encode table of this length holds (0 below a length of 2).
uint32_t pxm_xyz_encode_count(uint32_t length);

// Code value i of count to linear light, unit scale.
void pxm_rgb_decode_table(float* table, int32_t count, int32_t companding);
// Linear light times (length - 1) to XYZ code value times scale; table16 gets the same values rounded and
// saturated to 16 bits.
void pxm_xyz_gamma26_table(float* table, uint16_t* table16, uint32_t length, float white_luminance, float scale);
// XYZ code value to linear light, 65535 scale.
void pxm_xyz_degamma26_table(float* table, int32_t count, float white_luminance);
// Linear light (index / (count - 1)) to code value times scale, clamped to [lower, upper].
void pxm_rgb_encode_table(float* table, float lower, float upper, int32_t count, int32_t companding, float scale);
