// The words a refusal ends with when a conversion needs steps the engine cannot build yet.
#include "pxm/route_gap.h"

#include <cstdio>
#include <string>

#include "pxm/pixel_formats.h"

namespace {

const char* format_name(uint32_t index) {
    if (index == PXM_FORMAT_P010I) return "P010I";
    if (index == PXM_FORMAT_P210I) return "P210I";
    const char* n = pxm_format_name(pxm_fourcc_from_index(index));
    return n ? n : "?";
}

const char* model_name(uint32_t model) {
    switch (model) {
        case PXM_MODEL_YCBCR: return "Y'CbCr";
        case PXM_MODEL_RGB: return "RGB";
        case PXM_MODEL_XYZ: return "XYZ";
        default: return "?";
    }
}

const char* stage_name(uint32_t stage) {
    switch (stage) {
        case PXM_STAGE_BRIGHTNESS: return "brightness";
        case PXM_STAGE_SHARPEN: return "sharpening";
        case PXM_STAGE_OVERLAY: return "overlay";
        case PXM_STAGE_HSCALE:
        case PXM_STAGE_VSCALE: return "scaling";
        case PXM_STAGE_DEPTH_EARLY:
        case PXM_STAGE_DEPTH_FINAL: return "depth and level mapping";
        case PXM_STAGE_COPY: return "copy";
        case PXM_STAGE_FIELD_SWAP: return "field swap";
        case PXM_STAGE_FILL: return "alpha fill";
        default: return "conversion";
    }
}

std::string phrase(const pxm_route_step_t& s) {
    char text[128];
    switch (s.stage) {
        case PXM_STAGE_NONE:
            std::snprintf(text, sizeof text, "chain of conversion steps from %s to %s", format_name(s.from_format),
                          format_name(s.to_format));
            break;
        case PXM_STAGE_CONVERT:
            // A step that still has to change the colour model lacks the matrix or linear-light stage; the
            // planner's fallback formats would name the wrong pair.
            if (s.from_model == PXM_MODEL_XYZ || s.to_model == PXM_MODEL_XYZ)
                std::snprintf(text, sizeof text, "%s to %s linear-light stage", model_name(s.from_model),
                              model_name(s.to_model));
            else if (s.from_model != s.to_model)
                std::snprintf(text, sizeof text, "%s to %s colour-matrix stage", model_name(s.from_model),
                              model_name(s.to_model));
            else
                std::snprintf(text, sizeof text, "%s repacking kernel", format_name(s.from_format));
            break;
        case PXM_STAGE_MATRIX: return "colour-matrix stage for a change of colour description";
        case PXM_STAGE_VUP:
        case PXM_STAGE_VDOWN:
        case PXM_STAGE_HUP:
        case PXM_STAGE_HDOWN: return "chroma-resampling stage";
        case PXM_STAGE_DEINTERLACE: return "deinterlacing stage";
        case PXM_STAGE_HDR: return "HDR-mapping stage";
        default:
            if (s.stage == PXM_STAGE_VSCALE && s.fields) return "field-wise vertical scaling stage";
            std::snprintf(text, sizeof text, "%s stage for %s", stage_name(s.stage), format_name(s.from_format));
            break;
    }
    return text;
}

}  // namespace

const char* pxm_route_gap_text(const pxm_route_gap_t& g, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return "";
    std::string text, seen[PXM_MAX_GAP_STEPS];
    uint32_t kinds = 0;
    bool converted = false;
    for (uint32_t i = 0; i < g.count && i < PXM_MAX_GAP_STEPS; i++) {
        // Convert steps after a missing one follow from the planner's fallback for it: only the first is real.
        if (g.step[i].stage == PXM_STAGE_CONVERT && converted) continue;
        converted |= g.step[i].stage == PXM_STAGE_CONVERT;
        const std::string p = phrase(g.step[i]);
        bool known = false;
        for (uint32_t k = 0; k < kinds; k++) known |= seen[k] == p;
        if (known) continue;
        seen[kinds++] = p;
        text += (text.empty() ? "no " : " and no ") + p;
    }
    if (!text.empty()) text += " yet";
    std::snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}
