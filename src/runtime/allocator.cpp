#include "runtime/allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "kr_enc_vvc.h"

namespace korvane::memory {

void* default_malloc(void*, uint64_t size, int32_t) { return std::malloc(size ? size : 1); }

void default_free(void*, void* block) { std::free(block); }

CExtAllocator CExtAllocator::from_callbacks(const kr_callbacks_t* cb) {
    if (!cb) return CExtAllocator(nullptr, nullptr, -1, nullptr);
    return CExtAllocator(cb->malloc, cb->free, -1, cb->context);
}

namespace {

// Below this a block shares pages with others, so it is cleared like any block.
constexpr uint64_t page_block_bytes = 64 * 1024;
#ifdef MADV_POPULATE_WRITE
constexpr int populate_for_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_for_write = 23;  // older C headers; a kernel that lacks it refuses the call
#endif
// The smallest block that can hold one large page.
constexpr uint64_t large_page_bytes = 2 * 1024 * 1024;

bool takes_pages(const CExtAllocator& a, uint64_t size) {
    return a.malloc_fn == default_malloc && size >= page_block_bytes;
}

}  // namespace

void* CExtAllocator::alloc_zeroed(uint64_t size, bool written_whole) const {
    if (takes_pages(*this, size)) {
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        // Only a hint: a system without large pages, or with them off, refuses it and the block stays as it is.
        if (written_whole && size >= large_page_bytes) madvise(block, size, MADV_HUGEPAGE);
        return block;
    }
    void* block = alloc(size);
    if (block) std::memset(block, 0, size);
    return block;
}

void CExtAllocator::populate_zeroed(void* block, uint64_t size) const noexcept {
    if (block && takes_pages(*this, size)) madvise(block, size, populate_for_write);
}

void CExtAllocator::free_zeroed(void* block, uint64_t size) const noexcept {
    if (!block) return;
    if (takes_pages(*this, size))
        munmap(block, size);
    else
        free_fn(context, block);
}

void* CExtAllocator::aligned_alloc(uint64_t count, uint64_t alignment, uint64_t sample_size) const {
    if (alignment == 0 || sample_size == 0) throw std::bad_alloc();
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - 7 - alignment;
    if (count > limit / sample_size) throw std::bad_alloc();
    const uint64_t bytes = count * sample_size + 7 + alignment;
    void* raw = malloc_fn(context, bytes, numa_node);
    if (!raw) throw std::bad_alloc();
    const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = ((r + 7 + alignment) / alignment) * alignment;
    void* result = reinterpret_cast<void*>(aligned);
    reinterpret_cast<void**>(result)[-1] = raw;
    return result;
}

void CExtAllocator::aligned_free(void* block) const noexcept {
    if (!block) return;
    void* raw = reinterpret_cast<void**>(block)[-1];
    if (raw) free_fn(context, raw);
}

}  // namespace korvane::memory
