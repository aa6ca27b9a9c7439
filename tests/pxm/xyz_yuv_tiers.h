// Tier rows of the XYZ -> Y'CbCr entries in the converter's family (pxm_tiers.h), split as the engine splits a row
// (matrix8_tiers::split_row). Tables come from the builders at either companding and at white
// luminances 48, 53 and 43; the decode table's entries past the conversion's depth hold another depth's values,
// so that a 16-bit container code above 2^d - 1 reads something else unless it is clamped. Records: standard
// matrices, and random weights (negative and zero luma weights among them) with random bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/kernels/xyz/xyz_yuv_blocks.h"
#include "pxm/kernels/xyz/xyz_yuv_kernels.h"
#include "matrix8_tiers.h"
#include "rgb_yuv_tiers.h"
#include "support/tier_check.h"

namespace xyz_yuv_tiers {

struct entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    uint32_t depth;
    bool flt;
};

inline std::vector<entry_t> entries() {
    std::vector<entry_t> out;
    const auto dst_bytes = [](uint32_t dst) { return dst == 53 ? 16 : dst <= 1 ? 4 : 1; };
#define PXM_TEST_ENTRY(ROW, SHAPE, NAME, SRC, DST, FLT)                                                       \
    if ((DST) != 16)                                                                                          \
        out.push_back({SRC, DST, #NAME, #SHAPE, (SRC) == 55 ? 1 : 3, (DST) == 14 ? 3 : 1, (SRC) == 55 ? 3 : 1, \
                       dst_bytes(DST), 8, FLT != 0});
    PXM_XYZ_YUV_KERNELS(PXM_TEST_ENTRY)
#undef PXM_TEST_ENTRY
    for (uint32_t k = 0; k < 8; k++)
        out.push_back({kPxmXyzDeepPairs[k][0], kPxmXyzDeepPairs[k][1], "plxyz" + std::to_string(9 + k) + "_to_w4nn",
                       "3_3", 3, 3, 2, 2, 9 + k, true});
    return out;
}

// Companding and white luminance of case b.
constexpr int32_t table_choices = 6;
inline int companding_of(int32_t b) { return b % 2; }
inline float white_of(int32_t b) { return b / 2 == 0 ? 48.0f : b / 2 == 1 ? 53.0f : 43.0f; }

// The instance's tables as a stage of this depth, arithmetic and transfer builds them, once per process.
struct tables_t {
    std::vector<float> decode, encode;
};
inline const tables_t& tables_for(uint32_t depth, bool flt, int32_t b) {
    static std::map<std::tuple<uint32_t, bool, int32_t>, tables_t> made;
    tables_t& t = made[{depth, flt, b}];
    if (t.decode.empty()) {
        const int32_t top = (1 << depth) - 1;
        t.decode.assign(kPxmXyzTableEntries, 0.0f);
        t.encode.assign(kPxmXyzTableEntries, 0.0f);
        // What a 16-bit conversion at another luminance left behind, then this conversion's entries.
        pxm_xyz_degamma26_table(t.decode.data(), 65536, 100.0f);
        pxm_xyz_degamma26_table(t.decode.data(), top + 1, white_of(b));
        pxm_rgb_encode_table(t.encode.data(), 0.0f, float(top), 65536, companding_of(b), flt ? 1.0f : float(top));
    }
    return t;
}

// The record of case a: rgb_yuv_tiers' fixed-point or float choices at the conversion's depth.
template <class Random>
inline pxm_xyz_to_yuv_record_t make_record(const entry_t& e, int32_t a, int32_t b, Random&& random) {
    const tables_t& t = tables_for(e.depth, e.flt, b);
    pxm_xyz_to_yuv_record_t r{};
    r.encode_lut = t.encode.data();
    r.decode_lut = t.decode.data();
    std::memcpy(r.m, kPxmXyzToRgb, sizeof r.m);
    r.full_scale = float((1u << e.depth) - 1);
    r.rgb = e.flt ? rgb_yuv_tiers::make_float_record(a, e.depth, random) : rgb_yuv_tiers::make_record(a, false, random);
    return r;
}

// The widths of the widest group (16); record and tables cycle with the width.
inline std::vector<tier_check::dims_t> cases() {
    const std::vector<int32_t> widths = matrix8_tiers::row_widths(16);
    std::vector<tier_check::dims_t> out;
    for (size_t i = 0; i < widths.size(); i++)
        for (int32_t k = 0; k < 3; k++) {
            const int32_t n = 3 * int32_t(i) + k;
            out.push_back({widths[i], 0, n % rgb_yuv_tiers::record_choices, n % table_choices});
        }
    return out;
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const entry_t& e : entries()) {
        const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst;
        const uint32_t arith = e.flt ? PXM_SEL_FLT : PXM_SEL_FIX;
        for (int twin = 0; twin < 2; ++twin) {
            tier_check::row_t<Levels> row;
            row.slot = "xyz_yuv " + e.name + (twin ? " twin" : "");
            row.kernel = [entry, index, twin, arith](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(index), t.flags | arith, twin).simd);
            };
            row.dims = cases();
            row.fills = matrix8_tiers::sample_fills(e.depth, 65535);
            row.bench_dims = {{1920}};
            row.run = [entry, index, twin, arith, e](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(index), t.flags | arith, twin);
                const int32_t w = c.dims().w;
                const pxm_xyz_to_yuv_record_t record =
                    make_record(e, c.dims().a, c.dims().b, [&c] { return c.random(); });
                pxm_xyz_yuv_float_block_t fb;
                pxm_xyz_yuv_fixed_block_t xb;
                const void* block = &fb;
                if (e.flt)
                    pxm_xyz_yuv_float_block_fill(&fb, record, e.depth);
                else
                    pxm_xyz_yuv_fixed_block_fill(&xb, record), block = &xb;
                const matrix8_tiers::row_planes_t io(c, w, twin != 0, e.d, e.dst_bytes, e.s, e.src_bytes, true);
                c.call([&] {
                    matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, block, &record);
                });
            };
            f.rows.push_back(std::move(row));
        }
    }
}

}  // namespace xyz_yuv_tiers
