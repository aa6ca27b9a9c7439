// Rate-distortion-optimised quantiser: the owner kept by the CTU coder, the implementation over its three 4x4-group
// stage functions, the plain and AVX2 stages, and the kernel table that offers them per level.
#pragma once

#include <cstdint>

#include "quant/qp_params.h"
#include "quant/resid_coding.h"
#include "runtime/allocator.h"
#include "runtime/cpu_features.h"

namespace lib_enc_vvc_common {

// Stage 0: first quantisation of one 4x4 group in place; returns the scan-order significance mask.
using rdo_stage0_fn = uint16_t (*)(int16_t* levels, int32_t* scaled, int16_t* coeffs, uint64_t stride,
                                   int16_t quant_scale, uint8_t qbits, int16_t zero_threshold);
// Stage 1: zero-level distortions of a group.
using rdo_stage1_fn = void (*)(double* out, const int32_t* scaled, double error_scale);
// Stage 3: weighted quantisation errors of a group for sign hiding.
using rdo_stage3_fn = void (*)(int64_t* out, const int16_t* levels, const int32_t* scaled, uint8_t qbits,
                               int32_t rd_factor);

uint16_t quant_rdo_stage0_c(int16_t* levels, int32_t* scaled, int16_t* coeffs, uint64_t stride, int16_t quant_scale,
                            uint8_t qbits, int16_t zero_threshold);
void quant_rdo_stage1_c(double* out, const int32_t* scaled, double error_scale);
void quant_rdo_stage3_c(int64_t* out, const int16_t* levels, const int32_t* scaled, uint8_t qbits, int32_t rd_factor);

uint16_t quant_rdo_stage0_avx2(int16_t* levels, int32_t* scaled, int16_t* coeffs, uint64_t stride,
                               int16_t quant_scale, uint8_t qbits, int16_t zero_threshold);
// The same for a group of 16 contiguous coefficients (coded width 4); stride is not read.
uint16_t quant_rdo_stage0_avx2_w4(int16_t* levels, int32_t* scaled, int16_t* coeffs, uint64_t stride,
                                  int16_t quant_scale, uint8_t qbits, int16_t zero_threshold);
void quant_rdo_stage1_avx2(double* out, const int32_t* scaled, double error_scale);
void quant_rdo_stage3_avx2(int64_t* out, const int16_t* levels, const int32_t* scaled, uint8_t qbits,
                           int32_t rd_factor);

class quant_rdo_base_impl_c {
public:
    virtual ~quant_rdo_base_impl_c() = default;
    // Quantises the block's coefficients in place; false when it is to be coded as all zero (buffer zeroed then).
    virtual bool quantize(const quant_block_t& block, const qp_params_t* qp) = 0;
    virtual resid_rate_table_t* get_rate_table() = 0;
    virtual bin_cost_pair_t* get_cbf_cost_slot() = 0;
};

template <rdo_stage0_fn Stage0, rdo_stage1_fn Stage1, rdo_stage3_fn Stage3, rdo_stage0_fn Stage0W4 = Stage0>
class quant_rdo_impl_c final : public quant_rdo_base_impl_c, public resid_coding_context_c {
public:
    // The stages this class is built over, for the kernel table that offers it.
    static constexpr rdo_stage0_fn stage0_kernel = Stage0;
    static constexpr rdo_stage0_fn stage0_w4_kernel = Stage0W4;
    static constexpr rdo_stage1_fn stage1_kernel = Stage1;
    static constexpr rdo_stage3_fn stage3_kernel = Stage3;

    explicit quant_rdo_impl_c(const int32_t* settings);

    bool quantize(const quant_block_t& block, const qp_params_t* qp) override;
    resid_rate_table_t* get_rate_table() override { return &rate_table; }
    bin_cost_pair_t* get_cbf_cost_slot() override { return &cbf_costs; }

    void set_lambda(const quant_block_t& block);
    bool rdoq(const quant_block_t& block, const qp_params_t* qp) { return run<false>(block, qp); }
    bool rdoq_sdh(const quant_block_t& block, const qp_params_t* qp) { return run<true>(block, qp); }

    resid_rate_table_t rate_table;
    bin_cost_pair_t cbf_costs;
    const int32_t* settings;  // sign_data_hiding, rdo_quantization, dependent_quantization
    int32_t scaled_abs[1024];
    int16_t levels[1024];
    double dist_zero[16];
    int64_t sdh_delta[16];
    uint64_t sb_flag_cost[64];
    uint64_t sig_cost[4096];
    uint32_t sig_rate[4096];
    double gain[4096];
    int32_t rate_inc_up[4096];
    int32_t rate_inc_down[4096];
    int32_t sig_rate_delta[4096];
    int32_t rice_sum;
    int32_t sb_level_sum[64];
    uint16_t sb_nz_mask[64];
    uint64_t sb_flag_wcost[2];
    bin_cost_pair_t sig_pair;
    uint64_t sig_wcost[2];
    const bin_cost_pair_t* gt1_entry;
    const bin_cost_pair_t* gt3_entry;
    const bin_cost_pair_t* par_entry;
    double lambda;
    int32_t sdh_rd_factor;
    uint64_t lambda_q15;

    // Rate of an absolute level at the coefficient in hand (entry pointers, rice_sum and rem_ctx_bins as set).
    uint32_t level_rate(int level) const;
    // Rate of the last position (x, y); prefix contexts from the full log2 sizes, lengths from the coded ones.
    uint32_t last_rate(int x, int y, int log2_full_w, int log2_full_h) const;
    uint64_t wcost(uint64_t rate) const { return (rate * lambda_q15 + 16384) >> 15; }

private:
    template <bool Sdh>
    bool run(const quant_block_t& block, const qp_params_t* qp);
};

using quant_rdo_c = quant_rdo_impl_c<quant_rdo_stage0_c, quant_rdo_stage1_c, quant_rdo_stage3_c>;
using quant_rdo_avx2_c = quant_rdo_impl_c<quant_rdo_stage0_avx2, quant_rdo_stage1_avx2, quant_rdo_stage3_avx2,
                                          quant_rdo_stage0_avx2_w4>;

// settings points at sign_data_hiding of the coder's coding parameters (followed by rdo_quantization and
// dependent_quantization). The plain factory throws std::bad_alloc when the memory is refused; the AVX2 one returns
// null. Both objects are released with destroy_quant_rdo through the same allocator.
quant_rdo_base_impl_c* create_quant_rdo(const CExtAllocator& allocator, const int32_t* settings);
quant_rdo_base_impl_c* create_quant_rdo_avx2(const CExtAllocator& allocator, const int32_t* settings);
void destroy_quant_rdo(const CExtAllocator& allocator, quant_rdo_base_impl_c* impl);

// The quantiser per instruction-set level: its group stages by name and the factory of the class compiled over them.
// Stage 0 for groups of coded width 4 is the general stage 0 where a level has no form of its own.
using quant_rdo_create_fn = quant_rdo_base_impl_c* (*)(const CExtAllocator& allocator, const int32_t* settings);
struct rdoq_kernel_table_t {
    rdo_stage0_fn stage0;
    rdo_stage0_fn stage0_w4;
    rdo_stage1_fn stage1;
    rdo_stage3_fn stage3;
    quant_rdo_create_fn create;
};

// The plain level first, then AVX2 where the feature word has it.
void rdoq_kernels_init(rdoq_kernel_table_t* table, const cpu_features_t* features);

class quant_rdo_wrapper_c : public CExtAllocator {
public:
    // Builds the AVX2 implementation when the feature word allows and its memory is given, else the plain one.
    quant_rdo_wrapper_c(const CExtAllocator& allocator, const cpu_features_t* features, const int32_t* settings);
    ~quant_rdo_wrapper_c() override;
    quant_rdo_wrapper_c(const quant_rdo_wrapper_c&) = delete;
    quant_rdo_wrapper_c& operator=(const quant_rdo_wrapper_c&) = delete;

    bool quantize(const quant_block_t& block, const qp_params_t* qp) { return impl->quantize(block, qp); }

    resid_rate_table_t* rate_table = nullptr;
    bin_cost_pair_t* cbf_costs = nullptr;
    quant_rdo_base_impl_c* impl = nullptr;
};
static_assert(sizeof(quant_rdo_wrapper_c) == 64);

// Made in 64 bytes from the coder's allocator (copied into the wrapper); null when memory is refused. Released with
// kr_delete.
quant_rdo_wrapper_c* create_quant_rdo_wrapper(const CExtAllocator& allocator, const cpu_features_t* features,
                                              const int32_t* settings);

}  // namespace lib_enc_vvc_common
