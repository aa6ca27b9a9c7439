// Registers the tier rows of a kernel family as benchmarks: plain and every tier this machine has on the slots it
// changed, each case reporting its speed-up over plain as the counter "x_plain".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/tier_check.h"

namespace tier_bench {

// Nanoseconds per call of two kernel calls, each the best of a few batches of at least 2 ms, the batches of the two
// alternating: both are timed alike and see the same load on a shared machine.
inline std::pair<double, double> time_calls(const std::function<void()>& a, const std::function<void()>& b) {
    using clock = std::chrono::steady_clock;
    const auto batch = [](const std::function<void()>& kernel, int64_t n) {
        const auto t0 = clock::now();
        for (int64_t i = 0; i < n; ++i) kernel();
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count());
    };
    const auto calls = [&](const std::function<void()>& kernel) {
        int64_t n = 1;
        while (batch(kernel, n) < 2e6) n *= 4;
        return n;
    };
    const int64_t na = calls(a), nb = calls(b);
    double best_a = 1e300, best_b = 1e300;
    for (int round = 0; round < 5; ++round) {
        best_a = std::min(best_a, batch(a, na) / double(na));
        best_b = std::min(best_b, batch(b, nb) / double(nb));
    }
    return {best_a, best_b};
}

inline void register_cases(const std::vector<tier_check::bench_case_t>& cases) {
    std::map<std::string, size_t> plain;  // family/slot/dims -> index of its plain case
    for (size_t i = 0; i < cases.size(); ++i) {
        const tier_check::bench_case_t& c = cases[i];
        std::string dims = c.dims;
        std::replace(dims.begin(), dims.end(), ' ', ',');
        const std::string key = c.family + "/" + c.slot + "/" + dims;
        if (c.tier == std::string("plain")) plain[key] = i;
        const auto it = plain.find(key);
        const std::function<void(const tier_check::call_ctx::timer_fn&)> plain_run =
            it == plain.end() || it->second == i ? nullptr : cases[it->second].run;
        const auto run = c.run;
        benchmark::RegisterBenchmark(("tiers/" + key + "/" + c.tier).c_str(), [run, plain_run](benchmark::State& st) {
            run([&](const std::function<void()>& kernel) {
                for (auto _ : st) kernel();
                // The counter times both kernels alike rather than setting the loop's mean against a best batch.
                if (!plain_run) return;
                plain_run([&](const std::function<void()>& plain_kernel) {
                    const auto [plain_ns, tier_ns] = time_calls(plain_kernel, kernel);
                    st.counters["x_plain"] = plain_ns / tier_ns;
                });
            });
        });
    }
}

template <class Table>
void register_family(const tier_check::family_t<Table>& f) {
    register_cases(tier_check::bench_cases(f));
}

}  // namespace tier_bench
