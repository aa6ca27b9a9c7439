// A conversion plan: the kinds of pipeline step, the operations a conversion may need, and the plan record with
// the node after every step and the plane maps and links of each.
#pragma once

#include <cstdint>

#include "pxm/format_nodes.h"

struct pxm_link_t;

enum pxm_stage_type_e : uint32_t {
    PXM_STAGE_CONVERT = 0,
    PXM_STAGE_MATRIX = 1,
    PXM_STAGE_BRIGHTNESS = 2,
    PXM_STAGE_SHARPEN = 3,
    PXM_STAGE_OVERLAY = 4,
    PXM_STAGE_VUP = 5,
    PXM_STAGE_VDOWN = 6,
    PXM_STAGE_HUP = 7,
    PXM_STAGE_HDOWN = 8,
    PXM_STAGE_HSCALE = 9,
    PXM_STAGE_VSCALE = 10,
    PXM_STAGE_DEPTH_EARLY = 11,
    PXM_STAGE_DEPTH_FINAL = 12,
    PXM_STAGE_DEINTERLACE = 13,
    PXM_STAGE_COPY = 14,
    PXM_STAGE_FIELD_SWAP = 15,
    PXM_STAGE_HDR = 16,
    PXM_STAGE_FILL = 17,
    PXM_STAGE_NONE = 18,
};

// Operations a conversion needs.
enum pxm_operation_e : uint32_t {
    PXM_OP_UNPACK = 0x1,
    PXM_OP_COLOUR = 0x2,
    PXM_OP_BRIGHTNESS = 0x4,
    PXM_OP_SHARPEN = 0x8,
    PXM_OP_OVERLAY = 0x10,
    PXM_OP_SCALE = 0x20,
    PXM_OP_DEINTERLACE = 0x40,
    PXM_OP_PACK = 0x80,
    PXM_OP_DIRECT = 0x100,
    PXM_OP_MODEL = 0x200,
    PXM_OP_REORDER = 0x400,
    PXM_OP_HDR = 0x800,
    PXM_OP_ALPHA_FILL = 0x1000,
    PXM_OP_DEPTH = 0x2000,
    PXM_OP_CHROMA = 0x4000,
    PXM_OP_COPY = 0x8000,
};

constexpr uint32_t PXM_MAX_STEPS = 92;

struct pxm_plan_t {
    pxm_format_node_t node[PXM_MAX_STEPS + 1];
    pxm_link_t* in_links[PXM_MAX_STEPS][4];
    pxm_link_t* out_links[PXM_MAX_STEPS][4];
    int32_t in_map[PXM_MAX_STEPS][4];
    int32_t out_map[PXM_MAX_STEPS][4];
    uint32_t deinterlaced[4];
};
