#include "pxm/route_planes.h"

#include "pxm/kernels/kernel_table.h"

namespace {

// Position of a component inside its model (Y/Cb/Cr, R/G/B, X/Y/Z, alpha), and back.
int position_of(uint32_t c, uint32_t model) {
    if (c == PXM_C_ALPHA) return 3;
    switch (model) {
    case PXM_MODEL_YCBCR: return c <= PXM_C_CR ? int(c) : -1;
    case PXM_MODEL_RGB: return c >= PXM_C_R && c <= PXM_C_B ? int(c - PXM_C_R) : -1;
    case PXM_MODEL_XYZ: return c == PXM_C_X ? 0 : c == PXM_C_Y ? 1 : c == PXM_C_Z ? 2 : -1;
    default: return -1;
    }
}

uint32_t component_at(int pos, uint32_t model) {
    static const uint32_t comps[3][3] = {
        {PXM_C_Y, PXM_C_CB, PXM_C_CR}, {PXM_C_R, PXM_C_G, PXM_C_B}, {PXM_C_X, PXM_C_Y, PXM_C_Z}};
    if (pos == 3) return PXM_C_ALPHA;
    if (pos < 0 || pos > 2 || model > 2) return PXM_C_NONE;
    return comps[model][pos];
}

uint32_t paired(uint32_t c, uint32_t from_model, uint32_t to_model) {
    return component_at(position_of(c, from_model), to_model);
}

// Slot of a planar component in the maps of a planar-to-planar conversion.
int planar_slot(uint32_t c, uint32_t model) {
    if (c == PXM_C_ALPHA) return 3;
    switch (model) {
    case PXM_MODEL_YCBCR: return c == PXM_C_Y ? 0 : c == PXM_C_CR ? 1 : c == PXM_C_CB ? 2 : -1;
    case PXM_MODEL_RGB: return c == PXM_C_R ? 0 : c == PXM_C_G ? 1 : c == PXM_C_B ? 2 : -1;
    case PXM_MODEL_XYZ: return c == PXM_C_X ? 0 : c == PXM_C_Y ? 1 : c == PXM_C_Z ? 2 : -1;
    default: return -1;
    }
}

void append_map(int32_t map[4], int32_t value) {
    for (int s = 0; s < 4; s++)
        if (map[s] < 0) {
            map[s] = value;
            return;
        }
}

}  // namespace

int32_t pxm_choose_planar(const pxm_t* instance, pxm_format_node_t* out, const pxm_format_node_t& cur,
                          uint32_t wanted_model, bool use_wanted, bool hdr_follows) {
    (void)instance;
    uint32_t d = cur.depth[0];
    if (cur.is_float) d = hdr_follows ? 16 : out->depth[0];
    const bool alpha = pxm_node_has_alpha(cur) && pxm_node_has_alpha(*out);
    uint32_t chosen;
    if (pxm_is_444(cur)) {
        if (d < 5 || d > 16 || d == 7) return PXM_OK;
        if (d < 8) d = 8;
        const uint32_t w = use_wanted ? wanted_model : cur.model;
        const uint32_t x = pxm_planar_444_of(PXM_MODEL_XYZ, d);
        uint32_t y = pxm_planar_444_of(PXM_MODEL_YCBCR, d);
        uint32_t rgb = pxm_planar_444_of(PXM_MODEL_RGB, d);
        if (alpha) {
            y = pxm_alpha_format_of(y);
            rgb = pxm_alpha_format_of(rgb);
        }
        const auto has = [&](uint32_t to) { return pxm_has_conversion(cur.format, to); };
        if (w == PXM_MODEL_RGB)
            chosen = has(rgb) ? rgb : cur.model != PXM_MODEL_YCBCR ? x : y;
        else if (w == PXM_MODEL_XYZ)
            chosen = has(x) ? x : cur.model != PXM_MODEL_YCBCR ? rgb : y;
        else
            chosen = has(y) ? y : cur.model != PXM_MODEL_RGB ? x : rgb;
    } else if (pxm_is_422(cur) || pxm_is_420(cur)) {
        chosen = pxm_is_422(cur) ? pxm_planar_422_of(d) : pxm_planar_420_of(d);
        if (chosen == PXM_FORMAT_NONE) return PXM_OK;
    } else if (pxm_is_411(cur)) {
        chosen = 40;
    } else if (pxm_is_410(cur)) {
        chosen = 39;
    } else if (pxm_is_211(cur)) {
        chosen = 41;
    } else {
        return PXM_ERR_UNSUPPORTED;
    }
    return pxm_format_node_init(out, int32_t(chosen), PXM_RANGE_FULL);
}

void pxm_plane_maps(int32_t in_map[4], int32_t out_map[4], const pxm_format_node_t& from,
                    const pxm_format_node_t& to) {
    for (int s = 0; s < 4; s++) in_map[s] = out_map[s] = -1;
    const uint32_t fp = from.plane_count < 4 ? from.plane_count : 4;
    const uint32_t tp = to.plane_count < 4 ? to.plane_count : 4;
    if (from.interleaved && to.interleaved) {
        in_map[0] = out_map[0] = 0;
        return;
    }
    if (from.interleaved) {
        for (uint32_t j = 0; j < tp; j++) {
            const uint32_t c = paired(to.component[j], to.model, from.model);
            for (uint32_t i = 0; i < fp; i++) {
                const uint32_t code = from.component[i];
                if (code == PXM_C_PACKED && c < 32 && (from.component_mask[i] & (1u << c))) {
                    in_map[0] = int32_t(i);
                    append_map(out_map, int32_t(j));
                } else if ((code == PXM_C_CBCR || code == PXM_C_CRCB) && (c == PXM_C_CB || c == PXM_C_CR)) {
                    const bool first = (c == PXM_C_CB) == (code == PXM_C_CBCR);
                    out_map[first ? 0 : 1] = int32_t(j);
                    in_map[0] = int32_t(i);
                }
            }
        }
        return;
    }
    if (!to.interleaved) {
        for (uint32_t i = 0; i < fp; i++) {
            const int s = planar_slot(from.component[i], from.model);
            if (s >= 0) in_map[s] = int32_t(i);
        }
        for (uint32_t j = 0; j < tp; j++) {
            const int s = planar_slot(to.component[j], to.model);
            if (s >= 0) out_map[s] = int32_t(j);
        }
        return;
    }
    for (uint32_t i = 0; i < fp; i++) {
        const uint32_t c = paired(from.component[i], from.model, to.model);
        for (uint32_t j = 0; j < tp; j++) {
            const uint32_t code = to.component[j];
            if (code == PXM_C_PACKED && c < 32 && (to.component_mask[j] & (1u << c))) {
                append_map(in_map, int32_t(i));
                out_map[0] = int32_t(j);
            } else if ((code == PXM_C_CBCR || code == PXM_C_CRCB) && (c == PXM_C_CB || c == PXM_C_CR)) {
                const bool first = (c == PXM_C_CB) == (code == PXM_C_CBCR);
                in_map[first ? 0 : 1] = int32_t(i);
                out_map[0] = int32_t(j);
            }
        }
    }
}
