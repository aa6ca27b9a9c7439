// Tier rows of the converter's kernel table. A "tier table" is the choice a stage makes for each entry at the levels
// the word allows; every row runs a row of pixels the way the engine does (the SIMD kernel over whole calls, the
// scalar kernel of the same entry over the tail) against the scalar kernel over the whole row, with the
// non-temporal twin on 32-byte aligned destinations as a row of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/repack/repack16_layouts.h"
#include "pxm/kernels/repack/rgb8_layouts.h"
#include "pxm/kernels/repack/ycbcr8_layouts.h"
#include "adjust_tiers.h"
#include "chroma_tiers.h"
#include "hdr_tiers.h"
#include "matrix8_tiers.h"
#include "plane_matrix_tiers.h"
#include "rgb_xyz_tiers.h"
#include "rgb_yuv_tiers.h"
#include "scale_tiers.h"
#include "xyz_rgb_tiers.h"
#include "xyz_yuv_tiers.h"
#include "support/tier_check.h"

namespace pxm_tiers {

using tier_check::call_ctx;
using tier_check::dims_t;

// Planes and bytes per unit of a repack kernel's shape, and the multiple of bytes its first destination row
// is padded to (v210 rows end on 128-byte boundaries).
struct kernel_info {
    std::string shape;
    int d, s, unit;
    int dst_bytes[4], src_bytes[4];
    int dst_align = 1;
};

template <class B>
constexpr int dst_align_of() {
    if constexpr (requires { B::dst_row_align; })
        return B::dst_row_align;
    else
        return 1;
}

#define PXM_TEST_INFO(body, shape, name, sse, avx)                                                \
    if (n == #name)                                                                               \
        return {#shape,                                                                           \
                body::D,                                                                          \
                body::S,                                                                          \
                body::unit,                                                                       \
                {body::dst_bytes[0], body::dst_bytes[1], body::dst_bytes[2], body::dst_bytes[3]}, \
                {body::src_bytes[0], body::src_bytes[1], body::src_bytes[2], body::src_bytes[3]}, \
                dst_align_of<body>()};
inline kernel_info info_for(const std::string& n) {
    PXM_YCBCR8_KERNELS(PXM_TEST_INFO)
    PXM_RGB8_KERNELS(PXM_TEST_INFO)
    PXM_DEEP_KERNELS(PXM_TEST_INFO)
    PXM_DEEP_SCALAR_KERNELS(PXM_TEST_INFO)
    return {};
}
#undef PXM_TEST_INFO

struct entry_case {
    uint32_t src, dst;
    std::string kernel;
    int32_t c_ppc, sse_ppc, avx_ppc;
};

// The repack entries with the pixels per call the lists give them.
inline std::vector<entry_case> repack_entries() {
    std::vector<entry_case> out;
#define PXM_TEST_Y(s, d, name, c, sse, avx) out.push_back({s, d, #name, c, sse, avx});
    PXM_YCBCR8_ENTRIES(PXM_TEST_Y)
#define PXM_TEST_R(s, d, cname, sname, sse) out.push_back({s, d, #cname, 1, sse, 0});
    PXM_RGB8_ENTRIES(PXM_TEST_R)
    PXM_DEEP_ENTRIES(PXM_TEST_Y)
    PXM_DEEP_SCALAR_ENTRIES(PXM_TEST_Y)
#undef PXM_TEST_Y
#undef PXM_TEST_R
    return out;
}

inline void call_shape(const std::string& shape, pxm_kernel_ptr k, uint8_t* const* d, const uint8_t* const* s,
                       int32_t w) {
    if (shape == "1_1") pxm_unerase<pxm_k_1_1_fn>(k)(d[0], s[0], w, nullptr);
    if (shape == "3_1") pxm_unerase<pxm_k_3_1_fn>(k)(d[0], d[1], d[2], s[0], w, nullptr);
    if (shape == "4_1") pxm_unerase<pxm_k_4_1_fn>(k)(d[0], d[1], d[2], d[3], s[0], w, nullptr);
    if (shape == "1_3") pxm_unerase<pxm_k_1_3_fn>(k)(d[0], s[0], s[1], s[2], w, nullptr);
    if (shape == "1_4") pxm_unerase<pxm_k_1_4_fn>(k)(d[0], s[0], s[1], s[2], s[3], w, nullptr);
}

inline size_t plane_bytes(int bytes, int unit, int32_t w, int align = 1) {
    const size_t n = size_t((w + unit - 1) / unit) * size_t(bytes);
    return (n + size_t(align) - 1) / size_t(align) * size_t(align);
}

// A stage's view of the table at the levels of one word.
struct levels_t {
    uint32_t flags;
};

inline const pxm_kernel_entry_t& filled_entry(uint32_t index) {
    static const bool filled = [] {
        pxm_destroy(pxm_create(nullptr));  // the first master fills the table
        return true;
    }();
    (void)filled;
    return pxm_table_entry(pxm_kernel_table, index);
}

inline tier_check::family_t<levels_t> pxm_family() {
    tier_check::family_t<levels_t> f{"pxm", [](const cpu_features_t& w) {
                                         return levels_t{pxm_level_flags(w, false, false)};
                                     }};
    const std::vector<tier_check::fill_t> fills = {tier_check::random_bits(8), tier_check::extremes(0, 255)};
    for (const entry_case& ec : repack_entries()) {
        const uint32_t index = ec.src * PXM_TABLE_FORMATS + ec.dst;
        const kernel_info ki = info_for(ec.kernel);
        const int32_t granule = ec.c_ppc > 4 ? 4 : ec.c_ppc, ppc = std::max(ec.sse_ppc, ec.avx_ppc);
        std::vector<dims_t> widths;
        for (int32_t w = granule; w <= 3 * ppc + granule; w += granule) widths.push_back({w});
        widths.push_back({1000 * granule + granule});
        for (int twin = 0; twin < 2; ++twin) {
            const std::string slot = std::to_string(ec.src) + "->" + std::to_string(ec.dst) + (twin ? " twin" : "");
            f.rows.push_back(
                {slot,
                 [index, twin](const levels_t& t) {
                     return tier_check::address(pxm_choose_kernels(filled_entry(index), t.flags, twin).simd);
                 },
                 widths, fills,
                 [index, ki, twin](const levels_t& t, call_ctx& c) {
                     const pxm_kernel_choice_t k = pxm_choose_kernels(filled_entry(index), t.flags, twin);
                     const int32_t w = c.dims().w;
                     uint8_t* d[4] = {};
                     const uint8_t* s[4] = {};
                     for (int p = 0; p < ki.d; p++) {
                         tier_check::buffer_opts o;
                         o.canary = 0xcd;
                         if (twin) o.place.align = 32;
                         d[p] = c.output<uint8_t>(plane_bytes(ki.dst_bytes[p], ki.unit, w, p ? 1 : ki.dst_align), o);
                     }
                     for (int p = 0; p < ki.s; p++) s[p] = c.input<uint8_t>(plane_bytes(ki.src_bytes[p], ki.unit, w));
                     c.call([&] {
                         uint32_t main = 0, tail = 0;
                         pxm_split_width(uint32_t(w), k.pixels_per_call, &main, &tail);
                         if (main) call_shape(ki.shape, k.simd, d, s, int32_t(main));
                         if (!tail) return;
                         uint8_t* dt[4] = {};
                         const uint8_t* stl[4] = {};
                         for (int p = 0; p < ki.d; p++) dt[p] = d[p] + size_t(main / ki.unit) * ki.dst_bytes[p];
                         for (int p = 0; p < ki.s; p++) stl[p] = s[p] + size_t(main / ki.unit) * ki.src_bytes[p];
                         call_shape(ki.shape, k.scalar, dt, stl, int32_t(tail));
                     });
                 },
                 1,
                 {{1920}}});
        }
    }
    // The row copy: every length to 300 at every misalignment, against a guard after or before the row.
    std::vector<dims_t> copies;
    for (int32_t n = 1; n <= 300; n++)
        for (int32_t mis = 0; mis < 32; mis++)
            for (int32_t at_end = 0; at_end < 2; at_end++) copies.push_back({n, 0, mis, at_end});
    const uint32_t copy = PXM_STAGE_BANK_START + PXM_BANK_COPY;
    f.rows.push_back({"copy",
                      [copy](const levels_t& t) {
                          return tier_check::address(pxm_choose_kernels(filled_entry(copy), t.flags, false).simd);
                      },
                      copies, {tier_check::random_bits(8)},
                      [copy](const levels_t& t, call_ctx& c) {
                          const pxm_kernel_choice_t k = pxm_choose_kernels(filled_entry(copy), t.flags, false);
                          const int32_t n = c.dims().w, mis = c.dims().a;
                          tier_check::buffer_opts os, od;
                          os.place = {c.dims().b != 0, size_t(mis)};
                          od.place = {c.dims().b != 0, size_t(mis * 7 % 32)};
                          const uint8_t* src = c.input<uint8_t>(size_t(n), os);
                          uint8_t* dst = c.output<uint8_t>(size_t(n), od);
                          c.call([&] { pxm_unerase<pxm_k_copy_fn>(k.simd)(dst, src, n, nullptr); });
                      },
                      1,
                      {{1920, 0, 0, 1}}});
    chroma_tiers::add_rows(f, filled_entry);
    matrix8_tiers::add_rows(f, filled_entry);
    plane_matrix_tiers::add_rows(f, filled_entry);
    rgb_yuv_tiers::add_rows(f, filled_entry);
    rgb_yuv_tiers::add_float_rows(f, filled_entry);
    scale_tiers::add_rows(f, filled_entry);
    adjust_tiers::add_rows(f, filled_entry);
    hdr_tiers::add_rows(f, filled_entry);
    xyz_yuv_tiers::add_rows(f, filled_entry);
    rgb_xyz_tiers::add_rows(f, filled_entry);
    xyz_rgb_tiers::add_rgb_rows(f, filled_entry);
    xyz_rgb_tiers::add_xyz_rows(f, filled_entry);
    return f;
}

// The rows whose slot names start (or, with keep false, do not start) with prefix: each test checks its own.
inline tier_check::family_t<levels_t> rows_named(tier_check::family_t<levels_t> f, const std::string& prefix,
                                                 bool keep = true) {
    std::erase_if(f.rows, [&](const auto& r) { return (r.slot.rfind(prefix, 0) == 0) != keep; });
    return f;
}

}  // namespace pxm_tiers
