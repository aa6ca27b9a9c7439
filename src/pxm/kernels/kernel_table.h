// The process-wide table of converter row kernels: one entry per (source, destination) format pair, then the
// stage bank. The engine only reads it; the kernel families fill it in pxm_kernels_init (kernel_init.h).
#pragma once

#include <cstdint>

#include "runtime/cpu_features.h"

// Kernels are stored type-erased and cast back to their exact shape by the caller that knows the stage.
using pxm_kernel_ptr = void (*)();

// The exact kernel shapes, destination rows first, then source rows, width and parameter block.
using pxm_k_1_1_fn = void (*)(uint8_t* d0, const uint8_t* s0, int32_t width, const void* params);
using pxm_k_3_1_fn = void (*)(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, int32_t width,
                              const void* params);
using pxm_k_4_1_fn = void (*)(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* s0, int32_t width,
                              const void* params);
using pxm_k_1_3_fn = void (*)(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int32_t width,
                              const void* params);
using pxm_k_1_4_fn = void (*)(uint8_t* d0, const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                              int32_t width, const void* params);
using pxm_k_3_3_fn = void (*)(uint8_t* d0, uint8_t* d1, uint8_t* d2, const uint8_t* s0, const uint8_t* s1,
                              const uint8_t* s2, int32_t width, const void* params);
using pxm_k_4_4_fn = void (*)(uint8_t* d0, uint8_t* d1, uint8_t* d2, uint8_t* d3, const uint8_t* s0, const uint8_t* s1,
                              const uint8_t* s2, const uint8_t* s3, int32_t width, const void* params);
// Stage-bank form: the stage's eight destination and eight source row slots.
using pxm_k_bank_fn = void (*)(uint8_t* const* dst, const uint8_t* const* src, int32_t width, const void* params);
// Row copy: width is a byte count.
using pxm_k_copy_fn = void (*)(uint8_t* dst, const uint8_t* src, int32_t bytes, const void* params);

template <class Fn>
inline pxm_kernel_ptr pxm_erase(Fn fn) {
    return reinterpret_cast<pxm_kernel_ptr>(fn);
}
template <class Fn>
inline Fn pxm_unerase(pxm_kernel_ptr p) {
    return reinterpret_cast<Fn>(p);
}

struct pxm_kernel_slot_t {
    pxm_kernel_ptr kernel;
    pxm_kernel_ptr kernel_nt;
    int32_t pixels_per_call;
};

struct pxm_kernel_entry_t {
    pxm_kernel_slot_t c_fix;
    pxm_kernel_slot_t c_flt;
    pxm_kernel_slot_t c_rep;
    pxm_kernel_slot_t sse41_fix;
    pxm_kernel_slot_t sse41_flt;
    pxm_kernel_slot_t sse41_rep;
    pxm_kernel_slot_t avx2_fix;
    pxm_kernel_slot_t avx2_flt;
    pxm_kernel_slot_t avx2_rep;
    uint8_t has_kernel;
    uint8_t float_only;
};

constexpr uint32_t PXM_TABLE_FORMATS = 115;
constexpr uint32_t PXM_STAGE_BANK_SIZE = 57;
constexpr uint32_t PXM_STAGE_BANK_START = PXM_TABLE_FORMATS * PXM_TABLE_FORMATS;
constexpr uint32_t PXM_KERNEL_TABLE_SIZE = PXM_STAGE_BANK_START + PXM_STAGE_BANK_SIZE;

// Stage-bank positions.
constexpr uint32_t PXM_BANK_RANGE = 0;
constexpr uint32_t PXM_BANK_CHROMA = 4;
constexpr uint32_t PXM_BANK_VSCALE = 36;
constexpr uint32_t PXM_BANK_HSCALE = 39;
constexpr uint32_t PXM_BANK_HSCALE_HALF = 42;
constexpr uint32_t PXM_BANK_COPY = 45;
constexpr uint32_t PXM_BANK_PLANE_MATRIX = 46;
constexpr uint32_t PXM_BANK_HDR = 48;
constexpr uint32_t PXM_BANK_BRIGHTNESS = 49;
constexpr uint32_t PXM_BANK_SHARPEN = 51;
constexpr uint32_t PXM_BANK_OVERLAY = 53;
constexpr uint32_t PXM_BANK_FILL = 55;

// Every tier of an entry stands in its own slots: a stage picks its tier when it is built, from levels the
// configuration may narrow, so no tier can overwrite another.
struct pxm_kernel_table_t {
    pxm_kernel_entry_t conversion[PXM_TABLE_FORMATS][PXM_TABLE_FORMATS];  // [source][destination]
    pxm_kernel_entry_t bank[PXM_STAGE_BANK_SIZE];
};
static_assert(sizeof(pxm_kernel_table_t) == PXM_KERNEL_TABLE_SIZE * sizeof(pxm_kernel_entry_t) &&
              __builtin_offsetof(pxm_kernel_table_t, bank) == PXM_STAGE_BANK_START * sizeof(pxm_kernel_entry_t));

extern pxm_kernel_table_t pxm_kernel_table;

// An entry by its number in the whole table: src * 115 + dst for a conversion, 13225 + b for bank position b.
inline pxm_kernel_entry_t& pxm_table_entry(pxm_kernel_table_t& t, uint32_t index) {
    return index < PXM_STAGE_BANK_START ? t.conversion[index / PXM_TABLE_FORMATS][index % PXM_TABLE_FORMATS]
                                        : t.bank[index - PXM_STAGE_BANK_START];
}
inline const pxm_kernel_entry_t& pxm_table_entry(const pxm_kernel_table_t& t, uint32_t index) {
    return pxm_table_entry(const_cast<pxm_kernel_table_t&>(t), index);
}

// Row copy with the copy-stage shape. As the plain kernel of a conversion entry it marks two formats stored
// alike, which the planner turns into per-plane byte copies.
void pxm_k_copy(uint8_t* dst, const uint8_t* src, int32_t bytes, const void* params);
void pxm_k_copy_avx2(uint8_t* dst, const uint8_t* src, int32_t bytes, const void* params);

inline const pxm_kernel_entry_t& pxm_conversion_entry(uint32_t src, uint32_t dst) {
    return pxm_kernel_table.conversion[src][dst];
}

inline const pxm_kernel_entry_t& pxm_bank_entry(uint32_t bank) { return pxm_kernel_table.bank[bank]; }

inline bool pxm_has_conversion(uint32_t src, uint32_t dst) {
    return src < PXM_TABLE_FORMATS && dst < PXM_TABLE_FORMATS && pxm_conversion_entry(src, dst).has_kernel != 0;
}

inline bool pxm_conversion_is_copy(uint32_t src, uint32_t dst) {
    return src < PXM_TABLE_FORMATS && dst < PXM_TABLE_FORMATS &&
           pxm_conversion_entry(src, dst).c_rep.kernel == reinterpret_cast<pxm_kernel_ptr>(&pxm_k_copy);
}

// Selection flags of a stage.
constexpr uint32_t PXM_SEL_NO_SSE41 = 1;
constexpr uint32_t PXM_SEL_NO_AVX2 = 2;
constexpr uint32_t PXM_SEL_NO_NEON = 4;
constexpr uint32_t PXM_SEL_FIX = 8;
constexpr uint32_t PXM_SEL_FLT = 16;

// The levels a stage may not use: those the converter's processor word lacks (SSE4.1 bit 0x80000, AVX2 bit
// 0x800000) and those the configuration switches off.
inline uint32_t pxm_level_flags(const cpu_features_t& cpu, bool no_sse41, bool no_avx2) {
    uint32_t f = 0;
    if (no_sse41 || !cpu_features_has(&cpu, CPU_FLAG_SSE41)) f |= PXM_SEL_NO_SSE41;
    if (no_avx2 || !cpu_features_has(&cpu, CPU_FLAG_AVX2)) f |= PXM_SEL_NO_AVX2;
    return f;
}

// What a stage runs: the scalar kernel, and the SIMD kernel with its non-temporal twin when the entry has one
// for the allowed levels (pixels_per_call 0 when it has none).
struct pxm_kernel_choice_t {
    pxm_kernel_ptr scalar;
    pxm_kernel_ptr simd;  // non-temporal form when allowed and present
    pxm_kernel_ptr simd_plain;
    int32_t pixels_per_call;
};

// The one choice rule: fix (flag 8) over float (16) over plain, an empty fix or float slot falling back to the
// plain slot of the same level, AVX2 before SSE4.1. A float-only entry always takes its float slots.
pxm_kernel_choice_t pxm_choose_kernels(const pxm_kernel_entry_t& entry, uint32_t flags, bool allow_nt);

// Splits a row: the SIMD part a whole number of calls, the scalar tail the rest.
inline void pxm_split_width(uint32_t width, int32_t pixels_per_call, uint32_t* main, uint32_t* tail) {
    if (pixels_per_call <= 0) {
        *main = width;
        *tail = 0;
        return;
    }
    *tail = width % uint32_t(pixels_per_call);
    *main = width - *tail;
}

// Byte offset of the tail inside a row, as single-precision product truncated.
inline int32_t pxm_tail_offset(uint32_t main_width, float bytes_per_position, float horizontal_factor) {
    return int32_t(float(main_width) * bytes_per_position * horizontal_factor);
}
