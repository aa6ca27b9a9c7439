#include "lib_inque/import_target.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pxm/pxm.h"

namespace inque::core {

uint32_t internal_fourcc(int32_t chroma_format, int32_t bit_depth_luma) {
    static const uint32_t narrow[4] = {pxm_fourcc("GRAY"), pxm_fourcc("YV12"), pxm_fourcc("YV16"), pxm_fourcc("YV24")};
    static const uint32_t ten[4] = {pxm_fourcc(" Y10"), pxm_fourcc("W010"), pxm_fourcc("W210"), pxm_fourcc("W410")};
    const int32_t idx = chroma_format < 0 ? 0 : chroma_format > 3 ? 3 : chroma_format;
    return (bit_depth_luma == 10 ? ten : narrow)[idx];
}

uint32_t deinterlacing_method_of(int32_t deinterlace) {
    switch (deinterlace) {
        case 2: return 2;
        case 3: return 3;
        case 4: return 1;
        default: return 0;
    }
}

void describe_import_colours(pxm_frame_t& src, pxm_frame_t& dst, uint32_t host_fourcc, const import_target_t& t) {
    src.progressive = 1;
    pxm_colour_from(&src.colour, &t.input_colorimetry);
    pxm_colour_from(&dst.colour, &t.output_colorimetry);
    if (t.deinterlace) dst.progressive = 1;
    if (dst.colour.signal_range == PXM_RANGE_AUTO) dst.colour.signal_range = PXM_RANGE_SHORT;
    if (src.colour.signal_range == PXM_RANGE_AUTO) {
        // The float layouts exist in full range only, like RGB and XYZ.
        const pixel_format_desc_t* d = pxm_find_format(host_fourcc);
        const bool full = d && (d->colour_model != PXM_CM_YCBCR || d->bit_depth == 32);
        src.colour.signal_range = full ? PXM_RANGE_FULL : dst.colour.signal_range;
    }
}

// PQ and HLG pictures are mapped from 10 bits up only; SDR pictures into PQ from any depth.
bool needs_deeper_source(const import_target_t& t, uint32_t host_fourcc) {
    const int32_t kind =
        pxm_hdr_kind(t.input_colorimetry.transfer_characteristics, t.output_colorimetry.transfer_characteristics);
    const pixel_format_desc_t* d = host_fourcc ? pxm_find_format(host_fourcc) : nullptr;
    return kind >= 1 && kind <= 3 && d && d->bit_depth < 10;
}

std::string fourcc_text(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(fourcc >> (8 * i));
        if (c >= 0x20 && c < 0x7f) {
            s += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

std::string import_refusal(const std::string& subject, const import_target_t& t, int32_t code,
                           const pxm_route_gap_t& gap, uint32_t host_fourcc) {
    static const char* const layouts[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    const uint32_t target = internal_fourcc(t.chroma_format, t.bit_depth_luma);
    char why[192];
    if (code == PXM_ERR_UNSUPPORTED && pxm_gap_found(gap)) {
        char gap_text[160];
        std::snprintf(why, sizeof why, "the converter has %s", pxm_route_gap_text(gap, gap_text, sizeof gap_text));
    } else if (code == PXM_ERR_UNSUPPORTED) {
        std::snprintf(why, sizeof why, "the converter has no route for them yet");
    } else if (code == PXM_ERR_INVALID && needs_deeper_source(t, host_fourcc)) {
        std::snprintf(why, sizeof why,
                      "the converter maps transfer %d to %d only from pictures of at least 10 bits per sample",
                      int(t.input_colorimetry.transfer_characteristics),
                      int(t.output_colorimetry.transfer_characteristics));
    } else if (code == PXM_ERR_ALLOC) {
        std::snprintf(why, sizeof why, "the converter ran out of memory");
    } else {
        std::snprintf(why, sizeof why, "the converter refused their description");
    }
    char text[512];
    std::snprintf(text, sizeof text, "%s cannot be imported into the encoder's %s layout (%s, %d-bit): %s",
                  subject.c_str(), fourcc_text(target).c_str(),
                  layouts[std::clamp(t.chroma_format, 0, 3)], t.bit_depth_luma == 10 ? 10 : 8, why);
    return text;
}

int32_t probe_import(const kr_callbacks_t& cb, const import_target_t& t, uint32_t host_fourcc, pxm_route_gap_t* gap) {
    // A width every granule divides and a height every vertical subsampling divides; zero samples are enough.
    constexpr uint32_t w = 48, h = 16;
    const uint32_t target = internal_fourcc(t.chroma_format, t.bit_depth_luma);
    pxm_frame_layout_t sl, dl;
    if (pxm_frame_layout(&sl, w, h, host_fourcc, nullptr) != 0 || pxm_frame_layout(&dl, w, h, target, nullptr) != 0)
        return PXM_ERR_INVALID;
    alignas(32) uint8_t source_bytes[w * h * 16];
    alignas(32) uint8_t target_bytes[w * h * 8];
    if (sl.total_size > sizeof source_bytes || dl.total_size > sizeof target_bytes) return PXM_ERR_INVALID;
    fourcc_frame_t sf{w, h, host_fourcc, {}, {}}, df{w, h, target, {}, {}};
    for (uint32_t p = 0; p < sl.plane_count && p < 4; ++p) {
        sf.plane[p] = source_bytes + sl.offset[p];
        sf.stride[p] = sl.stride[p];
    }
    for (uint32_t p = 0; p < dl.plane_count && p < 4; ++p) {
        df.plane[p] = target_bytes + dl.offset[p];
        df.stride[p] = dl.stride[p];
    }
    pxm_frame_t src{}, dst{};
    if (pxm_frame_from_fourcc(&src, &sf) != 0 || pxm_frame_from_fourcc(&dst, &df) != 0) return PXM_ERR_INVALID;
    describe_import_colours(src, dst, host_fourcc, t);
    pxm_config_s cfg{};
    cfg.flags = PXM_FLAG_NO_THREADS;
    cfg.deinterlacing_method = deinterlacing_method_of(t.deinterlace);
    pxm_master_t* m = pxm_create(&cb);
    if (!m) return PXM_ERR_ALLOC;
    const int32_t r = pxm_convert(m, &dst, &src, &cfg);
    if (gap) {
        *gap = pxm_route_gap_t{};
        if (r == PXM_ERR_UNSUPPORTED) pxm_last_route_gap(m, gap);
    }
    pxm_destroy(m);
    return r;
}

}  // namespace inque::core
