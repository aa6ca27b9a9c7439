// The planar format a step goes through, and the plane maps of a step between two nodes.
#pragma once

#include <cstdint>

#include "pxm/format_nodes.h"

struct pxm_t;

int32_t pxm_choose_planar(const pxm_t* instance, pxm_format_node_t* out, const pxm_format_node_t& current,
                          uint32_t wanted_model, bool use_wanted, bool hdr_follows);
void pxm_plane_maps(int32_t in_map[4], int32_t out_map[4], const pxm_format_node_t& from,
                    const pxm_format_node_t& to);
