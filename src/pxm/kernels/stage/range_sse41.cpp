// Range and depth map, 128-bit forms.
#include <cstring>

#include "pxm/kernels/stage/range_map.h"
#include "pxm/kernels/stage/range_simd.h"

namespace {

// Supplies the 128-bit operations for the range map templates and registers the resulting kernels
// in the sse41 slots. The templates load the replicated parameter block through load, loadf and
// load_widen32, process groups of 8 or 16 pixels, and write through store. Their loops continue
// while i < width and always handle a whole group, so rows must be readable and writable up to the
// next multiple of the group size.
struct v128 {
    using reg = __m128i;
    using regf = __m128;
    // Group sizes derive from this: 4 * 4 = 16 pixels for a byte destination and 2 * 4 = 8 for a
    // 16-bit one.
    static constexpr int32_t lanes32 = 4;
    static reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static regf loadf(const float* p) { return _mm_loadu_ps(p); }
    template <class S>
    static reg load_widen32(const S* p) {
        if constexpr (sizeof(S) == 1) {
            int32_t v;
            // Copies exactly the four bytes needed, with no alignment demand and no read beyond
            // them.
            std::memcpy(&v, p, 4);
            return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
        } else {
            return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        }
    }
    static reg load_widen16(const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    template <bool NT>
    static void store(void* p, reg v) {
        // The streaming form faults unless p is 16-byte aligned; the other takes any address.
        if constexpr (NT)
            _mm_stream_si128(static_cast<__m128i*>(p), v);
        else
            _mm_storeu_si128(static_cast<__m128i*>(p), v);
    }
    static reg set32(int32_t v) { return _mm_set1_epi32(v); }
    static reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg sub32(reg a, reg b) { return _mm_sub_epi32(a, b); }
    // Keeps the low 32 bits, which are the same for signed and unsigned factors.
    static reg mul32(reg a, reg b) { return _mm_mullo_epi32(a, b); }
    static reg max_i32(reg a, reg b) { return _mm_max_epi32(a, b); }
    static reg min_u32(reg a, reg b) { return _mm_min_epu32(a, b); }
    static reg srl32(reg a, __m128i n) { return _mm_srl_epi32(a, n); }
    static reg sll32(reg a, __m128i n) { return _mm_sll_epi32(a, n); }
    // Halves 1 << count to get the rounding term: count 8 gives 256 >> 1 = 128, and count 0 gives
    // 0.
    static reg srli32_1(reg a) { return _mm_srli_epi32(a, 1); }
    static reg pack32(reg a, reg b) { return _mm_packus_epi32(a, b); }
    // Inputs are read as signed words, so 40000 would become 0 rather than 255; the templates
    // therefore clamp before they call this.
    static reg pack16(reg a, reg b) { return _mm_packus_epi16(a, b); }
    static reg min_u16(reg a, reg b) { return _mm_min_epu16(a, b); }
    static reg max_u16(reg a, reg b) { return _mm_max_epu16(a, b); }
    static reg subs_u16(reg a, reg b) { return _mm_subs_epu16(a, b); }
    static reg adds_u16(reg a, reg b) { return _mm_adds_epu16(a, b); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    // With a difference of 219 and mul 19077, (219 << 8) * 19077 >> 16 = 16319. Adding 8192 >> 8 =
    // 32 and shifting by 14 - 8 = 6 gives 255, the same as the full 32-bit sum.
    static reg mulhi_u16(reg a, reg b) { return _mm_mulhi_epu16(a, b); }
    static reg slli16_8(reg a) { return _mm_slli_epi16(a, 8); }
    static reg srli16_8(reg a) { return _mm_srli_epi16(a, 8); }
    static reg srl16(reg a, __m128i n) { return _mm_srl_epi16(a, n); }
    static regf setf(float v) { return _mm_set1_ps(v); }
    static regf addf(regf a, regf b) { return _mm_add_ps(a, b); }
    static regf mulf(regf a, regf b) { return _mm_mul_ps(a, b); }
    // Operand order matters: if a is NaN the instruction returns b, so a NaN sample ends at the
    // cap.
    static regf minf(regf a, regf b) { return _mm_min_ps(a, b); }
    static regf tof(reg a) { return _mm_cvtepi32_ps(a); }
    static reg toi(regf a) { return _mm_cvtps_epi32(a); }
};

}  // namespace

void pxm_register_range_sse41(pxm_kernel_table_t* table) {
    // The 8 is the step for 16-bit destinations; register_width doubles it for byte ones, which
    // must agree with the group sizes in the loops.
    pxm_range_simd::register_width<v128>(table, 8, &pxm_kernel_entry_t::sse41_fix, &pxm_kernel_entry_t::sse41_flt);
}
