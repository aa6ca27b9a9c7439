// Validation of a conversion's frames, configuration and overlays, with fixed messages; the black stripes
// check their own (black_stripes.h).
#pragma once

#include <cstdint>

#include "pxm/format_nodes.h"
#include "pxm/pxm_records.h"

struct pxm_t;

int32_t pxm_check_frames(pxm_t* instance, const kr_callbacks_t* callbacks, pxm_frame_t* destination,
                         pxm_frame_t* source, pxm_config_s* config, uint32_t flags, bool require_planes);
int32_t pxm_check_frame(const kr_callbacks_t& cb, pxm_frame_t* frame, bool strict, bool require_planes, bool is_source);
int32_t pxm_check_frame_geometry(const kr_callbacks_t& cb, pxm_format_node_t* node, pxm_frame_t* frame,
                                 bool require_planes);
int32_t pxm_check_config(const kr_callbacks_t& cb, pxm_config_s* config, bool adjust);
int32_t pxm_check_overlay(const kr_callbacks_t& cb, pxm_overlay_config_s* overlay, const pxm_frame_t* source,
                          bool adjust);
