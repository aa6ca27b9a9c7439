// Shared pieces of the chroma resampling kernels: sample access, the scalar arithmetic, the scalar tap kernels of
// the horizontal shapes and the row drivers that wrap a body and a tail tap kernel. Everything sits in an
// anonymous namespace: each instruction-set translation unit includes it and must keep its own copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pxm/kernels/stage/chroma_resample.h"
#include "pxm/kernels/stage/sample_access.h"

// The arguments of a bank kernel, as the kernel definitions name them.
#define PXM_CHROMA_ROW_ARGS uint8_t *const *d, const uint8_t *const *s, int32_t w, const void *p

namespace {

template <class T>
inline void copy_samples(uint8_t* dst, const uint8_t* src, int32_t count) {
    if (count > 0) std::memcpy(dst, src, size_t(count) * sizeof(T));
}

template <class T>
inline void repeat_sample(uint8_t* dst, int32_t value, int32_t count) {
    for (int32_t i = 0; i < count; i++) put<T>(dst, i, value);
}

// Products and sums wrap in 32 bits as the vector forms do; the shift is arithmetic and the upper bound is tested
// first.
inline uint32_t mac(uint32_t sum, int32_t tap, int32_t sample) { return sum + uint32_t(tap) * uint32_t(sample); }

inline int32_t finish(uint32_t sum, uint32_t shift, int32_t lo, int32_t hi) {
    const int32_t v = int32_t(sum) >> shift;
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

inline uint32_t rounding_of(uint32_t shift) { return (1u << shift) >> 1; }

// ---- scalar tap kernels: `count` source samples from s (which may point into a driver buffer) ----

template <class T>
void h2down_tap_c(uint8_t* out, const uint8_t* s, int32_t count, const pxm_chroma_h_params_t* p) {
    const int16_t* t = p->taps;
    const uint32_t r = rounding_of(p->shift);
    for (int32_t j = 0; j < count / 2; j++) {
        uint32_t sum = r;
        for (int32_t k = 0; k < 4; k++) sum = mac(sum, t[k], at<T>(s, 2 * j - 1 + k));
        put<T>(out, j, finish(sum, p->shift, p->clamp_min, p->clamp_max));
    }
}

template <class T>
void h4down_tap_c(uint8_t* out, const uint8_t* s, int32_t count, const pxm_chroma_h_params_t* p) {
    const int16_t* t = p->taps;
    // The deep form adds the stored rounding word, the same number for every shift the builder sets.
    const uint32_t r = sizeof(T) == 2 ? uint32_t(int32_t(int16_t(p->rounding))) : rounding_of(p->shift);
    for (int32_t j = 0; j < count / 4; j++) {
        uint32_t sum = r;
        for (int32_t k = 0; k < 4; k++) sum = mac(sum, t[k], at<T>(s, 4 * j + k));
        put<T>(out, j, finish(sum, p->shift, p->clamp_min, p->clamp_max));
    }
}

// Output r*i + k weighs the four samples nearest its position: from i - 2 for the first half of the phases,
// from i - 1 for the second.
template <class T, int R>
void up_tap_c(uint8_t* out, const uint8_t* s, int32_t count, const pxm_chroma_h_params_t* p) {
    const uint32_t r = rounding_of(p->shift);
    for (int32_t i = 0; i < count; i++)
        for (int32_t k = 0; k < R; k++) {
            const int16_t* t = p->taps + 4 * k;
            const int32_t first = i - 2 + (k >= R / 2 ? 1 : 0);
            uint32_t sum = r;
            for (int32_t j = 0; j < 4; j++) sum = mac(sum, t[j], at<T>(s, first + j));
            put<T>(out, R * i + k, finish(sum, p->shift, p->clamp_min, p->clamp_max));
        }
}

// The scalar tap kernel of a shape.
template <class T, int R, bool Up>
constexpr auto scalar_tap() {
    if constexpr (Up)
        return up_tap_c<T, R>;
    else if constexpr (R == 2)
        return h2down_tap_c<T>;
    else
        return h4down_tap_c<T>;
}

// ---- row drivers ----

template <int R, bool Up>
constexpr int32_t out_index(int32_t source_position) {
    return Up ? source_position * R : source_position / R;
}

// The body runs on whole granules: over the first H samples from a buffer that extends the row's start, then
// directly in the row as long as its window stays at least four samples inside; the tail tap kernel takes the
// rest from a buffer that extends the row's end. Rows of at most Th samples go to the tail kernel whole.
template <class T, int R, bool Up, int Th, int H, int G, class Body, class BodyBlock, class Tail>
inline void drive(uint8_t* out, const uint8_t* src, int32_t n, Body body, const BodyBlock* body_block, Tail tail,
                  const pxm_chroma_h_params_t* tail_block) {
    if (n <= 0) return;
    constexpr int32_t size = std::max({Th + 8, H + 8, G + 12});
    alignas(32) uint8_t buf[size * sizeof(T)];
    const int32_t first = at<T>(src, 0), last = at<T>(src, n - 1);
    if (n <= Th) {
        repeat_sample<T>(buf, first, 4);
        copy_samples<T>(buf + 4 * sizeof(T), src, n);
        repeat_sample<T>(buf + (4 + n) * sizeof(T), last, 4);
        tail(out, buf + 4 * sizeof(T), n, tail_block);
        return;
    }
    repeat_sample<T>(buf, first, 4);
    copy_samples<T>(buf + 4 * sizeof(T), src, std::min(n, H + 4));
    body(out, buf + 4 * sizeof(T), H, body_block);
    int32_t middle = (n - H - 4) / G * G;
    if (middle < 0) middle = 0;
    if (middle) body(out + out_index<R, Up>(H) * sizeof(T), src + H * sizeof(T), middle, body_block);
    const int32_t m = H + middle, rem = n - m;
    copy_samples<T>(buf, src + (m - 4) * sizeof(T), rem + 4);
    repeat_sample<T>(buf + (rem + 4) * sizeof(T), last, 4);
    tail(out + out_index<R, Up>(m) * sizeof(T), buf + 4 * sizeof(T), rem, tail_block);
}

// The scalar up drivers: the first and the last four samples through buffers, the rest in the row. Rows of six
// and seven samples compute their middle outputs twice, alike.
template <class T, int R>
inline void drive_up_c(uint8_t* out, const uint8_t* src, int32_t n, const pxm_chroma_h_params_t* p) {
    if (n <= 0) return;
    alignas(32) uint8_t buf[16 * sizeof(T)];
    const int32_t first = at<T>(src, 0), last = at<T>(src, n - 1);
    if (n <= 5) {
        repeat_sample<T>(buf, first, 4);
        copy_samples<T>(buf + 4 * sizeof(T), src, n);
        repeat_sample<T>(buf + (4 + n) * sizeof(T), last, 4);
        up_tap_c<T, R>(out, buf + 4 * sizeof(T), n, p);
        return;
    }
    repeat_sample<T>(buf, first, 4);
    copy_samples<T>(buf + 4 * sizeof(T), src, 6);
    up_tap_c<T, R>(out, buf + 4 * sizeof(T), 4, p);
    if (n > 8) up_tap_c<T, R>(out + 4 * R * sizeof(T), src + 4 * sizeof(T), n - 8, p);
    copy_samples<T>(buf, src + (n - 6) * sizeof(T), 6);
    repeat_sample<T>(buf + 6 * sizeof(T), last, 2);
    up_tap_c<T, R>(out + (n - 4) * R * sizeof(T), buf + 2 * sizeof(T), 4, p);
}

}  // namespace
