// Intra prediction kernels behind one table per CTU coder. Every kernel writes 16-bit samples into a block with a
// row stride of intra_block_stride and serves both sample builds; plain kernels are the reference for the SIMD
// forms, which may only replace whole slots.
//
// Reference arrays come in two forms. Corner-based (angular kernels, diagonal copies, smoothing): element 0 is the
// above-left corner, elements 1.. run along the main side, and negative elements hold the other side projected onto
// it. Side-based (planar, DC, horizontal, vertical, PDPC): element 0 is the first sample along the side and element
// -1 the corner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bits.h"
#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

constexpr uint32_t intra_block_stride = cu_plane_stride;

using intra_ang4_fn = void (*)(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, uint8_t use_gauss,
                               uint16_t max_value);
using intra_ang2_fn = void (*)(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle);
using intra_two_side_fn = void (*)(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w,
                                   uint32_t log2_h);
using intra_one_side_fn = void (*)(uint16_t* dst, const uint16_t* ref, uint32_t log2_w, uint32_t log2_h);
using intra_pdpc_two_fn = void (*)(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w,
                                   uint8_t log2_h);
using intra_pdpc_clip_fn = void (*)(uint16_t* dst, const uint16_t* ref, uint8_t log2_w, uint8_t log2_h,
                                    uint16_t max_value);
using intra_pdpc_diag_fn = void (*)(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h,
                                    uint8_t mode);
using intra_pdpc_angular_fn = void (*)(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h,
                                       int8_t mode);
using intra_ref_filter_fn = void (*)(uint16_t* dst_left, uint16_t* dst_top, const uint16_t* src_left,
                                     const uint16_t* src_top, uint32_t width, uint32_t height);

// The 32 slots in order. Angular slots are indexed by log2 of the inner size minus 2 (4..64 samples).
struct intra_kernel_table_t {
    intra_ang4_fn ang4_cols[5];              // 0-4: horizontal-class modes, count = block width
    intra_ang4_fn ang4_rows[5];              // 5-9: vertical-class modes, count = block height
    intra_ang2_fn ang2_cols[5];              // 10-14
    intra_ang2_fn ang2_rows[5];              // 15-19
    intra_two_side_fn pred_planar;           // 20
    intra_one_side_fn angular_int_a;         // 21: modes 2 and 66
    intra_one_side_fn angular_int_b;         // 22: mode 34
    intra_pdpc_two_fn pdpc_planar_dc;        // 23
    intra_pdpc_clip_fn pdpc_ver;             // 24: after mode 18, top row correction
    intra_pdpc_clip_fn pdpc_hor;             // 25: after mode 50, left column correction
    intra_pdpc_diag_fn pdpc_diag;            // 26: modes 51..80
    intra_pdpc_angular_fn pdpc_angular;      // 27: modes -14..17
    intra_ref_filter_fn ref_filter_121;      // 28: sizes in samples
    intra_one_side_fn pred_hor;              // 29
    intra_one_side_fn pred_ver;              // 30
    intra_two_side_fn pred_dc;               // 31
};
static_assert(sizeof(intra_kernel_table_t) == 32 * sizeof(void*));
static_assert(offsetof(intra_kernel_table_t, pred_planar) == 20 * sizeof(void*));
static_assert(offsetof(intra_kernel_table_t, ref_filter_121) == 28 * sizeof(void*));
static_assert(offsetof(intra_kernel_table_t, pred_dc) == 31 * sizeof(void*));

constexpr int intra_table_slots = 32;
inline void** intra_table_slot(intra_kernel_table_t* t, int slot) { return reinterpret_cast<void**>(t) + slot; }

// ---- constant tables ---------------------------------------------------------------------------------------------
// Displacement per line in 1/32 sample, modes -14..80 (0 for planar, DC, 18 and 50).
constexpr int32_t intra_pred_angle(int mode) {
    constexpr int16_t a[95] = {512, 341, 256, 171, 128, 102, 86, 73, 64, 57, 51, 45, 39, 35,   // -14..-1
                               0,   0,                                                        // 0, 1
                               32, 29, 26, 23, 20, 18, 16, 14, 12, 10, 8, 6, 4, 3, 2, 1, 0,   // 2..18
                               -1, -2, -3, -4, -6, -8, -10, -12, -14, -16, -18, -20, -23, -26, -29, -32,  // 19..34
                               -29, -26, -23, -20, -18, -16, -14, -12, -10, -8, -6, -4, -3, -2, -1, 0,   // 35..50
                               1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 23, 26, 29, 32,                 // 51..66
                               35, 39, 45, 51, 57, 64, 73, 86, 102, 128, 171, 256, 341, 512};            // 67..80
    return a[mode + 14];
}
// 16384 / angle rounded half away from zero; 0 where the angle is 0.
constexpr int32_t intra_inv_angle(int mode) {
    const int32_t a = intra_pred_angle(mode);
    if (a == 0) return 0;
    const int32_t m = a < 0 ? -a : a;
    const int32_t q = (16384 + m / 2) / m;
    return a < 0 ? -q : q;
}

// Cubic interpolation coefficients by 1/32 phase.
inline constexpr int16_t intra_fc_table[32][4] = {
    {0, 64, 0, 0},     {-1, 63, 2, 0},    {-2, 62, 4, 0},    {-2, 60, 7, -1},   {-2, 58, 10, -2},  {-3, 57, 12, -2},
    {-4, 56, 14, -2},  {-4, 55, 15, -2},  {-4, 54, 16, -2},  {-5, 53, 18, -2},  {-6, 52, 20, -2},  {-6, 49, 24, -3},
    {-6, 46, 28, -4},  {-5, 44, 29, -4},  {-4, 42, 30, -4},  {-4, 39, 33, -4},  {-4, 36, 36, -4},  {-4, 33, 39, -4},
    {-4, 30, 42, -4},  {-4, 29, 44, -5},  {-4, 28, 46, -6},  {-3, 24, 49, -6},  {-2, 20, 52, -6},  {-2, 18, 53, -5},
    {-2, 16, 54, -4},  {-2, 15, 55, -4},  {-2, 14, 56, -4},  {-2, 12, 57, -3},  {-2, 10, 58, -2},  {-1, 7, 60, -2},
    {0, 4, 62, -2},    {0, 2, 63, -1}};

namespace intra_detail {
struct fg_rows_t {
    int16_t v[32][4];
};
// The smoothing filter moves one unit of weight to the right every second phase.
constexpr fg_rows_t make_fg() {
    fg_rows_t t{};
    for (int p = 0; p < 32; ++p) {
        const int16_t k = int16_t(p >> 1);
        t.v[p][0] = int16_t(16 - k);
        t.v[p][1] = int16_t(32 - k);
        t.v[p][2] = int16_t(16 + k);
        t.v[p][3] = k;
    }
    return t;
}
struct inv_rows_t {
    int32_t v[95];
};
constexpr inv_rows_t make_inv() {
    inv_rows_t t{};
    for (int m = -14; m <= 80; ++m) t.v[m + 14] = (m == 0 || m == 1) ? 0 : intra_inv_angle(m);
    return t;
}
struct shift_rows_t {
    uint8_t v[3][16];
};
constexpr shift_rows_t make_shifts() {
    shift_rows_t t{};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < (3 << s); ++i) t.v[s][i] = uint8_t(5 - ((i << 1) >> s));
    return t;
}
struct log2inv_rows_t {
    uint8_t v[30];
};
constexpr log2inv_rows_t make_log2inv() {
    log2inv_rows_t t{};
    for (int m = 51; m <= 80; ++m) t.v[m - 51] = uint8_t(floor_log2(uint32_t(3 * intra_inv_angle(m) - 2)));
    return t;
}
struct dyint_rows_t {
    uint8_t v[29][16];
};
constexpr dyint_rows_t make_dyint() {
    dyint_rows_t t{};
    for (int m = 52; m <= 80; ++m) {
        int ns = 6 - floor_log2(uint32_t(3 * intra_inv_angle(m) - 2)) + 8;
        ns = ns > 2 ? 2 : ns;
        if (ns < 0) continue;
        for (int x = 0; x < (3 << ns); ++x) t.v[m - 52][x] = uint8_t(((x + 1) * intra_inv_angle(m) + 256) >> 9);
    }
    return t;
}
inline constexpr fg_rows_t fg = make_fg();
inline constexpr inv_rows_t inv = make_inv();
inline constexpr shift_rows_t shifts = make_shifts();
inline constexpr log2inv_rows_t log2inv = make_log2inv();
inline constexpr dyint_rows_t dyint = make_dyint();
}  // namespace intra_detail

// Smoothing interpolation coefficients by 1/32 phase.
inline constexpr const int16_t (&intra_fg_table)[32][4] = intra_detail::fg.v;
// invAngle by mode + 14, 0 for planar, DC, 18 and 50.
inline constexpr const int32_t (&intra_inv_angle_table)[95] = intra_detail::inv.v;
// log2 of the PDPC weight of position i, one row per nScale; only the first 3 << nScale entries are used.
inline constexpr const uint8_t (&pdpc_weight_shift_table)[3][16] = intra_detail::shifts.v;
// floor(log2(3 * invAngle - 2)) for modes 51..80.
inline constexpr const uint8_t (&pdpc_log2_inv_table)[30] = intra_detail::log2inv.v;
// Row offsets of the PDPC reference for modes 52..80 by column.
inline constexpr const uint8_t (&pdpc_dyint_table)[29][16] = intra_detail::dyint.v;

static_assert(intra_inv_angle(2) == 512 && intra_inv_angle(34) == -512 && intra_inv_angle(17) == 16384 &&
              intra_inv_angle(-14) == 32 && intra_inv_angle(80) == 32);
static_assert(intra_detail::log2inv.v[0] == 15 && intra_detail::log2inv.v[1] == 14 && intra_detail::log2inv.v[29] == 6);
static_assert(intra_detail::dyint.v[0][0] == 16 && intra_detail::dyint.v[0][2] == 48 && intra_detail::dyint.v[0][3] == 0);

// ---- table set-up ------------------------------------------------------------------------------------------------
// Plain kernels in every slot, then the SSE4.1-level 2-tap set under bit 0x40000 and the whole AVX2 set under
// bit 0x800000.
void intra_kernels_init(intra_kernel_table_t* table, const cpu_features_t* cpu_word);

// ---- plain kernels -----------------------------------------------------------------------------------------------
template <int N>
void intra_pred_ang4_cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, uint8_t use_gauss,
                          uint16_t max_value);
template <int N>
void intra_pred_ang4_rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle, uint8_t use_gauss,
                          uint16_t max_value);
template <int N>
void intra_pred_ang2_cols(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle);
template <int N>
void intra_pred_ang2_rows(uint16_t* dst, const uint16_t* ref, int32_t count, int32_t angle);
template <int N>
void intra_copy_diag_fwd(uint16_t* dst, const uint16_t* src, uint32_t rows);
template <int N>
void intra_copy_diag_back(uint16_t* dst, const uint16_t* src, uint32_t rows);

void intra_pred_planar(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h);
void intra_pred_dc(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint32_t log2_w, uint32_t log2_h);
void intra_pred_angular_int_a(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h);
void intra_pred_angular_int_b(uint16_t* dst, const uint16_t* src, uint32_t log2_w, uint32_t log2_h);
void intra_pred_hor(uint16_t* dst, const uint16_t* left, uint32_t log2_w, uint32_t log2_h);
void intra_pred_ver(uint16_t* dst, const uint16_t* top, uint32_t log2_w, uint32_t log2_h);
void intra_pdpc_planar_dc(uint16_t* dst, const uint16_t* left, const uint16_t* top, uint8_t log2_w, uint8_t log2_h);
void intra_pdpc_ver(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, uint16_t max_value);
void intra_pdpc_hor(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint16_t max_value);
void intra_pdpc_diag(uint16_t* dst, const uint16_t* left, uint8_t log2_w, uint8_t log2_h, uint8_t mode);
void intra_pdpc_angular(uint16_t* dst, const uint16_t* top, uint8_t log2_w, uint8_t log2_h, int8_t mode);
void intra_ref_filter_121(uint16_t* dst_left, uint16_t* dst_top, const uint16_t* src_left, const uint16_t* src_top,
                          uint32_t width, uint32_t height);

}  // namespace lib_enc_vvc_common
