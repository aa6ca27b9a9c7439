// Tier rows of the scaling banks, added to the converter's family (pxm_tiers.h): every form of banks 36 to 44 on
// the stages the builders make for a set of geometries, each depth class, full and limited clamp bounds, every
// row width to three granules and a long one, the driver's head, middle and tail splits among them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/scale_kernels.h"
#include "pxm/pipeline.h"
#include "support/tier_check.h"

namespace scale_tiers {

struct geometry {
    const char* name;
    int32_t src, dst;
};
// 8:1, 9:1 and 17:2 put neighbouring windows 8, 9, and 8 or 9 samples apart: the widest the 8-bit cuts take and
// just past it.
inline const std::vector<geometry>& geometries() {
    // Positions matter: cases_of(true) takes entry 0 alone, which must stay 2:1, and the bench
    // rows name entry 8, 1920>1280. Add new ratios at the end. 1920>1280 is 3:2 in unreduced
    // sizes.
    static const std::vector<geometry> g = {{"2:1", 2, 1},       {"1:2", 1, 2},         {"3:2", 3, 2},
                                            {"2:3", 2, 3},       {"4:1", 4, 1},         {"1:4", 1, 4},
                                            {"5:3", 5, 3},       {"720>1280", 720, 1280}, {"1920>1280", 1920, 1280},
                                            {"8:1", 8, 1},       {"9:1", 9, 1},         {"17:2", 17, 2}};
    return g;
}

// Depth classes: 8 bits, 9 to 15 (the widest, 15), 16.
inline int32_t depth_of(int32_t cls) { return cls == 0 ? 8 : cls == 1 ? 15 : 16; }

inline void* take(void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); }
inline void give(void*, void* p) { std::free(p); }

// A stage the builder makes alone, for one run.
struct built_stage {
    // Zeroed before the builder runs, so a block that it does not make stays null.
    pxm_stage_t st{};
    built_stage(bool vertical, const geometry& g, int32_t depth, bool limited) {
        pxm_scale_desc_t d{};
        d.src_size = g.src;
        d.dst_size = g.dst;
        d.taps = 8;
        d.depth = depth;
        // Limited bounds are the 8-bit ones shifted up: at depth 15, 16 << 7 = 2048 and 235 << 7 =
        // 30080, against 0 and 32767 for full range.
        const int32_t up = depth - 8;
        d.clip_black = limited ? uint32_t(16 << up) : 0;
        d.clip_white = limited ? uint32_t(235 << up) : uint32_t((1 << depth) - 1);
        const int32_t r = vertical ? pxm_scale_v_stage(&st, take, nullptr, d) : pxm_scale_h_stage(&st, take, nullptr, d);
        // A constructor cannot use the fatal test assertions, and no run can go on without its
        // stage, so a failed build ends the process.
        if (r != PXM_OK) std::abort();
    }
    // The counterpart of take: the blocks go back through pxm_aligned_free with give, not straight
    // to free().
    ~built_stage() {
        for (void* p : {static_cast<void*>(st.pattern), st.record, st.block, st.extra}) pxm_aligned_free(give, nullptr, p);
    }
    // A copy would hold the same four pointers and release them a second time.
    built_stage(const built_stage&) = delete;
    built_stage& operator=(const built_stage&) = delete;
};

// Each case holds width, geometry index, clamp choice and a phase seed. Widths 1 to 49 use the
// width itself as seed, so the vertical runs pass through the phases; 1283 is 80 calls of 16 with
// 3 samples left over. The exact 2:1 banks get the first geometry alone.
inline std::vector<tier_check::dims_t> cases_of(bool two_to_one) {
    std::vector<tier_check::dims_t> out;
    const int32_t count = two_to_one ? 1 : int32_t(geometries().size());
    for (int32_t g = 0; g < count; g++)
        for (int32_t limited = 0; limited < 2; limited++) {
            for (int32_t w = 1; w <= 3 * 16 + 1; w++) out.push_back({w, 0, g, limited, w});
            out.push_back({1283, 0, g, limited, 5});
        }
    return out;
}

inline std::vector<tier_check::fill_t> fills_of(int32_t depth) {
    const int64_t top = (int64_t(1) << depth) - 1;
    return {tier_check::random_bits(depth), tier_check::extremes(0, top), tier_check::first_high(top)};
}

// Runs one output row the way it is split in use: whole calls by the chosen kernel, then the
// remainder by the plain one. A width of 19 at 16 samples per call is 16 and then 3.
template <class T>
void run_v(const pxm_kernel_choice_t& k, int32_t depth, bool twin, tier_check::call_ctx& c) {
    const tier_check::dims_t& d = c.dims();
    const built_stage b(true, geometries()[size_t(d.a)], depth, d.b != 0);
    const int32_t phase = d.c % int32_t(b.st.pattern_length);
    const auto* rec = static_cast<const pxm_vscale_phase_t*>(b.st.record) + phase;
    const auto* vec = static_cast<const pxm_vscale_simd_phase_t*>(b.st.block) + phase;
    tier_check::buffer_opts in = tier_check::rows_of(0, (int64_t(1) << depth) - 1), out;
    out.canary = 0xcd;
    // Twin kernels get an output aligned to 32 bytes; for the others the placement stays at the
    // checker's default.
    if (twin) out.place.align = 32;
    const uint8_t* s[8] = {};
    for (int j = 0; j < 8; j++) s[j] = reinterpret_cast<const uint8_t*>(c.input<T>(size_t(d.w), in));
    uint8_t* o[8] = {reinterpret_cast<uint8_t*>(c.output<T>(size_t(d.w), out))};
    c.call([&] {
        uint32_t main = 0, tail = 0;
        pxm_split_width(uint32_t(d.w), k.pixels_per_call, &main, &tail);
        // The two kernel forms read different structures for the same phase, so the block must
        // match the kernel: the plain record when pixels_per_call is 0, the SIMD block otherwise.
        const void* block = k.pixels_per_call > 0 ? static_cast<const void*>(vec) : rec;
        if (main) pxm_unerase<pxm_k_bank_fn>(k.simd)(o, s, int32_t(main), block);
        if (!tail) return;
        const uint8_t* st[8] = {};
        // Kernels take byte pointers, so main samples become main * sizeof(T) bytes, on the eight
        // sources and the output alike.
        for (int j = 0; j < 8; j++) st[j] = s[j] + main * sizeof(T);
        uint8_t* ot[8] = {o[0] + main * sizeof(T)};
        pxm_unerase<pxm_k_bank_fn>(k.scalar)(ot, st, int32_t(tail), rec);
    });
}

template <class T>
void run_h(const pxm_kernel_choice_t& k, int32_t depth, tier_check::call_ctx& c) {
    const tier_check::dims_t& d = c.dims();
    const geometry& g = geometries()[size_t(d.a)];
    const built_stage b(false, g, depth, d.b != 0);
    const auto* rec = static_cast<const pxm_hscale_params_t*>(b.st.record);
    // num source samples make den outputs, so 2:1 at width 10 reads 20 samples. Enlarging 1:4 at
    // width 3 rounds down to 0, and the buffer below is then given one sample.
    const size_t in_len = size_t(int64_t(d.w) * rec->num / rec->den);
    const uint8_t* s[8] = {reinterpret_cast<const uint8_t*>(
        c.input<T>(in_len ? in_len : 1, tier_check::rows_of(0, (int64_t(1) << depth) - 1)))};
    tier_check::buffer_opts out;
    out.canary = 0xcd;
    uint8_t* o[8] = {reinterpret_cast<uint8_t*>(c.output<T>(size_t(d.w), out))};
    const void* block = k.pixels_per_call > 0 ? b.st.block : b.st.record;
    // No split here: a horizontal kernel takes the whole row in one call and deals with the row
    // ends itself.
    c.call([&] { pxm_unerase<pxm_k_bank_fn>(k.simd)(o, s, d.w, block); });
}

// Adds four rows per depth class, twelve in all: vertical with and without twin, horizontal
// general and exact 2:1.
template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (int32_t cls = 0; cls < 3; cls++) {
        const int32_t depth = depth_of(cls);
        const uint32_t v = PXM_STAGE_BANK_START + PXM_BANK_VSCALE + uint32_t(cls);
        for (int twin = 0; twin < 2; twin++) {
            tier_check::row_t<Levels> row;
            // The scaling test picks its rows by the word "scale", so the slot names have to keep
            // it.
            row.slot = "scale v bank " + std::to_string(36 + cls) + (twin ? " twin" : "");
            // Captured by value, because the row outlives the loop variables.
            row.kernel = [entry, v, twin](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(v), t.flags, twin).simd);
            };
            row.dims = cases_of(false);
            row.fills = fills_of(depth);
            row.bench_dims = {{1920, 0, 8, 0, 0}};
            row.run = [entry, v, twin, depth](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(v), t.flags, twin);
                if (depth > 8)
                    run_v<uint16_t>(k, depth, twin != 0, c);
                else
                    run_v<uint8_t>(k, depth, twin != 0, c);
            };
            f.rows.push_back(std::move(row));
        }
        for (int half = 0; half < 2; half++) {
            // The class is added to the bank base, so both horizontal groups must keep their three
            // classes next to each other.
            const uint32_t h = PXM_STAGE_BANK_START + (half ? PXM_BANK_HSCALE_HALF : PXM_BANK_HSCALE) + uint32_t(cls);
            tier_check::row_t<Levels> row;
            row.slot = std::string(half ? "scale h2" : "scale h") + " bank " + std::to_string(h - PXM_STAGE_BANK_START);
            row.kernel = [entry, h](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(h), t.flags, false).simd);
            };
            row.dims = cases_of(half != 0);
            row.fills = fills_of(depth);
            row.bench_dims = {{1280, 0, half ? 0 : 8, 0, 0}};
            row.run = [entry, h, depth](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(h), t.flags, false);
                if (depth > 8)
                    run_h<uint16_t>(k, depth, c);
                else
                    run_h<uint8_t>(k, depth, c);
            };
            f.rows.push_back(std::move(row));
        }
    }
}

}  // namespace scale_tiers
