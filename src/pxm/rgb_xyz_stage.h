// Stage 0 from RGB (and the RGB -> XYZ half of Y'CbCr -> XYZ): the record of the fixed matrix and the transfer
// tables it reads, built from the instance's buffers.
#pragma once

#include <cstdint>

#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/pipeline.h"

// The instance's buffers of the RGB -> XYZ direction and the flags of their two groups.
struct pxm_rgb_xyz_tables_t {
    float* decode;
    uint16_t* decode16;
    float* encode;
    uint16_t* encode16;
    uint32_t* decode_built;
    uint32_t* encode_built;
};

// Builds each table group whose flag is clear (and sets the flag), then the record of the stage's arithmetic.
void pxm_rgb_xyz_record(const pxm_convert_desc_t& d, const pxm_rgb_xyz_tables_t& t, pxm_rgb_to_xyz_record_t* r);

// The stage's record and the block of its arithmetic.
int32_t pxm_rgb_xyz_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d,
                          const pxm_rgb_xyz_tables_t& t);

// Y'CbCr -> XYZ: the Y'CbCr -> R'G'B' weights of the record and the RGB -> XYZ half above, and the block of the
// stage's arithmetic.
int32_t pxm_yuv_to_xyz_stage(pxm_stage_t* stage, kr_malloc_fn allocate, void* context, const pxm_convert_desc_t& d,
                             const pxm_rgb_xyz_tables_t& t);
