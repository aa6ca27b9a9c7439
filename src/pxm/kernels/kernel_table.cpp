// The process-wide table, the plain row copy, and the rule that picks a stage's kernels from an entry.
#include "pxm/kernels/kernel_table.h"

#include <cstring>

pxm_kernel_table_t pxm_kernel_table;

// The engine passes a count that fits its row; a size_t count taken from a 32-bit register half would not.
void pxm_k_copy(uint8_t* dst, const uint8_t* src, int32_t bytes, const void*) {
    if (bytes > 0) std::memmove(dst, src, size_t(bytes));
}

namespace {

const pxm_kernel_slot_t* pick(const pxm_kernel_slot_t& fix, const pxm_kernel_slot_t& flt, const pxm_kernel_slot_t& rep,
                              uint32_t flags) {
    const pxm_kernel_slot_t* s = &rep;
    if (flags & PXM_SEL_FIX)
        s = &fix;
    else if (flags & PXM_SEL_FLT)
        s = &flt;
    return s->kernel ? s : &rep;
}

}  // namespace

pxm_kernel_choice_t pxm_choose_kernels(const pxm_kernel_entry_t& e, uint32_t flags, bool allow_nt) {
    if (e.float_only) flags = (flags & ~PXM_SEL_FIX) | PXM_SEL_FLT;
    pxm_kernel_choice_t c{};
    c.scalar = pick(e.c_fix, e.c_flt, e.c_rep, flags)->kernel;
    const pxm_kernel_slot_t* simd = nullptr;
    if (!(flags & PXM_SEL_NO_AVX2)) {
        simd = pick(e.avx2_fix, e.avx2_flt, e.avx2_rep, flags);
        if (!simd->kernel) simd = nullptr;
    }
    if (!simd && !(flags & PXM_SEL_NO_SSE41)) {
        simd = pick(e.sse41_fix, e.sse41_flt, e.sse41_rep, flags);
        if (!simd->kernel) simd = nullptr;
    }
    if (simd && simd->pixels_per_call >= 1) {
        c.simd_plain = simd->kernel;
        c.simd = allow_nt && simd->kernel_nt ? simd->kernel_nt : simd->kernel;
        c.pixels_per_call = simd->pixels_per_call;
    } else {
        c.simd = c.simd_plain = c.scalar;
        c.pixels_per_call = 0;
    }
    return c;
}
