/*
 * Validates the stripe sizes in a configuration, builds the bytes that mean black in a plane, and
 * paints them around the picture. The check may rewrite the sizes in the configuration, and the
 * painting then reads them from there. It has to run first, because the painting subtracts stripes
 * from unsigned frame sizes without testing them. Painting asks for one pattern per plane, fills
 * one row with it and copies that row to the others.
 */
#include "pxm/black_stripes.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "pxm/pixel_formats.h"

namespace {

// Writes the low byte first whatever the host's byte order, so the patterns come out the same
// everywhere.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Fills bytes with whole copies of the pattern, then its leading bytes.
void fill_pattern(uint8_t* row, size_t bytes, const uint8_t* pattern, uint32_t length) {
    if (length == 1) {
        std::memset(row, pattern[0], bytes);
        return;
    }
    // length must not be zero here; pxm_black_stripes tests it before calling.
    for (size_t i = 0; i < bytes; i++) row[i] = pattern[i % length];
}

int32_t abs_stride(int32_t s) { return s < 0 ? -s : s; }

}  // namespace

// Sets pattern to the shortest repeating run of black for plane p and length to its bytes, 12 at
// most. A length of 0, which a plane of depth 0 gets from the default case, makes the painter skip
// the plane.
void pxm_black_pattern(uint8_t pattern[12], uint32_t* length, uint32_t p, const pxm_format_node_t& node) {
    // A packed format has one plane, so its black sits in entry 0; otherwise each plane has its
    // own entry.
    const uint32_t k = node.interleaved && node.plane_count == 1 ? node.clip_black[0] : node.clip_black[p];
    std::memset(pattern, 0, 12);
    uint32_t n = 0;
    const auto b = [&](std::initializer_list<uint32_t> v) {
        for (uint32_t x : v) pattern[n++] = uint8_t(x);
    };
    // n moves on first and the subtraction gives back the old position, so successive words land
    // one after another.
    const auto w16 = [&](std::initializer_list<uint32_t> v) {
        for (uint32_t x : v) put16(pattern + (n += 2) - 2, x);
    };
    const auto w32 = [&](uint32_t v) { put32(pattern + (n += 4) - 4, v); };
    const auto swap16 = [](uint32_t v) { return ((v & 0xff) << 8) | ((v >> 8) & 0xff); };
    switch (node.format) {
        case 0: b({0x80, 0x80, k, 0xff}); break;
        case 1: b({0xff, k, 0x80, 0x80}); break;
        case 2: w32(0x200u | (k << 10) | (0x200u << 20) | (3u << 30)); break;
        case 3: w16({0x8000, k, 0x8000, 0xffff}); break;
        case 4:
        case 7: b({0x80, k, 0x80, k}); break;
        case 5:
        case 6:
        case 13: b({k, 0x80, k, 0x80}); break;
        case 8: w16({k << 6, 0x8000, k << 6, 0x8000}); break;
        case 9: w16({k, 0x8000, k, 0x8000}); break;
        case 10:
            // Two words of three 10-bit samples each, mid, black, mid and then black, mid, black:
            // with k = 64 they are 0x20010200 and 0x04080040.
            w32(0x200u | (k << 10) | (0x200u << 20));
            w32(k | (0x200u << 10) | (k << 20));
            break;
        case 11: b({0x80, k, 0x80, k, 0x80, k, 0x80, k, k, k, k, k}); break;
        case 12:
            // Two 6-bit mid values, then black four times cut to 5 bits: k = 16 becomes 2 and the
            // word is 0x10842820.
            w32(32u | (32u << 6) | ((k >> 3) << 12) | ((k >> 3) << 17) | ((k >> 3) << 22) | ((k >> 3) << 27));
            break;
        case 26:
        case 37:
            if (p == 0)
                w16({k << 6});
            else
                w16({0x8000, 0x8000});
            break;
        case 45: w16({(k >> 3) | ((k >> 3) << 5) | ((k >> 3) << 10)}); break;
        case 46: w16({(k >> 3) | ((k >> 2) << 5) | ((k >> 3) << 11)}); break;
        case 65:
        // Black in three 10-bit fields above two set bits: k = 64 gives 0x10040103, stored low
        // byte first.
        case 66: w32((((k << 20) + (k << 10) + k) << 2) + 3); break;
        case 70: {
            const uint32_t v = (((k << 20) + (k << 10) + k) << 2) + 3;
            // The same word as the case above, stored high byte first: 10 04 01 03 for k = 64.
            b({v >> 24, v >> 16, v >> 8, v});
            break;
        }
        // put16 stores the low byte first, so swapping beforehand puts the high byte of k first in
        // memory.
        case 71: w16({0xffff, swap16(k), swap16(k), swap16(k)}); break;
        case 72: w16({k, k, k, 0xffff}); break;
        case 78: w16({0x8000, k, 0x8000, k}); break;
        default: {
            // The depth is rounded up to whole bytes and chroma takes the middle of its range:
            // depth 10 gives 512, stored as 00 02, and twice over when both chroma components
            // share the plane.
            const uint32_t d = node.depth[p];
            const uint32_t bytes = (d + 7) / 8;
            const uint32_t c = node.component[p];
            uint32_t v = k;
            uint32_t copies = 1;
            if (c == PXM_C_CB || c == PXM_C_CR) v = d ? 1u << (d - 1) : 0;
            if (c == PXM_C_CBCR || c == PXM_C_CRCB) {
                v = d ? 1u << (d - 1) : 0;
                copies = 2;
            }
            for (uint32_t i = 0; i < copies; i++)
                for (uint32_t j = 0; j < bytes && n < 12; j++) pattern[n++] = uint8_t(v >> (8 * j));
            break;
        }
    }
    *length = n;
}

// Rows are addressed by signed offsets, so flipped destinations (negative strides) paint the same rows.
void pxm_black_stripes(const pxm_config_s* cfg, const pxm_format_node_t* node, pxm_frame_t* f) {
    const uint32_t left = cfg->black_stripe_left, top = cfg->black_stripe_top;
    const uint32_t right = cfg->black_stripe_right, bottom = cfg->black_stripe_bottom;
    const uint32_t width = f->width, height = f->height;
    for (uint32_t p = 0; p < node->plane_count && p < 4; p++) {
        const int64_t stride = f->stride[p];
        const uint32_t vf = node->vfactor[p] ? node->vfactor[p] : 1, hf = node->hfactor[p] ? node->hfactor[p] : 1;
        const uint32_t num = node->bytes_num[p], den = node->bytes_den[p] ? node->bytes_den[p] : 1;
        // Byte distance from the plane's start to the first visible pixel. With left 48, 2 bytes
        // per pixel, hf 2, top 16, stride 1024 and vf 2 it is 48 + 8192 = 8240. It is applied
        // after painting, which still counts from the unshifted plane.
        const int64_t offset = int64_t(left) * num / (int64_t(den) * hf) + int64_t(top) * stride / vf;
        uint8_t pattern[12];
        uint32_t length = 0;
        pxm_black_pattern(pattern, &length, p, *node);
        uint8_t* plane = f->plane[p];
        const float bpp = float(num) / float(den) / float(hf);
        const size_t row_size = size_t(abs_stride(f->stride[p]));
        if (plane && length && (top || bottom)) {
            const size_t n = size_t(bpp * float(node->width[p]) + 0.5f);
            const int64_t o = int64_t(height - bottom) * stride / vf;
            // One row is built from the pattern and serves as the source for both stripes: the
            // first top row, or the first bottom row when there is no top stripe.
            uint8_t* first = top ? plane : plane + o;
            const uint32_t bottom_rows = bottom / vf;
            if (row_size >= length && (top || bottom_rows)) {
                fill_pattern(first, row_size, pattern, length);
                for (uint32_t r = 1; r < top / vf; r++) std::memcpy(plane + r * stride, first, n);
                // With a top stripe no bottom row is painted yet, so this starts at 0; without
                // one, row 0 of the bottom stripe is the source itself.
                for (uint32_t r = top ? 0 : 1; r < bottom_rows; r++) std::memcpy(plane + o + r * stride, first, n);
            }
        }
        if (plane && length && (left || right)) {
            const int64_t start = int64_t(top) * stride / vf;
            // Rows between the stripes: height 1080, top 16, bottom 8 and vf 2 leave 528.
            const uint32_t m = (height - bottom - top) / vf;
            const struct {
                uint32_t count;
                size_t at;
            } sides[2] = {{left, 0}, {right, size_t(float(width - right) * bpp + 0.5f)}};
            for (const auto& s : sides) {
                if (!s.count) continue;
                const size_t w = size_t(float(s.count) * bpp + 0.5f);
                // A stripe narrower than one pattern is left unpainted.
                if (w < length) continue;
                uint8_t* row0 = plane + start + s.at;
                fill_pattern(row0, w, pattern, length);
                for (uint32_t r = 1; r < m; r++) std::memcpy(row0 + r * stride, row0, w);
            }
        }
        if (plane) f->plane[p] = plane + offset;
    }
    // The planes and the size change in place, so a second call on the same frame would paint
    // inside the remainder and narrow it again.
    f->width -= left + right;
    f->height -= top + bottom;
}

// Without adjust the first finding ends the check with an error. With it, unsuitable stripes are
// disabled or rounded down in cfg and the result is PXM_ADJUSTED, though some findings, such as an
// unknown format, still fail.
int32_t pxm_check_black_stripes(const kr_callbacks_t* callbacks, pxm_config_s* cfg, pxm_frame_t* f, bool adjust) {
    if (!callbacks || !cfg || !f) return PXM_ERR_UNSUPPORTED;
    const kr_callbacks_t& cb = *callbacks;
    int32_t adjusted = PXM_OK;
    const auto finding = [&](const char* error, auto... args) {
        cb.error_printf(cb.context, error, args...);
        return adjust ? PXM_ADJUSTED : PXM_ERR_INVALID;
    };
    uint32_t& left = cfg->black_stripe_left;
    uint32_t& top = cfg->black_stripe_top;
    uint32_t& right = cfg->black_stripe_right;
    uint32_t& bottom = cfg->black_stripe_bottom;
    if (f->width <= left + right) {
        if (finding("Frame width less than sum of left and right black stripes.") != PXM_ADJUSTED)
            return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, "Left and right black stripes were disabled.");
        left = right = 0;
        adjusted = PXM_ADJUSTED;
    }
    if (f->height <= top + bottom) {
        if (finding("Frame height less than sum of top and bottom black stripes.") != PXM_ADJUSTED)
            return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, "Top and bottom black stripes were disabled.");
        top = bottom = 0;
        adjusted = PXM_ADJUSTED;
    }
    const uint32_t fourcc = pxm_fourcc_from_index(f->format);
    const uint32_t g = pxm_format_granule(fourcc);
    // Has to precede the multiple tests, which divide by this value.
    if (g == 0) {
        cb.error_printf(cb.context, "FOURCC is unknown.");
        return PXM_ERR_INVALID;
    }
    const bool v210 = f->format == 10;
    uint32_t hg = v210 ? 48 : g;
    // Rounds down, 100 with step 48 becoming 96, so the visible area can only grow and the size
    // tests above still hold. An adjusted value counts as success here; the change is remembered
    // in adjusted.
    const auto multiple = [&](uint32_t& value, uint32_t step, const char* error, const char* notice) {
        if (value % step == 0) return PXM_OK;
        cb.error_printf(cb.context, error, int(step));
        if (!adjust) return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, notice, int(value), int(value / step * step));
        value = value / step * step;
        adjusted = PXM_ADJUSTED;
        return PXM_OK;
    };
    if (multiple(left, hg, "Left black stripes count should be a multiply of %d.",
                 "Left black stripes count was adjusted from %d to %d."))
        return PXM_ERR_INVALID;
    // For v210 the right edge of the visible part must fall on 48, not the stripe's own width: in
    // a frame 1280 wide a right stripe of 32 passes, as 1248 is 26 times 48. This is not adjusted,
    // and the step then drops to 2 so that such a stripe is accepted.
    if (v210) {
        if ((f->width - right) % 48 != 0) {
            cb.error_printf(cb.context, "Visible frame width must be multiple of %d for v210 colorspace.", 48);
            return PXM_ERR_INVALID;
        }
        hg = 2;
    }
    if (multiple(right, hg, "Right black stripes count should be a multiply of %d.",
                 "Right black stripes count was adjusted from %d to %d."))
        return PXM_ERR_INVALID;
    const uint32_t vg = uint32_t(pxm_vertical_class(f->format));
    if (multiple(top, vg, "Top black stripes count should be a multiply of %d.",
                 "Top black stripes count was adjusted from %d to %d."))
        return PXM_ERR_INVALID;
    if (multiple(bottom, vg, "Bottom black stripes count should be a multiply of %d.",
                 "Bottom black stripes count was adjusted from %d to %d."))
        return PXM_ERR_INVALID;
    const char* name = pxm_format_name(fourcc);
    uint32_t named = fourcc;
    // The dimension check is given the code of the table row whose name or alias matches; without
    // a match the format's own code stays.
    for (const pixel_format_desc_t& row : pixel_format_table)
        if (name && (std::strcmp(row.name, name) == 0 || (row.alias[0] && std::strcmp(row.alias, name) == 0))) {
            named = row.fourcc;
            break;
        }
    // Taken after the rounding, so the dimensions tested are those the painting will leave.
    const uint32_t vw = f->width - right - left, vh = f->height - bottom - top;
    if (pxm_check_dimensions(vw, vh, named) != 0) {
        cb.error_printf(cb.context, "Image width and height are %d and %d, which is not unacceptable for %s.", int(vw),
                        int(vh), name ? name : "");
        if (!adjust) return PXM_ERR_INVALID;
        cb.warning_printf(cb.context, "Trying to resolve with frame black stripes adjustment.");
        // Steps above leave a non-empty visible area, so a second test can only fail again.
        if (pxm_check_dimensions(vw, vh, named) != 0) {
            cb.error_printf(cb.context, "Black stripes adjustment failed.");
            return PXM_ERR_INVALID;
        }
    }
    return adjusted;
}
