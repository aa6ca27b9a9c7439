// The float colour-matrix and float-layout entries with their shapes and plane sizes, and a tier family of their
// own on the converter's table (pxm_tiers.h): each row runs the engine's split (the vector kernel with its block
// over whole calls, the scalar kernel with the record on the tail) against the scalar kernel over the whole row.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm_tiers.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/matrix/matrix_flt.h"
#include "pxm/kernels/matrix/matrix_flt_layouts.h"
#include "pxm/kernels/repack/float_formats_layouts.h"
#include "support/tier_check.h"

namespace matrix_flt_tiers {

// One matrix conversion: the two format codes that index the kernel table, the plane counts of
// source and destination, and the bytes per pixel in each plane.
struct flt_entry {
    uint32_t src, dst;
    // The shape names the destination plane count first and the source second, so bgr4_to_yv24
    // with one source plane and three destination planes is "3_1".
    std::string name, shape;
    int s, d, src_bytes, dst_bytes;
    bool to_rgb;
    uint32_t depth;  // of the integer samples
};

// Entries from the two kernel lists take their plane counts and byte sizes from the constants of
// the kernel body, so they follow the kernels. The rows pushed by hand below repeat those numbers
// and must be kept in step with the kernels.
inline std::vector<flt_entry> flt_entries() {
    std::vector<flt_entry> out;
#define PXM_TEST_FLT(body, shape, name, si, di, to_rgb, depth)                                                   \
    out.push_back({si, di, #name, #shape, PXM_ARG body::S, PXM_ARG body::D, PXM_ARG body::src_bytes,             \
                   PXM_ARG body::dst_bytes, to_rgb, depth});
#define PXM_TEST_YR8(body, shape, name, si, di) PXM_TEST_FLT(body, shape, name, si, di, true, 8)
#define PXM_TEST_RY8(body, shape, name, si, di) PXM_TEST_FLT(body, shape, name, si, di, false, 8)
    PXM_YUV_RGB_FLT8_KERNELS(PXM_TEST_YR8)
    PXM_RGB_YUV_FLT8_KERNELS(PXM_TEST_RY8)
#undef PXM_TEST_YR8
#undef PXM_TEST_RY8
    out.push_back({PXM_MATRIX8_BGR4, PXM_MATRIX8_YV24, "bgr4_to_yv24", "3_1", 1, 3, 4, 1, false, 8});
    // The two arrays are paired by position, and position also sets the depth, 9 + k: k = 1 pairs
    // 16 with 62 at 10 bits. Reordering one array alone would pair formats of different depths;
    // format_depth() below gives the same depths for these codes.
    const uint32_t w4[8] = {15, 16, 17, 18, 82, 74, 87, 19}, rp[8] = {61, 62, 63, 64, 86, 73, 91, 51};
    for (uint32_t k = 0; k < 8; k++) {
        const std::string n = std::to_string(9 + k);
        out.push_back({w4[k], rp[k], "w4" + n + "_to_rgb", "3_3", 3, 3, 2, 2, true, 9 + k});
        out.push_back({rp[k], w4[k], "rgb" + n + "_to_w4", "3_3", 3, 3, 2, 2, false, 9 + k});
    }
    out.push_back({104, 101, "plyuva10_to_plrgba10", "4_4", 4, 4, 2, 2, true, 10});
    out.push_back({105, 102, "plyuva16_to_plrgba16", "4_4", 4, 4, 2, 2, true, 16});
    out.push_back({101, 104, "plrgba10_to_plyuva10", "4_4", 4, 4, 2, 2, false, 10});
    out.push_back({102, 105, "plrgba16_to_plyuva16", "4_4", 4, 4, 2, 2, false, 16});
    out.push_back({16, 70, "w410_to_dpx10", "1_3", 3, 1, 2, 4, true, 10});
    out.push_back({70, 16, "dpx10_to_w410", "3_1", 1, 3, 4, 2, false, 10});
#undef PXM_TEST_FLT
    return out;
}

// Record choices (case dims a) for the Y'CbCr -> RGB rows: BT.709 and BT.601 in full and limited range, random
// weights of magnitude below 2, with random bounds 0 <= min <= max <= 2^d - 1 every third case (dims b).
template <class Random>
inline pxm_yuv_rgb_params_t make_record(int32_t choice, int32_t bounds, uint32_t depth, Random&& random) {
    pxm_yuv_rgb_params_t p{};
    switch (choice % 4) {
        case 0: p = matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true); break;
        case 1: p = matrix8_tiers::yuv_rgb_record(0.299, 0.114, false); break;
        default: {
            float* k[4] = {&p.k_r_cr, &p.k_g_cb, &p.k_g_cr, &p.k_b_cb};
            // The remainder is 0 to 39998, so the weight runs from -1.9999 to 1.9999 in steps of
            // 0.0001.
            for (float* w : k) *w = float(int32_t(random() % 39999u) - 19999) / 10000.0f;
        }
    }
    const int32_t top = int32_t((1u << depth) - 1);
    // Chroma is centred on half the code range, for example 512 at 10 bits.
    p.chroma_offset = float(1u << (depth - 1));
    // Only the 8-bit forms of choices 0 and 1 keep the bounds that came with their record.
    // Everything else starts from the full range, since a random record has no bounds yet and the
    // helper is not told the depth.
    if (depth > 8 || choice % 4 > 1) p.min = 0, p.max = top;
    // This must follow the full-range assignment, which it narrows: at 10 bits the bounds become
    // 64 and 940.
    if (choice % 4 == 0 && depth > 8) p.min = 16 << (depth - 8), p.max = 235 << (depth - 8);
    // Random bounds replace whatever was chosen above. The minimum is drawn first because the span
    // of the maximum depends on it: with top 1023 and min 1000 the modulus is 24, giving a max of
    // 1000 to 1023. As min never exceeds top, the modulus is at least 1.
    if (bounds == 2) {
        p.min = int32_t(random() % uint32_t(top + 1));
        p.max = p.min + int32_t(random() % uint32_t(top + 1 - p.min));
    }
    return p;
}

// Widths 1 .. 3 calls + 1 of the widest vector form and one long odd row; record and bounds cycle with the width.
inline std::vector<tier_check::dims_t> cases(int32_t ppc) {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 3 * ppc + 1; w++) widths.push_back(w);
    // 1283 leaves a remainder of 3 for calls of 8, 16 or 32 pixels, so the long row also ends in a
    // scalar tail.
    widths.push_back(1283);
    std::vector<tier_check::dims_t> out;
    for (size_t i = 0; i < widths.size(); i++)
        for (int32_t k = 0; k < 2; k++) {
            // Two consecutive numbers per width make record and bounds run through all 12 pairs
            // every six widths. Width 1 gets records 0 and 1, width 2 gets the random choices 2
            // and 3, and so on alternately.
            const int32_t n = int32_t(i) * 2 + k;
            out.push_back({widths[i], 0, n % 4, n % 3});
        }
    return out;
}

// Calls the entry's chosen kernels the engine's way: vector over whole calls with the vector block, scalar tail.
template <class Sizes>
void run_split(const pxm_kernel_choice_t& k, const std::string& shape, const Sizes& x, uint8_t* const* d,
               const uint8_t* const* s, int32_t w, const void* record, const void* block) {
    // split_row takes the block before the record, the reverse of this function's own parameters.
    // Both are untyped pointers, so the compiler would not notice a swap.
    matrix8_tiers::split_row(shape, k, d, s, x.dst_bytes, x.src_bytes, w, block, record);
}

// Float samples: mostly within or near the nominal range, or any 32-bit pattern (NaN and infinities included).
inline tier_check::fill_t near_floats() {
    // Values run from -0.3 to 1.299, so samples below 0 and above 1 are covered too. The bits
    // travel through an unsigned integer, which keeps the sign bit in place when widened to 64
    // bits.
    return {"floats near range", [](const tier_check::fill_at& at) {
                const float f = float(int32_t(at.random() % 1600u) - 300) / 1000.0f;
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                return int64_t(bits);
            }};
}
inline tier_check::fill_t any_floats() {
    return {"any float bits", [](const tier_check::fill_at& at) { return int64_t(at.random()); }};
}

// The float-layout repacks: the integer side's planes, sample size and depth.
struct ff_entry {
    uint32_t src, dst;
    std::string name, shape;
    int planes, sample_bytes;
    uint32_t depth;
    // ycbcr is set when either side is format 53; it selects how ff_params lays out its constants.
    bool to_float, ycbcr;
};

// Any code not listed counts as 16 bits, and ff_entries() then gives it two-byte samples. A new
// format of lower depth therefore needs its own case here.
inline uint32_t format_depth(uint32_t f) {
    switch (f) {
        case 103: case 14: case 100: case 50: return 8;
        case 104: case 101: case 15 + 1: case 62: return 10;
        case 15: case 61: return 9;
        case 17: case 63: return 11;
        case 18: case 64: return 12;
        case 82: case 86: return 13;
        case 74: case 73: return 14;
        case 87: case 91: return 15;
        default: return 16;
    }
}

inline std::vector<ff_entry> ff_entries() {
    std::vector<ff_entry> out;
    const auto planes = [](uint32_t f) { return f == 103 || f == 104 || f == 105 || (f >= 100 && f <= 102) ? 4 : 3; };
// The integer side is whichever format is not 53 or 54, and it alone decides planes, sample size
// and depth. A pair 103 to 53 would give four planes, one byte, 8 bits, shape "1_4", and both
// flags true.
#define PXM_TEST_FF(si, di, name, vector)                                                                     \
    {                                                                                                         \
        const bool to_float = (di) == 53 || (di) == 54;                                                       \
        const uint32_t side = to_float ? (si) : (di);                                                         \
        const int n = planes(side);                                                                           \
        out.push_back({si, di, #name, to_float ? (n == 4 ? "1_4" : "1_3") : (n == 4 ? "4_1" : "3_1"), n,      \
                       format_depth(side) > 8 ? 2 : 1, format_depth(side), to_float, (si) == 53 || (di) == 53}); \
    }
    PXM_FLOAT_FORMAT_ENTRIES(PXM_TEST_FF)
#undef PXM_TEST_FF
    return out;
}

// The scalar record and the vector block of a float-layout stage, as the engine builds them.
struct ff_params {
    // Both buffers start zeroed, so the bytes past the written constants have a defined value.
    alignas(32) uint8_t record[32] = {};
    alignas(32) uint8_t block[32] = {};
    ff_params(uint32_t depth, bool ycbcr) {
        const uint32_t max = (1u << depth) - 1;
        const float f = float(max);
        // The two layouts hold the same maximum in opposite types. For format 53 the record has it
        // as a float and the block as an integer; otherwise the record has the integer and the
        // block four float copies. At 10 bits that is 1023 either way.
        if (ycbcr) {
            std::memcpy(record, &f, 4);
            std::memcpy(block, &max, 4);
        } else {
            std::memcpy(record, &max, 4);
            for (int i = 0; i < 4; i++) std::memcpy(block + 4 * i, &f, 4);
        }
    }
};

inline tier_check::family_t<pxm_tiers::levels_t> family() {
    using tier_check::call_ctx;
    using levels_t = pxm_tiers::levels_t;
    tier_check::family_t<levels_t> f{"pxm_float", [](const cpu_features_t& w) {
                                         return levels_t{pxm_level_flags(w, false, false)};
                                     }};
    for (const flt_entry& e : flt_entries()) {
        // Only conversions towards RGB become rows here; the record and block built below are of
        // the Y'CbCr to RGB kind.
        if (!e.to_rgb) continue;
        const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst;
        // Sets how far the width sweep goes: 1 to 49 for deeper samples, 1 to 97 for 8-bit ones.
        const int32_t ppc = e.depth > 8 ? 16 : 32;
        const std::vector<tier_check::fill_t> fills = matrix8_tiers::sample_fills(e.depth, 65535);
        matrix8_tiers::add_twin_rows(
            f, pxm_tiers::filled_entry, index, PXM_SEL_FLT, "float matrix " + e.name, cases(ppc), fills,
            [e](call_ctx& c, const pxm_kernel_choice_t& k, bool twin) {
                const int32_t w = c.dims().w;
                const pxm_yuv_rgb_params_t record =
                    make_record(c.dims().a, c.dims().b, e.depth, [&c] { return c.random(); });
                pxm_yuv_rgb_float_block_t block;
                // The block is derived from the same record the scalar tail uses, so both parts of
                // a split row apply the same weights and bounds.
                pxm_yuv_rgb_float_block_fill(&block, record, e.depth);
                const matrix8_tiers::row_planes_t io(c, w, twin, e.d, e.dst_bytes, e.s, e.src_bytes, true);
                c.call([&] { run_split(k, e.shape, e, io.d, io.s, w, &record, &block); });
            });
    }
    for (const ff_entry& e : ff_entries()) {
        const uint32_t index = e.src * PXM_TABLE_FORMATS + e.dst;
        const int32_t ppc = e.sample_bytes == 2 ? 8 : 16;
        std::vector<tier_check::dims_t> widths;
        for (int32_t w = 1; w <= 3 * ppc + 1; w++) widths.push_back({w});
        widths.push_back({1283});
        // Integer sources are filled once within their depth and once across the whole sample, so
        // a 10-bit format also meets values above 1023.
        const std::vector<tier_check::fill_t> fills =
            e.to_float ? std::vector<tier_check::fill_t>{tier_check::random_bits(int(e.depth)),
                                                         tier_check::random_bits(8 * e.sample_bytes)}
                       : std::vector<tier_check::fill_t>{near_floats(), any_floats()};
        matrix8_tiers::add_twin_rows(
            f, pxm_tiers::filled_entry, index, 0, "float layout " + std::to_string(e.src) + "->" + std::to_string(e.dst),
            widths, fills, [e](call_ctx& c, const pxm_kernel_choice_t& k, bool twin) {
                const int32_t w = c.dims().w;
                const ff_params params(e.depth, e.ycbcr);
                // Entries beyond the planes in use stay null.
                uint8_t* d[4] = {};
                const uint8_t* s[4] = {};
                tier_check::buffer_opts o;
                o.canary = 0xcd;
                // These options go to the output buffers only; inputs are requested with the
                // defaults.
                if (twin) o.place.align = 32;
                // The float side is one plane of four 32-bit values, 16 bytes per pixel, whatever
                // the integer side's plane count. run_split reads just these two fields.
                struct sizes_t {
                    int src_bytes, dst_bytes;
                } sizes{e.to_float ? e.sample_bytes : 16, e.to_float ? 16 : e.sample_bytes};
                if (e.to_float) {
                    d[0] = reinterpret_cast<uint8_t*>(c.output<uint32_t>(4 * size_t(w), o));
                    for (int p = 0; p < e.planes; p++)
                        s[p] = e.sample_bytes == 2 ? reinterpret_cast<const uint8_t*>(c.input<uint16_t>(size_t(w)))
                                                   : c.input<uint8_t>(size_t(w));
                } else {
                    // Float samples are held as 32-bit integers, so NaN patterns from the fill are
                    // stored without passing through a float.
                    s[0] = reinterpret_cast<const uint8_t*>(c.input<uint32_t>(4 * size_t(w)));
                    for (int p = 0; p < e.planes; p++)
                        d[p] = e.sample_bytes == 2 ? reinterpret_cast<uint8_t*>(c.output<uint16_t>(size_t(w), o))
                                                   : c.output<uint8_t>(size_t(w), o);
                }
                c.call([&] { run_split(k, e.shape, sizes, d, s, w, params.record, params.block); });
            });
    }
    return f;
}

}  // namespace matrix_flt_tiers
