#include "search/inter/me_memo.h"

namespace lib_enc_vvc_common {

bool me_memo_c::init(uint32_t capacity) {
    free(block_);
    block_ = nullptr;
    capacity_ = capacity;
    slots_ = 1;
    while (slots_ < 2 * capacity) slots_ <<= 1;
    const uint64_t bytes = uint64_t(capacity) * sizeof(entry_t) + 2 * uint64_t(slots_) * sizeof(uint32_t);
    block_ = alloc(bytes);
    if (!block_) return false;
    entries_ = static_cast<entry_t*>(block_);
    heads_ = reinterpret_cast<uint32_t*>(entries_ + capacity);
    tags_ = heads_ + slots_;
    std::memset(tags_, 0, uint64_t(slots_) * sizeof(uint32_t));
    tag_ = 1;
    count_ = 0;
    return true;
}

void me_memo_c::reset() {
    count_ = 0;
    if (++tag_ == 0) {
        std::memset(tags_, 0, uint64_t(slots_) * sizeof(uint32_t));
        tag_ = 1;
    }
}

// The block and reference pick the chain; the rest of the key tells its entries apart.
uint32_t me_memo_c::hash_of(const me_memo_key_t& k) {
    uint64_t h = uint64_t(uint32_t(k.x)) * 0x9e3779b97f4a7c15ull;
    h ^= (uint64_t(uint32_t(k.y)) << 20) ^ (uint64_t(k.log2_w) << 8) ^ (uint64_t(k.log2_h) << 12) ^
         (uint64_t(k.list) << 4) ^ k.ref;
    h *= 0xff51afd7ed558ccdull;
    return uint32_t(h ^ (h >> 32));
}

const me_result_t* me_memo_c::find(const me_memo_key_t& key) const {
    if (!block_) return nullptr;
    const uint32_t slot = hash_of(key) & (slots_ - 1);
    if (tags_[slot] != tag_) return nullptr;
    for (uint32_t at = heads_[slot]; at; at = entries_[at - 1].next)
        if (std::memcmp(&entries_[at - 1].key, &key, sizeof(key)) == 0) return &entries_[at - 1].result;
    return nullptr;
}

void me_memo_c::insert(const me_memo_key_t& key, const me_result_t& result) {
    if (!block_ || count_ >= capacity_) return;
    const uint32_t slot = hash_of(key) & (slots_ - 1);
    entry_t& e = entries_[count_];
    e.key = key;
    e.result = result;
    e.next = tags_[slot] == tag_ ? heads_[slot] : 0;
    tags_[slot] = tag_;
    heads_[slot] = ++count_;
}

}  // namespace lib_enc_vvc_common
