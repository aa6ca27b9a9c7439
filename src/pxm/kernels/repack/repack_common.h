// Shared machinery of the repack kernels: the per-shape entry points, the group loop of the SIMD tiers and the
// streaming stores of their non-temporal twins. Everything sits in an anonymous namespace because each
// instruction-set translation unit includes it and must keep its own copy.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pxm/kernels/kernel_table.h"

#define PXM_ARG(...) __VA_ARGS__

namespace {

using dst_planes = uint8_t* [4];
using src_planes = const uint8_t* [4];

// Byte offset of position p (a multiple of C::unit) in plane k.
template <class C>
inline size_t dst_offset(int k, int32_t p) { return size_t(p / C::unit) * size_t(C::dst_bytes[k]); }
template <class C>
inline size_t src_offset(int k, int32_t p) { return size_t(p / C::unit) * size_t(C::src_bytes[k]); }

// Streams a block whose start is at least 8-byte aligned: 16-byte stores where aligned, 8- and 4-byte
// non-temporal integer stores for the rest.
inline void stream_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) && n - i >= 8) {
        long long v;
        std::memcpy(&v, src + i, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(dst + i), v);
        i += 8;
    }
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    for (; i + 8 <= n; i += 8) {
        long long v;
        std::memcpy(&v, src + i, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(dst + i), v);
    }
    for (; i + 4 <= n; i += 4) {
        int v;
        std::memcpy(&v, src + i, 4);
        _mm_stream_si32(reinterpret_cast<int*>(dst + i), v);
    }
    for (; i < n; i++) dst[i] = src[i];
}

// Vector bodies of one group, specialised by the instruction-set units that have them.
template <class C, int N>
struct simd128 {
    static constexpr bool ok = false;
};
template <class C, int N>
struct simd256 {
    static constexpr bool ok = false;
};

template <class C, int N>
inline void run_group(uint8_t* const* d, const uint8_t* const* s) {
    if constexpr (simd256<C, N>::ok)
        simd256<C, N>::group(d, s);
    else if constexpr (simd128<C, N>::ok)
        simd128<C, N>::group(d, s);
    else
        C::row(d, s, N);
}

// The SIMD tiers: whole groups of N positions, through the group's vector body where it has one.
template <class C, int N>
inline void run_groups(uint8_t* const* d, const uint8_t* const* s, int32_t width) {
    for (int32_t p = 0; p + N <= width; p += N) {
        uint8_t* dd[4] = {};
        const uint8_t* ss[4] = {};
        for (int k = 0; k < C::D; k++) dd[k] = d[k] + dst_offset<C>(k, p);
        for (int k = 0; k < C::S; k++) ss[k] = s[k] + src_offset<C>(k, p);
        run_group<C, N>(dd, ss);
    }
}

template <class C, int N>
inline void run_groups_nt(uint8_t* const* d, const uint8_t* const* s, int32_t width) {
    alignas(32) uint8_t out[4][N * 8];
    for (int32_t p = 0; p + N <= width; p += N) {
        uint8_t* dd[4] = {out[0], out[1], out[2], out[3]};
        const uint8_t* ss[4] = {};
        for (int k = 0; k < C::S; k++) ss[k] = s[k] + src_offset<C>(k, p);
        run_group<C, N>(dd, ss);
        for (int k = 0; k < C::D; k++)
            stream_bytes(d[k] + dst_offset<C>(k, p), out[k], dst_offset<C>(k, N));
    }
}

template <class C>
inline void run_plain(uint8_t* const* d, const uint8_t* const* s, int32_t width) {
    if (width > 0) C::row(d, s, width);
}

}  // namespace

// Declarations of a list's vector kernels, for the plain file that registers them.
#define PXM_DECLARE(shape, fn) std::remove_pointer_t<pxm_k_##shape##_fn> fn;
#define PXM_DECLARE_SSE41(body, shape, name, sse, avx) \
    PXM_DECLARE(shape, pxm_k_##name##_rep_sse41)       \
    PXM_DECLARE(shape, pxm_k_##name##_rep_sse41_nt)
#define PXM_DECLARE_AVX2(body, shape, name, sse, avx) \
    PXM_DECLARE(shape, pxm_k_##name##_rep_avx2)       \
    PXM_DECLARE(shape, pxm_k_##name##_rep_avx2_nt)

// Entry points of each shape; BODY is run_plain<C>, run_groups<C, N> or run_groups_nt<C, N>.
#define PXM_SHAPE_1_1(fn, BODY)                                                              \
    void fn(uint8_t* d0, const uint8_t* s0, int32_t w, const void*) {                        \
        uint8_t* d[4] = {d0};                                                                \
        const uint8_t* s[4] = {s0};                                                          \
        BODY(d, s, w);                                                                       \
    }
#define PXM_SHAPE_3_1(fn, BODY)                                                                          \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, int32_t w, const void*) {          \
        uint8_t* d[4] = {d0, d1, d2};                                                                    \
        const uint8_t* s[4] = {s0};                                                                      \
        BODY(d, s, w);                                                                                   \
    }
#define PXM_SHAPE_4_1(fn, BODY)                                                                                  \
    void fn(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* s0, int32_t w, const void*) {     \
        uint8_t* d[4] = {d0, d1, d2, d3};                                                                        \
        const uint8_t* s[4] = {s0};                                                                              \
        BODY(d, s, w);                                                                                           \
    }
#define PXM_SHAPE_1_3(fn, BODY)                                                                                  \
    void fn(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t w, const void*) {      \
        uint8_t* d[4] = {d0};                                                                                    \
        const uint8_t* s[4] = {s0, s1, s2};                                                                      \
        BODY(d, s, w);                                                                                           \
    }
#define PXM_SHAPE_1_4(fn, BODY)                                                                                  \
    void fn(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3, int32_t w,  \
            const void*) {                                                                                       \
        uint8_t* d[4] = {d0};                                                                                    \
        const uint8_t* s[4] = {s0, s1, s2, s3};                                                                  \
        BODY(d, s, w);                                                                                           \
    }
