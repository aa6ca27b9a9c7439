// The candidate CU tree of a layer and its arena: every node a split of a CTU can reach, built once, together with
// the CTU source planes the nodes point into; each node's decision slots and transform trees are made on first use.
#pragma once

#include <cstdint>
#include <vector>

#include "common/coding_params.h"
#include "ctu/ctu_types.h"
#include "ctu/cu_buffers.h"
#include "runtime/allocator.h"

namespace lib_enc_vvc_common {

struct node_arena_t;
struct tu_arena_t;

class cu_tree_c : public CExtAllocator {
public:
    explicit cu_tree_c(const CExtAllocator& a)
        : CExtAllocator(a), slot_chunks_(StlAllocatorT<slot_chunk_t>(a)), slotted_(StlAllocatorT<cu_node_t*>(a)) {}
    ~cu_tree_c() override { release(); }
    cu_tree_c(const cu_tree_c&) = delete;
    cu_tree_c& operator=(const cu_tree_c&) = delete;

    // 0 ready, ENC_OUT_OF_MEMORY. The parameters must outlive the tree; luma8_copy adds an 8-bit luma plane.
    int init(const coding_params_t& params, bool luma8_copy);
    void release();

    cu_node_t* root() const { return root_; }
    uint64_t node_count() const { return node_count_; }
    uint16_t* source_plane(int c) const { return src_planes_[c]; }
    uint8_t* source8() const { return src8_; }

    // The leaf under (x, y) (chroma coordinates with chroma) of the chosen splits below node, or null.
    cu_node_t* find_cu(cu_node_t* node, int x, int y, bool chroma) const;
    // A free decision slot of the node from start_slot on, with its work planes, or null when all four are taken.
    cu_decision_t* acquire_decision(cu_node_t* node, int start_slot);
    void release_decision(cu_decision_t*& slot);
    // Every decision below node released and its neighbour records cleared, for the next CTU.
    void reset_subtree(cu_node_t* node);
    void alloc_decision_slots(cu_node_t* node);
    // Slots live on a stack. Once they hold more than slot_budget bytes, the nodes that took theirs after a mark
    // give them up when the search drops them, and every node does between CTUs: a deep search reaches thousands
    // of candidates a CTU, and keeping each slot it ever made would hold gigabytes. Below the budget they stay,
    // since making them again costs a shallow search more than it saves.
    slot_mark_t slot_mark() const { return {chunk_, chunk_used_, slotted_.size(), taken_}; }
    void rewind_slots(const slot_mark_t& mark);
    static constexpr uint64_t slot_budget = uint64_t(8) << 20;
    uint64_t slot_bytes() const { return taken_; }

private:
    int chroma_shift_x() const { return chroma_shift_x_of(params_->sps.sps_chroma_format_idc); }
    int chroma_shift_y() const { return chroma_shift_y_of(params_->sps.sps_chroma_format_idc); }
    bool layout_arena(bool real, node_arena_t& arena);
    cu_node_t* build_qt_node(node_arena_t& arena, int level, cu_node_t* parent, int qt_depth, int x, int y, int part);
    void build_mtt_children(node_arena_t& arena, int level, cu_node_t* node, int m);
    cu_node_t* build_bt_child(node_arena_t& arena, int level, cu_node_t* parent, uint32_t made_by, int part, int m);
    cu_node_t* build_tt_child(node_arena_t& arena, int level, cu_node_t* parent, uint32_t made_by, int part, int m);
    void finish_child_common(cu_node_t* n, cu_node_t* parent);
    bool earlier_coded(const cu_node_t* n, int px, int py) const;
    void set_availability(cu_node_t* n, bool chroma_from_parent);
    tu_node_t* build_tu_tree(tu_arena_t& a, cu_decision_t* d, tu_node_t* parent, int x, int y, int w, int h, int x_c,
                             int y_c, int w_c, int h_c, int depth, int index);
    void point_tu_planes(tu_node_t* tu, cu_decision_t* d, uint16_t* const base[3], bool chroma);

    const coding_params_t* params_ = nullptr;
    bool luma8_ = false;
    cu_node_t* root_ = nullptr;
    void* arena_ = nullptr;
    uint64_t arena_size_ = 0;
    uint64_t node_count_ = 0;
    uint16_t* src_planes_[3] = {};
    uint8_t* src8_ = nullptr;
    cu_buffers_pool_c* pool_ = nullptr;
    void* take_slot_memory(uint64_t bytes);

    struct slot_chunk_t {
        void* block;
        uint8_t* base;  // 64-byte aligned
        uint64_t size;
    };
    std::vector<slot_chunk_t, StlAllocatorT<slot_chunk_t>> slot_chunks_;
    std::vector<cu_node_t*, StlAllocatorT<cu_node_t*>> slotted_;  // in the order they took their slots
    uint64_t chunk_ = 0, chunk_used_ = 0, taken_ = 0;
};

}  // namespace lib_enc_vvc_common
