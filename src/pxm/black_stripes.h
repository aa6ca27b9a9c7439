// Black stripes painted inside the destination: their check against the frame, the black of each plane, and the
// painting that leaves the working destination narrowed to the rest.
#pragma once

#include <cstdint>

#include "pxm/format_nodes.h"
#include "pxm/pxm_records.h"

int32_t pxm_check_black_stripes(const kr_callbacks_t* cb, pxm_config_s* config, pxm_frame_t* destination, bool adjust);
void pxm_black_pattern(uint8_t pattern[12], uint32_t* length, uint32_t plane, const pxm_format_node_t& node);
void pxm_black_stripes(const pxm_config_s* config, const pxm_format_node_t* node, pxm_frame_t* destination);
