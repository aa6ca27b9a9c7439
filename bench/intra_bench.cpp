// The intra kernel table's tiers, timed per slot at every square block size the slot serves: plain, SSE4.1-level
// and AVX2 in one run, each tier's counter "x_plain" its speed-up. Filter with --benchmark_filter=tiers/intra/.
#include <vector>

#include "dsp/intra_tiers.h"
#include "tier_bench.h"

namespace {

const bool registered = [] {
    auto f = intra_tiers::intra_family();
    for (auto& row : f.rows) {
        // One case per size: the middle mode of the slot without the smoothing filter.
        row.bench_dims.clear();
        for (int n : {4, 8, 16, 32, 64}) {
            std::vector<tier_check::dims_t> at;
            for (const tier_check::dims_t& d : row.dims)
                if (d.w == n && d.h == n && d.b == 0) at.push_back(d);
            if (!at.empty()) row.bench_dims.push_back(at[at.size() / 2]);
        }
    }
    tier_bench::register_family(f);
    return true;
}();

}  // namespace
