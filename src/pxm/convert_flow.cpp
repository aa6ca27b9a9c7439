// Per-call conversion flow of an instance: normalisation, the reuse test against the last initialisation,
// checks, black stripes and flip, slicing, pipeline building and the slice runs.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "pxm/async_task.h"
#include "pxm/black_stripes.h"
#include "pxm/colorimetry.h"
#include "pxm/frame_checks.h"
#include "pxm/host_callbacks.h"
#include "pxm/instance.h"
#include "pxm/pipeline.h"

namespace {

// Fills the leading %s of the reinitialisation notices, so each of their format strings must begin
// with one.
constexpr const char* REINIT = "The color space converter is reinitialized.";

// A NaN in a compared field therefore forces a new initialisation on each call, while +0 and -0
// count as equal.
bool float_differs(float a, float b) { return !(a == b); }  // unordered counts as changed

// Maps a format code to the one whose node describes the source when its fourth plane isn't
// needed: 100 is set up as 50. A code without a twin maps to itself, which normalise uses as the
// test for having one.
uint32_t three_plane_twin(uint32_t f) {
    switch (f) {
        case 100: return 50;
        case 101: return 62;
        case 102: return 51;
        case 103: return 14;
        case 104: return 16;
        case 105: return 19;
        default: return f;
    }
}

bool any_stripes(const pxm_config_s& c) {
    return c.black_stripe_left || c.black_stripe_top || c.black_stripe_right || c.black_stripe_bottom;
}

// Plane pointers at the last row, strides negated from the caller's.
void apply_flip(pxm_frame_t* working, const pxm_frame_t& caller, const pxm_format_node_t& node) {
    for (uint32_t p = 0; p < node.plane_count && p < 4; p++) {
        // A vertical factor of 0 counts as 1. A plane of height 1080 with factor 2 has 540 rows,
        // so its pointer moves forward by 539 strides.
        const uint32_t vf = node.vfactor[p] ? node.vfactor[p] : 1;
        const int64_t rows = int64_t(node.height[p] / vf);
        uint8_t* plane = working->plane[p];
        // The stride is read from the caller's frame and not from the working one, which may still
        // hold the negated value of the previous call; negating that again would undo the flip.
        const int32_t stride = caller.stride[p];
        if (plane) working->plane[p] = plane + (rows - 1) * int64_t(stride);
        working->stride[p] = -stride;
    }
}

// Paints the stripes into this call's destination buffers and narrows the working destination to the rest.
void pxm_reapply_black_stripes(pxm_t* inst, const pxm_config_s& cfg, const pxm_frame_t& caller) {
    // Without stripes the working size and strides stay as they are, and the reuse path has
    // already refreshed the plane pointers.
    if (!any_stripes(cfg)) return;
    // A copy, because the stripes have to be laid out on the caller's full size while dst_node
    // itself is left alone.
    pxm_format_node_t full = inst->dst_node;
    for (int p = 0; p < 4; p++) {
        full.width[p] = caller.width;
        full.height[p] = caller.height;
    }
    // Size and strides return to the caller's values before painting: the previous call may have
    // left them narrowed, or negated by a flip. For the same reason the caller of this function
    // applies the flip afterwards.
    inst->dst.width = caller.width;
    inst->dst.height = caller.height;
    for (int p = 0; p < 4; p++) inst->dst.stride[p] = caller.stride[p];
    pxm_black_stripes(&cfg, &full, &inst->dst);
}

}  // namespace

// Runs on each call, before the reuse test, and rewrites the copies it is given. The stored
// descriptions went through the same steps, so equal input compares equal. It also rebuilds
// src_node and dst_node at the caller's full size, which the reuse path has to correct for
// stripes.
int32_t pxm_t::normalise(pxm_frame_t* d, pxm_frame_t* s, pxm_config_s* c) {
    // Flags for instruction sets the processor lacks are forced on, so the flags compared and
    // stored are the effective ones. A caller toggling the AVX2 flag on a processor without AVX2
    // causes no reinitialisation.
    c->flags |= PXM_FLAG_NO_NEON;
    if (!cpu_features_has(&cpu, CPU_FLAG_SSE41)) c->flags |= PXM_FLAG_NO_SSE4;
    if (!cpu_features_has(&cpu, CPU_FLAG_AVX2)) c->flags |= PXM_FLAG_NO_AVX2;
    pxm_kr_kb(s);
    pxm_kr_kb(d);
    // The resampling filter's weight function belongs to the chroma and scaling stages; the index is kept.
    resample_filter = c->resampling_filter <= 5 ? c->resampling_filter : 0;
    int32_t sr = s->colour.signal_range, dr = d->colour.signal_range;
    // An automatic range takes the other side's value, and two automatic sides both become full
    // range. If both are given they stay as they are, even when they differ. This has to come
    // before the nodes, which are built from the range.
    if (sr != PXM_RANGE_AUTO && dr == PXM_RANGE_AUTO) dr = sr;
    if (sr == PXM_RANGE_AUTO && dr != PXM_RANGE_AUTO) sr = dr;
    if (sr == PXM_RANGE_AUTO && dr == PXM_RANGE_AUTO) sr = dr = PXM_RANGE_FULL;
    s->colour.signal_range = sr;
    d->colour.signal_range = dr;
    int32_t r;
    if ((r = pxm_format_node_init(&src_node, int32_t(s->format), sr))) return r;
    if ((r = pxm_format_node_init(&dst_node, int32_t(d->format), dr))) return r;
    // A planar source with four planes loses the fourth when the destination has no depth for it.
    // Only the node changes: s->format keeps the caller's code, so the next call's format
    // comparison is not upset.
    if (!src_node.interleaved && src_node.plane_count == 4 && dst_node.depth[3] == 0 &&
        three_plane_twin(s->format) != s->format)
        if ((r = pxm_format_node_init(&src_node, int32_t(three_plane_twin(s->format)), sr))) return r;
    for (int p = 0; p < 4; p++) {
        src_node.width[p] = s->width;
        src_node.height[p] = s->height;
        dst_node.width[p] = d->width;
        dst_node.height[p] = d->height;
    }
    return PXM_OK;
}

// Compares the new frame f with the stored frame p and stops at the first difference, so one
// notice is printed per reinitialisation. Plane pointers are left to config_changed. A field that
// the pipeline is built from has to be compared here, or a change to it would run on the old
// pipeline.
bool pxm_t::frame_changed(const kr_callbacks_t& cb, const pxm_frame_t& f, const pxm_frame_t& p, const char* side) {
    // Supplies the first two %s, the notice and the side, and returns true so that a test can
    // report and leave in one statement. The remaining arguments must match the format in type and
    // order, previous values first.
    const auto say = [&](const char* text, auto... args) {
        cb.info_printf(cb.context, text, REINIT, side, args...);
        return true;
    };
    if (f.format != p.format)
        return say("%s The pixel format of the %s frame has changed from the previous conversion call from %d to %d.",
                   int(p.format), int(f.format));
    if (f.width != p.width)
        return say("%s The width of the %s frame has changed from the previous conversion call from %d to %d.",
                   int(p.width), int(f.width));
    if (f.height != p.height)
        return say("%s The height of the %s frame has changed from the previous conversion call from %d to %d.",
                   int(p.height), int(f.height));
    // Strides are compared as the caller gave them, since the stored frame is the caller's
    // description and not the working one that a flip negates.
    if (std::memcmp(f.stride, p.stride, sizeof(f.stride)) != 0)
        return say(
            "%s The stride of the %s frame has changed from the previous conversion call from [%d;%d;%d;%d] to "
            "[%d;%d;%d;%d].",
            p.stride[0], p.stride[1], p.stride[2], p.stride[3], f.stride[0], f.stride[1], f.stride[2], f.stride[3]);
    const float* fl = f.luma_phase;
    const float* pl = p.luma_phase;
    // Compared one by one instead of with memcmp, so that +0 and -0 don't count as a change.
    for (int i = 0; i < 4; i++)
        if (float_differs(fl[i], pl[i]))
            return say(
                "%s The phase luma of the %s frame has changed from the previous conversion call from "
                "[%f;%f][%f;%f] to [%f;%f][%f;%f].",
                double(pl[0]), double(pl[1]), double(pl[2]), double(pl[3]), double(fl[0]), double(fl[1]), double(fl[2]),
                double(fl[3]));
    const float* fc = f.chroma_phase;
    const float* pc = p.chroma_phase;
    for (int i = 0; i < 4; i++)
        if (float_differs(fc[i], pc[i]))
            return say(
                "%s The phase chroma of the %s frame has changed from the previous conversion call from "
                "[%f;%f][%f;%f] to [%f;%f][%f;%f].",
                double(pc[0]), double(pc[1]), double(pc[2]), double(pc[3]), double(fc[0]), double(fc[1]), double(fc[2]),
                double(fc[3]));
    const pxm_colour_t a = f.colour, b = p.colour;
    if (a.color_primaries != b.color_primaries)
        return say(
            "%s The color primaries of the %s frame have changed from the previous conversion call from %d to %d.",
            b.color_primaries, a.color_primaries);
    // Coordinates are compared under code 256 alone. For other codes a difference in the code
    // itself is what triggers the notice.
    if (a.color_primaries == 256) {
        static const char* const texts[8] = {
            "%s The coordinate of red X of the %s frame has changed from the previous conversion call from %f to %f.",
            "%s The coordinate of red Y of the %s frame has changed from the previous conversion call from %f to %f.",
            "%s The coordinate of green X of the %s frame has changed from the previous conversion call from %f to %f.",
            "%s The coordinate of green Y of the %s frame has changed from the previous conversion call from %f to %f.",
            "%s The coordinate of blue X of the %s frame has changed from the previous conversion call from %f to %f.",
            "%s The Y value of blue coordinates of the %s frame has changed from the previous conversion call from %f "
            "to %f.",
            "%s The coordinate of reference white X of the %s frame has changed from the previous conversion call from "
            "%f to %f.",
            "%s The coordinate of reference white Y of the %s frame has changed from the previous conversion call from "
            "%f to %f.",
        };
        // The eight coordinates are walked as an array, so they must stay adjacent floats in the
        // structure and in the order of the texts above: red, green, blue, white, each X before Y.
        const float* x = &a.coordinate_red_x;
        const float* y = &b.coordinate_red_x;
        for (int i = 0; i < 8; i++)
            if (float_differs(x[i], y[i])) return say(texts[i], double(y[i]), double(x[i]));
    }
    if (a.transfer_characteristics != b.transfer_characteristics)
        return say(
            "%s The transfer characteristics of the %s frame have changed from the previous conversion call from "
            "%d to %d.",
            b.transfer_characteristics, a.transfer_characteristics);
    if (a.matrix_coefficients != b.matrix_coefficients)
        return say(
            "%s The matrix coefficients of the %s frame have changed from the previous conversion call from %d to "
            "%d.",
            b.matrix_coefficients, a.matrix_coefficients);
    // As with the primaries, the two coefficients are compared individually under code 256 alone.
    if (a.matrix_coefficients == 256) {
        if (float_differs(a.matrix_coeff_Kyr, b.matrix_coeff_Kyr))
            return say(
                "%s The coefficient of R signal of the %s frame has changed from the previous conversion call "
                "from %f to %f.",
                double(b.matrix_coeff_Kyr), double(a.matrix_coeff_Kyr));
        if (float_differs(a.matrix_coeff_Kyb, b.matrix_coeff_Kyb))
            return say(
                "%s The coefficient of B signal of the %s frame has changed from the previous conversion call "
                "from %f to %f.",
                double(b.matrix_coeff_Kyb), double(a.matrix_coeff_Kyb));
    }
    if (a.signal_range != b.signal_range)
        return say("%s The signal range of the %s frame has changed from the previous conversion call from %d to %d.",
                   b.signal_range, a.signal_range);
    // Metadata is compared whether or not its present flag is set; the flags themselves have their
    // own tests further down.
    const pxm_display_metadata_t& am = a.display_metadata;
    const pxm_display_metadata_t& bm = b.display_metadata;
    if (std::memcmp(am.display_primaries_x, bm.display_primaries_x, sizeof(am.display_primaries_x)) != 0)
        return say(
            "%s The normalized X-coordinate chromaticity of the mastering display of the %s frame has changed "
            "from the previous conversion call from [%d %d %d] to [%d %d %d].",
            bm.display_primaries_x[0], bm.display_primaries_x[1], bm.display_primaries_x[2], am.display_primaries_x[0],
            am.display_primaries_x[1], am.display_primaries_x[2]);
    if (std::memcmp(am.display_primaries_y, bm.display_primaries_y, sizeof(am.display_primaries_y)) != 0)
        return say(
            "%s The normalized Y-coordinate chromaticity of the mastering display of the %s frame has changed "
            "from the previous conversion call from [%d %d %d] to [%d %d %d].",
            bm.display_primaries_y[0], bm.display_primaries_y[1], bm.display_primaries_y[2], am.display_primaries_y[0],
            am.display_primaries_y[1], am.display_primaries_y[2]);
    if (am.white_point_x != bm.white_point_x)
        return say(
            "%s The normalized X-coordinate chromaticity of the white point of the mastering display of the %s "
            "frame has changed from the previous conversion call from %d to %d.",
            bm.white_point_x, am.white_point_x);
    if (am.white_point_y != bm.white_point_y)
        return say(
            "%s The normalized Y-coordinate chromaticity of the white point of the mastering display of the %s "
            "frame has changed from the previous conversion call from %d to %d.",
            bm.white_point_y, am.white_point_y);
    // The casts make the arguments match %lld whatever integer type the field has.
    if (am.max_display_mastering_luminance != bm.max_display_mastering_luminance)
        return say(
            "%s The nominal maximum display luminance of the mastering display of the %s frame has changed from "
            "the previous conversion call from %lld to %lld.",
            (long long)bm.max_display_mastering_luminance, (long long)am.max_display_mastering_luminance);
    if (am.min_display_mastering_luminance != bm.min_display_mastering_luminance)
        return say(
            "%s The nominal minimum display luminance of the mastering display of the %s frame has changed from "
            "the previous conversion call from %lld to %lld.",
            (long long)bm.min_display_mastering_luminance, (long long)am.min_display_mastering_luminance);
    if (a.content_light_level.max_content_light_level != b.content_light_level.max_content_light_level)
        return say(
            "%s The maximum content light level of the %s frame has changed from the previous conversion call "
            "from %d to %d.",
            b.content_light_level.max_content_light_level, a.content_light_level.max_content_light_level);
    if (a.content_light_level.max_pic_average_light_level != b.content_light_level.max_pic_average_light_level)
        return say(
            "%s The maximum picture-average light level of the %s frame has changed from the previous conversion "
            "call from %d to %d.",
            b.content_light_level.max_pic_average_light_level, a.content_light_level.max_pic_average_light_level);
    if (a.content_light_level_present != b.content_light_level_present)
        return say(
            "%s The content light level present flag of the %s frame has changed from the previous conversion "
            "call from %d to %d.",
            int(b.content_light_level_present), int(a.content_light_level_present));
    if (a.display_metadata_present != b.display_metadata_present)
        return say(
            "%s The display metadata present flag of the %s frame has changed from the previous conversion call "
            "from %d to %d.",
            int(b.display_metadata_present), int(a.display_metadata_present));
    if (f.progressive != p.progressive)
        return say(
            "%s The progressive frame flag of the %s frame has changed from the previous conversion call from %d "
            "to %d.",
            int(p.progressive), int(f.progressive));
    return false;
}

// Decides between reuse and a new initialisation: true means something differs, and a notice has
// been printed. d, s and c must already be normalised, as the stored values are. The tests run
// from the last error over planes and frames to the settings, and the first hit ends them.
bool pxm_t::config_changed(const pxm_frame_t& d, const pxm_frame_t& s, const pxm_config_s& c) {
    const kr_callbacks_t& cb = callbacks;
    // A failed call zeroed the stored frames, so its notice comes before the plane comparison it would spoil.
    if (last_error != 0) {
        cb.info_printf(cb.context,
                       "%s Retrieving the last error code for the convert frame process was not successful.", REINIT);
        return true;
    }
    // Only the presence of a plane matters. New buffer addresses are normal from call to call, and
    // the reuse path copies them into the working frames.
    for (int p = 0; p < 4; p++)
        if ((s.plane[p] == nullptr) != (src_caller.plane[p] == nullptr)) {
            cb.info_printf(cb.context, "%s The source plane has changed from the previous conversion call.", REINIT);
            return true;
        }
    for (int p = 0; p < 4; p++)
        if ((d.plane[p] == nullptr) != (dst_caller.plane[p] == nullptr)) {
            cb.info_printf(cb.context, "%s The target plane has changed from the previous conversion call.", REINIT);
            return true;
        }
    if (frame_changed(cb, d, dst_caller, "target") || frame_changed(cb, s, src_caller, "source")) return true;
    const pxm_config_s& o = config;
    // Formats in two passes: snprintf inserts the name and the number specifier and turns %%s into
    // %s, and the result becomes the format of the notice. "threads count" gives "%s The threads
    // count of ... from %d to %d." The name must therefore hold no percent sign, and both values
    // must be of the same kind, since the type of before picks both specifiers.
    const auto say = [&](const char* what, auto before, auto after) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "%%s The %s of the converter configuration has changed from the previous conversion call from "
                      "%s to %s.",
                      what, std::is_floating_point_v<decltype(before)> ? "%f" : "%d",
                      std::is_floating_point_v<decltype(before)> ? "%f" : "%d");
        cb.info_printf(cb.context, text, REINIT, before, after);
        return true;
    };
    static const struct {
        uint32_t bit;
        const char* what;
    } bits[] = {{PXM_FLAG_FLOAT, "floating point arithmetic flag"},
                {PXM_FLAG_REORDER, "reordering flag"},
                {PXM_FLAG_NO_SSE4, "disable SSE4 flag"},
                {PXM_FLAG_NO_THREADS, "disable multithreading flag"},
                {PXM_FLAG_USER_PHASES, "enable user defined phases flag"},
                {PXM_FLAG_NO_NEON, "disable NEON flag"},
                {PXM_FLAG_NO_AVX2, "disable AVX2 flag"}};
    for (const auto& b : bits) {
        // Reduced to 0 or 1 so that the notice shows the state of the flag and not its bit value.
        const int before = (o.flags & b.bit) ? 1 : 0, after = (c.flags & b.bit) ? 1 : 0;
        if (before != after) return say(b.what, before, after);
    }
    // Gathers settings of different types as 32-bit integers, so one loop can compare and print
    // them. A float doesn't belong here, as the cast would hide a change in its fraction; the
    // custom luminance below is tested separately for that reason.
    const struct {
        int32_t before, after;
        const char* what;
    } fields[] = {
        {int32_t(o.resampling_filter), int32_t(c.resampling_filter), "resampling filter"},
        {int32_t(o.deinterlacing_method), int32_t(c.deinterlacing_method), "deinterlacing method"},
        {o.brightness, c.brightness, "brightness change coefficient"},
        {int32_t(o.flip), int32_t(c.flip), "flip flag"},
        {int32_t(o.threads), int32_t(c.threads), "threads count"},
        {o.sharpness, c.sharpness, "sharpness change coefficient"},
        {int32_t(o.srgb_companding), int32_t(c.srgb_companding), "sRGB companding index"},
        {int32_t(o.white_luminance_index), int32_t(c.white_luminance_index),
         "reference luminance index of white color"},
    };
    for (const auto& f : fields)
        if (f.before != f.after) return say(f.what, f.before, f.after);
    if (float_differs(o.custom_white_luminance, c.custom_white_luminance))
        return say("custom reference luminance of white color", double(o.custom_white_luminance),
                   double(c.custom_white_luminance));
    const struct {
        uint32_t before, after;
        const char* what;
    } stripes[] = {
        {o.black_stripe_left, c.black_stripe_left, "black stripe count at the left"},
        {o.black_stripe_top, c.black_stripe_top, "black stripe count at the top"},
        {o.black_stripe_right, c.black_stripe_right, "black stripe count at the right"},
        {o.black_stripe_bottom, c.black_stripe_bottom, "black stripe count at the bottom"},
        {o.scaling_speed, c.scaling_speed, "scaling speed level"},
    };
    for (const auto& f : stripes)
        if (f.before != f.after) return say(f.what, int(f.before), int(f.after));
    // Tested by address. A different pool has to go through the initialisation path, as that is
    // where the pool to post to is chosen.
    if (o.thread_pool != c.thread_pool) {
        cb.info_printf(
            cb.context,
            "%s The thread pool of the converter configuration has changed from the previous conversion call.", REINIT);
        return true;
    }
    const pxm_overlay_config_s* n = c.overlays;
    // Walks the caller's linked list and the stored copies in step. n->next is read only after an
    // iteration that found a node, because a null n either breaks or returns.
    for (size_t i = 0;; i++, n = n->next) {
        const bool stored_end = i >= config.overlay_list.size();
        if (!n || stored_end) {
            // Both ending together means equal lists. If just one has ended, an overlay was added
            // or removed: two stored and three given is noticed at i = 2.
            if (!n && stored_end) break;
            cb.info_printf(cb.context,
                           "%s The overlay of the converter configuration has changed from the previous "
                           "conversion call.",
                           REINIT);
            return true;
        }
        const pxm_overlay_config_s& k = config.overlay_list[i];
        if (k.type != n->type) return say("overlay type", int(k.type), int(n->type));
        if (k.luma != n->luma) {
            cb.info_printf(
                cb.context,
                "%s The overlay luma of the converter configuration has changed from the previous conversion "
                "call.",
                REINIT);
            return true;
        }
        if (k.x != n->x) return say("overlay X-position", int(k.x), int(n->x));
        if (k.y != n->y) return say("overlay Y-position", int(k.y), int(n->y));
        if (k.width != n->width) return say("overlay width", int(k.width), int(n->width));
        if (k.height != n->height) return say("overlay height", int(k.height), int(n->height));
    }
    return false;
}

// Called when an initialisation fails, so that the next call can't match a description that has no
// working pipeline behind it. With the stored planes zeroed, a frame that has any plane set
// already differs.
void pxm_t::forget_initialisation() {
    // The cast limits the memset to the plain base part. The overlay list is a container with its
    // own storage and is cleared through its own method.
    std::memset(static_cast<pxm_config_s*>(&config), 0, sizeof(pxm_config_s));
    config.overlay_list.clear();
    std::memset(&src, 0, sizeof(src));
    std::memset(&dst, 0, sizeof(dst));
    std::memset(&src_caller, 0, sizeof(src_caller));
    std::memset(&dst_caller, 0, sizeof(dst_caller));
}

// Runs one conversion. If nothing but buffer addresses changed since the last call, the existing
// pipeline is reused; otherwise the descriptions are checked and stored, and slices, thread pool
// and pipelines are set up again. Both paths then meet at the run. A synchronous call returns
// after its slices are done, an asynchronous one once they are posted.
int32_t pxm_t::convert_frame(const pxm_frame_t* destination, const pxm_frame_t* source, const pxm_config_s* cfg_in,
                             bool asynchronous) {
    // Copies, because normalisation and the checks rewrite them; the caller's structures stay as
    // passed.
    pxm_frame_t d = *destination, s = *source;
    pxm_config_s c = *cfg_in;
    int32_t r = normalise(&d, &s, &c);
    if (r != PXM_OK) return r;

    // Before the first successful setup there is nothing to compare with, so the test is skipped
    // and no notice is printed.
    if (call_count != 0 && !config_changed(d, s, c)) {
        // The working frames keep the sizes and strides of the initialisation; just the buffers
        // are replaced.
        for (int p = 0; p < 4; p++) {
            dst.plane[p] = d.plane[p];
            src.plane[p] = s.plane[p];
        }
        // The order matters: the stripes are painted with the caller's upright strides, and what
        // remains is then flipped.
        pxm_reapply_black_stripes(this, config, d);
        if (config.flip) apply_flip(&dst, d, dst_node_visible);
        // normalise has just rebuilt dst_node at the full size, so the node saved at
        // initialisation, already narrowed by the stripes, is put back.
        dst_node = dst_node_visible;
    } else {
        // Stored after normalisation but before the checks, which may still resolve codes in d and
        // s. The next call compares its own normalised frames with these; storing the resolved
        // ones would report a change whenever an automatic code was used.
        dst_caller = d;
        src_caller = s;
        gap = pxm_route_gap_t{};
        // The old pipeline goes before the checks, so their failure path has only the stored
        // descriptions to clear.
        release_pipeline();
        r = pxm_check_frames(this, nullptr, &d, &s, &c, 0, true);
        if (r != PXM_OK) {
            forget_initialisation();
            callbacks.error_printf(callbacks.context,
                                   "Frame conversion was interrupted due to invalid input frames or settings.");
            return r;
        }
        // The checks resolve Automatic codes from the other side; what normalisation derived from the codes
        // (Kr, Kb, chromaticities) must follow, or two equal descriptions would plan a colour change.
        pxm_kr_kb(&d);
        pxm_kr_kb(&s);
        // Copies the plain settings through the base part and leaves overlay_list to be filled
        // below. The caller's list pointer is dropped, since its nodes need not outlive the call.
        static_cast<pxm_config_s&>(config) = c;
        config.overlays = nullptr;
        config.overlay_list.clear();
        // push_back may throw when memory runs out; this turns it into an error code and clears
        // the half-filled copy.
        try {
            for (const pxm_overlay_config_s* n = c.overlays; n; n = n->next) config.overlay_list.push_back(*n);
        } catch (...) {
            forget_initialisation();
            return PXM_ERR_ALLOC;
        }
        // Linked in a second pass, once the list has its final size: growing it can move the
        // elements, and pointers taken during the first pass would dangle.
        for (size_t i = 0; i < config.overlay_list.size(); i++)
            config.overlay_list[i].next = i + 1 < config.overlay_list.size() ? &config.overlay_list[i + 1] : nullptr;
        dst = d;
        src = s;
        // The stripes narrow the working destination, and the node follows, so that everything
        // built from here on covers just the visible part.
        if (any_stripes(c)) {
            pxm_black_stripes(&c, &dst_node, &dst);
            dst_caller.width = dst.width;
            dst_caller.height = dst.height;
            for (int p = 0; p < 4; p++) {
                dst_node.width[p] = dst.width;
                dst_node.height[p] = dst.height;
            }
        }
        // Saved after the narrowing, for later calls that reuse this pipeline.
        dst_node_visible = dst_node;
        // Comes after the stripes, so that the last row is that of the visible part. d is passed
        // for its strides, which are still the caller's.
        if (c.flip) apply_flip(&dst, d, dst_node);

        int32_t slices;
        if (c.flags & PXM_FLAG_NO_THREADS) {
            slices = 1;
        } else {
            const int32_t g0 = pxm_vertical_class(s.format), g1 = pxm_vertical_class(d.format);
            // Slices are counted in groups of g rows, g being the larger vertical class of the two
            // formats.
            const uint32_t g = uint32_t(g0 > g1 ? g0 : g1);
            const uint32_t h = s.height < dst.height ? s.height : dst.height;
            // A thread count of 0 means the instance's default, and the result is held between 1
            // and PXM_MAX_SLICES.
            int32_t t = c.threads ? int32_t(c.threads) : default_threads;
            if (t > PXM_MAX_SLICES) t = PXM_MAX_SLICES;
            if (t < 1) t = 1;
            // At least eight groups per slice. With h = 1080 and g = 2 that is 540 >> 3 = 67, so 8
            // threads give 8 slices; with h = 40 it is 20 >> 3 = 2, and the same 8 threads give 2.
            // A very small picture still gets one.
            int32_t n = int32_t((h / g) >> 3);
            if (n < 1) n = 1;
            slices = n < t ? n : t;
        }
        // Used once the descriptions are stored: it removes whatever was built and clears them,
        // then passes the code on.
        const auto fail = [&](int32_t code) {
            release_pipeline();
            forget_initialisation();
            return code;
        };
        if ((r = prepare_slices(slices, asynchronous)) != PXM_OK) return fail(r);
        // An owned pool survives if the caller still supplies none and the slice count is the
        // same, as it was sized for that count. slice_count is updated further down and must not
        // be moved above this test.
        if (owns_pool && !(c.thread_pool == nullptr && slice_count == slices)) {
            pxm_pool_release(*this, pool);
            pool = nullptr;
            owns_pool = 0;
        }
        // One synchronous slice runs on the calling thread and needs no pool. An owned one is kept
        // for later, while a pointer to a caller's pool is dropped.
        if (!asynchronous && slices == 1) {
            if (!owns_pool) pool = nullptr;
        } else if (c.thread_pool) {
            if (owns_pool) pxm_pool_release(*this, pool);
            pool = c.thread_pool;
            owns_pool = 0;
        } else if (!owns_pool || !pool) {
            // One worker fewer than slices, because a synchronous call runs slice 0 itself: 4
            // slices get 3 workers. A single asynchronous slice still needs one.
            pool = kr_new<korvane::SharedThreadPool>(*this, *this, 0u, slices - 1 > 0 ? slices - 1 : 1,
                                                     korvane::SharedThreadPool::DEFAULT_CAPACITY,
                                                     uint32_t(default_threads));
            if (!pool) return fail(PXM_ERR_ALLOC);
            owns_pool = 1;
        }
        slice_count = slices;
        // An asynchronous call goes through the slice builder even with a single slice.
        r = slices > 1 || asynchronous ? pxm_build_slices(this) : pxm_pipeline_builder(this, 0, 0);
        if (r != PXM_OK) return fail(r);
    }

    // Reached only after a successful setup, so a failed first call leaves the count at 0.
    call_count++;
    pxm_prepare_run(this);
    last_error = 0;
    if (asynchronous) {
        // The count and the result are set before the first post, since a worker may start on a
        // slice while the loop is still posting others.
        task->remaining_slices.exchange(uint32_t(slice_count));
        task->result = 0;
        for (int32_t k = 0; k < slice_count; k++) {
            slices[k].task.instance = this;
            slices[k].task.async_task = task;
            jobs[k].arg = &slices[k].task;
            pool->post(&jobs[k]);
        }
        return PXM_OK;
    }
    if (slice_count >= 2) {
        // Job k carries slice k + 1, as slice 0 stays on this thread. With 4 slices, jobs 0 to 2
        // run slices 1 to 3.
        for (int32_t k = 0; k + 1 < slice_count; k++) {
            // Reset before posting; a reset afterwards could wipe out the signal of a job that had
            // already finished, and the wait below would never end.
            korvane::event_reset(events[k]);
            // Cleared on each synchronous run, because the slice may still point to the task of an
            // earlier asynchronous one.
            slices[k + 1].task.async_task = nullptr;
            jobs[k].arg = &slices[k + 1].task;
            jobs[k].event = events[k];
            pool->post(&jobs[k]);
        }
        slices[0].task.async_task = nullptr;
        pxm_run_slice(&slices[0].task);
        // All events are waited for, so no worker is still writing to the caller's buffers when
        // the call returns.
        for (int32_t k = 0; k + 1 < slice_count; k++) korvane::event_wait(events[k], korvane::thread::INFINITE_WAIT);
    } else {
        slices[0].task.async_task = nullptr;
        pxm_run_slice(&slices[0].task);
    }
    // Puts the caller's full size back in place of the narrowed one. The next call compares its
    // destination with dst_caller, and the narrowed size would look like a change of dimensions.
    if (any_stripes(c)) {
        dst.width = dst_caller.width = d.width;
        dst.height = dst_caller.height = d.height;
    }
    return PXM_OK;
}
