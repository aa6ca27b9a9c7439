// A CTU's memo of small results keyed on byte strings: the search of a block that another split path already
// searched with the same inputs can take the result it had. Keys are compared in full; the hash (of all of the key
// or of a leading part the caller chooses) only picks the chain. The coder forgets everything when it loads the
// next CTU. A full memo stops remembering, it never gives a wrong result.
#pragma once

#include <cstdint>

#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

class block_memo_c : public CExtAllocator {
public:
    explicit block_memo_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~block_memo_c() override { free(block_); }
    block_memo_c(const block_memo_c&) = delete;
    block_memo_c& operator=(const block_memo_c&) = delete;

    // bytes of entries; false when the memory is refused.
    bool init(uint64_t bytes);
    void reset();

    // The value kept for the key and its size, or null.
    const void* find(uint32_t hash, const void* key, uint32_t key_bytes, uint32_t* value_bytes) const;
    void insert(uint32_t hash, const void* key, uint32_t key_bytes, const void* value, uint32_t value_bytes);

    static uint32_t hash_of(const void* bytes, uint32_t count);
    // Values given out since init.
    uint64_t hits() const { return hits_; }

private:
    struct entry_t {
        uint32_t next;  // offset + 1 of the next entry of the chain
        uint32_t hash;
        uint32_t key_bytes, value_bytes;
    };

    uint8_t* base_ = nullptr;
    uint64_t capacity_ = 0, used_ = 0;
    uint32_t* heads_ = nullptr;
    uint32_t* tags_ = nullptr;
    uint32_t slots_ = 0, tag_ = 1;
    void* block_ = nullptr;
    mutable uint64_t hits_ = 0;
};

}  // namespace lib_enc_vvc_common
