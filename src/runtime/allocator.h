// Allocation through the host's functions: every object carries the pair it was made with and releases itself
// through it, so a host allocator sees every block the library takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

struct kr_callbacks_t;

namespace korvane::memory {

using malloc_fn_t = void* (*)(void* context, uint64_t size, int32_t node);
using free_fn_t = void (*)(void* context, void* block);

void* default_malloc(void* context, uint64_t size, int32_t node);
void default_free(void* context, void* block);

class CExtAllocator {
public:
    CExtAllocator() = default;
    // Both functions or neither: a lone one of the pair is never used.
    CExtAllocator(malloc_fn_t m, free_fn_t f, int32_t node, void* ctx)
        : malloc_fn(m && f ? m : default_malloc), free_fn(m && f ? f : default_free), numa_node(node), context(ctx) {}
    CExtAllocator(const CExtAllocator&) = default;
    CExtAllocator& operator=(const CExtAllocator&) = default;
    virtual ~CExtAllocator() = default;

    // The host's pair when it gives both functions, otherwise the C runtime's; the context is kept either way.
    static CExtAllocator from_callbacks(const kr_callbacks_t* callbacks);

    const CExtAllocator& allocator() const { return *this; }

    void* alloc(uint64_t size) const { return malloc_fn(context, size, numa_node); }
    // Zero-filled; released only by free_zeroed with the same size. Without a host pair large blocks are fresh
    // pages, which the system zeroes when first touched: work areas set up for every row coder cost nothing at
    // start-up and only what the coding uses.
    // written_whole: the block will be written from end to end, so it may take large pages where the system gives
    // them on request: far fewer faults while it fills and a faster release.
    void* alloc_zeroed(uint64_t size, bool written_whole = false) const;
    void free_zeroed(void* block, uint64_t size) const noexcept;
    // Gives a block from alloc_zeroed its pages now, where the system can, so that whoever writes it later finds
    // them there; what the block holds does not change. May run beside that writer.
    void populate_zeroed(void* block, uint64_t size) const noexcept;
    void free(void* block) const {
        if (block) free_fn(context, block);
    }

    // count samples of sample_size bytes each; at least 8 bytes precede the result and hold the raw block.
    void* aligned_alloc(uint64_t count, uint64_t alignment, uint64_t sample_size = 1) const;
    template <typename Sample>
    Sample* aligned_alloc_samples(uint64_t count, uint64_t alignment) const {
        return static_cast<Sample*>(aligned_alloc(count, alignment, sizeof(Sample)));
    }
    void aligned_free(void* block) const noexcept;

    malloc_fn_t malloc_fn = default_malloc;
    free_fn_t free_fn = default_free;
    int32_t numa_node = -1;
    void* context = nullptr;
};

// Allocator for the standard containers inside library objects.
template <typename T>
class StlAllocatorT : public CExtAllocator {
public:
    using value_type = T;
    StlAllocatorT() = default;
    StlAllocatorT(const CExtAllocator& a) : CExtAllocator(a) {}  // NOLINT: implicit by design
    template <typename U>
    StlAllocatorT(const StlAllocatorT<U>& o) : CExtAllocator(static_cast<const CExtAllocator&>(o)) {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<uint64_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = malloc_fn(context, uint64_t(n) * sizeof(T), numa_node);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept {
        if (p) free_fn(context, p);
    }
    template <typename U>
    bool operator==(const StlAllocatorT<U>& o) const {
        return malloc_fn == o.malloc_fn && free_fn == o.free_fn && context == o.context;
    }
    template <typename U>
    bool operator!=(const StlAllocatorT<U>& o) const {
        return !(*this == o);
    }
};

// Factory convention: memory from the allocator, null when it fails or the constructor throws (the block is
// released then). The object is destroyed with kr_delete, which frees through the same allocator.
template <typename T, typename... Args>
T* kr_new(const CExtAllocator& a, Args&&... args) noexcept {
    void* block = a.alloc(sizeof(T));
    if (!block) return nullptr;
    try {
        return ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        a.free_fn(a.context, block);
        return nullptr;
    }
}

// Destroys an object made by kr_new. The allocator is copied first: the object may own the only copy.
template <typename T>
void kr_delete(const CExtAllocator& a, T* obj) noexcept {
    if (!obj) return;
    CExtAllocator keep(a);
    using U = std::remove_cv_t<T>;
    void* block;
    if constexpr (std::is_polymorphic_v<U>)
        block = dynamic_cast<void*>(const_cast<U*>(obj));
    else
        block = const_cast<U*>(obj);
    obj->~T();
    keep.free_fn(keep.context, block);
}

// For objects derived from CExtAllocator: released through their own functions.
template <typename T>
void kr_delete(T* obj) noexcept {
    if (!obj) return;
    CExtAllocator keep(static_cast<const CExtAllocator&>(*obj));
    kr_delete(keep, obj);
}

}  // namespace korvane::memory

using korvane::memory::CExtAllocator;
using korvane::memory::default_free;
using korvane::memory::default_malloc;
using korvane::memory::kr_delete;
using korvane::memory::kr_new;
using korvane::memory::StlAllocatorT;
