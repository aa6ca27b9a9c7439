#include "pxm/frame_checks.h"

#include <cmath>

#include "pxm/black_stripes.h"
#include "pxm/colorimetry.h"
#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/pixel_formats.h"

namespace {

uint32_t format_depth(uint32_t format_index) {
    const pixel_format_desc_t* d = pxm_find_format(pxm_fourcc_from_index(format_index));
    return d ? d->bit_depth : 0;
}

bool depth_compatible(const pxm_colour_t& c, uint32_t d) {
    uint32_t m = 0xFFFF;
    if (c.color_primaries == 9 || c.color_primaries == 12) m = 0xFF0;
    if (c.color_primaries == 11) m = 0xFC0;
    const int32_t mc = c.matrix_coefficients;
    if (mc == 9 || mc == 10 || mc == 11 || mc == 14) m &= 0xFF0;
    const int32_t t = c.transfer_characteristics;
    if (t == 14 || t == 16 || t == 18) m &= 0xFF0;
    if (t == 15) m = 0xFC0;
    switch (d) {
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 32: return true;
        case 5: return m & 0x1;
        case 6: return m & 0x2;
        case 8: return m & 0x4;
        case 9: return m & 0x8;
        case 10: return m & 0x10;
        case 11: return m & 0x20;
        default: return false;
    }
}

bool phase_out(float v) { return !(v >= -0.5f && v <= 0.5f); }

// A value outside its range: the error, and with adjust the notice and the replacement.
template <class T>
int32_t range_finding(const kr_callbacks_t& cb, bool bad, bool adjust, T* field, T to, const char* error,
                      const char* notice, int shown_error, int shown_notice) {
    if (!bad) return PXM_OK;
    cb.error_printf(cb.context, error, shown_error);
    if (!adjust) return PXM_ERR_INVALID;
    cb.warning_printf(cb.context, notice, shown_notice);
    *field = to;
    return PXM_ADJUSTED;
}

}  // namespace

int32_t pxm_check_frames(pxm_t* inst, const kr_callbacks_t* callbacks, pxm_frame_t* dst, pxm_frame_t* src,
                         pxm_config_s* cfg, uint32_t flags, bool require_planes) {
    kr_callbacks_t cb;
    pxm_check_callbacks(&cb, inst ? &inst->callbacks : callbacks, false);
    if (!dst && !src && !cfg) {
        cb.error_printf(cb.context, "Either config or frame must be given.");
        return PXM_ERR_INVALID;
    }
    const bool adjust = flags & PXM_CHECK_ADJUST, strict = flags & PXM_CHECK_STRICT_DEPTH;
    int32_t adjusted = PXM_OK, r;
    if (dst && src) {
        pxm_format_node_t dn, sn;
        if ((r = pxm_format_node_init(&dn, int32_t(dst->format), dst->colour.signal_range))) return r;
        if ((r = pxm_format_node_init(&sn, int32_t(src->format), src->colour.signal_range))) return r;
        bool force = dn.model != sn.model;
        if (!force && dn.model != PXM_MODEL_YCBCR && cfg && (cfg->brightness || cfg->sharpness || cfg->overlays))
            force = true;
        if ((r = pxm_combine(&adjusted, pxm_check_colorimetry_pair(cb, &dst->colour, &src->colour,
                                                                   adjust ? PXM_CHECK_ADJUST : 0, force))))
            return r;
    }
    if (src && (r = pxm_check_frame(cb, src, strict, require_planes, true))) return r;
    if (dst && (r = pxm_check_frame(cb, dst, strict, require_planes, false))) return r;
    if (cfg) {
        if ((r = pxm_combine(&adjusted, pxm_check_config(cb, cfg, adjust)))) return r;
        if (src)
            for (pxm_overlay_config_s* o = cfg->overlays; o; o = o->next)
                if ((r = pxm_combine(&adjusted, pxm_check_overlay(cb, o, src, adjust)))) return r;
        if (dst &&
            (cfg->black_stripe_left || cfg->black_stripe_top || cfg->black_stripe_right || cfg->black_stripe_bottom))
            if ((r = pxm_combine(&adjusted, pxm_check_black_stripes(&cb, cfg, dst, adjust)))) return r;
    }
    if (!dst || !src) return adjusted;
    if (src->progressive == 1 && dst->progressive == 0) {
        cb.error_printf(cb.context, "Progressive to interlaced frame conversion is not supported.");
        return PXM_ERR_INVALID;
    }
    int32_t kind = 0;
    if ((r = pxm_combine(&adjusted, pxm_check_compatibility(cb, &dst->colour, &src->colour, &kind, adjust)))) return r;
    if (kind != 0) {
        if (kind != 4 && format_depth(src->format) < 10) {
            cb.error_printf(cb.context,
                            "HDR conversion is not available if source frame bit depth is less than 10-bit.");
            return PXM_ERR_INVALID;
        }
        if (kind != 3 && format_depth(dst->format) < 10) {
            cb.error_printf(cb.context,
                            "HDR conversion is not available if destination frame bit depth is less than 10-bit.");
            return PXM_ERR_INVALID;
        }
    }
    return adjusted;
}

int32_t pxm_check_frame(const kr_callbacks_t& cb, pxm_frame_t* f, bool strict, bool require_planes, bool is_source) {
    pxm_format_node_t node;
    if (pxm_format_node_init(&node, int32_t(f->format), PXM_RANGE_FULL) != PXM_OK) {
        cb.error_printf(cb.context, "Frame pixel format is not valid.");
        return PXM_ERR_INVALID;
    }
    const char* side = is_source ? "src" : "dst";
    for (uint32_t p = node.plane_count; p < 4; p++) {
        if (f->plane[p]) cb.warning_printf(cb.context, "Unused plane #%d of %s frame is specified.", int(p), side);
        if (f->stride[p]) cb.warning_printf(cb.context, "Unused stride #%d of %s frame is specified.", int(p), side);
    }
    if (pxm_check_frame_geometry(cb, &node, f, require_planes) != PXM_OK) {
        cb.error_printf(cb.context, "Passed frame is not valid.");
        return PXM_ERR_INVALID;
    }
    const pxm_colour_t colour = f->colour;
    if ((node.model == PXM_MODEL_XYZ || f->format == 53 || f->format == 54) && colour.signal_range != PXM_RANGE_FULL) {
        cb.error_printf(cb.context, "Short range is not allowed for BGRA32F, VUYA32F and XYZ color spaces.");
        return PXM_ERR_INVALID;
    }
    const uint32_t d = format_depth(f->format);
    if (!depth_compatible(colour, d)) {
        const char* text =
            "Color primaries (%d), transfer characteristics (%d) and matrix coefficients (%d) are not compatible with "
            "bit depth (%d).";
        (strict ? cb.error_printf : cb.warning_printf)(cb.context, text, colour.color_primaries,
                                                       colour.transfer_characteristics, colour.matrix_coefficients,
                                                       int(d));
        if (strict) return PXM_ERR_INVALID;
    }
    if (f->progressive > 1) {
        cb.error_printf(cb.context, "Invalid progressive flag value: %d", int(f->progressive));
        return PXM_ERR_INVALID;
    }
    return PXM_OK;
}

int32_t pxm_check_frame_geometry(const kr_callbacks_t& cb, pxm_format_node_t* node, pxm_frame_t* f,
                                 bool require_planes) {
    const uint32_t width = f->width, height = f->height;
    const auto fail = [&](const char* text, auto... args) {
        cb.error_printf(cb.context, text, args...);
        return PXM_ERR_INVALID;
    };
    if (width == 0) return fail("Width of frame must be greater than 0.");
    if (width > 65536) return fail("Width of frame must be less than %d.", 65536);
    if (height == 0) return fail("Height of frame must be greater than 0.");
    if (height > 65536) return fail("Height of frame must be less than %d.", 65536);
    int32_t stride[4], plane_null[4];
    for (int p = 0; p < 4; p++) {
        stride[p] = f->stride[p];
        plane_null[p] = f->plane[p] == nullptr;
    }
    if (f->format == 10) {
        if (width & 1)
            return fail("Width of frame with V210 pixel format must be multiple of 2, but width is equal to %d.",
                        int(width));
        if (stride[0] % 128 != 0)
            return fail(
                "Buffer stride for V210 pixel format must be multiple of 128(bytes), but a stride of %d(bytes) "
                "was given.",
                stride[0]);
    }
    for (uint32_t p = 0; p < node->plane_count && p < 4; p++) {
        if (stride[p] == 0) return fail("Zero plane[%d] stride was given.", int(p));
        if (require_planes && plane_null[p]) return fail("Null plane[%d] pointer was given.", int(p));
    }
    pxm_frame_layout_t layout;
    if (pxm_frame_layout(&layout, width, height, pxm_fourcc_from_index(f->format), nullptr) != 0)
        return fail("Either resolution or FOURCC of passed frame buffer is invalid.");
    const int64_t s0 = stride[0] < 0 ? -int64_t(stride[0]) : stride[0];
    if (s0 < layout.stride[0]) return fail("Stride size is not enough.");
    for (int i = 0; i < 4; i++) {
        if (phase_out(f->luma_phase[i])) return fail("Phase shift for luma is out of range [-0.5, 0.5].");
        if (phase_out(f->chroma_phase[i])) return fail("Phase shift for chroma is out of range [-0.5, 0.5].");
    }
    if (node->interleaved && node->plane_count == 1 && node->group_pixels) {
        const uint64_t g = node->group_pixels;
        if (uint64_t(s0) < (width - 1 + g) / g * node->depth[0] * g / 8)
            return fail("Stride is too short for specified bit depth.");
    }
    for (uint32_t p = 0; p < 4; p++) {
        if (node->hfactor[p] && width % node->hfactor[p])
            return fail("Frame width (%u) is not multiple of horizontal sample's frequency.", width);
        if (node->vfactor[p] && height % node->vfactor[p])
            return fail("Frame width (%u) is not multiple of vertical sample's frequency.", width);
    }
    return PXM_OK;
}

int32_t pxm_check_config(const kr_callbacks_t& cb, pxm_config_s* c, bool adjust) {
    int32_t adjusted = PXM_OK, r;
    if ((r = pxm_combine(&adjusted, range_finding(cb, uint32_t(c->brightness + 100) > 200u, adjust, &c->brightness, 0,
                                                  "Brightness change coefficient is out of range.",
                                                  "Brightness change coefficient was adjusted to %d value.", 0, 0))))
        return r;
    if ((r = pxm_combine(&adjusted, range_finding(cb, uint32_t(c->sharpness + 100) > 200u, adjust, &c->sharpness, 0,
                                                  "Sharpness change coefficient is out of range.",
                                                  "Sharpness change coefficient was adjusted to %d value.", 0, 0))))
        return r;
    if ((r = pxm_combine(&adjusted, range_finding(cb, c->deinterlacing_method > 3, adjust, &c->deinterlacing_method, 0u,
                                                  "Wrong deinterlacing method index: %d is given.", "Adjusted to None.",
                                                  int(c->deinterlacing_method), 0))))
        return r;
    if ((r = pxm_combine(&adjusted, range_finding(cb, c->resampling_filter > 5, adjust, &c->resampling_filter, 0u,
                                                  "Wrong resampling filter type: %d is given.",
                                                  "Adjusted to Catmull-Rom type: %d.", int(c->resampling_filter), 0))))
        return r;
    if ((r = pxm_combine(&adjusted, range_finding(cb, c->srgb_companding > 1, adjust, &c->srgb_companding, 0u,
                                                  "Wrong sRGB companding type: %d is given.",
                                                  "Adjusted to default: %d.", int(c->srgb_companding), 0))))
        return r;
    // Every index but 0 takes the custom value, and a value outside the range (or not a number) spoils the tables.
    if (c->white_luminance_index != 0) {
        const float v = c->custom_white_luminance;
        if (!(v >= 43.0f && v <= 53.0f)) {
            const char* text = "Reference luminance ranges from 43.0 to 53.0. %f is given.";
            cb.error_printf(cb.context, text, double(v));
            if (!adjust) return PXM_ERR_INVALID;
            cb.warning_printf(cb.context, text, double(v));
            c->white_luminance_index = 0;
            c->custom_white_luminance = 48.0f;
            cb.warning_printf(cb.context, "Reference luminance was adjusted to default value %f.", 48.0);
            adjusted = PXM_ADJUSTED;
        }
    }
    if (c->scaling_speed > 10) {
        const char* text = "Scaling speed level must be in range [0..%d], %d is given.";
        cb.error_printf(cb.context, text, 10, int(c->scaling_speed));
        if (!adjust) return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, text, 10, int(c->scaling_speed));
        c->scaling_speed = 10;
        cb.warning_printf(cb.context, "Scaling speed level is adjusted to: %d.", 10);
        adjusted = PXM_ADJUSTED;
    }
    return adjusted;
}

int32_t pxm_check_overlay(const kr_callbacks_t& cb, pxm_overlay_config_s* o, const pxm_frame_t* src, bool adjust) {
    const uint32_t fw = src->width, fh = src->height;
    if (!o->luma) {
        cb.error_printf(cb.context, "Overlay configuration must have luma plane.");
        return PXM_ERR_INVALID;
    }
    if (o->type >= 2) {
        cb.error_printf(cb.context, "Unacceptable type of overlay. Overlay may be either OVERLAY_LOGO or OVERLAY_OSD.");
        return PXM_ERR_INVALID;
    }
    if (o->height == 0) {
        cb.error_printf(cb.context, "Overlay luma plane height cannot be 0.");
        return PXM_ERR_INVALID;
    }
    if (o->width == 0) {
        cb.error_printf(cb.context, "Overlay luma plane width cannot be 0.");
        return PXM_ERR_INVALID;
    }
    if (o->width > fw) {
        cb.error_printf(cb.context, "Overlay width more than width of frame.");
        if (adjust) cb.warning_printf(cb.context, "Unable to adjust overlay width.");
        return PXM_ERR_INVALID;
    }
    int32_t adjusted = PXM_OK;
    if (o->height > fh) {
        cb.error_printf(cb.context, "Overlay height more than height of frame.");
        if (!adjust) return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, "Overlay height was adjusted from %d to %d.", int(o->height), int(fh));
        o->height = fh;
        adjusted = PXM_ADJUSTED;
    }
    if (o->x > fw - o->width) {
        cb.error_printf(cb.context, "Overlay x-position is out of range.");
        if (!adjust) return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, "Overlay x-position was adjusted from %d to %d.", int(o->x), int(fw - o->width));
        o->x = fw - o->width;
        adjusted = PXM_ADJUSTED;
    }
    if (o->y > fh - o->height) {
        cb.error_printf(cb.context, "Overlay y-position is out of range.");
        if (!adjust) return PXM_ERR_INVALID;
        o->y = fh - o->height;
        adjusted = PXM_ADJUSTED;
    }
    return adjusted;
}
