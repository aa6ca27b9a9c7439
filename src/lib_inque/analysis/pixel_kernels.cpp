#include "lib_inque/analysis/pixel_kernels.h"

#include "lib_inque/analysis/pixel_kernels_ref.h"
#include "lib_inque/analysis/pixel_kernels_tiers.h"

namespace inque {

namespace {

template <typename S>
void set_reference(basic_pixel_kernels_t<S>& t) {
    t.fill_u8 = ref::fill<uint8_t>;
    t.downscale2_u8 = ref::downscale2_u8;
    t.load16x16_u8 = ref::load<uint8_t, 16>;
    t.mad4x4_u8 = ref::mad4x4_u8;
    t.sad16x16_u8 = ref::sad<uint8_t, 16>;
    t.sad16x16_dc_u8 = ref::sad16x16_dc<uint8_t, 255>;
    t.bin_u8 = ref::bin_u8;
    if constexpr (sizeof(S) == 1)
        t.downscale2_to_u8 = ref::downscale2_u8;
    else
        t.downscale2_to_u8 = ref::downscale2_u16_to_u8;
    t.sad8x8 = ref::sad<S, 8>;
    t.sad16x16 = ref::sad<S, 16>;
    t.sad16x16_dc = ref::sad16x16_dc<S, ref::sample_max<S>>;
    t.hadamard_counts16x16 = ref::hadamard_counts16x16<S>;
    t.hadamard_counts8x8 = ref::hadamard_counts8x8<S>;
    t.dc_pred8x8 = ref::dc_pred8x8<S>;
    t.fill = ref::fill<S>;
    t.load8x8 = ref::load<S, 8>;
    t.load16x16 = ref::load<S, 16>;
    t.smooth_rows = ref::smooth_rows<S>;
    t.angular_search8x8 = ref::angular_search8x8<S>;
    t.bi_avg_sad16x16 = ref::bi_avg_sad16x16<S>;
    t.sse16x16_u8 = ref::sse<uint8_t, 16, 16>;
    t.sse16x16_u16 = ref::sse<uint16_t, 16, 16>;
    t.sse8x8 = ref::sse<S, 8, 8>;
    t.sse16x16 = ref::sse<S, 16, 16>;
    t.var8xn = ref::var<S, 8>;
    t.var16xn = ref::var<S, 16>;
    t.tf_error8xn = ref::tf_error<S, 8>;
    t.tf_error16xn = ref::tf_error<S, 16>;
    t.tf_blend8xn = ref::tf_blend<S, 8>;
    t.tf_blend16xn = ref::tf_blend<S, 16>;
    t.tf_interp8xn = ref::tf_interp<S, 8>;
    t.tf_interp16xn = ref::tf_interp<S, 16>;
}

// Every slot by name, in table order.
#define INQ_PIXEL_KERNEL_SLOTS(X)                                                                                     \
    X(fill_u8) X(downscale2_u8) X(load16x16_u8) X(mad4x4_u8) X(sad16x16_u8) X(sad16x16_dc_u8) X(bin_u8)               \
    X(downscale2_to_u8) X(sad8x8) X(sad16x16) X(sad16x16_dc) X(hadamard_counts16x16) X(hadamard_counts8x8)          \
    X(dc_pred8x8) X(fill) X(load8x8) X(load16x16) X(smooth_rows) X(angular_search8x8) X(bi_avg_sad16x16)            \
    X(sse16x16_u8) X(sse16x16_u16) X(sse8x8) X(sse16x16) X(var8xn) X(var16xn) X(tf_error8xn) X(tf_error16xn)        \
    X(tf_blend8xn) X(tf_blend16xn) X(tf_interp8xn) X(tf_interp16xn)

#define INQ_COUNT_SLOT(name) +1
static_assert(0 INQ_PIXEL_KERNEL_SLOTS(INQ_COUNT_SLOT) == pixel_kernel_slots, "a slot is missing from the list");
#undef INQ_COUNT_SLOT

// The slots a tier has a routine for.
template <typename S>
void install(basic_pixel_kernels_t<S>& t, const basic_pixel_kernels_t<S>& tier) {
#define INQ_TAKE_SLOT(name) \
    if (tier.name) t.name = tier.name;
    INQ_PIXEL_KERNEL_SLOTS(INQ_TAKE_SLOT)
#undef INQ_TAKE_SLOT
}

template <typename S>
const basic_pixel_kernels_t<S>& tier_set(const basic_pixel_kernels_t<uint8_t>& narrow,
                                         const basic_pixel_kernels_t<uint16_t>& wide) {
    if constexpr (sizeof(S) == 1)
        return narrow;
    else
        return wide;
}

}  // namespace

template <typename S>
void pixel_kernels_init(basic_pixel_kernels_t<S>* table, const cpu_features_t* features) {
    basic_pixel_kernels_t<S>& t = *table;
    set_reference(t);
    // No two tiers share a slot in a way where a lower tier stored later could undo a higher one, so installing
    // tier by tier leaves every slot with the routine of the highest permitted tier.
    if (cpu_features_has(features, CPU_FLAG_SSE4))
        install(t, tier_set<S>(tiers::pixel_kernels_sse41_8, tiers::pixel_kernels_sse41_16));
    if (cpu_features_has(features, CPU_FLAG_AVX))
        install(t, tier_set<S>(tiers::pixel_kernels_avx_8, tiers::pixel_kernels_avx_16));
    if (cpu_features_has(features, CPU_FLAG_AVX2))
        install(t, tier_set<S>(tiers::pixel_kernels_avx2_8, tiers::pixel_kernels_avx2_16));
    // The 8-bit build downscales coded and analysis planes alike.
    if constexpr (sizeof(S) == 1) t.downscale2_to_u8 = t.downscale2_u8;
}

template void pixel_kernels_init<uint8_t>(basic_pixel_kernels_t<uint8_t>*, const cpu_features_t*);
template void pixel_kernels_init<uint16_t>(basic_pixel_kernels_t<uint16_t>*, const cpu_features_t*);

}  // namespace inque
