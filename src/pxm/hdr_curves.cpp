// Transfer curves, the tables of each mapping and the per-row callbacks.
//
// Black level of PQ <-> HLG: both paths map light above the display black, never adding or removing Lb. The
// exact PQ-to-HLG path takes min(L, Lw - Lb) as the light it inverts the system gamma of, and its decode table
// holds the same value; the HLG-to-PQ encode table turns i (Lw - Lb) / 2^20 into its PQ code, as the exact path
// turns its display light, without subtracting Lb. So the table and exact paths differ only by quantisation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "pxm/hdr_mapping.h"

namespace {

constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
constexpr double hlg_a = 0.17883277, hlg_b = 0.28466892, hlg_c = 0.55991073;
constexpr double S = double(PXM_HDR_INDEX_MAX);
constexpr double top = 65535.0;

// Halves away from zero; 0 for a value that is not a number or outside the 32-bit range, then clamped to a code.
uint16_t code_of(double v) {
    if (!(v == v) || v < -2147483648.0 || v > 2147483647.0) return 0;
    return uint16_t(std::clamp(std::round(v), 0.0, top));
}

// The object's allocator, or the process's for an object not made by pxm_hdr_luts_create.
void* take(pxm_hdr_lut_t* t, uint64_t bytes) {
    return t->allocate ? t->allocate(t->context, bytes, -1) : default_malloc(nullptr, bytes, -1);
}

template <class T>
void release_table(pxm_hdr_lut_t* t, pxm_hdr_table<T>& table) {
    if (table.entries) t->release ? t->release(t->context, table.entries) : default_free(nullptr, table.entries);
    table.entries = nullptr;
    table.count = 0;
}

// Zeroed, exactly count entries long (so that an over-read shows under ASan); false when memory ran out.
template <class T>
bool resize_table(pxm_hdr_lut_t* t, pxm_hdr_table<T>& table, uint32_t count) {
    if (table.count != count) {
        release_table(t, table);
        table.entries = static_cast<T*>(take(t, uint64_t(count) * sizeof(T)));
        if (!table.entries) return false;
        table.count = count;
    }
    std::memset(static_cast<void*>(table.entries), 0, size_t(count) * sizeof(T));
    return true;
}

double bt709_oetf(double x) { return x < 0.0181 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }

// PQ signal to cd/m2 with the PQ black point reported: t <= c1.
bool pq_linear(double v, double* luminance) {
    const double t = std::pow(std::max(v, 0.0), 1.0 / m2);
    if (t <= c1) return false;
    *luminance = 10000.0 * std::pow((t - c1) / (c2 - c3 * t), 1.0 / m1);
    return true;
}

// The value, in 20-bit steps, that gain and encode entry j stand for.
double step_value(uint32_t j) {
    return j < PXM_HDR_FINE_COUNT ? j / double(PXM_HDR_FINE_SCALE) : double(j - PXM_HDR_FINE_COUNT);
}

void build_pq_to_hlg(pxm_hdr_lut_t* t) {
    const double span = t->span, g = t->gamma, ex = (1.0 - g) / g;
    // The gain of the darkest luminance a lit pixel can have (all light in the weakest channel) scales the
    // 20-bit indices so that the largest product still fits.
    const double q = std::floor(std::min({t->weight_r, t->weight_g, t->weight_b}) * S) / S;
    const double g0 = q > 0 ? std::pow(q, ex) : 0.0;
    for (uint32_t i = 0; i < t->code_count; i++) {
        double l = 0;
        const double light = pq_linear(i / top, &l) ? std::min(l, span) : 0.0;
        t->decode_table[i] = float(light * S / span);
    }
    for (uint32_t j = 0; j <= PXM_HDR_TABLE_LAST; j++) {
        const double v = step_value(j);
        t->gain_table[j] = v == 0 || g0 == 0 ? 0.0f : float(std::pow(v / S, ex) / g0);
        t->encode_table[j] = uint16_t(std::trunc(top * std::min(1.0, pxm_hlg_oetf(v * g0 / S))));
    }
}

void build_hlg_to_pq(pxm_hdr_lut_t* t) {
    for (uint32_t i = 0; i < t->code_count; i++) t->decode_table[i] = float(S * pxm_hlg_inverse_oetf(i / top));
    for (uint32_t j = 0; j <= PXM_HDR_TABLE_LAST; j++) {
        const double v = step_value(j);
        t->gain_table[j] = v == 0 && t->gamma < 1.0 ? 0.0f : float(std::pow(v / S, t->gamma - 1.0));
        t->encode_table[j] = uint16_t(std::trunc(top * pxm_pq_encode(v * t->span / S)));
    }
}

// BT.2390 tone curve onto a 0.5 to 100 cd/m2 display, then the BT.709 OETF.
void build_pq_to_sdr(pxm_hdr_lut_t* t) {
    const double B = pxm_pq_encode(t->black - 0.0001), W = pxm_pq_encode(t->white - 0.0001), D = W - B;
    const double min_lum = (pxm_pq_encode(0.5 - 0.0001) - B) / D, max_lum = (pxm_pq_encode(100 - 0.0001) - B) / D;
    const double ks = 1.5 * max_lum - 0.5;
    for (uint32_t i = 0; i < t->code_count; i++) {
        const double e1 = (i / top - B) / D;
        double e2 = e1;
        if (e1 >= ks && ks != 1.0) {
            const double x = (e1 - ks) / (1.0 - ks), x2 = x * x, x3 = x2 * x;
            e2 = (2 * x3 - 3 * x2 + 1) * ks + (x3 - 2 * x2 + x) * (1 - ks) + (-2 * x3 + 3 * x2) * max_lum;
        }
        const double e3 = e2 + min_lum * std::pow(1 - e2, 4), e4 = e3 * D + B;
        double l = 0.0001;
        if (pq_linear(e4, &l)) l = std::clamp(l, 0.0001, 10000.0);
        t->pq_to_sdr_table[i] = code_of(bt709_oetf(std::min(l, 100.0) / 100.0) * top);
    }
}

// Two-segment BT.1886 display (black 0, white 100), SDR white shown at 200 cd/m2.
void build_sdr_to_pq(pxm_hdr_lut_t* t) {
    const double b = 0.0, k = 100.0 / std::pow(b + 1, 2.6);
    for (uint32_t i = 0; i < t->code_count; i++) {
        const double v = i / top;
        const double l = v >= 0.35 ? k * std::pow(v + b, 2.6) : k * std::pow(0.35 + b, -0.4) * std::pow(v + b, 3);
        t->sdr_to_pq_table[i] = code_of(pxm_pq_encode(2 * l) * top);
    }
}

template <class F>
void each_pixel(uint16_t* const* rows, uint32_t count, F f) {
    for (uint32_t i = 0; i < count; i++) {
        double c[3] = {rows[0][i] / top, rows[1][i] / top, rows[2][i] / top};
        f(c);
        for (int k = 0; k < 3; k++) rows[k][i] = code_of(c[k] * top);
    }
}

}  // namespace

double pxm_pq_encode(double luminance) {
    const double y = std::pow(std::max(luminance, 0.0) / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

double pxm_pq_decode(double signal) {
    double l = 0;
    return pq_linear(signal, &l) ? l : 0.0;
}

double pxm_hlg_oetf(double e) {
    return e <= 1.0 / 12.0 ? std::sqrt(3 * std::max(e, 0.0)) : hlg_a * std::log(12 * e - hlg_b) + hlg_c;
}

double pxm_hlg_inverse_oetf(double x) {
    return x <= 0.5 ? x * x / 3 : (std::exp((x - hlg_c) / hlg_a) + hlg_b) / 12;
}

void pxm_hdr_row_pq_to_hlg(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    const double span = t->span, ex = (1.0 - t->gamma) / t->gamma;
    each_pixel(rows, count, [&](double* c) {
        double f[3];
        for (int k = 0; k < 3; k++) {
            double l = 0;
            f[k] = pq_linear(c[k], &l) ? std::min(1.0, l / span) : 0.0;  // light above black, over the span
        }
        const double y = t->weight_r * f[0] + t->weight_g * f[1] + t->weight_b * f[2];
        for (int k = 0; k < 3; k++) c[k] = pxm_hlg_oetf(y > 0 ? std::min(1.0, f[k] * std::pow(y, ex)) : 0.0);
    });
}

void pxm_hdr_row_hlg_to_pq(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    each_pixel(rows, count, [&](double* c) {
        double e[3];
        for (int k = 0; k < 3; k++) e[k] = pxm_hlg_inverse_oetf(c[k]);
        const double ys = t->weight_r * e[0] + t->weight_g * e[1] + t->weight_b * e[2];
        const double gain = ys > 0 ? std::pow(ys, t->gamma - 1.0) : 0.0;
        for (int k = 0; k < 3; k++) c[k] = pxm_pq_encode(t->span * std::min(1.0, e[k] * gain));
    });
}

void pxm_hdr_row_lut_pq_sdr(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    for (int k = 0; k < 3; k++)
        for (uint32_t i = 0; i < count; i++) rows[k][i] = t->pq_to_sdr_table[rows[k][i]];
}

void pxm_hdr_row_lut_sdr_pq(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    for (int k = 0; k < 3; k++)
        for (uint32_t i = 0; i < count; i++) rows[k][i] = t->sdr_to_pq_table[rows[k][i]];
}

// The table path one pixel at a time, with the 128-bit body's order of operations.
void pxm_hdr_row_tables(const pxm_hdr_lut_t* t, uint16_t* const* rows, uint32_t count) {
    const float wr = float(t->weight_r), wg = float(t->weight_g), wb = float(t->weight_b);
    const auto index = [](float v) {
        if (v < PXM_HDR_FINE_LIMIT)
            return std::min(uint32_t(int32_t(std::nearbyint(v * PXM_HDR_FINE_SCALE))), PXM_HDR_FINE_COUNT - 1);
        const uint32_t n = uint32_t(int32_t(std::nearbyint(v)));
        return PXM_HDR_FINE_COUNT + std::min(n, PXM_HDR_INDEX_MAX);
    };
    for (uint32_t i = 0; i < count; i++) {
        float l[3];
        for (int k = 0; k < 3; k++) l[k] = t->decode_table[rows[k][i]];
        const float y = (l[0] * wr + l[1] * wg) + l[2] * wb;
        const float g = t->gain_table[index(y)];
        for (int k = 0; k < 3; k++) rows[k][i] = t->encode_table[index(l[k] * g)];
    }
}

bool pxm_hdr_set_range(pxm_hdr_lut_t* t, double black, double white) {
    const bool changed = t->black != black || t->white != white;
    t->black = black;
    t->white = white;
    t->span = white - black;
    t->gamma = 1.2 + 0.42 * std::log10(white / 1000.0);
    return changed;
}

pxm_hdr_lut_t* pxm_hdr_luts_create(kr_malloc_fn allocate, kr_free_fn release, void* context) {
    if (!allocate || !release) allocate = default_malloc, release = default_free, context = nullptr;
    void* block = allocate(context, sizeof(pxm_hdr_lut_t), -1);
    if (!block) return nullptr;
    auto* t = new (block) pxm_hdr_lut_t();
    t->allocate = allocate;
    t->release = release;
    t->context = context;
    return t;
}

void pxm_hdr_luts_destroy(pxm_hdr_lut_t* t) {
    if (!t) return;
    release_table(t, t->decode_table);
    release_table(t, t->gain_table);
    release_table(t, t->encode_table);
    release_table(t, t->pq_to_sdr_table);
    release_table(t, t->sdr_to_pq_table);
    const kr_free_fn release = t->release;
    void* context = t->context;
    t->~pxm_hdr_lut_t();
    release(context, t);
}

int32_t pxm_hdr_prepare(pxm_hdr_lut_t* t, uint32_t mode, double black, double white, double k_r, double k_b) {
    const bool range = pxm_hdr_set_range(t, black, white);
    const double w[3] = {k_r, 1.0 - k_r - k_b, k_b};
    const bool weights = w[0] != t->weight_r || w[1] != t->weight_g || w[2] != t->weight_b;
    const bool bits = t->code_bits != 16;
    if (!range && !weights && !bits && mode == t->mode) return PXM_OK;
    t->code_bits = 16;
    t->code_count = 65536;
    t->weight_r = w[0], t->weight_g = w[1], t->weight_b = w[2];
    t->mode = 0;  // until the tables are whole
    switch (mode) {
        case PXM_HDR_PQ_TO_HLG:
        case PXM_HDR_HLG_TO_PQ:
            if (!resize_table(t, t->decode_table, t->code_count + 1) ||
                !resize_table(t, t->gain_table, PXM_HDR_TABLE_LAST + 2) ||
                !resize_table(t, t->encode_table, PXM_HDR_TABLE_LAST + 2))
                return PXM_ERR_ALLOC;
            mode == PXM_HDR_PQ_TO_HLG ? build_pq_to_hlg(t) : build_hlg_to_pq(t);
            t->row_fn_exact = mode == PXM_HDR_PQ_TO_HLG ? pxm_hdr_row_pq_to_hlg : pxm_hdr_row_hlg_to_pq;
            t->row_fn_128 = pxm_hdr_row_tables_128;
            t->row_fn_256 = pxm_hdr_row_tables_256;
            break;
        case PXM_HDR_PQ_TO_SDR:
            if (!resize_table(t, t->pq_to_sdr_table, t->code_count)) return PXM_ERR_ALLOC;
            build_pq_to_sdr(t);
            t->row_fn_exact = t->row_fn_128 = t->row_fn_256 = pxm_hdr_row_lut_pq_sdr;
            break;
        case PXM_HDR_SDR_TO_PQ:
            if (!resize_table(t, t->sdr_to_pq_table, t->code_count)) return PXM_ERR_ALLOC;
            build_sdr_to_pq(t);
            t->row_fn_exact = t->row_fn_128 = t->row_fn_256 = pxm_hdr_row_lut_sdr_pq;
            break;
        default:
            return PXM_ERR_UNSUPPORTED;
    }
    t->mode = mode;
    return PXM_OK;
}

void pxm_hdr_luminance(const pxm_colour_t& colour, double* black, double* white) {
    double lb = 0.0001, lw = 10000.0;
    if (colour.content_light_level_present) {
        if (colour.content_light_level.max_content_light_level > 0)
            lw = double(colour.content_light_level.max_content_light_level);
    } else if (colour.display_metadata_present) {
        lb = double(colour.display_metadata.min_display_mastering_luminance) * 0.0001;
        lw = double(colour.display_metadata.max_display_mastering_luminance) * 0.0001;
    }
    // A peak at or below black would give a zero or negative span: the tables would be all NaN.
    if (!(lw > lb)) lb = 0.0001, lw = 10000.0;
    *black = lb;
    *white = lw;
}
