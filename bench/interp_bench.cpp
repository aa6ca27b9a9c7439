// Interpolation kernels as motion compensation composes them: a luma or chroma block at a 2-D sub-sample position
// (horizontal pass to intermediates, vertical pass to samples), plain and, at 10 bits, AVX2; the resampling line
// kernels over a block of a reference twice the size, per build. Every block, averaging and bi-prediction slot is
// also timed per width against plain through its tier rows (tiers/interp/...), and so are the motion-search,
// refinement and resampling slots (tiers/interp_me/...), and the 8-bit table's slots 0-26 (tiers/interp8/...).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp/interp/interp_table.h"
#include "dsp/interp8_tiers.h"
#include "dsp/interp_me_tiers.h"
#include "dsp/interp_tiers.h"
#include "support/tier_check.h"
#include "tier_bench.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr int32_t kStride = 384;

template <typename T, bool Simd = false>
struct bench_data {
    interp_table_t<T> table{};
    std::vector<T> ref = std::vector<T>(size_t(kStride) * 320);
    std::vector<int16_t> tmp = std::vector<int16_t>(128 * 272);
    std::vector<uint16_t> pel = std::vector<uint16_t>(128 * 128);
    bench_data() {
        const cpu_features_t cpu{Simd ? tier_check::machine_word() : 0, 1};
        interp_kernels_init(&table, &cpu, sizeof(T) == 1 ? 0 : 2);
        std::mt19937 rng(5);
        for (T& v : ref) v = T(rng() & (sizeof(T) == 1 ? 255 : 1023));
    }
};

template <typename T, bool Simd = false>
bench_data<T, Simd>& data() {
    static bench_data<T, Simd> d;
    return d;
}

template <typename T, bool Simd = false>
void bm_block_2d(benchmark::State& st, bool luma, int32_t log2_w) {
    bench_data<T, Simd>& d = data<T, Simd>();
    const int32_t w = 1 << log2_w, h = w, bd = sizeof(T) == 1 ? 8 : 10, taps = luma ? 8 : 4;
    const interp_table_t<T>& k = d.table;
    for (auto _ : st) {
        (luma ? k.luma_h : k.chroma_h)[interp_mid](nullptr, d.tmp.data(), d.ref.data() + kStride * 8 + 8, 128,
                                                   kStride, log2_w, h + taps - 1, 5, bd);
        (luma ? k.luma_vmid : k.chroma_vmid)[interp_pel](d.pel.data(), nullptr, d.tmp.data(), 128, 128, log2_w, h,
                                                         11, bd);
        benchmark::DoNotOptimize(d.pel.data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * w * h);
}

template <typename T>
void bm_rpr_2x(benchmark::State& st, int32_t w) {
    bench_data<T>& d = data<T>();
    const int32_t bd = sizeof(T) == 1 ? 8 : 10, rows = 2 * w + 8;
    const interp_table_t<T>& k = d.table;
    for (auto _ : st) {
        for (int32_t c = 0; c < w; ++c)
            k.luma_h_line[1](d.tmp.data() + c, d.ref.data() + kStride * 4 + 8 + 2 * c, 0, rows, bd, kStride, 128, 2);
        for (int32_t y = 0; y < w; ++y)
            k.luma_v_line[3](d.pel.data() + 128 * y, nullptr, d.tmp.data() + 128 * (3 + 2 * y), 0, w, bd, 128, 2);
        benchmark::DoNotOptimize(d.pel.data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * w * w);
}

void register_all() {
    for (int32_t l : {3, 4, 6})
        benchmark::RegisterBenchmark(("interp/luma_2d/8bit/" + std::to_string(1 << l)).c_str(), bm_block_2d<uint8_t>,
                                     true, l);
    const bool avx2 = tier_check::machine_word() & CPU_FLAG_AVX2;
    for (int32_t l = 3; l <= 7; ++l) {
        const std::string luma = std::to_string(1 << l), chroma = std::to_string(1 << (l - 1));
        benchmark::RegisterBenchmark(("interp/luma_2d/16bit/" + luma).c_str(), bm_block_2d<uint16_t>, true, l);
        if (avx2)
            benchmark::RegisterBenchmark(("interp/luma_2d/16bit_avx2/" + luma).c_str(), bm_block_2d<uint16_t, true>,
                                         true, l);
        benchmark::RegisterBenchmark(("interp/chroma_2d/16bit/" + chroma).c_str(), bm_block_2d<uint16_t>, false,
                                     l - 1);
        if (avx2)
            benchmark::RegisterBenchmark(("interp/chroma_2d/16bit_avx2/" + chroma).c_str(),
                                         bm_block_2d<uint16_t, true>, false, l - 1);
    }
    // The main row of each slot; the pattern and filter-set rows check values, not speed.
    auto f = interp_tiers::interp_family();
    std::erase_if(f.rows, [](const auto& r) { return r.slot.find(' ') != std::string::npos; });
    tier_bench::register_family(f);
    // Motion-search planes, refinement bilinear and resampling lines, per width or count (tiers/interp_me/...).
    tier_bench::register_family(interp_me_tiers::interp_me_family());
    tier_bench::register_family(interp8_tiers::interp8_family());
    for (int32_t w : {16, 64}) {
        benchmark::RegisterBenchmark(("interp/rpr_2x/8bit/" + std::to_string(w)).c_str(), bm_rpr_2x<uint8_t>, w);
        benchmark::RegisterBenchmark(("interp/rpr_2x/16bit/" + std::to_string(w)).c_str(), bm_rpr_2x<uint16_t>, w);
    }
}

const int registered = (register_all(), 0);

}  // namespace
