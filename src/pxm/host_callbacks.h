// The host's callbacks as the converter keeps them (every print slot set, allocation functions paired) and the
// aligned blocks every converter buffer is made of.
#pragma once

#include <cstdint>
#include <cstring>

#include "pxm/pxm_records.h"
#include "runtime/allocator.h"

// Printf slot that drops its message; fills every empty print slot of a checked callbacks copy.
void pxm_silent_print(void* context, const char* format, ...);
void pxm_silent_arg_print(void* context, int64_t value, const char* format, ...);

kr_callbacks_t* pxm_check_callbacks(kr_callbacks_t* out, const kr_callbacks_t* in, bool need_realloc);

// The allocator of a checked callbacks copy: its malloc and free, any node, its context.
inline CExtAllocator pxm_allocator_of(const kr_callbacks_t& checked) {
    return CExtAllocator(checked.malloc, checked.free, -1, checked.context);
}

void* pxm_aligned_alloc(kr_malloc_fn malloc_fn, void* context, uint32_t size, uint32_t alignment);
void pxm_aligned_free(kr_free_fn free_fn, void* context, void* block);
// A zeroed R of 32-byte alignment for a stage's record or block. The slot takes the pointer even when it is null,
// so that a stage left half-built releases what it has.
template <class R>
R* pxm_take_zeroed(kr_malloc_fn allocate, void* context, void** slot) {
    void* p = pxm_aligned_alloc(allocate, context, uint32_t(sizeof(R)), 32);
    *slot = p;
    if (p) std::memset(p, 0, sizeof(R));
    return static_cast<R*>(p);
}

void fill_u16(uint16_t* dst, uint16_t value, int32_t count);
