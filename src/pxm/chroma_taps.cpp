#include "pxm/chroma_taps.h"

#include <algorithm>
#include <cmath>

#include "pxm/kernels/fixed_shift.h"
#include "pxm/pipeline.h"

namespace {

constexpr double pi = 3.14159265358979323846;

double sinc(double x) { return std::sin(pi * x) / (pi * x); }

}  // namespace

double pxm_weight_catmull_rom(double x) {
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

double pxm_weight_lanczos2(double x) {
    if (x == 0) return 1;
    if (x < 2) return sinc(x) * sinc(x / 2);
    return 0;
}

double pxm_weight_mitchell(double x) {
    if (x < 1) return 7.0 / 6.0 * x * x * x - 2 * x * x + 8.0 / 9.0;
    if (x < 2) return -7.0 / 18.0 * x * x * x + 2 * x * x - 10.0 / 3.0 * x + 16.0 / 9.0;
    return 0;
}

double pxm_weight_quadratic(double x) {
    if (x < 1) return 0.5 - x * x / 4;
    if (x < 2) return x * x / 4 - x + 1;
    return 0;
}

double pxm_weight_gauss_2(double x) { return std::exp2(-2 * x * x); }

double pxm_weight_gauss_0562(double x) { return std::exp2(-0.5625 * x * x); }

pxm_resample_weight_fn pxm_resample_weight(uint32_t filter) {
    switch (filter) {
        case 1: return pxm_weight_lanczos2;
        case 2: return pxm_weight_mitchell;
        case 3: return pxm_weight_quadratic;
        case 4: return pxm_weight_gauss_2;
        case 5: return pxm_weight_gauss_0562;
        default: return pxm_weight_catmull_rom;
    }
}

double pxm_support_radius(pxm_resample_weight_fn f) { return f == pxm_weight_lanczos3 ? 3 : 2; }

void pxm_default_phases(float* src_phase, float* dst_phase, bool up, int32_t N, int32_t T) {
    if (T != 3 && T != 4) return;
    if (up) {
        const float src = N == 1 ? 0.0f : N == 2 ? 0.25f : N == 4 ? 0.375f : N == 8 ? 0.4375f : -1.0f;
        if (src < 0) return;
        *src_phase = src;
        *dst_phase = 0;
    } else if (N == 1 || N == 2 || N == 4) {
        *src_phase = 0.5f;
        *dst_phase = N == 4 ? 0.25f : 0.5f;
    }
}

int32_t pxm_phase_weights(float* w, int32_t T, float first, float spacing, pxm_resample_weight_fn f, bool deep) {
    const float at_zero = float(f(0));
    float sum = 0;
    for (int32_t i = 0; i < T; i++) {
        const float position = first + float(i) * spacing;
        w[i] = float(f(std::fabs(double(position)))) / at_zero;
        sum += w[i];
    }
    if (sum != 0 && std::isfinite(sum)) {
        for (int32_t i = 0; i < T; i++) w[i] /= sum;
    } else {
        // User siting can put the output where no tap reaches (2.5 samples past a 4-tap window's centre). The
        // weights tend to the nearest tap alone there; taking that keeps the sum, and flat areas flat.
        int32_t nearest = 0;
        for (int32_t i = 0; i < T; i++) {
            if (std::fabs(first + float(i) * spacing) < std::fabs(first + float(nearest) * spacing)) nearest = i;
            w[i] = 0;
        }
        w[nearest] = 1;
    }
    const float largest = *std::max_element(w, w + T), smallest = *std::min_element(w, w + T);
    const float m = std::fabs(smallest) > std::fabs(largest) ? smallest : largest;
    return deep ? pxm_fixed_shift(m, 16383, -16384) : pxm_fixed_shift(m, 63, -64);
}

void pxm_quantize_phase(int16_t* taps, const float* w, int32_t T, int32_t shift) {
    const double scale = std::ldexp(1.0, shift);
    int32_t sum = 0;
    for (int32_t i = 0; i < T; i++) {
        const double v = double(w[i]) * scale;
        taps[i] = int16_t(std::trunc(v + (v < 0 ? -0.5 : v > 0 ? 0.5 : 0.0)));
        sum += taps[i];
    }
    pxm_fix_coef_sum(taps, sum, 1 << shift, T, 0);
}

// Tap i of a phase sits at x_i = -R + d/2 + i d, d = 2R / T, from the source sample the window is anchored on. Up,
// phase k places its output k / N further on, from the centre tap (3 taps) or, with 4 taps, from tap 2 for the first
// half of the phases and tap 1 for the second, so that each window holds the samples nearest its output.
void pxm_chroma_coefs(int16_t* taps, int32_t* shift, int32_t N, int32_t T, float src_phase, float dst_phase, bool up,
                      pxm_resample_weight_fn f, bool deep) {
    if ((T != 3 && T != 4) || N < 1 || N > 16) return;
    const float R = float(pxm_support_radius(f)), d = 2 * R / float(T);
    float x[4];
    for (int32_t i = 0; i < T; i++) x[i] = -R + d / 2 + float(i) * d;
    const float off = float(N) * dst_phase - src_phase;
    const int32_t phases = up ? N : 1;
    float w[16][4];
    int32_t common = 16;
    int32_t own = 0;
    for (int32_t k = 0; k < phases; k++) {
        const float anchor = !up ? x[1] : float(k) / float(N) + (T == 4 && k < N / 2 ? x[2] : x[1]);
        own = pxm_phase_weights(w[k], T, x[0] - (anchor + off), d, f, deep);
        common = std::min(common, own);
    }
    const int32_t s = std::max(up ? common : own, 0);
    for (int32_t k = 0; k < phases; k++) pxm_quantize_phase(taps + k * T, w[k], T, s);
    *shift = s;
}
