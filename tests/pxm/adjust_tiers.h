// Tier rows of the range-map, brightness and sharpening banks, added to the converter's family (pxm_tiers.h):
// every form and twin on the records the stage builders make, run the way the engine runs them (the SIMD form over
// whole calls with the block, the scalar form of the same kind over the tail with the record).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"
#include "pxm/pipeline.h"
#include "support/tier_check.h"

namespace adjust_tiers {

inline void* take(void*, uint64_t n, int32_t) { return std::malloc(size_t(n)); }
inline void give(void*, void* p) { std::free(p); }

struct owned_stage {
    pxm_stage_t st{};
    owned_stage() = default;
    ~owned_stage() {
        for (void* p : {static_cast<void*>(st.pattern), st.record, st.block, st.extra}) pxm_aligned_free(give, nullptr, p);
    }
    owned_stage(const owned_stage&) = delete;
    owned_stage& operator=(const owned_stage&) = delete;
};

struct range_case {
    const char* name;
    int32_t src_depth, in_lo, in_hi, dst_depth, out_lo, out_hi, clamp_lo, clamp_hi;
    bool chroma = false;
};

// Per bank: shifts inside and outside 9..16, negative and large positive sums, clamps tighter than the range.
inline const std::vector<range_case>& range_cases(uint32_t bank) {
    static const std::vector<range_case> all[4] = {
        {{"limited>full", 8, 16, 235, 8, 0, 255, 0, 255},
         {"same, wide clamp", 8, 16, 235, 8, 16, 235, 0, 255},
         {"same, tight clamp", 8, 16, 235, 8, 16, 235, 16, 235},
         {"shift 17", 8, 0, 255, 8, 0, 50, 0, 255},
         {"shift 8", 8, 0, 3, 8, 0, 255, 0, 255},
         {"shift 22", 8, 0, 255, 8, 16, 18, 0, 255}},
        {{"8>10 limited", 8, 16, 235, 10, 64, 940, 0, 1023},
         {"8>16 full", 8, 0, 255, 16, 0, 65535, 0, 65535},
         {"8>12 full>limited", 8, 0, 255, 12, 256, 3760, 256, 3760},
         {"8>16 full chroma", 8, 0, 255, 16, 0, 65535, 0, 65535, true}},
        {{"10>8 limited", 10, 64, 940, 8, 16, 235, 0, 255},
         {"10>8 tight", 10, 64, 940, 8, 16, 235, 16, 235},
         {"16>8 full", 16, 0, 65535, 8, 0, 255, 0, 255},
         {"12 limited>8 full", 12, 256, 3760, 8, 0, 255, 0, 255},
         {"12>8 full chroma", 12, 0, 4095, 8, 0, 255, 0, 255, true}},
        {{"10>16 limited", 10, 64, 940, 16, 4096, 60160, 0, 65535},
         {"16 full>limited", 16, 0, 65535, 16, 4096, 60160, 0, 65535},
         {"10 full>limited", 10, 0, 1023, 10, 64, 940, 64, 940},
         {"16 limited>full", 16, 4096, 60160, 16, 0, 65535, 0, 65535},
         {"sum of 2^31", 16, 0, 65535, 16, 32768, 65535, 0, 65535},
         {"negative sums", 10, 64, 940, 10, 0, 1023, 5, 1020},
         {"10>16 full chroma", 10, 0, 1023, 16, 0, 65535, 0, 65535, true},
         {"16>10 full chroma", 16, 0, 65535, 10, 0, 1023, 0, 1023, true},
         {"10 limited>16 full chroma", 10, 64, 960, 16, 0, 65535, 0, 65535, true}},
    };
    return all[bank];
}

inline void build_range(owned_stage& s, const range_case& r, bool is_float) {
    pxm_range_desc_t d{};
    d.src_black = uint32_t(r.in_lo);
    d.src_white = uint32_t(r.in_hi);
    d.src_depth = r.src_depth;
    d.dst_black = uint32_t(r.out_lo);
    d.dst_white = uint32_t(r.out_hi);
    d.dst_clip_black = uint32_t(r.clamp_lo);
    d.dst_clip_white = uint32_t(r.clamp_hi);
    d.dst_depth = r.dst_depth;
    d.is_float = is_float;
    d.is_chroma = r.chroma;
    if (pxm_range_stage(&s.st, take, nullptr, d) != PXM_OK) std::abort();
}

// The engine's split of one row: SIMD over whole calls with the block, scalar over the rest with the record.
inline void run_split(const pxm_kernel_choice_t& k, uint8_t* const* o, const uint8_t* const* s, int32_t w,
                      size_t in_bytes, size_t out_bytes, const pxm_stage_t& st, int rows = 1) {
    uint32_t main = 0, tail = 0;
    pxm_split_width(uint32_t(w), k.pixels_per_call, &main, &tail);
    const void* block = k.pixels_per_call > 0 && st.block ? st.block : st.record;
    if (main) pxm_unerase<pxm_k_bank_fn>(k.simd)(o, s, int32_t(main), block);
    if (!tail) return;
    const uint8_t* stl[8] = {};
    for (int j = 0; j < rows; j++) stl[j] = s[j] + main * in_bytes;
    uint8_t* ot[8] = {o[0] + main * out_bytes};
    pxm_unerase<pxm_k_bank_fn>(k.scalar)(ot, stl, int32_t(tail), st.record);
}

template <class T>
T* typed_output(tier_check::call_ctx& c, size_t n, bool twin) {
    tier_check::buffer_opts o;
    o.canary = 0xcd;
    if (twin) o.place.align = 32;
    return c.output<T>(n, o);
}

template <class S, class D>
void run_range(const pxm_kernel_choice_t& k, uint32_t bank, bool is_float, bool twin, tier_check::call_ctx& c) {
    owned_stage s;
    build_range(s, range_cases(bank)[size_t(c.dims().a)], is_float);
    const int32_t w = c.dims().w;
    const uint8_t* in[8] = {reinterpret_cast<const uint8_t*>(c.input<S>(size_t(w)))};
    uint8_t* out[8] = {reinterpret_cast<uint8_t*>(typed_output<D>(c, size_t(w), twin))};
    c.call([&] { run_split(k, out, in, w, sizeof(S), sizeof(D), s.st); });
}

inline void build_brightness(owned_stage& s, int32_t coefficient, int32_t depth) {
    if (pxm_brightness_stage(&s.st, take, nullptr, int8_t(coefficient), uint8_t(depth), 0) != PXM_OK) std::abort();
}

template <class T>
void run_brightness(const pxm_kernel_choice_t& k, bool twin, tier_check::call_ctx& c) {
    static const int32_t coefficients[] = {-100, -37, -1, 1, 50, 100};
    owned_stage s;
    build_brightness(s, coefficients[c.dims().a], c.dims().b);
    const int32_t w = c.dims().w;
    const uint8_t* in[8] = {reinterpret_cast<const uint8_t*>(c.input<T>(size_t(w)))};
    uint8_t* out[8] = {reinterpret_cast<uint8_t*>(typed_output<T>(c, size_t(w), twin))};
    c.call([&] { run_split(k, out, in, w, sizeof(T), sizeof(T), s.st); });
}

// A sharpening stage whose gain is set directly, so that every gain the builder can make is reached.
inline void build_sharpen(owned_stage& s, int32_t strength, int32_t depth) {
    if (pxm_sharpen_stage(&s.st, take, nullptr, 0, uint8_t(depth), 0) != PXM_OK) std::abort();
    auto* rec = static_cast<pxm_sharpen_params_t*>(s.st.record);
    auto* blk = static_cast<pxm_sharpen_block_t*>(s.st.block);
    rec->strength = int16_t(strength);
    for (int32_t& v : blk->strength) v = strength;
}

template <class T>
void run_sharpen(const pxm_kernel_choice_t& k, bool twin, tier_check::call_ctx& c) {
    owned_stage s;
    build_sharpen(s, c.dims().a - 31, c.dims().b);
    const int32_t w = c.dims().w;
    const tier_check::buffer_opts in = tier_check::rows_of(0, (int64_t(1) << c.dims().b) - 1);
    const uint8_t* rows[8] = {};
    for (int r = 0; r < 4; r++) rows[r] = reinterpret_cast<const uint8_t*>(c.input<T>(size_t(w), in));
    uint8_t* out[8] = {reinterpret_cast<uint8_t*>(typed_output<T>(c, size_t(w), twin))};
    c.call([&] { run_split(k, out, rows, w, sizeof(T), sizeof(T), s.st, 4); });
}

template <class Levels>
void add_rows(tier_check::family_t<Levels>& f, const pxm_kernel_entry_t& (*entry)(uint32_t)) {
    for (uint32_t bank = 0; bank < 4; bank++) {
        const bool src16 = bank >= 2, dst16 = bank & 1;
        std::vector<tier_check::dims_t> dims;
        for (int32_t a = 0; a < int32_t(range_cases(bank).size()); a++) {
            for (int32_t w = 1; w <= 70; w++) dims.push_back({w, 0, a});
            dims.push_back({1920 + 13, 0, a});
        }
        const int bits = src16 ? 16 : 8;
        const std::vector<tier_check::fill_t> fills = {tier_check::random_bits(bits),
                                                       tier_check::random_bits(src16 ? 10 : 8),
                                                       tier_check::extremes(0, (int64_t(1) << bits) - 1)};
        for (int kind = 0; kind < 2; kind++)
            for (int twin = 0; twin < 2; twin++) {
                const uint32_t sel = kind ? PXM_SEL_FLT : PXM_SEL_FIX;
                const uint32_t e = PXM_STAGE_BANK_START + PXM_BANK_RANGE + bank;
                tier_check::row_t<Levels> row;
                row.slot = "range bank " + std::to_string(bank) + (kind ? " flt" : " fix") + (twin ? " twin" : "");
                row.kernel = [entry, e, sel, twin](const Levels& t) {
                    return tier_check::address(pxm_choose_kernels(entry(e), t.flags | sel, twin).simd);
                };
                row.dims = dims;
                row.fills = fills;
                row.bench_dims = {{1920, 0, 0}};
                row.run = [entry, e, sel, twin, bank, src16, dst16, kind](const Levels& t, tier_check::call_ctx& c) {
                    const pxm_kernel_choice_t k = pxm_choose_kernels(entry(e), t.flags | sel, twin);
                    if (!src16 && !dst16) run_range<uint8_t, uint8_t>(k, bank, kind, twin, c);
                    if (!src16 && dst16) run_range<uint8_t, uint16_t>(k, bank, kind, twin, c);
                    if (src16 && !dst16) run_range<uint16_t, uint8_t>(k, bank, kind, twin, c);
                    if (src16 && dst16) run_range<uint16_t, uint16_t>(k, bank, kind, twin, c);
                };
                f.rows.push_back(std::move(row));
            }
    }
    for (uint32_t deep = 0; deep < 2; deep++)
        for (int twin = 0; twin < 2; twin++) {
            const uint32_t e = PXM_STAGE_BANK_START + PXM_BANK_BRIGHTNESS + deep;
            tier_check::row_t<Levels> row;
            row.slot = "brightness bank " + std::to_string(49 + deep) + (twin ? " twin" : "");
            row.kernel = [entry, e, twin](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(e), t.flags, twin).simd);
            };
            for (int32_t depth : deep ? std::vector<int32_t>{10, 16} : std::vector<int32_t>{8})
                for (int32_t a = 0; a < 6; a++) {
                    for (int32_t w = 1; w <= 50; w++) row.dims.push_back({w, 0, a, depth});
                    row.dims.push_back({1920 + 7, 0, a, depth});
                }
            row.fills = {tier_check::random_bits(deep ? 16 : 8), tier_check::random_bits(deep ? 10 : 8),
                         tier_check::extremes(0, deep ? 65535 : 255)};
            row.bench_dims = {{1920, 0, 4, deep ? 10 : 8}};
            row.run = [entry, e, twin, deep](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(e), t.flags, twin);
                if (deep)
                    run_brightness<uint16_t>(k, twin, c);
                else
                    run_brightness<uint8_t>(k, twin, c);
            };
            f.rows.push_back(std::move(row));
        }
    for (uint32_t deep = 0; deep < 2; deep++)
        for (int twin = 0; twin < 2; twin++) {
            const uint32_t e = PXM_STAGE_BANK_START + PXM_BANK_SHARPEN + deep;
            tier_check::row_t<Levels> row;
            row.slot = "sharpen bank " + std::to_string(51 + deep) + (twin ? " twin" : "");
            row.kernel = [entry, e, twin](const Levels& t) {
                return tier_check::address(pxm_choose_kernels(entry(e), t.flags, twin).simd);
            };
            // Every gain from -31 to 96 at the widths of each driver split; a long row at a few gains.
            for (int32_t depth : deep ? std::vector<int32_t>{10, 16} : std::vector<int32_t>{8}) {
                for (int32_t a = 0; a <= 127; a++)
                    for (int32_t w : {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 21, 38})
                        row.dims.push_back({w, 0, a, depth});
                for (int32_t a : {0, 30, 32, 127}) row.dims.push_back({1283, 0, a, depth});
            }
            row.fills = {tier_check::random_bits(deep ? 10 : 8), tier_check::extremes(0, deep ? 1023 : 255),
                         tier_check::first_high(deep ? 1023 : 255), tier_check::extremes(0, deep ? 65535 : 255)};
            row.bench_dims = {{1920, 0, 80, deep ? 10 : 8}};
            row.run = [entry, e, twin, deep](const Levels& t, tier_check::call_ctx& c) {
                const pxm_kernel_choice_t k = pxm_choose_kernels(entry(e), t.flags, twin);
                if (deep)
                    run_sharpen<uint16_t>(k, twin, c);
                else
                    run_sharpen<uint8_t>(k, twin, c);
            };
            f.rows.push_back(std::move(row));
        }
}

}  // namespace adjust_tiers
