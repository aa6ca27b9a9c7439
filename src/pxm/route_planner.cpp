#include "pxm/route_planner.h"

#include <cmath>
#include <cstring>

#include "pxm/instance.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/route_operations.h"
#include "pxm/route_planes.h"

namespace {

constexpr uint32_t NEEDS_YCBCR = PXM_OP_BRIGHTNESS | PXM_OP_SHARPEN | PXM_OP_OVERLAY | PXM_OP_HDR;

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

int32_t pxm_route_planner(pxm_t* instance, uint32_t step_types[PXM_MAX_STEPS], pxm_plan_t* plan,
                          uint32_t* step_count) {
    *step_count = 0;
    for (uint32_t k = 0; k < PXM_MAX_STEPS; k++)
        for (int s = 0; s < 4; s++) plan->in_map[k][s] = plan->out_map[k][s] = -1;
    std::memset(plan->deinterlaced, 0, sizeof(plan->deinterlaced));
    planner p(instance, step_types, plan);
    return p.run(step_count);
}
