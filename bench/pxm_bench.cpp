// The converter's stage and colour-matrix kernels on a full-HD row at each level the machine has: the horizontal
// 8-bit 1920 to 1280 reduction, the vertical 8-bit 1920-sample row, the 8-bit fixed-point plane matrix (BT.709 to
// BT.2020 Y'CbCr) and YV24 to BGRA in fixed point, per output sample ("ns_per_sample"); the float colour matrix
// YV24 -> BGRA and the float layout W410 -> Y32F, per pixel ("ns_per_pixel"); the 8-bit limited to 10-bit range
// map (fixed point), 8-bit brightness and the PQ to HLG row of the HDR stage, per sample; R24P -> PLXYZ8 in
// fixed point and PLXYZ8 -> YV24 in float (table lookups lane by lane, no 256-bit forms), per pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "pxm/adjust_tiers.h"
#include "pxm/hdr_tiers.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/kernels/stage/plane_matrix.h"
#include "pxm/matrix8_tiers.h"
#include "pxm/matrix_flt_tiers.h"
#include "pxm/plane_matrix_tiers.h"
#include "pxm/pxm_tiers.h"
#include "pxm/scale_tiers.h"
#include "pxm/xyz_yuv_tiers.h"

namespace {

struct level_t {
    const char* name;
    uint32_t flags;
    uint32_t cpu_bit;
};
const level_t levels[] = {{"plain", PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, 0},
                          {"sse41", PXM_SEL_NO_AVX2, CPU_FLAG_SSE41},
                          {"avx2", 0, CPU_FLAG_AVX2}};

bool machine_has(uint32_t bit) {
    if (!bit) return true;
    cpu_features_t f{};
    cpu_features_init(&f);
    cpu_features_detect(&f, ~0u);
    return cpu_features_has(&f, bit);
}

void hscale(benchmark::State& state, uint32_t flags) {
    const scale_tiers::built_stage st(false, {"1920>1280", 1920, 1280}, 8, false);
    const pxm_kernel_choice_t k = pxm_choose_kernels(pxm_tiers::filled_entry(PXM_STAGE_BANK_START + PXM_BANK_HSCALE),
                                                     flags, false);
    std::vector<uint8_t> in(1920), out(1280);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 7 + (i >> 3));
    uint8_t* d[8] = {out.data()};
    const uint8_t* s[8] = {in.data()};
    const void* block = k.pixels_per_call ? st.st.block : st.st.record;
    for (auto _ : state) {
        pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, 1280, block);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1280, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void vscale(benchmark::State& state, uint32_t flags) {
    const scale_tiers::built_stage st(true, {"1920>1280", 1920, 1280}, 8, false);
    const pxm_kernel_choice_t k = pxm_choose_kernels(pxm_tiers::filled_entry(PXM_STAGE_BANK_START + PXM_BANK_VSCALE),
                                                     flags, false);
    std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(1920));
    for (size_t r = 0; r < 8; r++)
        for (size_t i = 0; i < 1920; i++) rows[r][i] = uint8_t(i * 3 + r * 29);
    std::vector<uint8_t> out(1920);
    uint8_t* d[8] = {out.data()};
    const uint8_t* s[8];
    for (int r = 0; r < 8; r++) s[r] = rows[size_t(r)].data();
    const void* block = k.pixels_per_call ? st.st.block : st.st.record;
    for (auto _ : state) {
        pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, 1920, block);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A 1920-pixel row of one conversion entry the way the engine runs it: the level's kernel over whole calls with its
// block, the scalar kernel with the record over the tail.
void conversion(benchmark::State& state, uint32_t src, uint32_t dst, uint32_t flags) {
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(pxm_tiers::filled_entry(src * PXM_TABLE_FORMATS + dst), flags | PXM_SEL_FLT, false);
    constexpr int32_t w = 1920;
    std::vector<std::vector<uint8_t>> in(4, std::vector<uint8_t>(16 * w)), out(4, std::vector<uint8_t>(16 * w));
    for (auto& plane : in)
        for (size_t i = 0; i < plane.size(); i++) plane[i] = uint8_t(i * 7 + (i >> 3));
    for (size_t i = 1; i < in[0].size(); i += 2) in[0][i] &= 3;  // 10-bit words for W410
    uint8_t* d[4];
    const uint8_t* s[4];
    for (int p = 0; p < 4; p++) d[p] = out[size_t(p)].data(), s[p] = in[size_t(p)].data();
    const pxm_yuv_rgb_params_t yr = matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true);
    pxm_yuv_rgb_float_block_t yb;
    pxm_yuv_rgb_float_block_fill(&yb, yr, 8);
    const matrix_flt_tiers::ff_params ff(10, true);
    const bool matrix = dst != 53;
    // 1920 is a whole number of calls at every level: the vector kernel alone takes the row.
    const auto kernel = pxm_unerase<pxm_k_1_3_fn>(k.simd);
    const void* params = k.pixels_per_call ? (matrix ? static_cast<const void*>(&yb) : ff.block)
                                           : (matrix ? static_cast<const void*>(&yr) : ff.record);
    for (auto _ : state) {
        kernel(d[0], s[0], s[1], s[2], w, params);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(state.iterations()) * w, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void plane_matrix(benchmark::State& state, uint32_t flags) {
    const pxm_frame_t src = plane_matrix_tiers::described(1, 1), dst = plane_matrix_tiers::described(9, 9);
    const plane_matrix_tiers::built_matrix st(plane_matrix_tiers::description(0, 8, src, dst));
    const pxm_kernel_choice_t k = pxm_choose_kernels(
        pxm_tiers::filled_entry(PXM_STAGE_BANK_START + PXM_BANK_PLANE_MATRIX), flags | PXM_SEL_FIX, false);
    std::vector<std::vector<uint8_t>> in(3, std::vector<uint8_t>(1920)), out(3, std::vector<uint8_t>(1920));
    for (size_t p = 0; p < 3; p++)
        for (size_t i = 0; i < 1920; i++) in[p][i] = uint8_t(i * (3 + p) + (i >> 4));
    uint8_t* d[8] = {out[0].data(), out[1].data(), out[2].data()};
    const uint8_t* s[8] = {in[0].data(), in[1].data(), in[2].data()};
    const void* params = k.pixels_per_call ? st.st.block : st.st.record;
    for (auto _ : state) {
        pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, 1920, params);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void yv24_to_bgra(benchmark::State& state, uint32_t flags) {
    const pxm_yuv_rgb_params_t record = matrix8_tiers::yuv_rgb_record(0.2126, 0.0722, true);
    pxm_yuv_rgb_fixed_block_t block;
    pxm_yuv_rgb_fixed_block_fill8(&block, record);
    const pxm_kernel_choice_t k = pxm_choose_kernels(pxm_tiers::filled_entry(14 * PXM_TABLE_FORMATS + 43),
                                                     flags | PXM_SEL_FIX, false);
    std::vector<std::vector<uint8_t>> in(3, std::vector<uint8_t>(1920));
    std::vector<uint8_t> out(4 * 1920);
    for (size_t p = 0; p < 3; p++)
        for (size_t i = 0; i < 1920; i++) in[p][i] = uint8_t(i * (5 + p) + (i >> 3));
    const void* params = k.pixels_per_call ? static_cast<const void*>(&block) : &record;
    for (auto _ : state) {
        pxm_unerase<pxm_k_1_3_fn>(k.simd)(out.data(), in[0].data(), in[1].data(), in[2].data(), 1920, params);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A 1920-pixel row of three planes in and three out, per pixel: the vector kernel with its block takes the row.
void planar_row(benchmark::State& state, const pxm_kernel_choice_t& k, const void* block, const void* record) {
    std::vector<std::vector<uint8_t>> in(3, std::vector<uint8_t>(1920)), out(3, std::vector<uint8_t>(1920));
    for (size_t p = 0; p < 3; p++)
        for (size_t i = 0; i < 1920; i++) in[p][i] = uint8_t(i * (5 + p) + (i >> 3));
    const void* params = k.pixels_per_call ? block : record;
    for (auto _ : state) {
        pxm_unerase<pxm_k_3_3_fn>(k.simd)(out[0].data(), out[1].data(), out[2].data(), in[0].data(), in[1].data(),
                                          in[2].data(), 1920, params);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// PLXYZ8 -> YV24 in float, per pixel: the decode and encode lookups lane by lane, the two matrices on vectors.
void plxyz8_to_yv24_flt(benchmark::State& state, uint32_t flags) {
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(pxm_tiers::filled_entry(57 * PXM_TABLE_FORMATS + 14), flags | PXM_SEL_FLT, false);
    xyz_yuv_tiers::entry_t e{};
    e.depth = 8, e.flt = true;
    uint32_t seed = 1;
    const auto random = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const pxm_xyz_to_yuv_record_t record = xyz_yuv_tiers::make_record(e, 1, 0, random);  // BT.709, limited range
    pxm_xyz_yuv_float_block_t block;
    pxm_xyz_yuv_float_block_fill(&block, record, 8);
    planar_row(state, k, &block, &record);
}

// One 1920-sample row the way the engine splits it: SIMD over whole calls with the block, scalar over the rest.
template <class S, class D>
void row_stage(benchmark::State& state, const adjust_tiers::owned_stage& st, uint32_t bank, uint32_t flags) {
    const pxm_kernel_choice_t k = pxm_choose_kernels(pxm_tiers::filled_entry(PXM_STAGE_BANK_START + bank), flags, false);
    std::vector<S> in(1920);
    std::vector<D> out(1920);
    for (size_t i = 0; i < in.size(); i++) in[i] = S(16 + (i * 7 + (i >> 3)) % 220);
    uint8_t* d[8] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* s[8] = {reinterpret_cast<const uint8_t*>(in.data())};
    for (auto _ : state) {
        adjust_tiers::run_split(k, d, s, 1920, sizeof(S), sizeof(D), st.st);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void range_u8_u16(benchmark::State& state, uint32_t flags) {
    adjust_tiers::owned_stage st;
    adjust_tiers::build_range(st, {"8>10 limited", 8, 16, 235, 10, 64, 940, 0, 1023}, false);
    row_stage<uint8_t, uint16_t>(state, st, PXM_BANK_RANGE + 1, flags | PXM_SEL_FIX);
}

void brightness_u8(benchmark::State& state, uint32_t flags) {
    adjust_tiers::owned_stage st;
    adjust_tiers::build_brightness(st, 40, 8);
    row_stage<uint8_t, uint8_t>(state, st, PXM_BANK_BRIGHTNESS, flags);
}

void hdr_pq_to_hlg(benchmark::State& state, uint32_t flags) {
    const hdr_tiers::mapping_stage& m = hdr_tiers::stage_of(PXM_HDR_PQ_TO_HLG);
    const pxm_kernel_choice_t k = pxm_choose_kernels(pxm_tiers::filled_entry(PXM_STAGE_BANK_START + PXM_BANK_HDR),
                                                     flags, false);
    std::vector<std::vector<uint16_t>> in(3, std::vector<uint16_t>(1920)), out = in;
    for (size_t i = 0; i < 1920; i++) {
        in[0][i] = uint16_t(20000 + i * 13);
        in[1][i] = uint16_t(32768 + (i % 97) * 40 - 2000);
        in[2][i] = uint16_t(32768 - (i % 89) * 30 + 1500);
    }
    const uint8_t* s[8] = {};
    uint8_t* d[8] = {};
    for (int p = 0; p < 3; p++) {
        s[p] = reinterpret_cast<const uint8_t*>(in[size_t(p)].data());
        d[p] = reinterpret_cast<uint8_t*>(out[size_t(p)].data());
    }
    for (auto _ : state) {
        pxm_unerase<pxm_k_bank_fn>(k.simd)(d, s, 1920, m.st.st.record);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 1920, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void r24p_to_plxyz8_fix(benchmark::State& state, uint32_t flags) {
    const rgb_xyz_tiers::entry_t e = rgb_xyz_tiers::entries()[5];  // R24P -> PLXYZ8
    const pxm_rgb_to_xyz_record_t& record = rgb_xyz_tiers::tables_for(e, false, 0).record;
    pxm_rgb_to_xyz_fix_params_t block;
    pxm_rgb_to_xyz_fix_params_fill(&block, record);
    const pxm_kernel_choice_t k =
        pxm_choose_kernels(pxm_tiers::filled_entry(e.src * PXM_TABLE_FORMATS + e.dst), flags | PXM_SEL_FIX, false);
    planar_row(state, k, &block, &record);
}

const bool registered = [] {
    for (const level_t& l : levels) {
        if (!machine_has(l.cpu_bit)) continue;
        benchmark::RegisterBenchmark((std::string("pxm/hscale_d8_1920_to_1280/") + l.name).c_str(), hscale, l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/vscale_d8_1920/") + l.name).c_str(), vscale, l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/yv24_to_bgra_flt_1920/") + l.name).c_str(), conversion, 14u,
                                     43u, l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/w410_to_y32f_1920/") + l.name).c_str(), conversion, 16u, 53u,
                                     l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/plane_matrix_u8_fix_1920/") + l.name).c_str(), plane_matrix,
                                     l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/yv24_to_bgra_fix_1920/") + l.name).c_str(), yv24_to_bgra,
                                     l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/range_u8_u16_fix_1920/") + l.name).c_str(), range_u8_u16,
                                     l.flags);
        benchmark::RegisterBenchmark((std::string("pxm/hdr_pq_to_hlg_1920/") + l.name).c_str(), hdr_pq_to_hlg,
                                     l.flags);
        if (l.cpu_bit != CPU_FLAG_AVX2)
            benchmark::RegisterBenchmark((std::string("pxm/plxyz8_to_yv24_flt_1920/") + l.name).c_str(),
                                         plxyz8_to_yv24_flt, l.flags);
        if (l.cpu_bit != CPU_FLAG_AVX2)
            benchmark::RegisterBenchmark((std::string("pxm/brightness_u8_1920/") + l.name).c_str(), brightness_u8,
                                         l.flags);
        if (l.cpu_bit != CPU_FLAG_AVX2)
            benchmark::RegisterBenchmark((std::string("pxm/r24p_to_plxyz8_fix_1920/") + l.name).c_str(),
                                         r24p_to_plxyz8_fix, l.flags);
    }
    return true;
}();

}  // namespace
