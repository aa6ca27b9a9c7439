// Tier rows of the rate-distortion-optimised quantiser's group stages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quant/qp_params.h"
#include "quant/quant_rdo.h"
#include "support/tier_check.h"

namespace rdoq_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::fill_at;
using tier_check::fill_t;

// The records the quantiser runs on: both bit depths, QPs 0..63, square and odd-area blocks.
inline const std::vector<qp_params_t>& rdoq_params() {
    static const std::vector<qp_params_t> out = [] {
        std::vector<qp_params_t> v;
        for (int bd : {8, 10})
            for (int qp = 0; qp < 64; qp += 3)
                for (int l : {2, 3, 4, 5}) {
                    qp_params_t p;
                    build_qp_params(&p, l, l + (qp & 1), uint8_t(qp), 0, 0,
                                    qp_param_inputs_t{bd - 8, 0, 1, 1, 0, true});
                    v.push_back(p);
                }
        return v;
    }();
    return out;
}

inline std::vector<int32_t> rdoq_param_indexes() {
    std::vector<int32_t> v;
    for (size_t i = 0; i < rdoq_params().size(); ++i) v.push_back(int32_t(i));
    return v;
}

// Coefficients in a 16-bit range, small, sparse, extreme, and just around the record's zero threshold (so that whole
// groups fall into the dead zone and others hold one level).
inline std::vector<fill_t> group_fills() {
    return {tier_check::random_range(-32768, 32767), tier_check::random_range(-4000, 4000),
            {"sparse", [](const fill_at& f) -> int64_t {
                 return f.random() % 6 == 0 ? int64_t(f.random_of(f.input + 5, f.index) % 801) - 400 : 0;
             }},
            tier_check::extremes(-32768, 32767),
            {"around_zero_threshold", [](const fill_at& f) -> int64_t {
                 const int64_t t = rdoq_params()[size_t(f.dims.a)].zero_threshold;
                 const int64_t v = std::min<int64_t>(t + int64_t(f.random() % 3) - 1 - (f.call_random(0) % 2), 32767);
                 return f.random_of(f.input + 9, f.index) % 2 ? -v : v;
             }}};
}

inline tier_check::family_t<rdoq_kernel_table_t> rdoq_family() {
    using table = rdoq_kernel_table_t;
    tier_check::family_t<table> f{"rdoq", [](const cpu_features_t& w) {
        table t;
        rdoq_kernels_init(&t, &w);
        return t;
    }};
    // Stage 0 on one group of 4 rows at the block's coded width w; a = the record.
    const auto stage0 = [](rdo_stage0_fn table::*slot) {
        return [slot](const table& t, call_ctx& c) {
            const qp_params_t& p = rdoq_params()[size_t(c.dims().a)];
            const uint64_t stride = uint64_t(c.dims().w);
            int16_t* coeffs = c.inout<int16_t>(3 * stride + 4, tier_check::rows_of(int32_t(stride)));
            int16_t* levels = c.output<int16_t>(16);
            int32_t* scaled = c.output<int32_t>(16);
            uint16_t mask = 0;
            c.call([&] {
                mask = (t.*slot)(levels, scaled, coeffs, stride, int16_t(p.quant_scale), p.qbits,
                                 int16_t(p.zero_threshold));
                c.result(mask);
            });
            // A group left entirely in the dead zone is not coded: nothing reads its scaled magnitudes then.
            if (!mask) std::fill(scaled, scaled + 16, 0);
        };
    };
    f.rows.push_back({"stage0", [](const table& t) { return tier_check::address(t.stage0); },
                      tier_check::grid({4, 8, 16, 32}, {0}, rdoq_param_indexes()), group_fills(),
                      stage0(&table::stage0), 2, {{32, 0, 40}}});
    f.rows.push_back({"stage0_w4", [](const table& t) { return tier_check::address(t.stage0_w4); },
                      tier_check::grid({4}, {0}, rdoq_param_indexes()), group_fills(), stage0(&table::stage0_w4), 2,
                      {{4, 0, 40}}});
    // Scaled magnitudes as stage 0 leaves them: |coefficient| x quant_scale.
    const auto scaled_values = [](const fill_at& f) -> int64_t {
        const qp_params_t& p = rdoq_params()[size_t(f.dims.a)];
        return int64_t(f.random_of(0, f.index) % 32769) * p.quant_scale;
    };
    f.rows.push_back({"stage1", [](const table& t) { return tier_check::address(t.stage1); },
                      tier_check::grid({16}, {0}, rdoq_param_indexes()), {{"scaled", scaled_values}},
                      [](const table& t, call_ctx& c) {
                          const qp_params_t& p = rdoq_params()[size_t(c.dims().a)];
                          double* out = c.output<double>(16);
                          const int32_t* scaled = c.input<int32_t>(16);
                          c.call([&] { t.stage1(out, scaled, p.rdoq_error_scale); });
                      },
                      2,
                      {{16, 0, 40}}});
    // Levels one below or at the first level of the scaled magnitude, as the decisions leave them; b = 1 for the
    // largest rate-distortion factor.
    f.rows.push_back({"stage3", [](const table& t) { return tier_check::address(t.stage3); },
                      tier_check::grid({16}, {0}, rdoq_param_indexes(), {0, 1}), {{"scaled", scaled_values}},
                      [scaled_values](const table& t, call_ctx& c) {
                          const qp_params_t& p = rdoq_params()[size_t(c.dims().a)];
                          int64_t* out = c.output<int64_t>(16);
                          tier_check::buffer_opts lv;
                          lv.values = [scaled_values](const fill_at& f) -> int64_t {
                              const qp_params_t& q = rdoq_params()[size_t(f.dims.a)];
                              const int64_t first = (scaled_values(f) + (int64_t(1) << (q.qbits - 1))) >> q.qbits;
                              return std::clamp<int64_t>(first - int64_t(f.random_of(7, f.index) % 2), 0, 32767);
                          };
                          const int16_t* levels = c.input<int16_t>(16, lv);
                          const int32_t* scaled = c.input<int32_t>(16);
                          const int32_t rd = c.dims().b ? 2147483647 : int32_t(c.random() % 5000000);
                          c.call([&] { t.stage3(out, levels, scaled, p.qbits, rd); });
                      },
                      2,
                      {{16, 0, 40, 0}}});
    return f;
}

}  // namespace rdoq_tiers
