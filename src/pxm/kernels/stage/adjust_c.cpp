// Brightness and sharpening, plain forms and the sharpening row driver; one source for both sample sizes.
#include <algorithm>
#include <cstring>

#include "pxm/kernels/stage/adjust.h"

namespace {

template <class T>
inline int32_t at(const uint8_t* row, int32_t i) {
    T v;
    std::memcpy(&v, row + int64_t(i) * int64_t(sizeof(T)), sizeof(T));
    return int32_t(v);
}

template <class T>
inline void put(uint8_t* row, int32_t i, int32_t v) {
    const T t = T(v);
    std::memcpy(row + int64_t(i) * int64_t(sizeof(T)), &t, sizeof(T));
}

inline int32_t clamp_to(int32_t v, int32_t max) { return v > max ? max : v < 0 ? 0 : v; }

template <class T>
void brightness(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* p = static_cast<const pxm_brightness_params_t*>(params);
    const uint8_t* s = src[p->plane];
    uint8_t* d = dst[p->plane];
    for (int32_t i = 0; i < width; i++) put<T>(d, i, clamp_to(at<T>(s, i) + p->offset, p->max));
}

template <class T>
void sharpen_row(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* record) {
    const auto* p = static_cast<const pxm_sharpen_params_t*>(record);
    const uint8_t* r0 = rows[p->row_index];
    const uint8_t* r1 = rows[p->row_index + 1];
    const uint8_t* r2 = rows[p->row_index + 2];
    uint8_t* d = dst[p->row_index];
    for (int32_t x = 0; x < width; x++) {
        const int32_t c = at<T>(r1, x);
        const int32_t n = at<T>(r0, x - 1) + at<T>(r0, x) + at<T>(r0, x + 1) + at<T>(r1, x - 1) + at<T>(r1, x + 1) +
                          at<T>(r2, x - 1) + at<T>(r2, x) + at<T>(r2, x + 1);
        put<T>(d, x, clamp_to(c + (((8 * c - n) * p->strength) >> p->shift), p->max));
    }
}

// Runs the scalar kernel on copies of samples first..first+count-1 of the three rows, each with one sample of
// edge padding on either side; a side at the row's end repeats the end sample.
template <class T>
void padded(uint8_t* out, const uint8_t* const* rows, int32_t width, int32_t first, int32_t count,
            const pxm_sharpen_params_t* record, pxm_k_bank_fn scalar) {
    T buf[3][8];
    const uint8_t* in[4] = {};
    for (int32_t r = 0; r < 3; r++) {
        const uint8_t* row = rows[record->row_index + r];
        for (int32_t k = -1; k <= count; k++) {
            const int32_t x = std::clamp(first + k, 0, width - 1);
            buf[r][k + 1] = T(at<T>(row, x));
        }
        in[r] = reinterpret_cast<const uint8_t*>(&buf[r][1]);
    }
    pxm_sharpen_params_t rec = *record;
    rec.row_index = 0;
    uint8_t* d[1] = {out + size_t(first) * sizeof(T)};
    scalar(d, in, count, &rec);
}

template <class T>
void driver(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params,
            const pxm_sharpen_params_t* record, pxm_k_bank_fn body, pxm_k_bank_fn scalar) {
    if (width <= 0) return;
    uint8_t* out = dst[record->row_index];
    if (width < 6) return padded<T>(out, rows, width, 0, width, record, scalar);
    padded<T>(out, rows, width, 0, 1, record, scalar);
    const int32_t m = (width - 2) & ~3;
    const uint8_t* mid[4] = {};
    for (int32_t r = 0; r < 3; r++) mid[r] = rows[record->row_index + r] + sizeof(T);
    uint8_t* d[1] = {out + sizeof(T)};
    body(d, mid, m, params);
    padded<T>(out, rows, width, m + 1, width - 1 - m, record, scalar);
}

template <class T>
void sharpen(uint8_t* const* dst, const uint8_t* const* rows, int32_t width, const void* params) {
    const auto* rec = static_cast<const pxm_sharpen_params_t*>(params);
    driver<T>(dst, rows, width, rec, rec, sharpen_row<T>, sharpen_row<T>);
}

}  // namespace

void pxm_k_brightness_u8_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    brightness<uint8_t>(d, s, w, p);
}
void pxm_k_brightness_u16_c(uint8_t* const* d, const uint8_t* const* s, int32_t w, const void* p) {
    brightness<uint16_t>(d, s, w, p);
}
void pxm_k_sharpen_row_u8_c(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p) {
    sharpen_row<uint8_t>(d, r, w, p);
}
void pxm_k_sharpen_row_u16_c(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p) {
    sharpen_row<uint16_t>(d, r, w, p);
}
void pxm_k_sharpen_drv_u8(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p,
                          const pxm_sharpen_params_t* rec, pxm_k_bank_fn body, pxm_k_bank_fn scalar) {
    driver<uint8_t>(d, r, w, p, rec, body, scalar);
}
void pxm_k_sharpen_drv_u16(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p,
                           const pxm_sharpen_params_t* rec, pxm_k_bank_fn body, pxm_k_bank_fn scalar) {
    driver<uint16_t>(d, r, w, p, rec, body, scalar);
}
void pxm_k_sharpen_u8_c(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p) {
    sharpen<uint8_t>(d, r, w, p);
}
void pxm_k_sharpen_u16_c(uint8_t* const* d, const uint8_t* const* r, int32_t w, const void* p) {
    sharpen<uint16_t>(d, r, w, p);
}

void pxm_register_adjust_c(pxm_kernel_table_t* table) {
    const pxm_k_bank_fn plain[4] = {pxm_k_brightness_u8_c, pxm_k_brightness_u16_c, pxm_k_sharpen_u8_c,
                                    pxm_k_sharpen_u16_c};
    for (uint32_t k = 0; k < 4; k++) {
        pxm_kernel_entry_t& e = table->bank[PXM_BANK_BRIGHTNESS + k];
        e.c_rep = {pxm_erase(plain[k]), nullptr, 1};
        e.has_kernel = 1;
    }
}
