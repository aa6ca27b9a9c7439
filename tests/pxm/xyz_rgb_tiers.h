// Tier rows of the XYZ -> RGB and Y'CbCr -> XYZ entries, added to the converter's family (pxm_tiers.h): each row
// runs the engine's split (the vector kernel with the stage's block over whole groups, the scalar kernel with the
// record on the tail) against the scalar kernel over the whole row. Tables come from the real builders, for both
// companding curves and white luminances of 43, 48, 53 and 100 cd/m2 (the last pushes codes past the depth).
// Y'CbCr records: standard weights and random ones, negative and zero among them; Y32F rows get floats around the
// nominal ranges and raw bit patterns (NaN, infinities, huge values); 16-bit rows get codes past their depth.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "support/tier_check.h"

namespace xyz_rgb_tiers {

// The instance's six tables as the engine builds them for one stage kind.
struct tables_t {
    // xyz_rgb_tables fills rgb_encode and xyz_decode only, yuv_xyz_tables the other four. The rest
    // stay empty, so a record must take its pointers from the builder of its own direction.
    std::vector<float> rgb_encode, xyz_decode, rgb_decode, xyz_encode;
    std::vector<uint16_t> rgb_decode16, xyz_encode16;
};

// Indexed by the upper bits of a row's choice: choice >> 2 for XYZ -> RGB, choice >> 1 for Y'CbCr
// -> XYZ. A longer list needs larger choice counts in widths_by_choice.
constexpr float kWhites[4] = {48.0f, 53.0f, 43.0f, 100.0f};

// XYZ -> RGB: encode to the target's codes (bounds lower..upper, scale 1 for B32F), 2.6-power decode of 2^depth
// codes with the top code's entry after them.
inline const tables_t& xyz_rgb_tables(uint32_t depth, int companding, float white, float lower, float upper, bool unit) {
    // Keyed by every argument, since each one changes the contents. The tables live until the
    // program ends, so the pointers that records take from the returned reference stay valid while
    // other keys are added.
    static std::map<std::tuple<uint32_t, int, float, float, float, bool>, std::unique_ptr<tables_t>> cache;
    auto& slot = cache[{depth, companding, white, lower, upper, unit}];
    if (!slot) {
        slot = std::make_unique<tables_t>();
        const int32_t top = (1 << depth) - 1;
        slot->rgb_encode.assign(kPxmXyzTableEntries, 0.0f);
        slot->xyz_decode.assign(kPxmXyzTableEntries, 0.0f);
        pxm_rgb_encode_table(slot->rgb_encode.data(), lower, upper, 65536, companding, unit ? 1.0f : float(top));
        pxm_xyz_degamma26_table(slot->xyz_decode.data(), top + 1, white);
        // A 16-bit sample can hold any code up to 65535, so the entries past the depth repeat the
        // top one: at 10 bits, 1024 to 65535 copy entry 1023. At 16 bits the range is empty.
        std::fill(slot->xyz_decode.begin() + top + 1, slot->xyz_decode.begin() + 65536, slot->xyz_decode[size_t(top)]);
    }
    return *slot;
}

// Y'CbCr -> XYZ: float stages decode at the 65535 scale and encode with length 65,536; fixed-point ones decode the
// 256 codes to 16 bits and encode with length 2^15.
inline const tables_t& yuv_xyz_tables(uint32_t depth, int companding, float white, bool fixed) {
    static std::map<std::tuple<uint32_t, int, float, bool>, std::unique_ptr<tables_t>> cache;
    auto& slot = cache[{depth, companding, white, fixed}];
    if (!slot) {
        slot = std::make_unique<tables_t>();
        tables_t& t = *slot;
        const int32_t top = (1 << depth) - 1, count = fixed ? top + 1 : 65536;
        t.rgb_decode.assign(kPxmXyzTableEntries, 0.0f);
        t.xyz_encode.assign(kPxmXyzTableEntries, 0.0f);
        t.rgb_decode16.assign(kPxmXyzTableEntries, 0);
        t.xyz_encode16.assign(kPxmXyzTableEntries + 1, 0);
        pxm_rgb_decode_table(t.rgb_decode.data(), count, companding);
        pxm_xyz_gamma26_table(t.xyz_encode.data(), t.xyz_encode16.data(), fixed ? 32768u : 65536u, white, float(top));
        for (int32_t i = 0; i < count; i++) {
            // Fixed point leaves the float table unscaled and stores the rounded product in the
            // 16-bit one. _mm_cvtss_si32 rounds to nearest even in the default mode where a plain
            // cast would truncate: 0.5 scales to 32767.5 and becomes 32768.
            if (fixed)
                t.rgb_decode16[size_t(i)] = uint16_t(_mm_cvtss_si32(_mm_set_ss(t.rgb_decode[size_t(i)] * 65535.0f)));
            else
                t.rgb_decode[size_t(i)] *= 65535.0f;
        }
    }
    return *slot;
}

// ---- XYZ -> RGB ----

struct rgb_entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    uint32_t depth;
    bool b32f;
};

// The properties come from the text of the kernel names and shapes, so a new entry in the list
// must follow these naming patterns or be handled here. Table offsets 0, 3 and 7 add depths 9, 12
// and 16.
inline std::vector<rgb_entry_t> rgb_entries() {
    std::vector<rgb_entry_t> out;
    const auto bytes_of = [](const std::string& n) {
        if (n.find("b32f") != std::string::npos) return 16;
        if (n.find("argb") != std::string::npos || n.find("bgra") != std::string::npos ||
            n.find("bgr4") != std::string::npos || n.find("dpx10") != std::string::npos)
            return 4;
        if (n.find("bgr3") != std::string::npos) return 3;
        if (n.find("r555") != std::string::npos || n.find("r565") != std::string::npos ||
            n.find("r30p") != std::string::npos)
            return 2;
        return 1;
    };
// A shape reads destination planes, underscore, source planes: 3_1 would give d = 3 and s = 1.
// rfind with position 0 is a prefix test. Sources named xyz8 take 3 bytes per pixel, plxyz10 takes
// 2 per plane and the others 1.
#define PXM_TEST_ENTRY(ROW, SHAPE, NAME, SRC, DST)                                                                 \
    {                                                                                                             \
        const std::string n = #NAME, sh = #SHAPE;                                                                 \
        const bool deep = n.rfind("plxyz10", 0) == 0;                                                             \
        out.push_back({SRC, DST, n, sh, sh[2] - '0', sh[0] - '0', n.rfind("xyz8", 0) == 0 ? 3 : deep ? 2 : 1,       \
                       bytes_of(n), deep ? 10u : 8u, n.find("b32f") != std::string::npos});                        \
    }
    PXM_XYZ_RGB_KERNELS(PXM_TEST_ENTRY)
#undef PXM_TEST_ENTRY
    // The deep member at other depths: only the tables differ.
    for (uint32_t i : {0u, 3u, 7u})
        out.push_back({kPxmPlxyzDeep[i], kPxmRgbDeep[i], "plxyz" + std::to_string(9 + i) + "_to_rgb", "3_3", 3, 3, 2,
                       2, 9 + i, false});
    return out;
}

// Adds two rows per entry, plain and twin. entry maps a table index to its kernels, and the flags
// of the level under test decide which of them run.
template <class Levels>
void add_rgb_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const rgb_entry_t& e : rgb_entries()) {
        const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst;
        for (int twin = 0; twin < 2; ++twin) {
            tier_check::row_t<Levels> row;
            row.slot = "linear xyz_rgb " + e.name + (twin ? " twin" : "");
            row.kernel = [entry, index, twin](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(index), t.flags | PXM_SEL_FLT, twin).simd);
            };
            row.dims = matrix8_tiers::widths_by_choice(4, 16);  // each width with every table choice
            row.fills = matrix8_tiers::sample_fills(e.depth, (int64_t(1) << e.depth) - 1);
            row.bench_dims = {{1920}};
            row.run = [entry, index, twin, e](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(index), t.flags | PXM_SEL_FLT, twin);
                // Bit 0 of choice is the companding, bit 1 the range and the bits above it the
                // white. Choice 7 is companding 1, short range and 53 cd/m2; for B32F it gives the
                // same tables as choice 5, because bit 1 is ignored there.
                const int32_t w = c.dims().w, choice = c.dims().a;
                const float top = float((1u << e.depth) - 1);
                // Companding, short-range bounds (16..235 scaled; integer targets only) and the white luminance.
                const bool short_range = (choice & 2) && !e.b32f;
                // The 8-bit bounds scale by the ratio of the top codes and not by a shift: at 10
                // bits step is about 4.012, so the bounds are about 64.2 and 942.8 instead of 64
                // and 940.
                const float step = top / 255.0f;
                const tables_t& tab = xyz_rgb_tables(e.depth, choice & 1, kWhites[choice >> 2],
                                                     short_range ? 16 * step : 0.0f, short_range ? 235 * step : top,
                                                     e.b32f);
                pxm_xyz_to_rgb_record_t rec{};
                rec.encode_lut = tab.rgb_encode.data();
                rec.decode_lut = tab.xyz_decode.data();
                std::memcpy(rec.m, kPxmXyzToRgb, sizeof rec.m);
                rec.white = top;
                pxm_xyz_to_rgb_params_t block;
                // The block is derived from the record, so this comes after the last field is set;
                // otherwise the groups and the tail would run on different parameters.
                pxm_xyz_to_rgb_block_fill(&block, rec);
                const matrix8_tiers::row_planes_t io(c, w, twin != 0, e.d, e.dst_bytes, e.s, e.src_bytes, true);
                c.call([&] {
                    matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, &block, &rec);
                });
            };
            f.rows.push_back(std::move(row));
        }
    }
}

// ---- Y'CbCr -> XYZ ----

struct xyz_entry_t {
    uint32_t src, dst;
    std::string name, shape;
    int s, src_bytes, dst_bytes;
    uint32_t depth;
    bool fixed, y32f;
};

inline std::vector<xyz_entry_t> xyz_entries() {
    std::vector<xyz_entry_t> out;
// The source size is decided in order: y32f holds four floats, 16 bytes; w409 has 2 per plane; of
// the rest, a single plane is packed at 4 and several planes have 1 each. Names ending in fix
// select fixed-point arithmetic.
#define PXM_TEST_ENTRY(ROW, SHAPE, NAME, SRC, DST, PPC)                                                            \
    {                                                                                                             \
        const std::string n = #NAME, sh = #SHAPE;                                                                 \
        const bool deep = n.rfind("w409", 0) == 0, y32f = n.rfind("y32f", 0) == 0;                                \
        out.push_back({SRC, DST, n, sh, sh[2] - '0', y32f ? 16 : deep ? 2 : sh[2] == '1' ? 4 : 1, deep ? 2 : 1,   \
                       deep ? 9u : 8u, n.ends_with("fix"), y32f});                                                 \
    }
    PXM_YUV_XYZ_KERNELS(PXM_TEST_ENTRY)
#undef PXM_TEST_ENTRY
    for (uint32_t i : {1u, 3u, 7u})
        out.push_back({kPxmW4Deep[i], kPxmPlxyzDeep[i], "w4" + std::to_string(9 + i) + "_to_xyz", "3_3", 3, 2, 2,
                       9 + i, false, false});
    return out;
}

// Y32F samples: nominal values a little past their ranges, exact halves of a code, and raw bit patterns.
inline int64_t y32f_value(const tier_check::fill_at& at) {
    const uint32_t r = at.random();
    float v;
    // The low three bits pick the kind and the bits above them the value. Kind 0 returns r itself
    // as the bits of a float; its lowest three bits are therefore clear.
    switch (r % 8) {
        case 0: return int64_t(r);
        // Halfway between two 8-bit codes: for r = 81 the code is 10 and v starts as 10.5 / 255,
        // about 0.0412. Position 2 of each group of four keeps that; the other three are centred
        // on zero by subtracting 0.5.
        case 1: v = float(int32_t(r >> 3) % 256 + 0.5f) / 255.0f - (at.index % 4 == 2 ? 0.0f : 0.5f); break;
        case 2: {
            const float special[] = {INFINITY, -INFINITY, NAN, 1e30f, -1e30f, 0.0f, -0.0f, 1.0f};
            v = special[(r >> 3) % 8];
            break;
        }
        // Five of the eight kinds come here, in steps of 1/1024 from about -0.586 to 1.171. The
        // cast to int32_t before the subtraction lets the numerator go negative instead of
        // wrapping.
        default: v = float(int32_t((r >> 3) % 1800u) - 600) / 1024.0f;
    }
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return int64_t(bits);
}

template <class Levels>
void add_xyz_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (const xyz_entry_t& e : xyz_entries()) {
        const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst;
        const uint32_t sel = e.fixed ? PXM_SEL_FIX : PXM_SEL_FLT;
        for (int twin = 0; twin < 2; ++twin) {
            tier_check::row_t<Levels> row;
            row.slot = "linear yuv_xyz " + e.name + (twin ? " twin" : "");
            row.kernel = [entry, index, twin, sel](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(index), t.flags | sel, twin).simd);
            };
            // Eight choices: bit 0 is the companding and the bits above it the white, so choice 5
            // is companding 1 with 43 cd/m2.
            row.dims = matrix8_tiers::widths_by_choice(8, 8);
            row.rounds = 2;
            row.fills = matrix8_tiers::sample_fills(e.depth, (int64_t(1) << e.depth) - 1);
            row.bench_dims = {{1920}};
            row.run = [entry, index, twin, sel, e](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(index), t.flags | sel, twin);
                const int32_t w = c.dims().w, choice = c.dims().a;
                const int32_t top = int32_t((1u << e.depth) - 1);
                const tables_t& tab = yuv_xyz_tables(e.depth, choice & 1, kWhites[choice >> 1], e.fixed);
                pxm_yuv_to_xyz_record_t rec{};
                // Weights: three standard sets, then random ones (negative, zero and edge weights among them).
                rec.yuv = matrix8_tiers::make_record(int32_t(c.random() % 5), 0, [&c] { return c.random(); });
                // Set after make_record, whose result replaces the whole struct. The limits span
                // every code of the depth, 0 to 511 at 9 bits.
                rec.yuv.min = 0, rec.yuv.max = top;
                rec.yuv.chroma_offset = float(1u << (e.depth - 1));
                pxm_rgb_to_xyz_record_t& x = rec.xyz;
                std::memcpy(x.m, kPxmRgbToXyz, sizeof x.m);
                const uint16_t m16[9] = {13515, 11717, 5913, 3484, 11717, 1183, 317, 1953, 15570};
                std::memcpy(x.m16, m16, sizeof m16);
                x.row_shift[0] = 0, x.row_shift[1] = 1, x.row_shift[2] = 1, x.encode_limit = 32767;
                x.decode_lut = tab.rgb_decode.data(), x.decode_lut16 = tab.rgb_decode16.data();
                x.encode_lut = tab.xyz_encode.data(), x.encode_lut16 = tab.xyz_encode16.data();
                // Brings full scale to 65535, the last of the 65,536 decode entries of the float
                // stages: an 8-bit code counts 257, so 255 gives 65535, as does 1.0 in a Y32F
                // sample.
                rec.rgb_scale = e.y32f ? 65535.0f : 65535.0f / float(top);
                pxm_yuv_to_xyz_flt_params_t flt;
                pxm_yuv_to_xyz_fix_params_t fix;
                const void* block = &flt;
                if (e.fixed) {
                    pxm_yuv_to_xyz_fix_block_fill(&fix, rec);
                    block = &fix;
                } else {
                    pxm_yuv_to_xyz_flt_block_fill(&flt, rec, e.depth);
                }
                matrix8_tiers::row_planes_t io(c, w, twin != 0, 3, e.dst_bytes, e.y32f ? 0 : e.s, e.src_bytes, true);
                // A Y32F row asks row_planes_t for no source planes and supplies its own, four
                // floats per pixel, because its samples are bit patterns from y32f_value and not
                // integer codes.
                if (e.y32f) {
                    tier_check::buffer_opts o;
                    o.values = y32f_value;
                    io.s[0] = reinterpret_cast<const uint8_t*>(c.input<uint32_t>(size_t(w) * 4, o));
                }
                c.call([&] {
                    matrix8_tiers::split_row(e.shape, k, io.d, io.s, e.dst_bytes, e.src_bytes, w, block, &rec);
                });
            };
            f.rows.push_back(std::move(row));
        }
    }
}

}  // namespace xyz_rgb_tiers
