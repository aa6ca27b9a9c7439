// Plain stages of the rate-distortion-optimised quantiser, its plain instantiation, the factories and the owner.
#include <new>

#include "quant/quant_rdo_impl.h"

namespace lib_enc_vvc_common {

uint16_t quant_rdo_stage0_c(int16_t* levels, int32_t* scaled, int16_t* coeffs, uint64_t stride, int16_t quant_scale,
                            uint8_t qbits, int16_t) {
    uint16_t mask = 0;
    const int32_t round = int32_t(1) << (qbits - 1);
    for (int r = 0; r < 16; ++r) {
        int16_t& c = coeffs[uint64_t(r >> 2) * stride + uint64_t(r & 3)];
        const int32_t a = c < 0 ? -int32_t(c) : int32_t(c);
        const int32_t s = a * int32_t(quant_scale);
        int32_t level = (s + round) >> qbits;
        if (level > 32767) level = 32767;
        levels[r] = int16_t(level);
        scaled[r] = s;
        c = int16_t(c < 0 ? -level : level);
        if (level) mask = uint16_t(mask | (1u << raster4_scan[r]));
    }
    return mask;
}

void quant_rdo_stage1_c(double* out, const int32_t* scaled, double error_scale) {
    for (int r = 0; r < 16; ++r) {
        const double s = double(scaled[r]);
        out[r] = s * s * error_scale;
    }
}

void quant_rdo_stage3_c(int64_t* out, const int16_t* levels, const int32_t* scaled, uint8_t qbits,
                        int32_t rd_factor) {
    for (int r = 0; r < 16; ++r) {
        const int32_t d = int32_t(uint32_t(scaled[r]) - (uint32_t(levels[r]) << qbits));
        out[r] = (int64_t(d) >> (qbits - 8)) * rd_factor;
    }
}

template class quant_rdo_impl_c<quant_rdo_stage0_c, quant_rdo_stage1_c, quant_rdo_stage3_c>;

quant_rdo_base_impl_c* create_quant_rdo(const CExtAllocator& allocator, const int32_t* settings) {
    void* block = allocator.alloc(sizeof(quant_rdo_c));
    if (!block) throw std::bad_alloc();
    return ::new (block) quant_rdo_c(settings);
}

void destroy_quant_rdo(const CExtAllocator& allocator, quant_rdo_base_impl_c* impl) {
    if (!impl) return;
    void* block = dynamic_cast<void*>(impl);
    impl->~quant_rdo_base_impl_c();
    allocator.free(block);
}

quant_rdo_wrapper_c::quant_rdo_wrapper_c(const CExtAllocator& allocator, const cpu_features_t* features,
                                         const int32_t* settings)
    : CExtAllocator(allocator) {
    rdoq_kernel_table_t kernels;
    const cpu_features_t none{0, 1};
    rdoq_kernels_init(&kernels, features ? features : &none);
    if (kernels.create != create_quant_rdo) impl = kernels.create(*this, settings);
    // A level above the plain one whose memory was refused falls back to the plain class.
    if (!impl) impl = create_quant_rdo(*this, settings);
    rate_table = impl->get_rate_table();
    cbf_costs = impl->get_cbf_cost_slot();
}

quant_rdo_wrapper_c::~quant_rdo_wrapper_c() {
    destroy_quant_rdo(*this, impl);
    impl = nullptr;
}

quant_rdo_wrapper_c* create_quant_rdo_wrapper(const CExtAllocator& allocator, const cpu_features_t* features,
                                              const int32_t* settings) {
    return kr_new<quant_rdo_wrapper_c>(allocator, allocator, features, settings);
}

}  // namespace lib_enc_vvc_common
