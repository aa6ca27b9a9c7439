// Range and depth map bodies, written once over a register width (range_sse41.cpp, range_avx2.cpp). A group is
// two registers of 32-bit lanes (16-bit destination) or four (8-bit destination); every form clamps in 16-bit
// lanes before any narrowing to bytes, so far-out values end at the clamp bound, as the scalar forms' do.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "pxm/kernels/kernel_table.h"
#include "pxm/kernels/stage/stage_params.h"

namespace pxm_range_simd {

// The 32-bit arithmetic of banks 1 to 3 reproduces the scalar forms' 64-bit sum: x * mul lies in 0..2^31 - 1, so
// the sum is a valid unsigned value when add >= 0 and a valid signed one otherwise; a negative sum becomes 0 before
// the logical shift, and shifted values are capped at 65535 before the signed narrowing.
template <class V>
struct fix_core {
    typename V::reg mul, add, cap, zero;
    __m128i count;
    bool may_be_negative;
    explicit fix_core(const pxm_range_fix_block_t* b) {
        mul = V::template load_widen32<uint16_t>(b->mul);
        add = V::load(b->add);
        cap = V::set32(0xffff);
        zero = V::set32(0);
        count = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b->shift));
        may_be_negative = b->add[0] < 0;
    }
    typename V::reg operator()(typename V::reg x) const {
        typename V::reg v = V::add32(V::mul32(x, mul), add);
        if (may_be_negative) v = V::max_i32(v, zero);
        return V::min_u32(V::srl32(v, count), cap);
    }
};

// Out-of-range floats must not reach the conversion, whose overflow value is negative: the cap keeps them at the
// largest float below 2^31, which still narrows to 65535 as the scalar form's saturated value does.
template <class V>
struct flt_core {
    typename V::regf scale, bias, cap;
    explicit flt_core(const pxm_range_flt_block_t* b) {
        scale = V::loadf(b->scale);
        bias = V::loadf(b->offset);
        cap = V::setf(2147483520.0f);
    }
    typename V::reg operator()(typename V::reg x) const {
        const typename V::regf y = V::addf(V::mulf(V::tof(x), scale), bias);
        return V::toi(V::minf(y, cap));
    }
};

template <class V>
struct clamp16 {
    typename V::reg lo, hi;
    template <class B>
    explicit clamp16(const B* b) : lo(V::load(b->clamp_lo)), hi(V::load(b->clamp_hi)) {}
    typename V::reg operator()(typename V::reg v) const { return V::max_u16(V::min_u16(v, hi), lo); }
};

// One group: pixels_per_call samples of S into D.
template <class V, class S, class D, class Core, bool NT>
void run(uint8_t* dst, const uint8_t* src, int32_t width, const Core& core, const clamp16<V>& clamp) {
    constexpr int32_t lanes = V::lanes32;
    constexpr int32_t group = sizeof(D) == 1 ? 4 * lanes : 2 * lanes;
    for (int32_t i = 0; i < width; i += group) {
        const S* s = reinterpret_cast<const S*>(src) + i;
        typename V::reg w[4];
        for (int32_t k = 0; k < group / lanes; k++) w[k] = core(V::template load_widen32<S>(s + k * lanes));
        const typename V::reg a = clamp(V::pack32(w[0], w[1]));
        if constexpr (sizeof(D) == 1) {
            const typename V::reg b = clamp(V::pack32(w[2], w[3]));
            V::template store<NT>(dst + i, V::pack16(a, b));
        } else {
            V::template store<NT>(dst + size_t(i) * 2, a);
        }
    }
}

// Bank 0 in 16-bit lanes: floor(d * mul / 256) from the high half of (d << 8) * mul, the rounding's upper byte
// added, then the shift's remainder; exact while the rounding is a multiple of 256 and fits 16 bits (shift 9..16).
template <class V, bool NT>
void run_bytes16(uint8_t* dst, const uint8_t* src, int32_t width, const pxm_range_fix_block_t* b) {
    const typename V::reg in_lo = V::load(b->in_lo), out_lo = V::load(b->out_lo), mul = V::load(b->mul);
    const typename V::reg round_hi = V::srli16_8(V::load(b->rounding));
    const __m128i count = _mm_cvtsi64_si128(int64_t(b->shift[0] - 8));
    const clamp16<V> clamp(b);
    constexpr int32_t group = 4 * V::lanes32;
    for (int32_t i = 0; i < width; i += group) {
        typename V::reg h[2];
        for (int32_t k = 0; k < 2; k++) {
            const typename V::reg d = V::subs_u16(V::load_widen16(src + i + k * (group / 2)), in_lo);
            typename V::reg v = V::mulhi_u16(V::slli16_8(d), mul);
            v = V::srl16(V::adds_u16(v, round_hi), count);
            h[k] = clamp(V::add16(v, out_lo));
        }
        V::template store<NT>(dst + i, V::pack16(h[0], h[1]));
    }
}

// Bank 0 at any other shift, in 32-bit lanes: d * mul + 2^(shift - 1) stays below 2^31.
template <class V>
struct bytes32_core {
    typename V::reg in_lo, out_lo, mul, rounding, zero;
    __m128i count;
    explicit bytes32_core(const pxm_range_fix_block_t* b) {
        in_lo = V::template load_widen32<uint16_t>(b->in_lo);
        out_lo = V::template load_widen32<uint16_t>(b->out_lo);
        mul = V::template load_widen32<uint16_t>(b->mul);
        zero = V::set32(0);
        count = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b->shift));
        rounding = V::srli32_1(V::sll32(V::set32(1), count));
    }
    typename V::reg operator()(typename V::reg x) const {
        const typename V::reg d = V::max_i32(V::sub32(x, in_lo), zero);
        return V::add32(V::srl32(V::add32(V::mul32(d, mul), rounding), count), out_lo);
    }
};

template <class V, class S, class D, bool NT>
void range_fix(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* b = static_cast<const pxm_range_fix_block_t*>(params);
    if constexpr (sizeof(S) == 1 && sizeof(D) == 1) {
        if (b->shift[0] >= 9 && b->shift[0] <= 16) return run_bytes16<V, NT>(dst[0], src[0], width, b);
        return run<V, S, D, bytes32_core<V>, NT>(dst[0], src[0], width, bytes32_core<V>(b), clamp16<V>(b));
    } else {
        run<V, S, D, fix_core<V>, NT>(dst[0], src[0], width, fix_core<V>(b), clamp16<V>(b));
    }
}

template <class V, class S, class D, bool NT>
void range_flt(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params) {
    const auto* b = static_cast<const pxm_range_flt_block_t*>(params);
    run<V, S, D, flt_core<V>, NT>(dst[0], src[0], width, flt_core<V>(b), clamp16<V>(b));
}

// The kernels of one register width, in bank order, each with its twin.
template <class V>
void register_width(pxm_kernel_table_t* table, int32_t base_ppc, pxm_kernel_slot_t pxm_kernel_entry_t::*fix_slot,
                    pxm_kernel_slot_t pxm_kernel_entry_t::*flt_slot) {
    struct forms {
        pxm_k_bank_fn fix, fix_nt, flt, flt_nt;
        int32_t ppc;
    };
    const forms f[4] = {
        {range_fix<V, uint8_t, uint8_t, false>, range_fix<V, uint8_t, uint8_t, true>,
         range_flt<V, uint8_t, uint8_t, false>, range_flt<V, uint8_t, uint8_t, true>, 2 * base_ppc},
        {range_fix<V, uint8_t, uint16_t, false>, range_fix<V, uint8_t, uint16_t, true>,
         range_flt<V, uint8_t, uint16_t, false>, range_flt<V, uint8_t, uint16_t, true>, base_ppc},
        {range_fix<V, uint16_t, uint8_t, false>, range_fix<V, uint16_t, uint8_t, true>,
         range_flt<V, uint16_t, uint8_t, false>, range_flt<V, uint16_t, uint8_t, true>, 2 * base_ppc},
        {range_fix<V, uint16_t, uint16_t, false>, range_fix<V, uint16_t, uint16_t, true>,
         range_flt<V, uint16_t, uint16_t, false>, range_flt<V, uint16_t, uint16_t, true>, base_ppc},
    };
    for (uint32_t k = 0; k < 4; k++) {
        pxm_kernel_entry_t& e = table->bank[PXM_BANK_RANGE + k];
        e.*fix_slot = {pxm_erase(f[k].fix), pxm_erase(f[k].fix_nt), f[k].ppc};
        e.*flt_slot = {pxm_erase(f[k].flt), pxm_erase(f[k].flt_nt), f[k].ppc};
    }
}

}  // namespace pxm_range_simd
