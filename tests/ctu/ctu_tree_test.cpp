/*
 * Exercises the coding of a CTU from its parts up to the finished maps: the tree of candidate
 * nodes, the decision memory the nodes borrow, the rules and bit costs of splits, start-up and
 * failure. The later tests follow a fixed order of init, begin_picture and load_ctu, then either a
 * hand-built tree closed by finish_ctu or a call of code_ctu. Pictures coded this way also act as
 * reference layers, whose split maps code_ctu reuses once the reference's sync cell is marked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <random>
#include <thread>

#include "ctu_fixture.h"

using namespace ctu_test;

namespace {

// The coder is declared last because its init receives a pointer to est, so est has to be built
// before the coder and destroyed after it.
struct coder_setup {
    layer_params_t params;
    cabac_estimator_t est;
    ctu_coder_c<uint8_t> coder{CExtAllocator(), nullptr};
    explicit coder_setup(const layer_config& c) : params(make_params(c)), est(make_estimator(params)) {
        EXPECT_EQ(coder.init(params, nullptr, &est), 0);
    }
};

TEST(CandidateTree, ShapeRules) {
    {
        layer_config c;
        c.mtt_key = 0;
        coder_setup s(c);
        int nodes = 0;
        walk(s.coder.root(), [&](const cu_node_t* n) {
            ++nodes;
            EXPECT_EQ(n->made_by, 0u);
        });
        EXPECT_EQ(nodes, 1 + 4 + 16 + 64 + 256 + 1024);
    }
    for (int dual : {0, 1}) {
        layer_config c;
        c.dual_tree = dual;
        coder_setup s(c);
        int narrow = 0;
        walk(s.coder.root(), [&](const cu_node_t* n) {
            const int side = n->made_by == 1 || n->made_by == 3 ? n->h : n->made_by ? n->w : 8;
            if (side < 8) ++narrow;
            EXPECT_LE(n->mtt_depth, 4);
        });
        if (dual)
            EXPECT_GT(narrow, 0);
        else
            EXPECT_EQ(narrow, 0);
    }
}

TEST(CandidateTree, DeferredChromaOfSmallBlocks) {
    layer_config c;
    c.dual_tree = 1;
    coder_setup s(c);
    int checked = 0;
    walk(s.coder.root(), [&](const cu_node_t* n) {
        if (n->w != 8 || n->h != 8 || n->mtt_depth) return;
        for (int i = 0; i < 4; ++i) {
            const cu_node_t* q = n->qt_children[i];
            ASSERT_NE(q, nullptr);
            // A 4 x 4 luma leaf would leave 2 x 2 chroma, so the first three children defer and
            // the fourth carries a 4 x 4 chroma block at the parent's chroma position.
            EXPECT_EQ(q->chroma_deferred, i != 3);
            EXPECT_EQ(q->x_c, n->x_c);
            EXPECT_EQ(q->y_c, n->y_c);
            EXPECT_EQ(q->w_c, 4);
        }
        for (const cu_node_t* const* list : {n->btv_children, n->bth_children}) {
            ASSERT_NE(list[0], nullptr);
            EXPECT_TRUE(list[0]->chroma_deferred);
            EXPECT_FALSE(list[1]->chroma_deferred);
            EXPECT_EQ(list[1]->x_c, n->x_c);
            EXPECT_EQ(list[1]->y_c, n->y_c);
            EXPECT_EQ(list[1]->w_c, 4);
            EXPECT_EQ(list[1]->h_c, 4);
        }
        ++checked;
    });
    EXPECT_EQ(checked, 256);
}

TEST(CandidateTree, PartialPictureWidthGetsDepthFourNearTheEdge) {
    layer_config c;
    c.width = 1000;  // 104 samples of the last CTU column are inside
    c.mtt_key = 1;
    c.sps_mtt = 1;
    coder_setup s(c);
    int deep_inside = 0, deep_beyond = 0;
    walk(s.coder.root(), [&](const cu_node_t* n) {
        // Depth beyond 1 is expected only where the parent starts inside the 104 samples that the
        // last column keeps, since 1000 = 7 x 128 + 104. No CTU is loaded here, so init alone must
        // have built these levels.
        if (n->mtt_depth <= 1) return;
        (n->parent->x < 104 ? deep_inside : deep_beyond)++;
    });
    EXPECT_GT(deep_inside, 0);
    EXPECT_EQ(deep_beyond, 0);
    int max_depth = 0;
    walk(s.coder.root(), [&](const cu_node_t* n) { max_depth = std::max<int>(max_depth, n->mtt_depth); });
    EXPECT_EQ(max_depth, 4);
}

// The leaf under a luma point by containment alone, child by child: what the walk must agree with on any tree.
const cu_node_t* leaf_by_containment(const cu_node_t* n, int x, int y) {
    if (x < n->x || y < n->y || x >= n->x + n->w || y >= n->y + n->h) return nullptr;
    if (n->split == split_none) return n;
    for (const cu_node_t* c : n->children(n->split)) {
        if (c->outside) continue;
        if (const cu_node_t* r = leaf_by_containment(c, x, y)) return r;
    }
    return nullptr;
}

TEST(CandidateTree, FindCuAgreesWithContainmentOnRandomTrees) {
    layer_config c;  // quad, binary and ternary splits down to depth 3
    coder_setup s(c);
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // Every node gets a split it has (or none), and some children are outside; stale choices stay below
        // leaves as the search leaves them.
        walk(s.coder.root(), [&](const cu_node_t* k) {
            cu_node_t* n = const_cast<cu_node_t*>(k);
            uint32_t options[6] = {split_none};
            int count = 1;
            for (uint32_t sp = split_qt; sp <= split_tt_v; ++sp)
                if (n->children(sp).size()) options[count++] = sp;
            n->split = options[rng() % uint32_t(count)];
            n->outside = rng() % 16 == 0;
        });
        // leaf_by_containment tests the flag on children alone, so the root must count as inside
        // for the two searches to be comparable.
        s.coder.root()->outside = 0;
        for (int i = 0; i < 400; ++i) {
            // The range reaches past the 128 samples of the CTU, so points from 128 to 135 check
            // that both searches return null.
            const int x = int(rng() % 136), y = int(rng() % 136);
            ASSERT_EQ(s.coder.find_cu(s.coder.root(), x, y, false), leaf_by_containment(s.coder.root(), x, y))
                << round << ": " << x << "," << y;
        }
    }
}

TEST(CandidateTree, FindCuAndDepthWalks) {
    layer_config c;
    coder_setup s(c);
    cu_node_t* root = s.coder.root();
    root->split = split_qt;
    cu_node_t* q0 = root->qt_children[0];
    q0->split = split_bt_v;
    cu_node_t* right = q0->btv_children[1];
    cu_node_t* q3 = root->qt_children[3];
    q3->split = split_qt;
    for (cu_node_t* k : root->children(split_qt)) k->outside = 0;
    cu_node_t* e = q3->qt_children[0];
    EXPECT_EQ(s.coder.find_cu(root, 40, 10, false), right);
    EXPECT_EQ(s.coder.find_cu(root, 100, 100, false), q3->qt_children[3]);
    EXPECT_EQ(s.coder.find_cu(q0, 70, 10, false), nullptr);
    EXPECT_EQ(s.coder.find_cu(root, 128, 0, false), nullptr);
    // Depth counts from the CTU root, and binary splits count like quad splits. The unsplit
    // quadrants give 1, while the halves of q0 sit at depth 2 even when q0 itself is asked.
    EXPECT_EQ(root->min_leaf_depth(), 1);
    EXPECT_EQ(q0->min_leaf_depth(), 2);

    // An 8 x 8 node of 4 x 4 leaves: chroma finds the last one, which codes the chroma of all four.
    cu_node_t* n8 = root;
    // The loop replaces the splits set above along the top-left path: 128, 64, 32 and 16 become
    // quad splits, and n8 ends as the 8 x 8 node at (0, 0).
    while (n8->w > 8) {
        n8->split = split_qt;
        n8 = n8->qt_children[0];
    }
    n8->split = split_qt;
    EXPECT_EQ(s.coder.find_cu(root, 1, 1, true), n8->qt_children[3]);
    EXPECT_EQ(s.coder.find_cu(root, 1, 1, false), n8->qt_children[0]);

    // A split whose children are all outside has no leaf.
    for (cu_node_t* k : e->children(split_qt)) k->outside = 1;
    e->split = split_qt;
    EXPECT_EQ(e->min_leaf_depth(), INT_MAX);

    // depthOffset counts implicit binary splits of parents crossing the edge.
    cu_node_t* h = q0->bth_children[0];
    cu_node_t* v = h->btv_children[0];
    // A node made by a horizontal split adds one when its bottom_inside is clear, a node made by a
    // vertical split when its right_inside is clear. The last case clears both flags of v yet
    // gives 1, because v came from a vertical split and its bottom flag does not count.
    struct {
        uint8_t h_bottom, v_right, v_bottom;
        int expect;
    } cases[] = {{1, 1, 1, 0}, {0, 1, 1, 1}, {0, 0, 1, 2}, {1, 0, 0, 1}};
    for (const auto& k : cases) {
        h->bottom_inside = k.h_bottom;
        h->right_inside = 1;
        v->right_inside = k.v_right;
        v->bottom_inside = k.v_bottom;
        EXPECT_EQ(v->boundary_depth_offset(), k.expect);
    }
}

// Slots stay while they are few; past the budget a dropped split path hands its slots back and the next slots take
// the same memory, the nodes before the mark keeping theirs.
TEST(CandidateTree, SlotsPastTheBudgetAreHandedBackAndTheirMemoryReused) {
    const layer_params_t params = make_params(layer_config{});
    cu_tree_c tree{CExtAllocator()};
    ASSERT_EQ(tree.init(params, false), 0);
    std::vector<cu_node_t*> nodes;
    walk(tree.root(), [&](const cu_node_t* n) { nodes.push_back(const_cast<cu_node_t*>(n)); });
    cu_node_t *a = nodes[0], *b = nodes[1];

    tree.alloc_decision_slots(a);
    // The mark is taken before b gets its slots, so a rewind that ignored the budget would strip
    // b. Few slots are in use, so b keeps both its slot and its best decision.
    const slot_mark_t first = tree.slot_mark();
    tree.alloc_decision_slots(b);
    cu_decision_t* d = tree.acquire_decision(b, 0);
    ASSERT_NE(d, nullptr);
    b->best = d;
    tree.rewind_slots(first);
    EXPECT_EQ(b->slots[0], d);
    EXPECT_EQ(b->best, d);

    const slot_mark_t mark = tree.slot_mark();
    size_t filled = 2;
    while (filled < nodes.size() && tree.slot_bytes() <= cu_tree_c::slot_budget)
        tree.alloc_decision_slots(nodes[filled++]);
    ASSERT_GT(tree.slot_bytes(), cu_tree_c::slot_budget) << "the tree has too few nodes for the budget";
    cu_node_t* c = nodes[2];
    cu_decision_t* old = c->slots[0];
    ASSERT_NE(tree.acquire_decision(c, 0), nullptr);
    // best points into memory about to be handed back. The rewind has to clear it along with the
    // slots, or the node would keep a decision that another node may take over.
    c->best = old;

    tree.rewind_slots(mark);
    EXPECT_EQ(tree.slot_bytes(), mark.taken);
    EXPECT_EQ(b->slots[0], d);
    for (size_t i = 2; i < filled; ++i) {
        for (const cu_decision_t* slot : nodes[i]->slots) ASSERT_EQ(slot, nullptr);
        ASSERT_EQ(nodes[i]->best, nullptr);
    }

    // The same node takes the same memory again, as a released decision with its own planes.
    tree.alloc_decision_slots(c);
    EXPECT_EQ(c->slots[0], old);
    cu_decision_t* e = tree.acquire_decision(c, 0);
    EXPECT_EQ(e, old) << "the reused slot must be free again";
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->node, c);
    EXPECT_EQ(e->cost, area_bound(params.log2_ctu, c->log2_w, c->log2_h));
    ASSERT_NE(e->tu_root, nullptr);
    EXPECT_EQ(e->tu_root->x, c->x);
    EXPECT_EQ(e->tu_root->y, c->y);
    EXPECT_NE(e->recon[0], nullptr);

    // Between CTUs, past the budget, every node gives its slots up.
    for (size_t i = 3; i < nodes.size() && tree.slot_bytes() <= cu_tree_c::slot_budget; ++i)
        tree.alloc_decision_slots(nodes[i]);
    tree.rewind_slots({});
    EXPECT_EQ(tree.slot_bytes(), 0u);
    EXPECT_EQ(a->slots[0], nullptr);
    EXPECT_EQ(b->slots[0], nullptr);
    tree.alloc_decision_slots(a);
    EXPECT_NE(a->slots[0], nullptr);
}

TEST(AllowedSplits, FixtureTable) {
    split_limits_t l;
    l.min_qt_y = l.min_qt_c = l.min_bt = l.min_tt = 4;
    l.max_bt = 128;
    l.max_tt = 64;
    // A node at depth 3 has reached this limit and gets no split, as the depth limit row shows. An
    // offset of 1 raises the limit to 4 and brings back the four binary and ternary splits, but
    // not the quad split, because the node already lies below a binary one.
    l.max_mtt = 3;
    struct row {
        const char* what;
        uint32_t pic_w, pic_h, x0, y0;
        int w, h, part, mtt, tree, mode;
        uint32_t parent;
        int offset;
        int max_bt;
        // One bit per split: 1 quad, 2 vertical binary, 4 horizontal binary, 8 vertical ternary,
        // 16 horizontal ternary. So 31 permits all five, and 4 | 8 | 16 leaves out the quad and
        // the vertical binary split.
        uint8_t expect;
    } rows[] = {
        {"128 interior", 256, 256, 0, 0, 128, 128, 0, 0, 1, 0, 0, 0, 128, 1 | 2 | 4},
        {"64x128: no BT-V, no TT", 256, 256, 0, 0, 64, 128, 0, 1, 1, 0, split_bt_v, 0, 128, 4},
        {"128x64: no BT-H", 256, 256, 0, 0, 128, 64, 0, 1, 1, 0, split_bt_h, 0, 128, 2},
        {"32 interior", 256, 256, 0, 0, 32, 32, 0, 0, 1, 0, 0, 0, 128, 31},
        {"TT middle: no BT-V", 256, 256, 8, 0, 16, 32, 1, 1, 1, 0, split_tt_v, 0, 128, 4 | 8 | 16},
        {"chroma 8x8: nothing", 256, 256, 0, 0, 8, 8, 0, 0, 3, 0, 0, 0, 128, 0},
        {"chroma 16x16: no TT-V", 256, 256, 0, 0, 16, 16, 0, 0, 3, 0, 0, 0, 128, 1 | 2 | 4 | 16},
        {"chroma 8x16: BT-H only", 256, 256, 0, 0, 8, 16, 0, 1, 3, 0, split_bt_v, 0, 128, 4},
        {"depth limit", 256, 256, 0, 0, 32, 32, 0, 3, 1, 0, split_bt_h, 0, 128, 0},
        {"depth offset lifts it", 256, 256, 0, 0, 32, 32, 0, 3, 1, 0, split_bt_h, 1, 128, 2 | 4 | 8 | 16},
        {"crossing right, h 128", 100, 256, 0, 0, 128, 128, 0, 0, 1, 0, 0, 0, 128, 1},
        {"crossing right, h 64", 100, 256, 64, 0, 64, 64, 0, 0, 1, 0, 0, 0, 128, 1 | 2},
        {"crossing bottom, w 64", 256, 100, 0, 64, 64, 64, 0, 0, 1, 0, 0, 0, 128, 1 | 4},
        {"crossing both", 100, 100, 96, 96, 8, 8, 0, 0, 1, 0, 0, 0, 128, 1},
        {"4x8 crossing bottom", 100, 100, 96, 96, 4, 8, 0, 1, 1, 0, split_bt_v, 0, 128, 4},
        {"inter mode 8x4", 256, 256, 0, 0, 8, 4, 0, 1, 1, mode_type_inter, split_bt_h, 0, 128, 0},
        {"intra mode chroma", 256, 256, 0, 0, 32, 32, 0, 0, 3, mode_type_intra, 0, 0, 128, 0},
        {"MaxBt 64", 256, 256, 0, 0, 128, 128, 0, 0, 1, 0, 0, 0, 64, 1},
    };
    for (const row& r : rows) {
        l.pic_w = r.pic_w;
        l.pic_h = r.pic_h;
        l.max_bt = r.max_bt;
        EXPECT_EQ(allowed_split_mask(l, r.x0, r.y0, r.w, r.h, r.part, r.mtt, r.tree, r.mode, r.parent, r.offset),
                  r.expect)
            << r.what;
    }
}

TEST(SplitSyntax, EstimatorBinsContextsAndDepths) {
    const layer_params_t p = make_params({});
    struct row {
        uint32_t split;
        uint8_t mask;
        // The first context grows with the number of permitted splits: 0 for mask 2 | 8, 3 for
        // mask 30, 6 for mask 31. In the second row two neighbours of size 16 beside a block of 32
        // add one each, which gives 8.
        uint8_t neighbours;
        int x, y, w, h, left_h, above_w;
        // Bins appear only for choices the mask leaves open: split or not, quad or not, direction,
        // then binary or ternary. With mask 31 split_bt_v costs four bins; with mask 2 | 8 the
        // quad split is barred and the direction fixed, so it costs two.
        std::vector<std::pair<int, int>> bins;  // context, value
        int qt_after, mtt_after;
        bool offset;
    } rows[] = {
        {split_qt, 31, 0, 0, 0, 32, 32, 0, 0, {{6, 1}, {9, 1}}, 1, 0, false},
        {split_none, 31, 3, 0, 0, 32, 32, 16, 16, {{8, 0}}, 0, 0, false},
        {split_bt_v, 31, 0, 0, 0, 32, 32, 0, 0, {{6, 1}, {9, 0}, {15, 1}, {23, 1}}, 0, 1, false},
        {split_tt_h, 30, 0, 0, 0, 32, 32, 0, 0, {{3, 1}, {15, 0}, {21, 0}}, 0, 1, false},
        {split_bt_v, 2 | 8, 0, 0, 0, 32, 32, 0, 0, {{0, 1}, {23, 1}}, 0, 1, false},
        {split_bt_h, 4, 0, 0, 64, 64, 64, 0, 0, {}, 0, 1, true},  // crosses the bottom edge: implied
    };
    for (const row& r : rows) {
        cabac_estimator_t e = make_estimator(p);
        // The block at y = 64 with height 64 reaches 128 but the area ends at 100, so the edge
        // implies the last row's split: no bins, but the depth offset goes up by one.
        const picture_size_t area = {0, 0, 128, 100};
        e.size_fallback = &area;
        // ref is copied before the call so both estimators start from the same context states. It
        // then takes the expected bins one by one and adapts its contexts the same way.
        cabac_estimator_t ref = e;
        e.allowed_splits = r.mask;
        e.neighbours = r.neighbours;
        e.bits = 0;
        int qt = 0, mtt = 0;
        const bool raised = e.split_bits(r.split, r.x, r.y, r.w, r.h, &qt, &mtt, r.left_h, r.above_w, 0, 0);
        uint64_t expect = 0;
        for (auto [ctx, v] : r.bins) ref.add_bin_cost(ref.ctx_set[ctx], ref.ctx_set.shifts[ctx], unsigned(v));
        expect = ref.bits;
        EXPECT_EQ(e.bits, expect) << r.split;
        EXPECT_EQ(qt, r.qt_after);
        EXPECT_EQ(mtt, r.mtt_after);
        EXPECT_EQ(raised, r.offset);
        EXPECT_EQ(e.depth_offset, r.offset ? 1 : 0);
        for (int i = 0; i < cabac_num_ctx; ++i) EXPECT_EQ(e.ctx_set[i].prob(), ref.ctx_set[i].prob());
    }
}

TEST(CoderLifeCycle, InitFailuresAndRelease) {
    const layer_params_t base = make_params({});
    recording_host host;
    long needed;
    {
        layer_params_t p = base;
        p.collect_ctu_stats = 1;
        cabac_estimator_t e = make_estimator(p);
        ctu_coder_c<uint16_t> coder(host.allocator(), nullptr);
        EXPECT_EQ(coder.prev_qp[0], 51);
        EXPECT_EQ(coder.prev_qp[1], 51);
        for (const motion_record_t& h : coder.hist) {
            EXPECT_EQ(h.ref0, 31);
            EXPECT_EQ(h.ref1, 31);
            EXPECT_EQ(h.mv0.x | h.mv0.y | h.mv1.x | h.mv1.y | int(h.hpel_index), 0);
        }
        const long before = host.calls;
        EXPECT_EQ(coder.init(p, nullptr, &e), 0);
        // Counts the allocator calls of init alone, without those of the constructor. The loop
        // below fails them one at a time and relies on the 8-bit coder making at least as many
        // calls as the 16-bit one measured here.
        needed = host.calls - before;
        coder.release();
    }
    EXPECT_TRUE(host.live.empty());
    for (long k = 0; k < needed; ++k) {
        recording_host h2;
        layer_params_t p = base;
        p.collect_ctu_stats = 1;
        cabac_estimator_t e = make_estimator(p);
        {
            ctu_coder_c<uint8_t> coder(h2.allocator(), nullptr);
            h2.fail_at = h2.calls + k;
            EXPECT_EQ(coder.init(p, nullptr, &e), 4) << k;
            // The destructor runs right after this call, so a second release has to work, also
            // after an init that stopped halfway.
            coder.release();
        }
        EXPECT_TRUE(h2.live.empty()) << k;
    }
    // A maker that fails is an allocation failure; the others it made are released.
    static int made = 0;
    ctu_subobject_makers_t makers;
    makers.make_rdoq = [](const CExtAllocator&, const coding_params_t&) -> void* { return ++made, &made; };
    makers.free_rdoq = [](const CExtAllocator&, void*) { --made; };
    makers.make_cclm = [](const CExtAllocator&, ctu_context_c&) -> void* { return nullptr; };
    layer_params_t p = base;
    p.rdo_quantization = p.cclm = 1;
    cabac_estimator_t e = make_estimator(p);
    {
        ctu_coder_c<uint8_t> coder(host.allocator(), nullptr);
        EXPECT_EQ(coder.init(p, nullptr, &e, makers), 4);
        // After the failed init the coder still owns the first object, which goes when the coder
        // is destroyed at the end of the block.
        EXPECT_EQ(made, 1);
    }
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(host.live.empty());
}

TEST(CoderLifeCycle, EdgeCtuLoadsInsidePartAndHistoryEmptiesPerTileRow) {
    layer_config c;
    c.width = 328;  // 3 CTU columns, the last 72 samples wide
    c.height = 150;
    c.tile_cols = 2;  // tiles start at columns 0 and 1
    layer_params_t p = make_params(c);
    cabac_estimator_t e = make_estimator(p, 1);
    test_picture tp(p, 1);
    for (size_t i = 0; i < tp.src[0].size(); ++i) tp.src[0][i] = uint8_t(i * 7);
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    ASSERT_EQ(coder.init(p, nullptr, &e), 0);
    coder.begin_picture(&tp.pic, nullptr);
    // 0xBEEF does not fit in 8 bits, so no source sample can equal it and a write outside the 72 x
    // 22 inside part shows.
    std::fill(coder.source_plane(0), coder.source_plane(0) + 128 * 128, uint16_t(0xBEEF));
    coder.load_ctu(1, 5);  // column 2, row 1: 72 x 22 samples inside
    for (int r = 0; r < 128; ++r)
        for (int k = 0; k < 128; ++k) {
            const uint16_t v = coder.source_plane(0)[r * 128 + k];
            // The source pattern is index x 7 with a stride of 328, cut to 8 bits, so the expected
            // value is rebuilt from the picture position (256 + k, 128 + r).
            if (r < 22 && k < 72)
                ASSERT_EQ(v, uint16_t(uint8_t((128 + r) * 328 * 7 + (256 + k) * 7)));
            else
                ASSERT_EQ(v, 0xBEEF);
        }
    struct {
        // With three columns, addresses 3 and 4 are the first columns of tiles 0 and 1 in row 1,
        // so the history empties. Address 5 is the second column of tile 1 and must keep its
        // entries.
        int tile, address;
        bool empties;
    } cases[] = {{0, 3, true}, {1, 4, true}, {1, 5, false}};
    for (const auto& k : cases) {
        coder.hist_count = 3;
        coder.hist[0].ref0 = 2;
        coder.load_ctu(k.tile, k.address);
        EXPECT_EQ(coder.hist_count, k.empties ? 0 : 3) << k.address;
        EXPECT_EQ(coder.hist[0].ref0, k.empties ? 31 : 2);
    }
}

// Builds a hand-made tree: plan gives each node's split; leaves get an intra decision.
struct hand_tree {
    ctu_coder_base_c& coder;
    std::function<uint32_t(const cu_node_t&)> plan;
    std::function<void(cu_node_t&, cu_decision_t&)> fill;
    // Works depth first and returns the last leaf built, which becomes prev for the next sibling.
    // setup_node runs before the plan is asked and before a decision is acquired.
    cu_node_t* build(cu_node_t* n, cu_node_t* prev, int pass) {
        coder.setup_node(n, prev, pass);
        const uint32_t s = plan(*n);
        n->split = s;
        if (s == split_none) {
            cu_decision_t* d = coder.acquire_cu_decision(n);
            d->flags = dec_coded | dec_intra;
            d->ref_idx[0] = d->ref_idx[1] = ref_idx_none;
            // The value depends on the leaf's position, so a sample can be traced to its leaf. The
            // largest, for a leaf at (124, 124), is 100 + 31 + 124 = 255 and still fits 8 bits.
            for (int r = 0; r < n->h; ++r)
                for (int c = 0; c < n->w; ++c) d->recon[0][r * 128 + c] = uint16_t(100 + n->x / 4 + n->y);
            if (fill) fill(*n, *d);
            n->best = d;
            return n;
        }
        cu_node_t* last = prev;
        for (cu_node_t* c : n->children(s)) {
            // A child is dropped by its top-left corner alone: one that starts inside and crosses
            // the edge is still built. Dropped children leave last unchanged, so the chain links
            // leaves inside the picture.
            c->outside = uint32_t(coder.ctu_x() + c->x) >= uint32_t(coder.params().coding_width) ||
                         uint32_t(coder.ctu_y() + c->y) >= uint32_t(coder.params().coding_height);
            if (!c->outside) last = build(c, last, pass);
        }
        return last;
    }
};

// The top-left quadrant is halved vertically and its left half cut into heights 16, 32 and 16. The
// bottom-right quadrant is quad split along its corner down to four 4 x 4 leaves at (120, 120).
// The other nodes stay leaves.
uint32_t depth_two_plan(const cu_node_t& n) {
    if (n.w == 128) return split_qt;
    if (n.w == 64 && n.h == 64 && n.x == 0 && n.y == 0) return split_bt_v;
    if (n.w == 32 && n.h == 64 && n.x == 0 && n.mtt_depth == 1) return split_tt_h;
    if (n.w == 64 && n.h == 64 && n.x == 64 && n.y == 64) return split_qt;
    if (n.w == 32 && n.x == 96 && n.y == 96 && n.mtt_depth == 0) return split_qt;
    if (n.w == 16 && n.x == 112 && n.y == 112 && n.mtt_depth == 0) return split_qt;
    if (n.w == 8 && n.x == 120 && n.y == 120 && n.mtt_depth == 0) return split_qt;
    return split_none;
}

TEST(CtuCompletion, MapsOfAHandBuiltTree) {
    layer_config c;
    layer_params_t p = make_params(c);
    cabac_estimator_t e = make_estimator(p);
    test_picture tp(p);
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    ASSERT_EQ(coder.init(p, nullptr, &e), 0);
    coder.begin_picture(&tp.pic, nullptr);
    coder.load_ctu(0, 0);
    hand_tree t{coder, depth_two_plan, [](cu_node_t& n, cu_decision_t& d) {
                    d.luma_mode = uint8_t(n.x / 4);
                    if (n.x == 64 && n.y == 0) {  // a 64 x 64 leaf with a coded luma block
                        d.flags |= dec_bdpcm_luma;
                        d.bdpcm_dir_luma = 1;
                        d.tu_root->coded_flags = 1;
                        // The values 1 to 1024 fill a packed 32 x 32 block, so a value tells its
                        // place: the map, with a stride of 128, must hold 33 at row 1, column 0 of
                        // the leaf.
                        for (int i = 0; i < 1024; ++i) d.tu_root->coeffs[0][i] = int16_t(i + 1);
                    }
                    // The four children get chroma QPs 30 to 33 by part index, so the 33 expected
                    // later in their four units identifies the last one.
                    if (n.w == 4) n.qp_chroma = uint8_t(30 + n.part_index);
                }};
    t.build(coder.root(), nullptr, pass_single);
    coder.completion().finish_ctu(pass_single);
    const ctu_record_t& R = tp.pic.ctus[0];
    const uint32_t upr = 32;
    auto unit = [&](int x, int y) { return (y / 4) * upr + x / 4; };
    // Ternary leaves at multi-type depth 2 under a vertical binary split.
    for (int y : {0, 16, 48}) {
        // Two bits per level: the vertical split at level 1 stores 1 at bit 2 and the horizontal
        // ternary split at level 2 stores 2 at bit 4, 4 + 32 = 36. The right half, below the
        // vertical split alone, has just 4.
        EXPECT_EQ(R.split_path[0][unit(0, y)], (1 << 2) | (2 << 4)) << y;
        EXPECT_EQ(shape_mtt_depth(R.shape[0][unit(0, y)]), 2);
        EXPECT_EQ(shape_qt_depth(R.shape[0][unit(0, y)]), 1);
    }
    // The arguments start with quad depth, multi-type depth and log2 width and height: the middle
    // ternary leaf is 32 x 32, the last one 32 x 16.
    EXPECT_EQ(R.shape[0][unit(0, 16)], shape_entry(1, 2, 5, 5, false));
    EXPECT_EQ(R.shape[0][unit(28, 60)], shape_entry(1, 2, 5, 4, false));
    EXPECT_EQ(R.split_path[0][unit(32, 0)], 1 << 2);
    EXPECT_EQ(R.shape[0][unit(100, 10)], shape_entry(1, 0, 6, 6, true));
    EXPECT_EQ(R.mode[unit(100, 10)][0], 1);
    EXPECT_EQ(R.mode[unit(100, 10)][1], mode_bdpcm_luma | mode_bdpcm_luma_ver);
    EXPECT_EQ(R.luma_mode[unit(127, 63)], 16);
    EXPECT_EQ(R.tu_flags[unit(127, 63)], 1);
    // 8 x 8 parent of 4 x 4 leaves: chroma QP of its last leaf over all four units.
    for (int y : {120, 124})
        for (int x : {120, 124}) EXPECT_EQ(R.qp[unit(x, y)][2], 33);
    // Coefficients: the top-left 32 x 32 of the 64 x 64 block.
    for (int r = 0; r < 64; ++r)
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(R.coef[0][r * 128 + 64 + k], r < 32 && k < 32 ? r * 32 + k + 1 : 0) << r << "," << k;
    // Reconstruction of every leaf.
    EXPECT_EQ(tp.rec[0][5 * 128 + 70], 100 + 64 / 4 + 0);
    EXPECT_EQ(tp.rec[0][127 * 128 + 127], 100 + 124 / 4 + 124);
    // The tree is reset for the next CTU.
    EXPECT_EQ(coder.root()->ctu_rec, nullptr);
    EXPECT_EQ(coder.root()->qt_children[1]->best, nullptr);
    EXPECT_EQ(coder.prev_qp[0], 32);
}

TEST(CtuCompletion, CopyPictureStoresNoReconstructionAndReuseRebuildsTheTree) {
    layer_config c;
    c.width = 200;  // the second CTU is partial
    layer_params_t p = make_params(c);
    cabac_estimator_t e = make_estimator(p);
    test_picture base(p), layer(p), copy(p);
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    ASSERT_EQ(coder.init(p, nullptr, &e), 0);
    for (int ctu = 0; ctu < 2; ++ctu) {
        coder.begin_picture(&base.pic, nullptr);
        coder.load_ctu(0, ctu);
        hand_tree t{coder, [&](const cu_node_t& n) {
                        // A node that reaches past column 200 is split further. In the second CTU
                        // the 64 wide node at 64 is halved to 32, 16 and 8, where 128 + 64 + 8 =
                        // 200 fits at last; build skips the halves that start at 200 or beyond.
                        if (!(uint32_t(coder.ctu_x() + n.x + n.w) <= 200u)) return n.w > 64 ? uint32_t(split_qt)
                                                                                            : uint32_t(split_bt_v);
                        return depth_two_plan(n);
                    },
                    nullptr};
        t.build(coder.root(), nullptr, pass_single);
        coder.completion().finish_ctu(pass_single);
    }
    copy.pic.copy_picture = 1;
    coder.begin_picture(&copy.pic, nullptr);
    coder.load_ctu(0, 0);
    hand_tree t{coder, depth_two_plan, nullptr};
    t.build(coder.root(), nullptr, pass_single);
    coder.completion().finish_ctu(pass_single);
    for (uint8_t v : copy.rec[0]) ASSERT_EQ(v, 0);

    sync_grid_c grid;
    std::vector<sync_grid_c::cell_t> cells(2);
    grid.rows = 1;
    grid.groups_per_row = 2;
    grid.cells = cells.data();
    base.shared.grid = &grid;
    // The cells are marked in advance, so code_ctu finds the reference finished and does not wait.
    for (auto& cell : cells) cell.done = 1;
    fixture_decision md;
    coder.set_mode_decision(&md);
    coder.begin_picture(&layer.pic, &base.pic);
    for (int ctu = 0; ctu < 2; ++ctu) {
        coder.load_ctu(0, ctu);
        coder.code_ctu();
    }
    const uint32_t units = 32 * 32;
    for (int ctu = 0; ctu < 2; ++ctu)
        for (uint32_t u = 0; u < units; ++u) {
            const int x = int(u % 32) * 4 + ctu * 128;
            if (x >= 200) continue;
            ASSERT_EQ(layer.pic.ctus[ctu].shape[0][u] & 0x3fff, base.pic.ctus[ctu].shape[0][u] & 0x3fff) << u;
            ASSERT_EQ(layer.pic.ctus[ctu].split_path[0][u], base.pic.ctus[ctu].split_path[0][u]) << u;
        }

    // A reference layer that aborts leaves the CTU uncompleted.
    test_picture again(p);
    // The cell is open again, so code_ctu would have to wait; the abort flag must end that wait
    // without anything being recoded.
    cells[0].done = 0;
    base.shared.abort = 1;
    coder.begin_picture(&again.pic, &base.pic);
    coder.load_ctu(0, 0);
    const size_t before = md.recoded.size();
    coder.code_ctu();
    EXPECT_EQ(md.recoded.size(), before);
    EXPECT_EQ(again.pic.ctus[0].shape[0][0], 0);
}

TEST(SyncGrid, DependentLayerWaitsForTheReferenceLayersCell) {
    layer_config c;
    layer_params_t p = make_params(c);
    cabac_estimator_t e = make_estimator(p);
    test_picture base(p), layer(p);
    ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
    ASSERT_EQ(coder.init(p, nullptr, &e), 0);
    coder.begin_picture(&base.pic, nullptr);
    coder.load_ctu(0, 0);
    hand_tree t{coder, depth_two_plan, nullptr};
    t.build(coder.root(), nullptr, pass_single);
    coder.completion().finish_ctu(pass_single);

    sync_grid_c grid;
    std::vector<sync_grid_c::cell_t> cells(1);
    // The base CTU is already complete, but its grid is attached afterwards and the cell stays
    // unmarked. The layer must go by the cell, not by the data it could read.
    ASSERT_EQ(korvane::thread::event_create(&cells[0].event, true, false), 0);
    grid.rows = grid.groups_per_row = 1;
    grid.cells = cells.data();
    base.shared.grid = &grid;
    fixture_decision md;
    coder.set_mode_decision(&md);
    coder.begin_picture(&layer.pic, &base.pic);
    coder.load_ctu(0, 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        coder.code_ctu();
        done = true;
    });
    // A worker that has not started after 50 ms passes the check as well, so the pause cannot fail
    // a correct coder; it gives one that does not wait the time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(md.recoded.empty());
    grid.signal(0, 0);
    // The join comes before the results are read, so the worker's writes are visible here, and
    // before the event is closed.
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(md.recoded.empty());
    EXPECT_EQ(layer.pic.ctus[0].shape[0][0] & 0x3fff, base.pic.ctus[0].shape[0][0] & 0x3fff);
    korvane::thread::event_close(&cells[0].event);
}

TEST(SyncGrid, GroupedCellsAreMarkedOncePerGroup) {
    struct row {
        uint32_t width_ctus;
        // Columns per cell group. With 5 columns in groups of 2, columns 1 and 3 complete groups 0
        // and 1, and column 4 completes group 2 alone because it is the last of its tile column.
        uint32_t group_width;
        std::vector<int32_t> tile_last;
        std::vector<int> marking_columns;  // group marked by each column, -1 none
    } rows[] = {
        {4, 1, {3}, {0, 1, 2, 3}},
        {5, 2, {4}, {-1, 0, -1, 1, 2}},
        // Tile columns code their rows side by side: a tile column ending inside a group completes it, and the
        // next tile column's part of that group completes nothing (its readers wait for the next group).
        {5, 2, {2, 4}, {-1, 0, 1, -1, 2}},
        {6, 3, {1, 5}, {-1, 0, -1, -1, -1, 1}},
    };
    for (const row& r : rows) {
        layer_config c;
        c.log2_ctu = 5;
        c.width = int(32 * r.width_ctus);
        c.height = 32;
        layer_params_t p = make_params(c);
        cabac_estimator_t e = make_estimator(p);
        test_picture tp(p);
        sync_grid_c grid;
        std::vector<sync_grid_c::cell_t> cells(r.width_ctus);
        grid.rows = 1;
        grid.groups_per_row = r.width_ctus;
        grid.group_width = r.group_width;
        grid.tile_col_last = r.tile_last.data();
        grid.tile_col_count = uint32_t(r.tile_last.size());
        grid.cells = cells.data();
        tp.shared.grid = &grid;
        fixture_decision md;
        md.intra_cost = [](const cu_node_t&) { return uint64_t(1000); };
        ctu_coder_c<uint8_t> coder(CExtAllocator(), nullptr);
        ASSERT_EQ(coder.init(p, nullptr, &e), 0);
        coder.set_mode_decision(&md);
        coder.begin_picture(&tp.pic, nullptr);
        for (uint32_t col = 0; col < r.width_ctus; ++col) {
            std::vector<uint8_t> before;
            for (auto& cell : cells) before.push_back(cell.done);
            coder.load_ctu(0, int(col));
            coder.code_ctu();
            // The cells are compared with a copy taken before the CTU. In the last row column 2
            // lies in group 0, which column 1 has marked at the end of its tile column, so the
            // result must stay -1.
            int changed = -1;
            for (uint32_t g = 0; g < r.width_ctus; ++g)
                if (cells[g].done != before[g]) changed = int(g);
            EXPECT_EQ(changed, r.marking_columns[col]) << r.group_width << " col " << col;
        }
    }
}

}  // namespace
