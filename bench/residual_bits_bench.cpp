// The rate estimate of transform blocks as the mode decision asks for it: regular and transform-skip residuals of
// random levels at a few sizes and densities, priced through the estimator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ctu/cabac_contexts.h"
#include "search/inter/cu_bits.h"

namespace {

using namespace lib_enc_vvc_common;

std::vector<std::vector<int16_t>> blocks(int log2_w, int log2_h, int density) {
    std::mt19937 rng(uint32_t(log2_w * 64 + log2_h * 8 + density));
    std::vector<std::vector<int16_t>> out(64, std::vector<int16_t>(size_t(1) << (log2_w + log2_h), 0));
    for (auto& b : out) {
        for (auto& v : b) {
            const int a = int(rng() % 100) < density ? int(rng() % 12) + 1 : 0;
            v = int16_t((rng() & 1) ? -a : a);
        }
        b[rng() % b.size()] = 1;
    }
    return out;
}

void residual_bits(benchmark::State& state) {
    const int log2 = int(state.range(0)), density = int(state.range(1));
    const bool ts = state.range(2) != 0;
    const auto bs = blocks(log2, log2, density);
    cu_bits_params_t p{};
    p.slice_type = 2;
    p.bit_depth = 10;
    p.sign_data_hiding = 1;
    cabac_estimator_t e{};
    cabac_init_slice_contexts<uint16_t>(e.ctx_set, 2, 30, false);
    const cabac_ctx_set_t start = e.ctx_set;
    uint64_t bits = 0;
    size_t i = 0;
    for (auto _ : state) {
        if ((i & 63) == 0) e.ctx_set.load_states(start);
        const int16_t* c = bs[i++ & 63].data();
        bits += ts ? residual_ts_coding_bits(e, c, log2, log2, 0, false) : residual_coding_bits(e, p, c, log2, log2, 0);
    }
    benchmark::DoNotOptimize(bits);
}

BENCHMARK(residual_bits)
    ->ArgNames({"log2", "density", "ts"})
    ->Args({2, 30, 0})
    ->Args({3, 10, 0})
    ->Args({3, 60, 0})
    ->Args({4, 20, 0})
    ->Args({5, 5, 0})
    ->Args({5, 40, 0})
    ->Args({2, 60, 1})
    ->Args({3, 30, 1})
    ->Args({4, 30, 1});

}  // namespace
