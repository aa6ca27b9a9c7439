// Polyphase 8-tap scaling of one plane row, horizontally across a row and vertically across a window of rows.
// Windows reaching past either end of a row read its first or last sample.
#include <cstring>

#include "pxm/kernels/stage/stage_params.h"

namespace {

template <class T>
inline int32_t sample(const uint8_t* row, int64_t i) {
    T v;
    std::memcpy(&v, row + size_t(i) * sizeof(T), sizeof(T));
    return int32_t(v);
}

template <class T>
inline void put(uint8_t* row, int32_t i, int32_t v) {
    const T t = T(v);
    std::memcpy(row + size_t(i) * sizeof(T), &t, sizeof(T));
}

inline int32_t finish(uint32_t acc, uint32_t rounding, uint32_t shift, int32_t lo, int32_t hi) {
    int32_t v = int32_t(acc + rounding) >> shift;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

template <class T>
void hscale(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_hscale_params_t*>(params);
    if (width <= 0) return;
    const int64_t in_len = int64_t(width) * p->num / p->den;
    if (in_len <= 0) return;
    const int32_t taps = p->taps;
    for (int32_t i = 0; i < width; i++) {
        const int32_t ph = i % p->den;
        const int64_t start = int64_t(i / p->den) * p->num + p->window_offsets[ph];
        const int16_t* c = p->coefficients + 8 * ph;
        uint32_t acc = 0;
        for (int32_t k = 0; k < taps; k++) {
            int64_t at = start + k;
            at = at < 0 ? 0 : at >= in_len ? in_len - 1 : at;
            acc += uint32_t(sample<T>(src[0], at) * int32_t(c[k]));
        }
        put<T>(dst[0], i, finish(acc, p->rounding, p->shift, p->clamp_lo, p->clamp_hi));
    }
}

template <class T>
void vscale(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_vscale_phase_t*>(params);
    for (int32_t x = 0; x < width; x++) {
        uint32_t acc = 0;
        for (int32_t t = 0; t < p->taps; t++) acc += uint32_t(sample<T>(src[t], x) * int32_t(p->coefficients[t]));
        put<T>(dst[0], x, finish(acc, p->rounding, p->shift, p->clamp_lo, p->clamp_hi));
    }
}

}  // namespace

void pxm_k_hscale_d8_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    hscale<uint8_t>(d, s, w, p);
}
void pxm_k_hscale_d15_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    hscale<uint16_t>(d, s, w, p);
}
void pxm_k_vscale_d8_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    vscale<uint8_t>(d, s, w, p);
}
void pxm_k_vscale_d15_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    vscale<uint16_t>(d, s, w, p);
}
