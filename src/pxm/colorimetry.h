// Colour descriptions: value names, validity rules with their messages and adjustments, the pairing of a
// source and a destination description, and what the converter can convert between.
#pragma once

#include <cstdint>
#include <string>

#include "pxm/pxm_records.h"

const char* pxm_primaries_name(int32_t value);
const char* pxm_matrix_name(int32_t value);
const char* pxm_transfer_name(int32_t value);
const char* pxm_range_name(int32_t value);

bool pxm_primaries_unsupported(int32_t value);
bool pxm_matrix_unsupported(int32_t value);
bool pxm_transfer_unsupported(int32_t value);

// "nan", "inf", or the value with exactly three decimals.
std::string pxm_format_float(float value);

constexpr uint32_t PXM_CHECK_ADJUST = 0x1;
constexpr uint32_t PXM_CHECK_STRICT_DEPTH = 0x2;

// The settings validation's entry: checks and, with PXM_CHECK_ADJUST, adjusts the blocks in place.
int32_t pxm_check_colorimetry(const kr_callbacks_t* callbacks, kr_colorimetry_t* destination, kr_colorimetry_t* source,
                              uint32_t flags);

// callbacks must be a checked copy (every print slot set).
int32_t pxm_check_colorimetry_pair(const kr_callbacks_t& cb, pxm_colour_t* destination, pxm_colour_t* source,
                                   uint32_t flags, bool force);
int32_t pxm_check_colour_values(const kr_callbacks_t& cb, pxm_colour_t* block, bool adjust, bool skip_light_level,
                                const char* side);
int32_t pxm_check_mastering_display(const kr_callbacks_t& cb, pxm_display_metadata_t* m, bool adjust, const char* side);
void pxm_resolve_automatic(pxm_colour_t* a, pxm_colour_t* b);
int32_t pxm_check_support(const kr_callbacks_t& cb, const char* subject, bool (*unsupported)(int32_t),
                          const char* (*name)(int32_t), int32_t* source_value, int32_t* destination_value, bool adjust);
int32_t pxm_check_compatibility(const kr_callbacks_t& cb, pxm_colour_t* destination, pxm_colour_t* source,
                                int32_t* kind, bool adjust);

// Kr, Kb and the chromaticities from the matrix and primaries values (Custom keeps the frame's own).
void pxm_kr_kb(pxm_frame_t* frame);

// HDR mapping kind of a (source, destination) transfer pair: 0 none, 1 PQ to HLG, 2 HLG to PQ, 3 PQ to SDR,
// 4 SDR to PQ, 5 incompatible.
int32_t pxm_hdr_kind(int32_t source_transfer, int32_t destination_transfer);

// First error wins; 4 is remembered until the end.
inline int32_t pxm_combine(int32_t* adjusted, int32_t r) {
    if (r == PXM_ADJUSTED) *adjusted = PXM_ADJUSTED;
    return r == PXM_ADJUSTED ? PXM_OK : r;
}
