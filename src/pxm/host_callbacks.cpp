/*
 * Normalises the host's callback set and carves aligned blocks out of the allocator passed in. A
 * checked copy has a function in every print slot, so later code can call them without a null
 * test. An aligned block records its raw pointer just in front of itself, which is how the release
 * half finds what to hand back.
 */
#include "pxm/host_callbacks.h"

#include <cstdlib>

namespace {

// A zero size becomes 1 because realloc with size 0 may free the block and return null.
void* crt_realloc(void*, void* block, uint64_t size) { return std::realloc(block, size ? size_t(size) : 1); }

}  // namespace

void pxm_silent_print(void*, const char*, ...) {}
void pxm_silent_arg_print(void*, int64_t, const char*, ...) {}

kr_callbacks_t* pxm_check_callbacks(kr_callbacks_t* out, const kr_callbacks_t* in, bool need_realloc) {
    if (in)
        std::memcpy(out, in, sizeof(*out));
    else
        std::memset(out, 0, sizeof(*out));
    // The print slots are filled first, since the pairing checks below report through
    // error_printf.
    if (!out->error_printf) out->error_printf = pxm_silent_print;
    if (!out->warning_printf) out->warning_printf = pxm_silent_print;
    if (!out->info_printf) out->info_printf = pxm_silent_print;
    if (!out->extra_printf) out->extra_printf = pxm_silent_print;
    if (!out->arg_printf) out->arg_printf = pxm_silent_arg_print;

    if (!need_realloc) {
        if (out->malloc && out->free) return out;
        // A lone malloc or free is reported and both are replaced, so no block comes from one heap
        // and goes back to another.
        if (out->malloc || out->free)
            out->error_printf(out->context,
                              "Both the malloc and free fields of the kr_callbacks_t structure must have a value of "
                              "either NULL or non-NULL");
        out->malloc = default_malloc;
        out->free = default_free;
        return out;
    }
    const int given = (out->malloc != nullptr) + (out->free != nullptr) + (out->realloc != nullptr);
    if (given != 0 && given != 3)
        out->error_printf(out->context,
                          "All the malloc and free and realloc fields of the kr_callbacks_t structure must have a "
                          "value of either NULL or non-NULL");
    out->malloc = default_malloc;
    out->free = default_free;
    out->realloc = crt_realloc;
    return out;
}

// The header before the block keeps the raw pointer, the size and the alignment.
void* pxm_aligned_alloc(kr_malloc_fn malloc_fn, void* context, uint32_t size, uint32_t alignment) {
    const uint64_t a = alignment ? alignment : 1;
    const uint64_t padded = uint64_t(size) + a;
    if (padded > UINT32_MAX) return nullptr;  // the request must stay a 32-bit size
    uint8_t* raw = static_cast<uint8_t*>(malloc_fn(context, padded + 16, -1));
    if (!raw) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + 16;
    // Rounding up from 16 bytes past raw leaves room for the header: raw 0x1008 with alignment 32
    // gives start 0x1018, block 0x1020 and the header at 0x1010.
    uint8_t* block = reinterpret_cast<uint8_t*>((start + a - 1) / a * a);
    const uint64_t raw_word = reinterpret_cast<uintptr_t>(raw);
    const uint32_t size_word = size, align_word = uint32_t(a);
    std::memcpy(block - 16, &raw_word, 8);
    std::memcpy(block - 8, &size_word, 4);
    std::memcpy(block - 4, &align_word, 4);
    return block;
}

// The block must come from pxm_aligned_alloc, and free_fn must match its malloc_fn.
void pxm_aligned_free(kr_free_fn free_fn, void* context, void* block) {
    if (!block) return;
    uint64_t raw_word;
    std::memcpy(&raw_word, static_cast<uint8_t*>(block) - 16, 8);
    free_fn(context, reinterpret_cast<void*>(uintptr_t(raw_word)));
}

void fill_u16(uint16_t* dst, uint16_t value, int32_t count) {
    for (int32_t i = 0; i < count; i++) dst[i] = value;
}
