// The input queue's per-block pixel kernels by tier, in both sample builds, called as the analysis calls them:
// block after block through the table, eight positions a round, with no harness between the calls (the tier rows
// of tier_bench.cpp time one call through the tier tester, whose own cost hides the speed-up of a 16x16 SAD).
// A case's "call_ns" counter is one call of the tier's routine; its "vs_plain" counter is that routine's speed
// over the plain kernel of the same slot and build, the two timed by turns in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib_inque/analysis/pixel_kernels.h"

namespace {

struct tier_t {
    const char* name;
    uint32_t flags;
    bool runs;
};

constexpr int32_t stride = 96;

template <typename S>
struct blocks_t {
    alignas(64) S a[256];
    alignas(64) S b[256];
    alignas(64) S dst[256];
    std::vector<S> plane = std::vector<S>(size_t(stride) * 40);
    blocks_t() {
        std::mt19937 rng(7);
        const uint32_t mask = sizeof(S) == 1 ? 255 : 1023;
        for (S& v : a) v = S(rng() & mask);
        for (S& v : b) v = S(rng() & mask);
        for (S& v : plane) v = S(rng() & mask);
    }
};

template <typename S>
blocks_t<S>& data() {
    static blocks_t<S> d;
    return d;
}

template <typename S>
inque::basic_pixel_kernels_t<S> table(uint32_t flags) {
    inque::basic_pixel_kernels_t<S> t{};
    const cpu_features_t word{flags, 1};
    inque::pixel_kernels_init(&t, &word);
    return t;
}

// Eight calls of a slot on blocks at eight positions of the plane, as the analysis makes them block after block.
template <typename S>
using call_fn = uint32_t (*)(const inque::basic_pixel_kernels_t<S>&, blocks_t<S>&, int32_t at);

template <typename S>
uint32_t sad16x16(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d, int32_t at) {
    return t.sad16x16(d.a, d.plane.data() + at, stride);
}
template <typename S>
uint32_t sad16x16_dc(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d, int32_t at) {
    return t.sad16x16_dc(d.a, d.plane.data() + at, stride);
}
template <typename S>
uint32_t hadamard16x16(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d, int32_t at) {
    alignas(16) uint16_t counters[8];
    t.hadamard_counts16x16(d.a, at & 1 ? d.b : d.dst, counters, 4);
    return counters[0];
}
template <typename S>
uint32_t sse16x16(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d, int32_t at) {
    return t.sse16x16(d.a, d.plane.data() + at, stride);
}
template <typename S>
uint32_t bi_avg_sad16x16(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d, int32_t at) {
    return t.bi_avg_sad16x16(d.dst, d.a, d.plane.data() + at, d.plane.data() + 17, stride);
}

template <typename S, call_fn<S> Call>
uint32_t eight(const inque::basic_pixel_kernels_t<S>& t, blocks_t<S>& d) {
    uint32_t keep = 0;
    for (int32_t k = 0; k < 8; ++k) keep += Call(t, d, 3 * k + 1);
    return keep;
}

// Rounds of the plain kernel and of the tier's alternate inside every iteration, so that both see the same
// machine; the iteration's time is the tier's, and "vs_plain" the ratio of the two sums.
template <typename S, call_fn<S> Call>
void run(benchmark::State& st, uint32_t flags) {
    using clock = std::chrono::steady_clock;
    const auto plain = table<S>(0);
    const auto t = table<S>(flags);
    blocks_t<S>& d = data<S>();
    constexpr int rounds = 16;
    double plain_total = 0, tier_total = 0;
    for (auto _ : st) {
        const auto t0 = clock::now();
        for (int r = 0; r < rounds; ++r) benchmark::DoNotOptimize(eight<S, Call>(plain, d));
        const auto t1 = clock::now();
        for (int r = 0; r < rounds; ++r) benchmark::DoNotOptimize(eight<S, Call>(t, d));
        const auto t2 = clock::now();
        plain_total += std::chrono::duration<double>(t1 - t0).count();
        const double tier = std::chrono::duration<double>(t2 - t1).count();
        tier_total += tier;
        st.SetIterationTime(tier);
    }
    const double calls = double(st.iterations()) * 8 * rounds;
    st.counters["call_ns"] = calls > 0 ? tier_total * 1e9 / calls : 0;
    st.counters["vs_plain"] = tier_total > 0 ? plain_total / tier_total : 0;
}

template <typename S>
void register_build(const char* build) {
    struct slot_t {
        const char* name;
        void (*run)(benchmark::State&, uint32_t);
    } const slots[] = {{"sad16x16", run<S, sad16x16<S>>},
                       {"sad16x16_dc", run<S, sad16x16_dc<S>>},
                       {"hadamard16x16", run<S, hadamard16x16<S>>},
                       {"sse16x16", run<S, sse16x16<S>>},
                       {"bi_avg_sad16x16", run<S, bi_avg_sad16x16<S>>}};
    const tier_t tiers[] = {{"plain", 0, true},
                            {"sse41", CPU_FLAG_SSE4, __builtin_cpu_supports("sse4.2") != 0},
                            {"avx", CPU_FLAG_SSE4 | CPU_FLAG_AVX, __builtin_cpu_supports("avx") != 0},
                            {"avx2", CPU_FLAG_SSE4 | CPU_FLAG_AVX | CPU_FLAG_AVX2, __builtin_cpu_supports("avx2") != 0}};
    for (const slot_t& s : slots)
        for (const tier_t& t : tiers) {
            if (!t.runs) continue;
            benchmark::RegisterBenchmark((std::string("inque_pixel/") + build + "/" + s.name + "/" + t.name).c_str(),
                                         s.run, t.flags)
                ->UseManualTime();
        }
}

const bool registered = [] {
    __builtin_cpu_init();
    register_build<uint8_t>("8bit");
    register_build<uint16_t>("16bit");
    return true;
}();

}  // namespace
