// Tier rows of the quantisation and the transform tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/transform_matrix.h"
#include "quant/qp_params.h"
#include "quant/quant_kernels.h"
#include "support/tier_check.h"

namespace quant_tiers {

using namespace lib_enc_vvc_common;
using tier_check::call_ctx;
using tier_check::dims_t;
using tier_check::fill_at;
using tier_check::fill_t;

struct tier_params {
    int32_t scale, offset, level_scale, dequant_shift;
    uint8_t qbits;
    uint16_t zero_threshold;
};

// The records the encoder passes: both bit depths, QPs 0..51, every block size and slice class.
inline const std::vector<tier_params>& encoder_params() {
    static const std::vector<tier_params> out = [] {
        std::vector<tier_params> v;
        for (int bd : {8, 10})
            for (int qp = 0; qp <= 51; qp += 3)
                for (int l : {2, 3, 4, 5})
                    for (int slice : {0, 1}) {
                        qp_params_t p;
                        build_qp_params(&p, l, l + (qp & 1), uint8_t(qp), 0, 0,
                                        qp_param_inputs_t{bd - 8, 0, slice, 1, 0, false});
                        v.push_back({p.quant_scale, int32_t(p.rounding_offset), p.level_scale, p.dequant_shift,
                                     p.qbits, p.zero_threshold});
                    }
        return v;
    }();
    return out;
}

// Full range, moderate, sparse and extreme coefficients.
inline std::vector<fill_t> coefficient_fills() {
    return {tier_check::random_range(-32768, 32767), tier_check::random_range(-1000, 1000),
            {"sparse", [](const fill_at& f) -> int64_t {
                 return f.random() % 5 == 0 ? int64_t(f.random_of(f.input + 7, f.index) % 401) - 200 : 0;
             }},
            tier_check::extremes(-32768, 32767)};
}

inline std::vector<int32_t> param_indexes(size_t step) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < encoder_params().size(); i += step) v.push_back(int32_t(i));
    return v;
}

inline tier_check::family_t<quant_kernel_table_t> quant_family() {
    using table = quant_kernel_table_t;
    auto f = tier_check::family_of("quant", quant_kernels_init);
    // w = coefficient count, a = the record.
    const std::vector<dims_t> counts = tier_check::grid({16, 32, 64, 128, 256, 512, 1024}, {0}, param_indexes(1));
    f.rows.push_back({"quantize", [](const table& t) { return tier_check::address(t.quantize); }, counts,
                      coefficient_fills(),
                      [](const table& t, call_ctx& c) {
                          const tier_params& p = encoder_params()[size_t(c.dims().a)];
                          const uint64_t n = uint64_t(c.dims().w);
                          int16_t* coeffs = c.inout<int16_t>(n);
                          c.call([&] {
                              c.result(t.quantize(coeffs, n, p.scale, p.offset, p.qbits, p.zero_threshold));
                          });
                      },
                      1,
                      {{1024}}});
    f.rows.push_back({"dequantize", [](const table& t) { return tier_check::address(t.dequantize); }, counts,
                      coefficient_fills(),
                      [](const table& t, call_ctx& c) {
                          const tier_params& p = encoder_params()[size_t(c.dims().a)];
                          const uint64_t n = uint64_t(c.dims().w);
                          int16_t* out = c.output<int16_t>(n);
                          const int16_t* levels = c.input<int16_t>(n);
                          c.call([&] { t.dequantize(out, levels, n, p.level_scale, p.dequant_shift); });
                      },
                      1,
                      {{1024}}});
    // w x h block, a = the record, b = 1 for a zero threshold of 0.
    for (int lw = 0; lw < 4; ++lw)
        f.rows.push_back({"quantize_sdh[" + std::to_string(lw) + "]",
                          [lw](const table& t) { return tier_check::address(t.quantize_sdh[lw]); },
                          tier_check::grid({4 << lw}, {4, 8, 16, 32}, param_indexes(2), {0, 1}), coefficient_fills(),
                          [lw](const table& t, call_ctx& c) {
                              const tier_params& p = encoder_params()[size_t(c.dims().a)];
                              const uint64_t n = uint64_t(c.dims().w * c.dims().h);
                              int16_t* coeffs = c.inout<int16_t>(n, tier_check::rows_of(c.dims().w));
                              const uint16_t zt = c.dims().b ? 0 : p.zero_threshold;
                              c.call([&] {
                                  c.result(t.quantize_sdh[lw](coeffs, n, p.scale, p.offset, p.qbits, zt));
                              });
                          },
                          1,
                          {{4 << lw, 32}}});
    return f;
}

inline std::vector<int32_t> sizes() { return {4, 8, 16, 32, 64}; }
inline int log2_of(int v) { return 31 - __builtin_clz(uint32_t(v)); }

// Residuals of +-1023 following the signs of one DCT-II row of the block's width: row k = y mod w of the block
// (shifted per call), the largest output a pass-1 line can reach.
inline fill_t dct_row_signs() {
    return {"dct_row_signs", [](const fill_at& f) -> int64_t {
                const int n = f.dims.w;
                const int k = (f.y + int(f.call_random(0) % uint32_t(n))) % n;
                const bool positive = dct2_detail::entry64(k * (64 / n), f.x % n) >= 0;
                return (positive == (f.input == 0)) ? 1023 : 0;
            }};
}

// Whole lines of -32768 or 32767 among random lines; a line is a buffer column (Columns) or a row.
inline fill_t extreme_lines(bool columns) {
    return {columns ? "extreme_columns" : "extreme_rows", [columns](const fill_at& f) -> int64_t {
                const uint32_t line = uint32_t(columns ? f.x : f.y);
                switch ((line + f.call_random(0)) % 3) {
                    case 0: return -32768;
                    case 1: return 32767;
                    default: return int64_t(int16_t(f.random()));
                }
            }};
}

// Groups of eight lines (buffer columns) all zero, nonzero only in their last line or in the last of each four,
// or random: the all-zero shortcut must not swallow a group's last line.
inline fill_t sparse_line_groups() {
    return {"sparse_line_groups", [](const fill_at& f) -> int64_t {
                const uint32_t j = uint32_t(f.x);
                const int64_t v = int64_t(int16_t(f.random()));
                switch ((j / 8 + f.call_random(0)) % 4) {
                    case 0: return 0;
                    case 1: return j % 8 == 7 ? v : 0;
                    case 2: return j % 4 == 3 ? v : 0;
                    default: return v;
                }
            }};
}

inline tier_check::family_t<xform_kernel_table_t> xform_family() {
    using table = xform_kernel_table_t;
    auto f = tier_check::family_of("xform", xform_kernels_init);
    constexpr int S = xform_sample_stride;
    // w x h block, a = the maximum sample.
    const auto pred_values = [](const fill_at& f) -> int64_t { return f.random() % uint32_t(f.dims.a + 1); };
    const auto resid_values = [](const fill_at& f) -> int64_t {
        return f.random() % 8 == 0 ? int64_t(int16_t(f.random_of(9, f.index))) : int64_t(f.random() % 2049) - 1024;
    };
    f.rows.push_back({"reconstruct", [](const table& t) { return tier_check::address(t.reconstruct); },
                      tier_check::grid(sizes(), sizes(), {255, 1023}),
                      {{"pred_and_residual", [pred_values, resid_values](const fill_at& f) {
                            return f.input == 0 ? pred_values(f) : resid_values(f);
                        }}},
                      [](const table& t, call_ctx& c) {
                          const int w = c.dims().w, h = c.dims().h;
                          uint16_t* dst = c.output<uint16_t>(size_t(64) * S, tier_check::rows_of(S));
                          const uint16_t* pred = c.input<uint16_t>(size_t(h - 1) * S + size_t(w), tier_check::rows_of(S));
                          const int16_t* resid = c.input<int16_t>(size_t(w * h), tier_check::rows_of(w));
                          c.call([&] { t.reconstruct(dst, pred, resid, w, h, uint16_t(c.dims().a)); });
                      },
                      1,
                      {{32, 32, 1023}}});
    // The calls of the transform-block path: w x h block, a = bit depth. Pass 1 forms residuals of samples; the
    // other passes take any 16-bit value.
    const std::vector<fill_t> sample_fills = {tier_check::random_bits(10), tier_check::first_high(1023),
                                              tier_check::first_low(1023), dct_row_signs()};
    const std::vector<fill_t> value_fills = {tier_check::random_range(-32768, 32767),
                                             tier_check::extremes(-32768, 32767), tier_check::constant(0)};
    // Kernels load and store without regard to alignment: sample rows, inverse inputs and outputs sit one element
    // past a 32-byte boundary.
    const auto misaligned = [](int32_t stride) {
        tier_check::buffer_opts o = tier_check::rows_of(stride);
        o.place.align = 32;
        o.place.align_offset = 2;
        return o;
    };
    for (int l = 2; l <= 6; ++l) {
        const std::string n = "[" + std::to_string(l - 1) + "]";
        f.rows.push_back({"fwd_pass1" + n, [l](const table& t) { return tier_check::address(t.fwd_pass1[l - 1]); },
                          tier_check::grid({1 << l}, sizes(), {8, 10}), sample_fills,
                          [l, misaligned](const table& t, call_ctx& c) {
                              const int w = c.dims().w, h = c.dims().h, bd = c.dims().a;
                              int16_t* mid = c.output<int16_t>(64 * 64);
                              const size_t n = size_t(h - 1) * S + size_t(w);
                              const uint16_t* src = c.input<uint16_t>(n, misaligned(S));
                              const uint16_t* pred = c.input<uint16_t>(n, misaligned(S));
                              c.call([&] { t.fwd_pass1[l - 1](mid, src, pred, bd - 9 + l, h, w > 32 ? w - 32 : 0); });
                          },
                          2});
        // Lines of h values: a line is a row of the input.
        std::vector<fill_t> fwd2_fills = value_fills;
        fwd2_fills.push_back(extreme_lines(false));
        f.rows.push_back({"fwd_pass2" + n, [l](const table& t) { return tier_check::address(t.fwd_pass2[l - 1]); },
                          tier_check::grid(sizes(), {1 << l}), fwd2_fills,
                          [l](const table& t, call_ctx& c) {
                              const int w = c.dims().w, h = c.dims().h;
                              int16_t* coeffs = c.output<int16_t>(64 * 64);
                              const int16_t* mid =
                                  c.input<int16_t>(size_t(std::min(w, 32) * h), tier_check::rows_of(h));
                              c.call([&] {
                                  t.fwd_pass2[l - 1](coeffs, mid, l + 6, w, w > 32 ? w - 32 : 0, h > 32 ? h - 32 : 0);
                              });
                          },
                          2});
        // Inverse inputs hold one line per column: coefficient k of line j at k * lines + j.
        std::vector<fill_t> inv_fills = value_fills;
        inv_fills.push_back(extreme_lines(true));
        inv_fills.push_back(sparse_line_groups());
        // The input holds only the coefficients that exist (below 32 each way), so a read beyond them faults.
        f.rows.push_back({"inv_pass1" + n, [l](const table& t) { return tier_check::address(t.inv_pass1[l - 1]); },
                          tier_check::grid(sizes(), {1 << l}), inv_fills,
                          [l, misaligned](const table& t, call_ctx& c) {
                              const int w = c.dims().w, h = c.dims().h, cw = std::min(w, 32);
                              int16_t* mid = c.output<int16_t>(64 * 64, misaligned(0));
                              const int16_t* coeffs = c.input<int16_t>(size_t(cw * std::min(h, 32)), misaligned(cw));
                              c.call([&] { t.inv_pass1[l - 1](mid, coeffs, w, w - cw, h > 32 ? h - 32 : 0); });
                          },
                          2});
        f.rows.push_back({"inv_pass2" + n, [l](const table& t) { return tier_check::address(t.inv_pass2[l - 1]); },
                          tier_check::grid({1 << l}, sizes(), {8, 10}), inv_fills,
                          [l, misaligned](const table& t, call_ctx& c) {
                              const int w = c.dims().w, h = c.dims().h, bd = c.dims().a;
                              int16_t* resid = c.output<int16_t>(size_t(w * h), misaligned(w));
                              const int16_t* mid = c.input<int16_t>(size_t(std::min(w, 32) * h), misaligned(h));
                              c.call([&] { t.inv_pass2[l - 1](resid, mid, 20 - bd, h, w > 32 ? w - 32 : 0); });
                          },
                          2});
    }
    return f;
}

}  // namespace quant_tiers
