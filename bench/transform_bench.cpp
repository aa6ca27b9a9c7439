// The DCT-II passes per size, pass and line count, and a whole 32x32 forward plus inverse transform, for the plain
// table and the processor's fastest one in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quant/quant_kernels.h"
#include "runtime/cpu_features.h"

namespace {

using namespace lib_enc_vvc_common;

constexpr int S = xform_sample_stride;

struct buffers_t {
    std::vector<uint16_t> src, pred;
    std::vector<int16_t> values, out;
    buffers_t() : src(size_t(64) * S), pred(size_t(64) * S), values(64 * 64), out(64 * 64) {
        std::mt19937 rng(5);
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = uint16_t(rng() % 1024);
            pred[i] = uint16_t(rng() % 1024);
        }
        for (auto& v : values) v = int16_t(int(rng() % 4001) - 2000);
    }
};

enum pass_t { fwd1, fwd2, inv1, inv2 };
const char* const pass_names[] = {"fwd_pass1", "fwd_pass2", "inv_pass1", "inv_pass2"};

void bm_pass(benchmark::State& state, xform_kernel_table_t t, pass_t pass, int l, int lines) {
    buffers_t b;
    for (auto _ : state) {
        switch (pass) {
            case fwd1: t.fwd_pass1[l - 1](b.out.data(), b.src.data(), b.pred.data(), l + 1, lines, 0); break;
            case fwd2: t.fwd_pass2[l - 1](b.out.data(), b.values.data(), l + 6, lines, 0, 0); break;
            case inv1: t.inv_pass1[l - 1](b.out.data(), b.values.data(), lines, 0, 0); break;
            case inv2: t.inv_pass2[l - 1](b.out.data(), b.values.data(), 12, lines, 0); break;
        }
        benchmark::ClobberMemory();
    }
}

// The four passes of one 32x32 block at 10 bits, as the transform-block path calls them.
void bm_block32(benchmark::State& state, xform_kernel_table_t t) {
    buffers_t b;
    alignas(64) int16_t mid[32 * 32], coeffs[32 * 32];
    for (auto _ : state) {
        t.fwd_pass1[4](mid, b.src.data(), b.pred.data(), 6, 32, 0);
        t.fwd_pass2[4](coeffs, mid, 11, 32, 0, 0);
        t.inv_pass1[4](mid, coeffs, 32, 0, 0);
        t.inv_pass2[4](b.out.data(), mid, 10, 32, 0);
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    cpu_features_t machine{};
    cpu_features_detect(&machine, cpu_opt_mask(0));
    const cpu_features_t plain{0, 1};
    std::vector<std::pair<std::string, xform_kernel_table_t>> tiers;
    xform_kernel_table_t t{};
    xform_kernels_init(&t, &plain);
    tiers.push_back({"plain", t});
    if (cpu_features_has(&machine, CPU_FLAG_AVX2)) {
        xform_kernels_init(&t, &machine);
        tiers.push_back({"avx2", t});
    }
    for (int l = 3; l <= 6; ++l)
        for (pass_t pass : {fwd1, fwd2, inv1, inv2})
            for (int lines : {8, 16, 32, 64})
                for (const auto& [name, table] : tiers)
                    benchmark::RegisterBenchmark((std::string("transform/") + pass_names[pass] + "/" +
                                                  std::to_string(1 << l) + "/lines" + std::to_string(lines) + "/" +
                                                  name)
                                                     .c_str(),
                                                 bm_pass, table, pass, l, lines);
    for (const auto& [name, table] : tiers)
        benchmark::RegisterBenchmark(("transform/block32x32_fwd_inv/" + name).c_str(), bm_block32, table);
    return true;
}();

}  // namespace
