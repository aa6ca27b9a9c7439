// Motion-search results of one CTU. With multi-type splits the coding tree reaches one block by several split
// paths, and each path searches it again; where everything the search reads is the same, so is its result.
//
// The key is every input of the search: the block (position, size, source), the reference (list, index, plane),
// the SAD kernel and sub-sample level, the start candidates, and everything the vector cost reads (lambda, the
// AMVR switch, the MVD bit table and the AMVP pairs of the reference with their built marks). Keys are compared
// in full; the hash only picks the chain. A full memo stops remembering, it never drops a result it gives.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/allocator.h"
#include "search/inter/me_start.h"
#include "search/inter/motion_search.h"
#include "search/inter/mv_bits.h"

namespace lib_enc_vvc_common {

// Built from a zeroed record (padding and unused start slots stay zero), so keys compare whole.
struct me_memo_key_t {
    const void* source;
    const void* ref_plane;
    const void* sad;
    uint64_t lambda;
    int32_t x, y;
    uint8_t log2_w, log2_h, list, ref;
    uint8_t integer_only, amvr, built, has_zero;
    int32_t level;
    int32_t start_count;
    me_vector_t starts[start_cands_max];
    mvd_bit_table_t mvd;
    amvp_pair_t amvp[imv_modes];
};

class me_memo_c : public CExtAllocator {
public:
    explicit me_memo_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~me_memo_c() override { free(block_); }
    me_memo_c(const me_memo_c&) = delete;
    me_memo_c& operator=(const me_memo_c&) = delete;

    // Room for capacity results; false when the memory is refused.
    bool init(uint32_t capacity);
    void reset();

    const me_result_t* find(const me_memo_key_t& key) const;
    void insert(const me_memo_key_t& key, const me_result_t& result);

private:
    struct entry_t {
        me_memo_key_t key;
        me_result_t result;
        uint32_t next;  // index + 1 of the next entry of the chain
    };
    static uint32_t hash_of(const me_memo_key_t& key);

    entry_t* entries_ = nullptr;
    uint32_t* heads_ = nullptr;
    uint32_t* tags_ = nullptr;
    uint32_t capacity_ = 0, count_ = 0, slots_ = 0, tag_ = 1;
    void* block_ = nullptr;
};

}  // namespace lib_enc_vvc_common
