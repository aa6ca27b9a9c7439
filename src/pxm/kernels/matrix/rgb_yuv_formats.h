// Format indexes of the RGB -> Y'CbCr entries beyond the 8-bit lists.
#pragma once

#include <cstdint>

constexpr uint32_t PXM_FORMAT_DPX10 = 70, PXM_FORMAT_W410 = 16, PXM_FORMAT_B32F = 54, PXM_FORMAT_PLYUVA8 = 103;
