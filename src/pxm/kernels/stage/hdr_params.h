// Records of the HDR stage: the converter instance's shared transfer object (luminance range, weights, tables
// and the per-row transfer callbacks of each path) and the stage's parameter record, which carries the two matrix
// records and their float blocks for 16-bit full-scale samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/colour_records.h"

struct pxm_hdr_lut_t;

// Rewrites count samples of the R, G and B rows in place.
using pxm_hdr_row_fn = void (*)(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);

constexpr uint32_t PXM_HDR_INDEX_MAX = (1u << 20) - 1;
// Values below PXM_HDR_FINE_LIMIT (in 20-bit steps) are looked up at 1/4096 of a step in the fine entries at the
// head of the gain and encode tables: near black a whole step is several output codes (PQ and the HLG gain are
// steep there), and a value under half a step would read black. Coarse entry j sits at PXM_HDR_FINE_COUNT + j.
constexpr float PXM_HDR_FINE_LIMIT = 16.0f;
constexpr float PXM_HDR_FINE_SCALE = 4096.0f;
constexpr uint32_t PXM_HDR_FINE_COUNT = 65536;
constexpr uint32_t PXM_HDR_TABLE_LAST = PXM_HDR_FINE_COUNT + PXM_HDR_INDEX_MAX;

enum pxm_hdr_mode_e : uint32_t {
    PXM_HDR_PQ_TO_HLG = 1,
    PXM_HDR_HLG_TO_PQ = 2,
    PXM_HDR_PQ_TO_SDR = 3,
    PXM_HDR_SDR_TO_PQ = 4,
};

// One table of the transfer object, in memory of the object's allocator; the object frees it.
template <class T>
struct pxm_hdr_table {
    T* entries = nullptr;
    uint32_t count = 0;
    T* data() { return entries; }
    const T* data() const { return entries; }
    size_t size() const { return count; }
    T& operator[](size_t i) { return entries[i]; }
    const T& operator[](size_t i) const { return entries[i]; }
};

// Copies share the tables: only the object made by pxm_hdr_luts_create owns them.
struct pxm_hdr_lut_t {
    void* (*allocate)(void* context, uint64_t size, int32_t node) = nullptr;
    void (*release)(void* context, void* block) = nullptr;
    void* context = nullptr;
    uint32_t code_bits = 16;
    uint32_t code_count = 65536;
    double black = 0.0001;
    double white = 1000.0;
    double span = 999.9999;
    double gamma = 1.2;
    double weight_r = double(0.2627f), weight_g = double(1.0f - 0.2627f - 0.0593f), weight_b = double(0.0593f);
    // Each with one spare zero entry past its index range, so that word fetches at the last index stay inside.
    pxm_hdr_table<float> decode_table; // code_count + 1: linear light per code, in 20-bit units
    pxm_hdr_table<float> gain_table; // fine entries, then 2^20 + 1: gain per 20-bit luminance
    pxm_hdr_table<uint16_t> encode_table;  // fine entries, then 2^20 + 1: code per 20-bit linear value
    uint32_t mode = 0;
    pxm_hdr_row_fn row_fn_256 = nullptr;
    pxm_hdr_row_fn row_fn_128 = nullptr;
    pxm_hdr_row_fn row_fn_exact = nullptr;
    pxm_hdr_table<uint16_t> pq_to_sdr_table;  // code_count
    pxm_hdr_table<uint16_t> sdr_to_pq_table;  // code_count
};

// Float Y'CbCr -> R'G'B' of the vector bodies: R' = y + v r_cr, B' = y + u b_cb, G' = (v g_cr + y g_y) + u g_cb,
// with u, v the chroma less offset.
struct alignas(32) pxm_hdr_to_rgb_float_t {
    float r_cr[8], g_y[8], g_cb[8], g_cr[8], b_cb[8], offset[8];
};

struct alignas(32) pxm_hdr_to_yuv_float_t {
    float k_y_r[8], k_y_g[8], k_y_b[8], k_cr[8], k_cb[8];
    int32_t chroma_mid[8];
};

struct alignas(32) pxm_hdr_params_t {
    pxm_yuv_rgb_params_t to_rgb;  // fixed point, 32-bit words
    pxm_rgb_yuv_params_t to_yuv;
    pxm_hdr_to_rgb_float_t to_rgb_float;
    pxm_hdr_to_yuv_float_t to_yuv_float;
    const pxm_hdr_lut_t* lut;
    // The plane that holds Y', Cb and Cr: the kernels take the rows in that order whatever the format's order.
    uint8_t plane[3];
};

// The rows of each side in Y', Cb, Cr order.
inline void pxm_hdr_rows_in_order(const pxm_hdr_params_t* p, uint8_t* const* dst, const uint8_t* const* src,
                                  uint8_t** d, const uint8_t** s) {
    for (int k = 0; k < 3; k++) {
        d[k] = dst[p->plane[k]];
        s[k] = src[p->plane[k]];
    }
}

// The fixed-point matrix steps of the scalar path. Rows are u16.
void pxm_k_hdr_yuv_to_rgb_c(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* y, const uint8_t* cr, const uint8_t* cb,
                            int32_t count, const pxm_yuv_rgb_params_t* p);
void pxm_k_hdr_rgb_to_yuv_c(uint8_t* y, uint8_t* cr, uint8_t* cb, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                            int32_t count, const pxm_rgb_yuv_params_t* p);

// Row kernels of bank 48: planes in the order of the record's plane map; params is the pxm_hdr_params_t.
void pxm_k_hdr_c(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);

// The vector forms: the body over whole groups of 4 (128-bit) or 8 (256-bit) pixels from pixel 0, the scalar steps
// over the last 4 to 7 pixels. The bodies take their rows in Y', Cb, Cr order.
void pxm_k_hdr_sse41(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_hdr_avx2(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
void pxm_k_hdr_body_sse41(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst, uint32_t count,
                          const pxm_hdr_params_t* p);
void pxm_k_hdr_body_avx2(const pxm_hdr_lut_t* lut, const uint8_t* const* src, uint8_t* const* dst, uint32_t count,
                         const pxm_hdr_params_t* p);
// The table transfer of PQ <-> HLG for each body; whole steps of 4 or 8, so up to 7 samples past count change.
void pxm_hdr_row_tables_128(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);
void pxm_hdr_row_tables_256(const pxm_hdr_lut_t* lut, uint16_t* const* rows, uint32_t count);

void pxm_register_hdr_c(pxm_kernel_table_t* table);
void pxm_register_hdr_sse41(pxm_kernel_table_t* table);
void pxm_register_hdr_avx2(pxm_kernel_table_t* table);
