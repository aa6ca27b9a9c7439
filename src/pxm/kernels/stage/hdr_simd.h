// The HDR stage's vector row driver, written once for both register widths (hdr_sse41.cpp, hdr_fma_avx2.cpp):
// the body converts whole groups from pixel 0, the last 4 to 7 pixels (the whole row below 8) take the scalar
// steps, which also recompute what the body's last group wrote past its count.
#pragma once

#include <cstdint>

#include "pxm/kernels/stage/hdr_params.h"

using pxm_hdr_body_fn = void (*)(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst,
                                 uint32_t count, const pxm_hdr_params_t* p);

inline void pxm_hdr_vector_row(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params,
                               pxm_hdr_body_fn body) {
    if (width <= 0) return;
    const auto* p = static_cast<const pxm_hdr_params_t*>(params);
    // Rows below 4 pixels have no body: a tail of 4 would leave a negative count.
    int32_t t = width % 8;
    if (t < 4) t = 4;
    const int32_t b = width > t ? width - t : 0;
    if (b > 0) {
        uint8_t* od[3];
        const uint8_t* os[3];
        pxm_hdr_rows_in_order(p, dst, src, od, os);
        body(p->lut, os, od, uint32_t(b), p);
    }
    const uint8_t* s[3];
    uint8_t* d[3];
    for (int k = 0; k < 3; k++) {
        s[k] = src[k] + 2 * size_t(b);
        d[k] = dst[k] + 2 * size_t(b);
    }
    pxm_k_hdr_c(d, s, width - b, params);  // takes the planes in the format's order
}
