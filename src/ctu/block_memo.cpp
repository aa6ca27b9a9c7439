#include "ctu/block_memo.h"

#include <cstring>

namespace lib_enc_vvc_common {

namespace {

constexpr uint64_t round_up(uint64_t v) { return (v + 7) & ~uint64_t(7); }

}  // namespace

bool block_memo_c::init(uint64_t bytes) {
    free(block_);
    block_ = nullptr;
    capacity_ = round_up(bytes);
    slots_ = 1;
    while (uint64_t(slots_) * 256 < capacity_) slots_ <<= 1;
    const uint64_t index = uint64_t(slots_) * sizeof(uint32_t);
    block_ = alloc(capacity_ + 2 * index + 8);
    if (!block_) return false;
    base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block_) + 7) & ~uintptr_t(7));
    heads_ = reinterpret_cast<uint32_t*>(base_ + capacity_);
    tags_ = heads_ + slots_;
    std::memset(tags_, 0, index);
    tag_ = 1;
    used_ = 0;
    return true;
}

void block_memo_c::reset() {
    used_ = 0;
    if (++tag_ == 0) {
        std::memset(tags_, 0, uint64_t(slots_) * sizeof(uint32_t));
        tag_ = 1;
    }
}

uint32_t block_memo_c::hash_of(const void* bytes, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint64_t h = 0x9e3779b97f4a7c15ull ^ count;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 31;
    }
    for (; i < count; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return uint32_t(h ^ (h >> 32));
}

const void* block_memo_c::find(uint32_t hash, const void* key, uint32_t key_bytes, uint32_t* value_bytes) const {
    if (!block_) return nullptr;
    const uint32_t slot = hash & (slots_ - 1);
    if (tags_[slot] != tag_) return nullptr;
    for (uint32_t at = heads_[slot]; at;) {
        const entry_t* e = reinterpret_cast<const entry_t*>(base_ + at - 1);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(e + 1);
        if (e->hash == hash && e->key_bytes == key_bytes && std::memcmp(data, key, key_bytes) == 0) {
            *value_bytes = e->value_bytes;
            ++hits_;
            return data + key_bytes;
        }
        at = e->next;
    }
    return nullptr;
}

void block_memo_c::insert(uint32_t hash, const void* key, uint32_t key_bytes, const void* value,
                          uint32_t value_bytes) {
    if (!block_) return;
    const uint64_t size = round_up(sizeof(entry_t) + uint64_t(key_bytes) + value_bytes);
    if (used_ + size > capacity_) return;
    const uint32_t slot = hash & (slots_ - 1);
    entry_t* e = reinterpret_cast<entry_t*>(base_ + used_);
    e->hash = hash;
    e->key_bytes = key_bytes;
    e->value_bytes = value_bytes;
    uint8_t* data = reinterpret_cast<uint8_t*>(e + 1);
    std::memcpy(data, key, key_bytes);
    std::memcpy(data + key_bytes, value, value_bytes);
    e->next = tags_[slot] == tag_ ? heads_[slot] : 0;
    tags_[slot] = tag_;
    heads_[slot] = uint32_t(used_ + 1);
    used_ += size;
}

}  // namespace lib_enc_vvc_common
