#include "pxm/colorimetry.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pxm/host_callbacks.h"

namespace {

constexpr const char* AUTO_NAME = "Automatic";

bool primaries_valid(int32_t v) { return v == -1 || v == 1 || v == 2 || (v >= 4 && v <= 12) || v == 22 || v == 256; }
bool matrix_valid(int32_t v) { return v == -1 || v == 0 || v == 1 || v == 2 || (v >= 4 && v <= 14) || v == 256; }
bool transfer_valid(int32_t v) { return v == -1 || v == 1 || v == 2 || (v >= 4 && v <= 18) || v == 256; }

bool floats_equal(float a, float b) { return a == b; }  // a NaN never equals

bool same_description(const pxm_colour_t& a, const pxm_colour_t& b) {
    if (a.color_primaries != b.color_primaries || a.transfer_characteristics != b.transfer_characteristics ||
        a.matrix_coefficients != b.matrix_coefficients)
        return false;
    if (a.color_primaries == 256) {
        const float* x = &a.coordinate_red_x;
        const float* y = &b.coordinate_red_x;
        for (int i = 0; i < 8; i++)
            if (!floats_equal(x[i], y[i])) return false;
    }
    if (a.matrix_coefficients == 256 && (!floats_equal(a.matrix_coeff_Kyr, b.matrix_coeff_Kyr) ||
                                         !floats_equal(a.matrix_coeff_Kyb, b.matrix_coeff_Kyb)))
        return false;
    return true;
}

// One invalid enumerated value: its message and, with adjust, the move to Automatic.
int32_t invalid_value(const kr_callbacks_t& cb, int32_t* value, const char* side, const char* what,
                      const char* (*name)(int32_t), bool adjust) {
    cb.error_printf(cb.context, "The %s %s '%s' (%d) is invalid.", side, what, name(*value), *value);
    if (!adjust) return PXM_ERR_INVALID;
    cb.warning_printf(cb.context, "The %s %s value was adjusted from '%s' (%d) to '%s' (%d).", side, what, name(*value),
                      *value, AUTO_NAME, -1);
    *value = -1;
    return PXM_ADJUSTED;
}

int32_t light_level(const kr_callbacks_t& cb, int32_t* value, const char* side, const char* what, bool adjust) {
    if (uint32_t(*value) <= 10000u) return PXM_OK;
    cb.error_printf(cb.context, "The %s %s is out of range: %i. Valid range: [%i, %i].", side, what, *value, 0, 10000);
    if (!adjust) return PXM_ERR_INVALID;
    cb.warning_printf(cb.context, "The %s %s was adjusted from %i to %i.", side, what, *value, 10000);
    *value = 10000;
    return PXM_ADJUSTED;
}

bool is_sdr(int32_t t) { return t == 1 || t == 6 || t == 14 || t == 15; }

}  // namespace

const char* pxm_primaries_name(int32_t v) {
    switch (v) {
        case -1: return "Automatic";
        case 1: return "Rec. ITU-R BT.709";
        case 2: return "Unspecified";
        case 4: return "Rec. ITU-R BT.470 System M";
        case 5: return "Rec. ITU-R BT.470 System B, G, also used for ITU-R BT.601-7 625";
        case 6: return "SMPTE 170M, also used in Rec. ITU-R BT.601-7 525";
        case 7: return "SMPTE 240M";
        case 8: return "Generic film";
        case 9: return "Rec. ITU-R BT.2020";
        case 10: return "SMPTE ST 428-1";
        case 11: return "SMPTE RP 431-2";
        case 12: return "SMPTE EG 432-1";
        case 22: return "EBU Tech. 3213-E";
        case 256: return "Custom";
        default: return "Unknown";
    }
}

const char* pxm_matrix_name(int32_t v) {
    switch (v) {
        case -1: return "Automatic";
        case 0: return "ITU-T H.273 (identity)";
        case 1: return "Rec. ITU-R BT.709";
        case 2: return "Unspecified";
        case 4: return "ITU-T H.273 (FCC)";
        case 5: return "Rec. ITU-R BT.470 System B, G, also used for Rec. ITU-R BT.601-7 625";
        case 6: return "Rec. ITU-R BT.601 (525)";
        case 7: return "SMPTE 240M";
        case 8: return "ITU-T H.273 (YCgCo)";
        case 9: return "ITU-R BT.2020 Non-constant luminance";
        case 10: return "ITU-R BT.2020 Constant luminance";
        case 11: return "SMPTE ST 2085 (Y'D'zD'x)";
        case 12: return "Rec. ITU-T H.273 (Chromaticity-derived non-constant luminance system)";
        case 13: return "Rec. ITU-T H.273 (Chromaticity-derived constant luminance system)";
        case 14: return "Rec. ITU-R BT.2100 (ICtCp)";
        case 256: return "Custom";
        default: return "Unknown";
    }
}

const char* pxm_transfer_name(int32_t v) {
    switch (v) {
        case -1: return "Automatic";
        case 1: return "Rec. ITU-R BT.709";
        case 2: return "Unspecified";
        case 4: return "Rec. ITU-R BT.470 System M";
        case 5: return "Rec. ITU-R BT.470 System B, G";
        case 6: return "Rec. ITU-R BT.601";
        case 7: return "SMPTE 240M";
        case 8: return "Linear";
        case 9:
        case 10: return "Logarithmic";
        case 11: return "IEC 61966-2-4";
        case 12: return "Rec. ITU-R BT.1361";
        case 13: return "IEC 61966-2-1";
        case 14:
        case 15: return "Rec. ITU-R BT.2020";
        case 16: return "Rec. ITU-R BT.2100 (PQ)";
        case 17: return "SMPTE ST 428-1";
        case 18: return "Rec. ITU-R BT.2100 (HLG)";
        case 256: return "Custom";
        default: return "Unknown";
    }
}

const char* pxm_range_name(int32_t v) {
    switch (v) {
        case 0: return "Automatic";
        case 1: return "Full range";
        case 2: return "Short range";
        case 3: return "Short range without clipping out-of-range values";
        default: return "Unknown";
    }
}

bool pxm_primaries_unsupported(int32_t v) { return v == 2 || v == 10; }
bool pxm_matrix_unsupported(int32_t v) { return v == 0 || v == 2 || v == 8 || (v >= 11 && v <= 14); }
bool pxm_transfer_unsupported(int32_t v) { return v == 2 || v == 4 || v == 5 || (v >= 7 && v <= 13) || v == 17; }

std::string pxm_format_float(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return "inf";
    const double r = std::round(std::fabs(double(value)) * 1000.0);
    const double whole = std::floor(r / 1000.0);
    const int frac = int(r - whole * 1000.0);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s%.0f.%03d", value < 0 && r != 0 ? "-" : "", whole, frac);
    return buf;
}

int32_t pxm_check_colorimetry(const kr_callbacks_t* callbacks, kr_colorimetry_t* destination, kr_colorimetry_t* source,
                              uint32_t flags) {
    kr_callbacks_t cb;
    pxm_check_callbacks(&cb, callbacks, false);
    if (!destination && !source) {
        cb.error_printf(cb.context, "Either source or destination colorimetry must be given.");
        return PXM_ERR_INVALID;
    }
    pxm_colour_t d{}, s{};
    if (destination) pxm_colour_from(&d, destination);
    if (source) pxm_colour_from(&s, source);
    int32_t r = pxm_check_colorimetry_pair(cb, destination ? &d : nullptr, source ? &s : nullptr, flags, false);
    if (r == PXM_OK || r == PXM_ADJUSTED) {
        if (destination && source) {
            int32_t kind = 0;
            const int32_t r2 = pxm_check_compatibility(cb, &d, &s, &kind, flags & PXM_CHECK_ADJUST);
            if (r2 != PXM_OK) r = r2;
        }
    }
    if (destination) pxm_colour_to(destination, &d);
    if (source) pxm_colour_to(source, &s);
    return r;
}

int32_t pxm_check_colorimetry_pair(const kr_callbacks_t& cb, pxm_colour_t* d, pxm_colour_t* s, uint32_t flags,
                                   bool force) {
    const bool adjust = flags & PXM_CHECK_ADJUST;
    if (d && s) {
        const bool s_nc = s->signal_range == PXM_RANGE_SHORT_NON_CLIPPED;
        const bool d_nc = d->signal_range == PXM_RANGE_SHORT_NON_CLIPPED;
        if ((s_nc && d->signal_range != PXM_RANGE_AUTO && !d_nc) ||
            (d_nc && s->signal_range != PXM_RANGE_AUTO && !s_nc)) {
            cb.error_printf(cb.context,
                            "When one of the signal ranges (src or dst) is equal to SHORT_NON_CLIPPED, the "
                            "other one must be SHORT_NON_CLIPPED or AUTO.");
            return PXM_ERR_INVALID;
        }
        if (!force && same_description(*d, *s)) return PXM_OK;
        const bool skip = pxm_hdr_kind(s->transfer_characteristics, d->transfer_characteristics) == 0;
        int32_t adjusted = PXM_OK, r;
        if ((r = pxm_combine(&adjusted, pxm_check_colour_values(cb, s, adjust, skip, "source")))) return r;
        if ((r = pxm_combine(&adjusted, pxm_check_colour_values(cb, d, adjust, skip, "destination")))) return r;
        pxm_resolve_automatic(d, s);
        pxm_resolve_automatic(s, d);
        return adjusted;
    }
    if (s) return pxm_check_colour_values(cb, s, adjust, false, "source");
    if (d) return pxm_check_colour_values(cb, d, adjust, false, "destination");
    return PXM_OK;
}

int32_t pxm_check_colour_values(const kr_callbacks_t& cb, pxm_colour_t* c, bool adjust, bool skip_light_level,
                                const char* side) {
    int32_t adjusted = PXM_OK, r;
    if (!primaries_valid(c->color_primaries) &&
        (r = pxm_combine(&adjusted,
                         invalid_value(cb, &c->color_primaries, side, "color primaries", pxm_primaries_name, adjust))))
        return r;
    if (!matrix_valid(c->matrix_coefficients) &&
        (r = pxm_combine(&adjusted, invalid_value(cb, &c->matrix_coefficients, side, "matrix coefficients",
                                                  pxm_matrix_name, adjust))))
        return r;
    if (c->matrix_coefficients == 256) {
        const auto out = [](float v) { return v < 0.0f || v > 1.0f; };  // a NaN passes
        if (out(c->matrix_coeff_Kyr) || out(c->matrix_coeff_Kyb)) {
            cb.error_printf(cb.context,
                            "The %s custom matrix coefficients are invalid: Kyr = %s, Kyb = %s. Valid range for both "
                            "values: [0.0, 1.0].",
                            side, pxm_format_float(c->matrix_coeff_Kyr).c_str(),
                            pxm_format_float(c->matrix_coeff_Kyb).c_str());
            if (!adjust) return PXM_ERR_INVALID;
            cb.warning_printf(cb.context, "The %s %s value was adjusted from '%s' (%d) to '%s' (%d).", side,
                              "matrix coefficients", "Custom", 256, AUTO_NAME, -1);
            c->matrix_coefficients = -1;
            adjusted = PXM_ADJUSTED;
        }
    }
    if (!transfer_valid(c->transfer_characteristics) &&
        (r = pxm_combine(&adjusted, invalid_value(cb, &c->transfer_characteristics, side, "transfer characteristics",
                                                  pxm_transfer_name, adjust))))
        return r;
    if (c->content_light_level_present && !skip_light_level) {
        if ((r = pxm_combine(&adjusted, light_level(cb, &c->content_light_level.max_content_light_level, side,
                                                    "maximum content light level", adjust))))
            return r;
        if ((r = pxm_combine(&adjusted, light_level(cb, &c->content_light_level.max_pic_average_light_level, side,
                                                    "maximum picture-average light level", adjust))))
            return r;
    }
    if (c->display_metadata_present &&
        (r = pxm_combine(&adjusted, pxm_check_mastering_display(cb, &c->display_metadata, adjust, side))))
        return r;
    if (c->signal_range >= 4 || c->signal_range < 0) {
        cb.error_printf(cb.context, "The signal range '%s' (%d) is invalid.", pxm_range_name(c->signal_range),
                        c->signal_range);
        return PXM_ERR_INVALID;
    }
    return adjusted;
}

int32_t pxm_check_mastering_display(const kr_callbacks_t& cb, pxm_display_metadata_t* m, bool adjust,
                                    const char* side) {
    static const char* const colours[3] = {"green", "blue", "red"};
    static const int32_t bt2020_x[3] = {8500, 6550, 35400}, bt2020_y[3] = {39850, 2300, 14600};
    int32_t adjusted = PXM_OK;
    for (int c = 0; c < 3; c++) {
        for (int axis = 0; axis < 2; axis++) {
            int32_t& v = axis ? m->display_primaries_y[c] : m->display_primaries_x[c];
            if (uint32_t(v) <= 50000u) continue;
            const char* xy = axis ? "Y" : "X";
            cb.error_printf(cb.context,
                            "The %s mastering display primaries's %s color's %s coordinate is out of range: %i. Valid "
                            "range: [%d, %d].",
                            side, colours[c], xy, v, 0, 50000);
            if (!adjust) return PXM_ERR_INVALID;
            const int32_t to = axis ? bt2020_y[c] : bt2020_x[c];
            cb.warning_printf(
                cb.context, "The %s mastering display primaries's %s color's %s coordinate was adjusted from %i to %i.",
                side, colours[c], xy, v, to);
            v = to;
            adjusted = PXM_ADJUSTED;
        }
    }
    for (int axis = 0; axis < 2; axis++) {
        int32_t& v = axis ? m->white_point_y : m->white_point_x;
        if (uint32_t(v) <= 50000u) continue;
        const char* xy = axis ? "Y" : "X";
        cb.error_printf(cb.context,
                        "The %s mastering display metadata's white point's %s coordinate is out of range: %i. Valid "
                        "range: [%d, %d].",
                        side, xy, v, 0, 50000);
        if (!adjust) return PXM_ERR_INVALID;
        const int32_t to = axis ? 16450 : 15635;
        cb.warning_printf(cb.context,
                          "The %s mastering display metadata's white point's %s coordinate was adjusted from %d to %d.",
                          side, xy, v, to);
        v = to;
        adjusted = PXM_ADJUSTED;
    }
    for (int which = 0; which < 2; which++) {
        int64_t& v = which ? m->max_display_mastering_luminance : m->min_display_mastering_luminance;
        if (uint64_t(v) <= 100000000u) continue;
        const char* name = which ? "maximum" : "minimum";
        cb.error_printf(cb.context,
                        "The %s nominal %s mastering display luminance is out of range: %lli. Valid range: [%d, %d].",
                        side, name, (long long)v, 0, 100000000);
        if (!adjust) return PXM_ERR_INVALID;
        const int64_t to = v < 0 ? 0 : v > 100000000 ? 100000000 : v;
        cb.warning_printf(cb.context, "The %s nominal %s mastering display luminance was adjusted from %lli to %lli.",
                          side, name, (long long)v, (long long)to);
        v = to;
        adjusted = PXM_ADJUSTED;
    }
    int64_t& lo = m->min_display_mastering_luminance;
    int64_t& hi = m->max_display_mastering_luminance;
    if (lo > hi) {
        cb.error_printf(cb.context,
                        "The %s nominal minimum mastering display luminance (%lli) is greater than the nominal maximum "
                        "mastering display luminance (%lli).",
                        side, (long long)lo, (long long)hi);
        if (!adjust) return PXM_ERR_INVALID;
        const int64_t old = lo, old_hi = hi;
        lo = 0;
        if (hi == 0) hi = 65535;
        cb.warning_printf(cb.context,
                          "The nominal luminance range of the %s mastering display metadata was adjusted from [%lli, "
                          "%lli] to [%lli, %lli].",
                          side, (long long)old, (long long)old_hi, 0LL, (long long)hi);
        adjusted = PXM_ADJUSTED;
    }
    return adjusted;
}

void pxm_resolve_automatic(pxm_colour_t* a, pxm_colour_t* b) {
    if (a->color_primaries == -1) {
        if (b->color_primaries == -1) {
            a->color_primaries = b->color_primaries = 1;
        } else {
            a->color_primaries = b->color_primaries;
            if (b->color_primaries == 256) std::memcpy(&a->coordinate_red_x, &b->coordinate_red_x, 8 * sizeof(float));
        }
    }
    if (a->transfer_characteristics == -1) {
        if (b->transfer_characteristics == -1) b->transfer_characteristics = 1;
        a->transfer_characteristics = b->transfer_characteristics;
    }
    if (a->matrix_coefficients == -1) {
        if (b->matrix_coefficients == -1) {
            a->matrix_coefficients = b->matrix_coefficients = 1;
        } else {
            a->matrix_coefficients = b->matrix_coefficients;
            if (b->matrix_coefficients == 256) {
                a->matrix_coeff_Kyr = b->matrix_coeff_Kyr;
                a->matrix_coeff_Kyb = b->matrix_coeff_Kyb;
            }
        }
    }
}

int32_t pxm_check_support(const kr_callbacks_t& cb, const char* subject, bool (*unsupported)(int32_t),
                          const char* (*name)(int32_t), int32_t* s, int32_t* d, bool adjust) {
    if (*s == *d) return PXM_OK;
    const bool su = unsupported(*s), du = unsupported(*d);
    if (!su && !du) return PXM_OK;
    const kr_printf_fn print = adjust ? cb.warning_printf : cb.error_printf;
    if (su && du) {
        print(cb.context, "Conversion of '%s' (%d) %s to '%s' (%d) %s is unsupported.", name(*s), *s, subject, name(*d),
              *d, subject);
        if (!adjust) return PXM_ERR_INVALID;
        *s = *d = -1;
        cb.warning_printf(cb.context, "Both the source and the destination %s were adjusted to '%s' (%d).", subject,
                          AUTO_NAME, -1);
        return PXM_ADJUSTED;
    }
    int32_t* x = su ? s : d;
    int32_t* y = su ? d : s;
    const char* xs = su ? "source" : "destination";
    const char* ys = su ? "destination" : "source";
    print(cb.context, "The %s %s '%s' (%d) is unsupported.", xs, subject, name(*x), *x);
    if (!adjust) return PXM_ERR_INVALID;
    cb.warning_printf(cb.context, "The %s %s value was adjusted from '%s' (%d) to '%s' (%d) (taken from %s).", xs,
                      subject, name(*x), *x, name(*y), *y, ys);
    *x = *y;
    return PXM_ADJUSTED;
}

int32_t pxm_check_compatibility(const kr_callbacks_t& cb, pxm_colour_t* d, pxm_colour_t* s, int32_t* kind,
                                bool adjust) {
    int32_t adjusted = PXM_OK, r;
    if ((r = pxm_combine(&adjusted,
                         pxm_check_support(cb, "color primaries", pxm_primaries_unsupported, pxm_primaries_name,
                                           &s->color_primaries, &d->color_primaries, adjust))))
        return r;
    if ((r = pxm_combine(&adjusted,
                         pxm_check_support(cb, "matrix coefficients", pxm_matrix_unsupported, pxm_matrix_name,
                                           &s->matrix_coefficients, &d->matrix_coefficients, adjust))))
        return r;
    if ((r = pxm_combine(&adjusted,
                         pxm_check_support(cb, "transfer characteristics", pxm_transfer_unsupported, pxm_transfer_name,
                                           &s->transfer_characteristics, &d->transfer_characteristics, adjust))))
        return r;
    *kind = pxm_hdr_kind(s->transfer_characteristics, d->transfer_characteristics);
    if (*kind == 5) {
        cb.error_printf(cb.context,
                        "The source '%s' (%d) and the destination '%s' (%d) transfer characteristics are incompatible.",
                        pxm_transfer_name(s->transfer_characteristics), s->transfer_characteristics,
                        pxm_transfer_name(d->transfer_characteristics), d->transfer_characteristics);
        return PXM_ERR_INVALID;
    }
    return adjusted;
}

void pxm_kr_kb(pxm_frame_t* f) {
    pxm_colour_t c = f->colour;
    if (c.matrix_coefficients != 256) {
        float kr = 0.2126f, kb = 0.0722f;
        switch (c.matrix_coefficients) {
            case 4: kr = 0.30f, kb = 0.11f; break;
            case 5:
            case 6: kr = 0.299f, kb = 0.114f; break;
            case 7: kr = 0.212f, kb = 0.087f; break;
            case 9:
            case 10: kr = 0.2627f, kb = 0.0593f; break;
            default: break;
        }
        c.matrix_coeff_Kyr = kr;
        c.matrix_coeff_Kyb = kb;
    }
    if (c.color_primaries != 256) {
        static const float table[][8] = {
            {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},       // default
            {0.67f, 0.33f, 0.21f, 0.71f, 0.14f, 0.08f, 0.3101f, 0.3161f},       // 4
            {0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},       // 5
            {0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.3290f},     // 6, 7
            {0.681f, 0.319f, 0.243f, 0.692f, 0.145f, 0.049f, 0.31f, 0.316f},    // 8
            {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f},  // 9
            {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.314f, 0.351f},        // 11
            {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.3290f},      // 12
            {0.63f, 0.34f, 0.295f, 0.605f, 0.155f, 0.077f, 0.3127f, 0.3290f},   // 22
        };
        int row = 0;
        switch (c.color_primaries) {
            case 4: row = 1; break;
            case 5: row = 2; break;
            case 6:
            case 7: row = 3; break;
            case 8: row = 4; break;
            case 9: row = 5; break;
            case 11: row = 6; break;
            case 12: row = 7; break;
            case 22: row = 8; break;
            default: break;
        }
        std::memcpy(&c.coordinate_red_x, table[row], sizeof(table[row]));
    }
    f->colour = c;
}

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
