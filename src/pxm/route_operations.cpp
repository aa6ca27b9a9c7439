#include "pxm/route_operations.h"

#include "pxm/colorimetry.h"
#include "pxm/instance.h"

namespace {

constexpr uint32_t PROCESSING = PXM_OP_COLOUR | PXM_OP_BRIGHTNESS | PXM_OP_SHARPEN | PXM_OP_OVERLAY | PXM_OP_SCALE |
                                PXM_OP_DEINTERLACE | PXM_OP_HDR | PXM_OP_ALPHA_FILL | PXM_OP_DEPTH | PXM_OP_CHROMA;

bool colour_differs(const pxm_colour_t& a, const pxm_colour_t& b) {
    return a.color_primaries != b.color_primaries || a.coordinate_red_x != b.coordinate_red_x ||
           a.coordinate_red_y != b.coordinate_red_y || a.coordinate_green_x != b.coordinate_green_x ||
           a.coordinate_green_y != b.coordinate_green_y || a.coordinate_blue_x != b.coordinate_blue_x ||
           a.coordinate_blue_y != b.coordinate_blue_y ||
           a.coordinate_reference_white_x != b.coordinate_reference_white_x ||
           a.coordinate_reference_white_y != b.coordinate_reference_white_y ||
           a.matrix_coefficients != b.matrix_coefficients || a.matrix_coeff_Kyr != b.matrix_coeff_Kyr;
}

// The chromaticities alone: they set the RGB -> RGB matrix of a change of primaries.
bool gamut_differs(const pxm_colour_t& a, const pxm_colour_t& b) {
    return a.coordinate_red_x != b.coordinate_red_x || a.coordinate_red_y != b.coordinate_red_y ||
           a.coordinate_green_x != b.coordinate_green_x || a.coordinate_green_y != b.coordinate_green_y ||
           a.coordinate_blue_x != b.coordinate_blue_x || a.coordinate_blue_y != b.coordinate_blue_y ||
           a.coordinate_reference_white_x != b.coordinate_reference_white_x ||
           a.coordinate_reference_white_y != b.coordinate_reference_white_y;
}

}  // namespace

uint32_t pxm_operation_mask(const pxm_t* inst) {
    const pxm_format_node_t& sn = inst->src_node;
    const pxm_format_node_t& dn = inst->dst_node;
    const pxm_config_s& cfg = inst->config;
    uint32_t mask = 0;

    if (!dn.interleaved && pxm_node_has_alpha(dn) && !pxm_node_has_alpha(sn)) mask |= PXM_OP_ALPHA_FILL;
    if (cfg.deinterlacing_method != 0) mask |= PXM_OP_DEINTERLACE;
    if (pxm_hdr_kind(inst->src.colour.transfer_characteristics, inst->dst.colour.transfer_characteristics) != 0)
        mask |= PXM_OP_HDR;
    if (!(sn.model == PXM_MODEL_XYZ && dn.model == PXM_MODEL_XYZ) && colour_differs(inst->src.colour, inst->dst.colour))
        mask |= PXM_OP_COLOUR;
    if (cfg.overlays || !inst->config.overlay_list.empty()) mask |= PXM_OP_OVERLAY;
    if (cfg.sharpness != 0) mask |= PXM_OP_SHARPEN;
    if (cfg.brightness != 0) mask |= PXM_OP_BRIGHTNESS;

    bool depth = pxm_levels_differ(sn, dn);
    if (!sn.is_float && !dn.is_float)
        for (int p = 0; p < 4; p++)
            if (sn.depth[p] >= 8 && dn.depth[p] >= 8 && sn.depth[p] != dn.depth[p]) depth = true;
    if (depth) mask |= PXM_OP_DEPTH;

    if (inst->src_caller.width != inst->dst_caller.width || inst->src_caller.height != inst->dst_caller.height)
        mask |= PXM_OP_SCALE;

    bool chroma = false;
    for (int p = 0; p < 4; p++) {
        if (sn.vfactor[p] && dn.vfactor[p] && sn.vfactor[p] != dn.vfactor[p]) chroma = true;
        if (sn.hfactor[p] && dn.hfactor[p] && sn.hfactor[p] != dn.hfactor[p]) chroma = true;
    }
    if ((mask & (PXM_OP_COLOUR | PXM_OP_BRIGHTNESS | PXM_OP_SHARPEN)) && !pxm_is_444(sn)) chroma = true;
    if (chroma) mask |= PXM_OP_CHROMA;

    if (sn.interleaved && (!dn.interleaved || (mask & PROCESSING))) mask |= PXM_OP_UNPACK;
    if (dn.interleaved && (!sn.interleaved || (mask & PXM_OP_UNPACK))) mask |= PXM_OP_PACK;

    if (sn.interleaved && dn.interleaved && !(mask & PROCESSING)) {
        if (sn.format != dn.format) mask |= PXM_OP_DIRECT;
    } else if (!sn.interleaved && !dn.interleaved && sn.model != dn.model) {
        mask |= PXM_OP_MODEL;
    }
    if (cfg.flags & PXM_FLAG_REORDER) mask |= PXM_OP_REORDER;
    // Between models the matrix stage does the colour description, except for a change of primaries: the
    // Y'CbCr <-> RGB kernels hold luma weights and one chroma weight per channel (two for G), not a whole gamut
    // matrix, so the primaries change in RGB, before the model change out of RGB or after the one into it.
    const bool rgb_side = (sn.model == PXM_MODEL_RGB && dn.model == PXM_MODEL_YCBCR) ||
                          (sn.model == PXM_MODEL_YCBCR && dn.model == PXM_MODEL_RGB);
    // The HDR step keeps the source's primaries and luma weights: a Y'CbCr matrix step after it, in the
    // destination's transfer, changes them.
    const bool hdr = mask & PXM_OP_HDR;
    const bool gamut = (rgb_side || hdr) && gamut_differs(inst->src.colour, inst->dst.colour);
    if (sn.model != dn.model && !gamut) mask &= ~PXM_OP_COLOUR;
    return mask;
}
