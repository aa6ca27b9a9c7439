// Tier rows of the RGB -> planar XYZ entries, added to the converter's family (pxm_tiers.h): each row runs the
// engine's split (the vector kernel with the stage's block over whole groups, the scalar kernel with the record on
// the tail) against the scalar kernel over the whole row. Records and tables come from the engine's builder for
// both companding types and white luminances of 48, 53 (results past the container saturate) and 43 cd/m2. The
// decode tables hold junk beyond the entries a build writes, so that a deep sample past its depth which one form
// clamps and another does not shows up; B32F rows get raw float bit patterns (NaN, infinities, huge values).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/xyz/xyz_records.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "pxm/rgb_xyz_stage.h"
#include "rgb_yuv_tiers.h"
#include "support/tier_check.h"

namespace rgb_xyz_tiers {

struct entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int planes, src_bytes, dst_bytes;
    uint32_t depth;  // of the XYZ side
    bool fix, b32f;
};

inline std::vector<entry_t> entries() {
    std::vector<entry_t> out = {
        {44, 57, "argb", "3_1", 1, 4, 1, 8, true, false},  {43, 57, "bgra", "3_1", 1, 4, 1, 8, true, false},
        {49, 57, "bgr4", "3_1", 1, 4, 1, 8, true, false},  {48, 57, "bgr3", "3_1", 1, 3, 1, 8, true, false},
        {47, 57, "rgb3", "3_1", 1, 3, 1, 8, true, false},  {50, 57, "r24p", "3_3", 3, 1, 1, 8, true, false},
        {54, 57, "b32f", "3_1", 1, 16, 1, 8, false, true},
    };
    const uint32_t rgb[8] = {61, 62, 63, 64, 86, 73, 91, 51}, xyz[8] = {68, 58, 69, 59, 85, 75, 90, 60};
    for (uint32_t i = 0; i < 8; i++)
        out.push_back({rgb[i], xyz[i], "r" + std::to_string(27 + 3 * i) + "p", "3_3", 3, 2, 2, 9 + i, false, false});
    return out;
}

// The instance's buffers for one configuration, built by the engine's record builder.
struct tables_t {
    std::vector<float> decode = std::vector<float>(kPxmXyzTableEntries);
    std::vector<uint16_t> decode16 = std::vector<uint16_t>(kPxmXyzTableEntries);
    std::vector<float> encode = std::vector<float>(kPxmXyzTableEntries);
    std::vector<uint16_t> encode16 = std::vector<uint16_t>(kPxmXyzTableEntries + 1);
    uint32_t built[2] = {};
    pxm_rgb_to_xyz_record_t record{};
};

struct config_t {
    int32_t companding;
    float white;
};
constexpr config_t configs[] = {{0, 48.0f}, {1, 48.0f}, {0, 53.0f}, {1, 43.0f}};
constexpr int32_t config_count = 4;

// Decode entries past those built: in range, but unlike the last one.
inline void junk_fill(tables_t& t) {
    for (uint32_t i = 0; i < kPxmXyzTableEntries; i++) {
        const uint32_t h = (i * 2654435761u) >> 16;
        t.decode[i] = float(h % 65536u);
        t.decode16[i] = uint16_t(h);
    }
}

inline pxm_convert_desc_t desc_of(const entry_t& e, bool flt, const config_t& c) {
    pxm_convert_desc_t d{};
    d.src_model = PXM_MODEL_RGB;
    d.dst_model = PXM_MODEL_XYZ;
    d.src_format = int32_t(e.src);
    d.dst_format = int32_t(e.dst);
    d.is_float = flt;
    d.depth = e.depth;
    d.white_luminance = c.white;
    d.companding = c.companding;
    return d;
}

inline const tables_t& tables_for(const entry_t& e, bool flt, int32_t config) {
    static std::mutex lock;
    static std::map<std::tuple<bool, uint32_t, bool, int32_t>, std::unique_ptr<tables_t>> cache;
    std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<tables_t>& t = cache[{flt, e.depth, e.b32f, config}];
    if (!t) {
        t = std::make_unique<tables_t>();
        junk_fill(*t);
        const pxm_rgb_xyz_tables_t view{t->decode.data(), t->decode16.data(), t->encode.data(),
                                        t->encode16.data(), &t->built[0],     &t->built[1]};
        pxm_rgb_xyz_record(desc_of(e, flt, configs[config]), view, &t->record);
    }
    return *t;
}

// Deep samples: mostly inside the depth, some at its top, some anywhere in 16 bits.
inline tier_check::value_fn deep_values(uint32_t depth) {
    const uint32_t top = (1u << depth) - 1;
    return [top](const tier_check::fill_at& at) {
        const uint32_t r = at.random();
        switch (r % 8) {
            case 0: return int64_t(r >> 16);
            case 1: return int64_t(top);
            default: return int64_t((r >> 3) % (top + 1));
        }
    };
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const entry_t& e : entries())
        for (int flt = e.fix ? 0 : 1; flt < 2; flt++)
            for (int twin = 0; twin < 2; ++twin) {
                const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst, sel = flt ? PXM_SEL_FLT : PXM_SEL_FIX;
                tier_check::row_t<Levels> row;
                row.slot = std::string("xyz rgb_xyz ") + (flt ? "flt " : "fix ") + e.name + (twin ? " twin" : "");
                row.kernel = [entry, index, twin, sel](const Levels& t) {
                    return tier_check::address(pxm_choose_kernels(entry(index), t.flags | sel, twin).simd);
                };
                row.dims = matrix8_tiers::widths_by_choice(8, config_count);  // each width with every configuration
                if (e.depth > 8)
                    row.fills = {{"deep", deep_values(e.depth)}, tier_check::extremes(0, (1 << e.depth) - 1)};
                else
                    row.fills = {tier_check::random_bits(8), tier_check::extremes(0, 255)};
                row.bench_dims = {{1920}};
                row.run = [entry, index, twin, sel, e, flt](const Levels& t, tier_check::call_ctx& c) {
                    const pxm_kernel_choice_t k = pxm_choose_kernels(entry(index), t.flags | sel, twin);
                    const int32_t w = c.dims().w;
                    const pxm_rgb_to_xyz_record_t& record = tables_for(e, flt != 0, c.dims().a).record;
                    pxm_rgb_to_xyz_flt_params_t flt_block;
                    pxm_rgb_to_xyz_fix_params_t fix_block;
                    pxm_rgb_to_xyz_flt_params_fill(&flt_block, record);
                    pxm_rgb_to_xyz_fix_params_fill(&fix_block, record);
                    // Deep entries are three planes of 2 bytes, read as 16-bit elements.
                    matrix8_tiers::row_planes_t io(c, w, twin != 0, 3, e.dst_bytes, e.b32f ? 0 : e.planes, e.src_bytes,
                                                   true);
                    if (e.b32f) {
                        tier_check::buffer_opts o;
                        o.values = rgb_yuv_tiers::b32f_value;
                        io.s[0] = reinterpret_cast<const uint8_t*>(c.input<uint32_t>(size_t(w) * 4, o));
                    }
                    const void* block = flt ? static_cast<const void*>(&flt_block) : &fix_block;
                    c.call([&] {
                        matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, block, &record);
                    });
                };
                f.rows.push_back(std::move(row));
            }
}

}  // namespace rgb_xyz_tiers
