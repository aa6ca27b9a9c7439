#include "pxm/route_planner.h"

#include <cmath>
#include <cstring>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"

namespace {

constexpr uint32_t PROCESSING = PXM_OP_COLOUR | PXM_OP_BRIGHTNESS | PXM_OP_SHARPEN | PXM_OP_OVERLAY | PXM_OP_SCALE |
                                PXM_OP_DEINTERLACE | PXM_OP_HDR | PXM_OP_ALPHA_FILL | PXM_OP_DEPTH | PXM_OP_CHROMA;
constexpr uint32_t NEEDS_YCBCR = PXM_OP_BRIGHTNESS | PXM_OP_SHARPEN | PXM_OP_OVERLAY | PXM_OP_HDR;

bool is_sdr(int32_t t) { return t == 1 || t == 6 || t == 14 || t == 15; }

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

int first_alpha_plane(const pxm_format_node_t& n) {
    for (uint32_t p = 0; p < n.plane_count && p < 4; p++)
        if (n.component[p] == PXM_C_ALPHA) return int(p);
    return -1;
}

// Takes over from a chosen planar node everything but the sampling grid, then levels for the range.
void adopt_format(pxm_format_node_t& node, const pxm_format_node_t& chosen, int32_t range) {
    node.format = chosen.format;
    node.model = chosen.model;
    node.interleaved = chosen.interleaved;
    node.plane_count = chosen.plane_count;
    node.group_pixels = chosen.group_pixels;
    node.is_float = chosen.is_float;
    for (int p = 0; p < 4; p++) {
        node.component[p] = chosen.component[p];
        node.component_mask[p] = chosen.component_mask[p];
        node.depth[p] = chosen.depth[p];
        node.bytes_num[p] = chosen.bytes_num[p];
        node.bytes_den[p] = chosen.bytes_den[p];
        node.row_align[p] = chosen.row_align[p];
    }
    pxm_node_levels(&node, range, -1);
}

class planner {
public:
    planner(pxm_t* inst, uint32_t* types, pxm_plan_t* plan) : inst_(inst), types_(types), plan_(plan) {}

    int32_t run(uint32_t* step_count);

private:
    // Appends a step of the given type; its node starts as a copy of the current one.
    bool append(uint32_t type) {
        if (count_ >= PXM_MAX_STEPS) return false;
        types_[count_] = type;
        plan_->node[count_ + 1] = plan_->node[count_];
        count_++;
        return true;
    }
    pxm_format_node_t& cur() { return plan_->node[count_]; }
    int32_t* in_map() { return plan_->in_map[count_ - 1]; }
    int32_t* out_map() { return plan_->out_map[count_ - 1]; }

    bool plane_step(uint32_t type, uint32_t p) {
        if (!append(type)) return false;
        in_map()[0] = int32_t(p);
        out_map()[0] = int32_t(p);
        return true;
    }
    bool triple_step(uint32_t type) {
        if (!append(type)) return false;
        for (int p = 0; p < 3; p++) in_map()[p] = out_map()[p] = p;
        return true;
    }
    // A convert step into the node planar_choice describes, with maps from the node before.
    int32_t convert_to_planar(uint32_t wanted, bool use_wanted, bool hdr_follows, bool split_p0x0);
    int32_t chroma_steps(bool down, uint32_t mask, const uint8_t target_v[4], const uint8_t target_h[4]);
    int32_t scale_direction(bool vertical);

    pxm_t* inst_;
    uint32_t* types_;
    pxm_plan_t* plan_;
    uint32_t count_ = 0;
    int32_t range_ = PXM_RANGE_FULL;
};

int32_t planner::convert_to_planar(uint32_t wanted, bool use_wanted, bool hdr_follows, bool split_p0x0) {
    pxm_format_node_t chosen = inst_->dst_node;
    const int32_t r = pxm_choose_planar(inst_, &chosen, cur(), wanted, use_wanted, hdr_follows);
    if (r != PXM_OK) return r;
    const pxm_format_node_t before = cur();
    pxm_format_node_t after = before;
    adopt_format(after, chosen, range_);
    const bool two_steps = split_p0x0 && (before.format == 37 || before.format == 26);
    if (!append(PXM_STAGE_CONVERT)) return PXM_ERR_UNSUPPORTED;
    pxm_plane_maps(in_map(), out_map(), before, after);
    if (!two_steps) {
        cur() = after;
        return PXM_OK;
    }
    // The semi-planar 10-bit pair goes through its middle format: chroma first, then luma. The chroma is then
    // already planar, so the middle node is the planar one and only its format says the luma still waits; the
    // buffers of any later step are sized from it.
    cur() = after;
    cur().format = before.format == 37 ? PXM_FORMAT_P010I : PXM_FORMAT_P210I;
    if (!plane_step(PXM_STAGE_CONVERT, 0)) return PXM_ERR_UNSUPPORTED;
    cur() = after;
    return PXM_OK;
}

int32_t planner::chroma_steps(bool down, uint32_t mask, const uint8_t target_v[4], const uint8_t target_h[4]) {
    for (int dir = 0; dir < 2; dir++) {
        const bool vertical = dir == 0;
        for (uint32_t p = 0; p < 4; p++) {
            uint8_t& factor = vertical ? cur().vfactor[p] : cur().hfactor[p];
            const uint8_t target = vertical ? target_v[p] : target_h[p];
            if (!factor || !target) continue;
            if (down ? factor >= target : factor <= target) continue;
            const uint32_t type = vertical ? (down ? PXM_STAGE_VDOWN : PXM_STAGE_VUP)
                                           : (down ? PXM_STAGE_HDOWN : PXM_STAGE_HUP);
            if (!plane_step(type, p)) return PXM_ERR_UNSUPPORTED;
            (vertical ? cur().vfactor[p] : cur().hfactor[p]) = target;
            cur().format = pxm_planar_format_of(cur());
            if (vertical && (mask & PXM_OP_DEINTERLACE)) plan_->deinterlaced[p] = 1;
        }
    }
    return PXM_OK;
}

int32_t planner::scale_direction(bool vertical) {
    const double src = vertical ? inst_->src_caller.height : inst_->src_caller.width;
    const double dst = vertical ? inst_->dst_caller.height : inst_->dst_caller.width;
    if (src == dst) return PXM_OK;
    const uint32_t type = vertical ? PXM_STAGE_VSCALE : PXM_STAGE_HSCALE;
    const double r = dst / src;
    uint32_t steps = 1;
    double q = r;
    if (r < 1) {
        const double k = std::ceil(std::log(1 / r) / std::log(2.0));
        const double m = std::ceil(((1 - k) / 10) * double(inst_->config.scaling_speed) - 0.5);
        const double n = k + m;
        steps = n < 1 ? 1 : uint32_t(n);
        q = std::pow(r, 1 / double(steps));
    }
    const uint32_t planes = cur().plane_count;
    for (uint32_t p = 0; p < planes && p < 4; p++) {
        for (uint32_t i = 1; i <= steps; i++) {
            if (!plane_step(type, p)) return PXM_ERR_UNSUPPORTED;
            uint32_t size = uint32_t(dst);
            if (i < steps) size = uint32_t(src * std::pow(q, double(i)) + 0.5) & ~3u;
            (vertical ? cur().height[p] : cur().width[p]) = size;
        }
    }
    return PXM_OK;
}

int32_t planner::run(uint32_t* step_count) {
    const pxm_format_node_t& sn = inst_->src_node;
    const pxm_format_node_t& dn = inst_->dst_node;
    const pxm_frame_t& sf = inst_->src;
    const pxm_frame_t& df = inst_->dst;
    uint32_t mask = pxm_operation_mask(inst_);

    // Simplification: a single entry may do the whole conversion, or even a plain byte copy.
    const bool entry = pxm_has_conversion(sn.format, dn.format);
    if (mask == (PXM_OP_UNPACK | PXM_OP_PACK) && entry) mask = PXM_OP_DIRECT;
    if (!pxm_levels_differ(sn, dn) && mask == (PXM_OP_DEPTH | PXM_OP_UNPACK | PXM_OP_PACK) && entry)
        mask = PXM_OP_DIRECT;
    if ((mask & ~PXM_OP_REORDER) == PXM_OP_DIRECT) {
        const uint32_t reorder = mask & PXM_OP_REORDER;
        if (pxm_conversion_is_copy(sn.format, dn.format))
            mask = PXM_OP_COPY | reorder;
        else if (!entry)
            mask = PXM_OP_UNPACK | PXM_OP_PACK | reorder;
    }

    plan_->node[0] = sn;
    range_ = sf.colour.signal_range;
    const bool both_alpha = pxm_node_has_alpha(sn) && pxm_node_has_alpha(dn);
    int32_t r;

    // The colour flag survives a change of model only for a change of primaries between RGB and Y'CbCr.
    const bool rgb_gamut = (mask & PXM_OP_COLOUR) && !(mask & PXM_OP_HDR) && sn.model == PXM_MODEL_RGB &&
                           dn.model != PXM_MODEL_RGB;
    const bool ycc_gamut = (mask & PXM_OP_COLOUR) && !(mask & PXM_OP_HDR) && sn.model == PXM_MODEL_YCBCR &&
                           dn.model == PXM_MODEL_RGB;
    // 1. Unpack.
    if (mask & PXM_OP_UNPACK) {
        const bool processing = mask & NEEDS_YCBCR;
        const uint32_t wanted = rgb_gamut                  ? uint32_t(PXM_MODEL_RGB)
                                : processing || ycc_gamut ? uint32_t(PXM_MODEL_YCBCR)
                                                          : dn.model;
        if ((r = convert_to_planar(wanted, sn.model != dn.model || processing, mask & PXM_OP_HDR, true))) return r;
    }
    // 1b. The change of primaries, in planar RGB.
    if (rgb_gamut) {
        if (cur().model != PXM_MODEL_RGB || cur().interleaved || !pxm_is_444(cur())) return PXM_ERR_UNSUPPORTED;
        if (!triple_step(PXM_STAGE_MATRIX)) return PXM_ERR_UNSUPPORTED;
        mask &= ~PXM_OP_COLOUR;
    }
    // 2. Processing works on Y'CbCr.
    if ((mask & NEEDS_YCBCR) && cur().model != PXM_MODEL_YCBCR)
        if ((r = convert_to_planar(PXM_MODEL_YCBCR, true, false, false))) return r;
    // 3. Early overlays.
    if ((mask & PXM_OP_OVERLAY) && !cur().interleaved) {
        if (cur().model != PXM_MODEL_YCBCR) return PXM_ERR_UNSUPPORTED;
        for (uint32_t p = 0; p < (both_alpha ? 4u : 3u); p++)
            if (!plane_step(PXM_STAGE_OVERLAY, p)) return PXM_ERR_UNSUPPORTED;
        mask &= ~PXM_OP_OVERLAY;
    }
    // 4. HDR works on full-range 16-bit 4:4:4.
    if (mask & PXM_OP_HDR) {
        bool depth = range_ != PXM_RANGE_FULL;
        for (int p = 0; p < 4; p++)
            if (cur().depth[p] != 16 && cur().component[p] != PXM_C_NONE && cur().component[p] != PXM_C_ALPHA)
                depth = true;
        if (depth) mask |= PXM_OP_DEPTH;
        if (!pxm_is_444(sn)) mask |= PXM_OP_CHROMA;
    }
    // 5. Early depth raise.
    // A planar model change still ahead is made at the depth its matrix kernels take: raised first, it would
    // find none, so the depth then changes late, in the destination model.
    const auto matrix_at = [&](uint32_t d) {
        return pxm_has_conversion(pxm_planar_444_of(cur().model, d), pxm_planar_444_of(dn.model, d));
    };
    const bool keep_depth = !(mask & PXM_OP_HDR) && cur().model != dn.model && pxm_is_444(cur()) &&
                            matrix_at(cur().depth[0]) && !matrix_at(dn.depth[0]);
    if ((mask & PXM_OP_DEPTH) && !keep_depth) {
        const uint32_t n = both_alpha ? 4 : 3;
        const bool hdr = mask & PXM_OP_HDR;
        for (uint32_t p = 0; p < n; p++) {
            const uint32_t sd = sn.depth[p], dd = dn.depth[p];
            uint8_t target;
            int32_t level_range;
            if (!hdr) {
                if (!(sd < dd && sd >= 8 && dd >= 8)) continue;
                target = uint8_t(dd);
                level_range = df.colour.signal_range;
            } else {
                if (sd < 8 || sd > 15) continue;
                target = 16;
                level_range = PXM_RANGE_FULL;
            }
            if (!plane_step(PXM_STAGE_DEPTH_EARLY, p)) return PXM_ERR_UNSUPPORTED;
            cur().depth[p] = target;
            cur().bytes_num[p] = target > 8 ? 2 : 1;
            cur().bytes_den[p] = 1;
            pxm_node_levels(&cur(), level_range, int32_t(p));
            range_ = level_range;
            cur().format = pxm_planar_format_of(cur());
            mask &= ~PXM_OP_DEPTH;
        }
    }
    // 6. Chroma upsampling.
    if (mask & PXM_OP_CHROMA) {
        uint8_t tv[4], th[4];
        const bool to_444 = (mask & (PXM_OP_COLOUR | PXM_OP_HDR)) && !pxm_is_444(sn);
        for (int p = 0; p < 4; p++) {
            tv[p] = to_444 ? 1 : dn.vfactor[p];
            th[p] = to_444 ? 1 : dn.hfactor[p];
        }
        if ((r = chroma_steps(false, mask, tv, th))) return r;
    }
    // 7. HDR mapping.
    if (mask & PXM_OP_HDR) {
        if (!triple_step(PXM_STAGE_HDR)) return PXM_ERR_UNSUPPORTED;
        bool depth = (df.colour.signal_range == PXM_RANGE_FULL) != (range_ == PXM_RANGE_FULL);
        for (int p = 0; p < 4; p++)
            if (dn.depth[p] != 16 && sn.component[p] != PXM_C_NONE && sn.component[p] != PXM_C_ALPHA) depth = true;
        if (depth) mask |= PXM_OP_DEPTH;
    }
    // 8. Colour description inside one model.
    if ((mask & PXM_OP_COLOUR) && !ycc_gamut)
        if (!triple_step(PXM_STAGE_MATRIX)) return PXM_ERR_UNSUPPORTED;
    // 9, 10. Brightness and sharpening on luma.
    for (const auto& [bit, type] : {std::pair{PXM_OP_BRIGHTNESS, PXM_STAGE_BRIGHTNESS},
                                    std::pair{PXM_OP_SHARPEN, PXM_STAGE_SHARPEN}}) {
        if (!(mask & bit)) continue;
        if (cur().model != PXM_MODEL_YCBCR) return PXM_ERR_UNSUPPORTED;
        const uint32_t planes = cur().plane_count;
        for (uint32_t p = 0; p < planes && p < 4; p++)
            if (cur().component[p] == PXM_C_Y && !plane_step(type, p)) return PXM_ERR_UNSUPPORTED;
    }
    // 11. Planar colour-model change.
    if (!(mask & PXM_OP_MODEL) && cur().model != dn.model &&
        (!(mask & (PXM_OP_PACK | PXM_OP_DIRECT)) || !pxm_has_conversion(cur().format, dn.format) || ycc_gamut))
        mask |= PXM_OP_MODEL;
    if ((mask & PXM_OP_MODEL) && cur().model != dn.model)
        if ((r = convert_to_planar(dn.model, true, false, false))) return r;
    // 11b. The change of primaries into RGB, in planar RGB.
    if (ycc_gamut) {
        if (cur().model != PXM_MODEL_RGB || cur().interleaved || !pxm_is_444(cur())) return PXM_ERR_UNSUPPORTED;
        if (!triple_step(PXM_STAGE_MATRIX)) return PXM_ERR_UNSUPPORTED;
        mask &= ~PXM_OP_COLOUR;
    }
    // 12. Late overlays.
    if (mask & PXM_OP_OVERLAY) {
        if (cur().interleaved || cur().model != PXM_MODEL_YCBCR) return PXM_ERR_UNSUPPORTED;
        for (uint32_t p = 0; p < 3; p++)
            if (!plane_step(PXM_STAGE_OVERLAY, p)) return PXM_ERR_UNSUPPORTED;
    }
    // 13. Chroma downsampling.
    if (mask & PXM_OP_CHROMA)
        if ((r = chroma_steps(true, mask, dn.vfactor, dn.hfactor))) return r;
    // 14. Field swap.
    if (mask & PXM_OP_REORDER) {
        const uint32_t planes = cur().plane_count;
        for (uint32_t p = 0; p < planes && p < 4; p++)
            if (!plane_step(PXM_STAGE_FIELD_SWAP, p)) return PXM_ERR_UNSUPPORTED;
    }
    // 15. Deinterlace what chroma resampling has not.
    if (mask & PXM_OP_DEINTERLACE) {
        const uint32_t planes = cur().plane_count;
        for (uint32_t p = 0; p < planes && p < 4; p++)
            if (!plan_->deinterlaced[p] && !plane_step(PXM_STAGE_DEINTERLACE, p)) return PXM_ERR_UNSUPPORTED;
    }
    // 16. Scaling, the shrinking direction first.
    if (mask & PXM_OP_SCALE) {
        const bool vertical_first = inst_->src_caller.height > inst_->dst_caller.height;
        if ((r = scale_direction(vertical_first))) return r;
        if ((r = scale_direction(!vertical_first))) return r;
    }
    // 17. Final depth and level map.
    if (mask & PXM_OP_DEPTH) {
        for (uint32_t p = 0; p < 4; p++) {
            const pxm_format_node_t& c = cur();
            const bool lower = dn.depth[p] < c.depth[p] && dn.depth[p] >= 8 && c.depth[p] != 0;
            const bool whites = c.clip_white[p] != dn.clip_white[p] && c.clip_white[p] && dn.clip_white[p];
            if (!lower && !whites && c.clip_black[p] == dn.clip_black[p]) continue;
            if (!plane_step(PXM_STAGE_DEPTH_FINAL, p)) return PXM_ERR_UNSUPPORTED;
            const uint8_t depth = dn.depth[p] > 8 ? dn.depth[p] : 8;
            cur().depth[p] = depth;
            cur().bytes_num[p] = depth > 8 ? 2 : 1;
            cur().bytes_den[p] = 1;
            pxm_node_levels(&cur(), df.colour.signal_range, int32_t(p));
            cur().format = pxm_planar_format_of(cur());
            mask &= ~PXM_OP_DEPTH;
        }
    }
    // 18. Alpha fill.
    if (mask & PXM_OP_ALPHA_FILL) {
        if (!append(PXM_STAGE_FILL)) return PXM_ERR_UNSUPPORTED;
        if ((r = pxm_format_node_init(&cur(), int32_t(pxm_alpha_format_of(cur().format)), PXM_RANGE_FULL)))
            return r;
        const int a = first_alpha_plane(cur());
        const int da = first_alpha_plane(dn);
        if (a >= 0) {
            if (da >= 0) cur().width[a] = dn.width[da];
            out_map()[0] = a;
        }
    }
    // 19. Pack.
    if (mask & PXM_OP_PACK) {
        const pxm_format_node_t before = cur();
        const bool two_steps = dn.format == 37 || dn.format == 26;
        if (!append(PXM_STAGE_CONVERT)) return PXM_ERR_UNSUPPORTED;
        cur() = dn;
        pxm_plane_maps(in_map(), out_map(), before, dn);
        if (two_steps) {
            cur().format = dn.format == 37 ? PXM_FORMAT_P010I : PXM_FORMAT_P210I;
            if (!plane_step(PXM_STAGE_CONVERT, 0)) return PXM_ERR_UNSUPPORTED;
            cur() = dn;
        }
    }
    // 20. Direct.
    if (mask & PXM_OP_DIRECT) {
        const pxm_format_node_t before = cur();
        if (!append(PXM_STAGE_CONVERT)) return PXM_ERR_UNSUPPORTED;
        pxm_format_node_t& n = cur();
        n.format = dn.format;
        n.model = dn.model;
        n.interleaved = dn.interleaved;
        n.plane_count = dn.plane_count;
        n.group_pixels = dn.group_pixels;
        for (int p = 0; p < 4; p++) {
            n.component[p] = dn.component[p];
            n.component_mask[p] = dn.component_mask[p];
            n.depth[p] = dn.depth[p];
            n.bytes_num[p] = dn.bytes_num[p];
            n.bytes_den[p] = dn.bytes_den[p];
            n.row_align[p] = dn.row_align[p];
            n.clip_black[p] = dn.clip_black[p];
            n.clip_white[p] = dn.clip_white[p];
        }
        pxm_plane_maps(in_map(), out_map(), before, dn);
    }
    // 21. Plain copy.
    if (mask & PXM_OP_COPY) {
        for (uint32_t p = 0; p < sn.plane_count && p < 4; p++)
            if (!plane_step(PXM_STAGE_COPY, p)) return PXM_ERR_UNSUPPORTED;
    }
    *step_count = count_;
    return PXM_OK;
}

}  // namespace

int32_t pxm_hdr_kind(int32_t s, int32_t d) {
    if (s == d) return 0;
    if (s == 16 && d == 18) return 1;
    if (s == 18 && d == 16) return 2;
    if (s == 16 && is_sdr(d)) return 3;
    if (is_sdr(s) && d == 16) return 4;
    if (s == 18 && is_sdr(d)) return 0;
    if (is_sdr(s) && is_sdr(d)) return 0;
    return 5;
}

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

int32_t pxm_route_planner(pxm_t* instance, uint32_t step_types[PXM_MAX_STEPS], pxm_plan_t* plan,
                          uint32_t* step_count) {
    *step_count = 0;
    for (uint32_t k = 0; k < PXM_MAX_STEPS; k++)
        for (int s = 0; s < 4; s++) plan->in_map[k][s] = plan->out_map[k][s] = -1;
    std::memset(plan->deinterlaced, 0, sizeof(plan->deinterlaced));
    planner p(instance, step_types, plan);
    return p.run(step_count);
}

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
