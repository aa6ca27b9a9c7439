// Filling of the per-coder transform, quantisation and rate-distortion quantiser tables: the plain column, then each tier the feature word
// allows, a later tier over an earlier one; every replacement computes what the plain kernel computes.
#include "quant/quant_kernels.h"
#include "quant/quant_rdo.h"

namespace lib_enc_vvc_common {

void xform_kernels_init(xform_kernel_table_t* table, const cpu_features_t* features) {
    table->fwd_pass1 = fwd_dct2_pass1_c_kernels;
    table->fwd_pass2 = fwd_dct2_pass2_c_kernels;
    table->inv_pass1 = inv_dct2_pass1_c_kernels;
    table->inv_pass2 = inv_dct2_pass2_c_kernels;
    table->reconstruct = reconstruct_c;
    if (!cpu_features_has(features, CPU_FLAG_AVX2)) return;
    table->fwd_pass1 = fwd_dct2_pass1_avx2_kernels;
    table->fwd_pass2 = fwd_dct2_pass2_avx2_kernels;
    table->inv_pass1 = inv_dct2_pass1_avx2_kernels;
    table->inv_pass2 = inv_dct2_pass2_avx2_kernels;
    table->reconstruct = reconstruct_avx2;
}

void quant_kernels_init(quant_kernel_table_t* table, const cpu_features_t* features) {
    table->quantize = quantize_c;
    table->quantize_sdh = quantize_sdh_c_kernels;
    table->dequantize = dequantize_c;
    if (cpu_features_has(features, CPU_FLAG_SSE4)) {
        table->quantize = quantize_sse41;
        table->dequantize = dequantize_sse41;
    }
    if (!cpu_features_has(features, CPU_FLAG_AVX2)) return;
    table->quantize = quantize_avx2;
    table->quantize_sdh = quantize_sdh_avx2_kernels;
    table->dequantize = dequantize_avx2;
}

namespace {
template <class Quantiser>
void take_rdoq_level(rdoq_kernel_table_t* table, quant_rdo_create_fn create) {
    table->stage0 = Quantiser::stage0_kernel;
    table->stage0_w4 = Quantiser::stage0_w4_kernel;
    table->stage1 = Quantiser::stage1_kernel;
    table->stage3 = Quantiser::stage3_kernel;
    table->create = create;
}
}  // namespace

void rdoq_kernels_init(rdoq_kernel_table_t* table, const cpu_features_t* features) {
    take_rdoq_level<quant_rdo_c>(table, create_quant_rdo);
    if (!cpu_features_has(features, CPU_FLAG_AVX2)) return;
    take_rdoq_level<quant_rdo_avx2_c>(table, create_quant_rdo_avx2);
}

}  // namespace lib_enc_vvc_common
