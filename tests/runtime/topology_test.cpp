#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "injected_machine.h"
#include "runtime/module.h"
#include "runtime/topology.h"
#include "support/scratch_dir.h"

using namespace korvane;
using namespace korvane::hardware;

namespace {

using runtime_test::make_topology;
using runtime_test::range;
using runtime_test::topo_ptr;

struct set_holder {
    processor_set_t* s;
    explicit set_holder(uint32_t bits, std::initializer_list<uint32_t> on = {}) : s(processor_set_new_zero(bits)) {
        for (uint32_t b : on) processor_set_set(s, b);
    }
    ~set_holder() { processor_set_free(s); }
};

// Objects of a row by os index, and their distances.
void row_of(const topology_object_t* o, std::vector<uint32_t>* ids, std::vector<uint32_t>* dist) {
    const proximity_record_t* row = o->proximity_row;
    for (uint32_t c = 0; c < row->level_size; ++c) {
        ids->push_back(row[c].ref.object ? row[c].ref.object->os_index : 0xFFFFFFFFu);
        dist->push_back(row[c].distance);
    }
}

}  // namespace

TEST(Topology, ProximityRowsFollowTheParentRowWithWrapAround) {
    const struct {
        const char* what;
        std::vector<discovered_node_t> nodes;
        uint32_t kind, os_index;
        std::vector<uint32_t> row, distance;
    } rows[] = {
        {"1x8 node", {{0, range(0, 8)}}, OBJ_NUMA_NODE, 0, {0}, {0}},
        {"1x8 cpu 3", {{0, range(0, 8)}}, OBJ_PROCESSOR, 3, {3, 4, 5, 6, 7, 0, 1, 2}, {0, 1, 1, 1, 1, 1, 1, 1}},
        {"2x4 node 1", {{0, range(0, 4)}, {1, range(4, 8)}}, OBJ_NUMA_NODE, 1, {1, 0}, {0, 1}},
        {"2x4 cpu 5",
         {{0, range(0, 4)}, {1, range(4, 8)}},
         OBJ_PROCESSOR,
         5,
         {5, 6, 7, 4, 1, 2, 3, 0},
         {0, 1, 1, 1, 2, 2, 2, 2}},
        {"2+3+1 cpu 4",
         {{0, {0, 1}}, {1, {2, 3, 4}}, {2, {5}}},
         OBJ_PROCESSOR,
         4,
         {4, 2, 3, 5, 0, 1},
         {0, 1, 1, 2, 2, 2}},
        {"2+3+1 node 1", {{0, {0, 1}}, {1, {2, 3, 4}}, {2, {5}}}, OBJ_NUMA_NODE, 1, {1, 2, 0}, {0, 1, 1}},
        {"groups 0 and 1", {{0, {0, 1}}, {3, {64, 65}}}, OBJ_PROCESSOR, 65, {65, 64, 1, 0}, {0, 1, 2, 2}},
    };
    for (const auto& r : rows) {
        topo_ptr t = make_topology(r.nodes);
        const topology_object_t* o = r.kind == OBJ_NUMA_NODE ? topology_node_by_os_index(*t, r.os_index)
                                                             : topology_processor_by_os_index(*t, r.os_index);
        ASSERT_NE(o, nullptr) << r.what;
        std::vector<uint32_t> ids, dist;
        row_of(o, &ids, &dist);
        EXPECT_EQ(ids, r.row) << r.what;
        EXPECT_EQ(dist, r.distance) << r.what;
        EXPECT_EQ(t->proximity_overflow, 0) << r.what;

        // Every row of every level names each object of its level once, itself first, columns in order.
        for (uint32_t L = 0; L <= t->depth; ++L) {
            const uint32_t n = t->levels[L].count;
            for (uint32_t j = 0; j < n; ++j) {
                const topology_object_t* obj = t->core.levels[L] + j;
                const proximity_record_t* row = obj->proximity_row;
                ASSERT_EQ(row, t->levels[L].records + j * n) << r.what;
                ASSERT_EQ(row[0].ref.object, obj) << r.what;
                std::vector<int> seen(n, 0);
                for (uint32_t c = 0; c < n; ++c) {
                    ASSERT_NE(row[c].ref.object, nullptr) << r.what;
                    ++seen[row[c].ref.object->logical_index];
                    EXPECT_EQ(row[c].column, c);
                    EXPECT_EQ(row[c].owner, j);
                    EXPECT_EQ(row[c].level, L);
                    if (L > 0) {
                        EXPECT_EQ(row[c].parent_row, obj->parent->proximity_row) << r.what;
                    }
                }
                for (int s : seen) ASSERT_EQ(s, 1) << r.what << " level " << L << " row " << j;
            }
        }
    }
}

TEST(Topology, ObjectsLinksAndSets) {
    topo_ptr t = make_topology({{0, range(0, 4)}, {1, range(4, 8)}});
    EXPECT_EQ(topology_level_count(*t, 0), 1u);
    EXPECT_EQ(topology_level_count(*t, 1), 2u);
    EXPECT_EQ(topology_level_count(*t, 2), 8u);
    EXPECT_EQ(topology_level_count(*t, 4), 0u);
    EXPECT_TRUE(t->is_numa);
    EXPECT_EQ(t->processor_bits, 64u);

    const topology_object_t* n1 = topology_node_by_os_index(*t, 1);
    const topology_object_t* p3 = topology_processor_by_os_index(*t, 3);
    const topology_object_t* p4 = topology_processor_by_os_index(*t, 4);
    ASSERT_TRUE(n1 && p3 && p4);
    EXPECT_EQ(n1->first_child, p4);
    EXPECT_EQ(n1->last_child->os_index, 7u);
    EXPECT_EQ(n1->child_count, 4u);
    EXPECT_EQ(p3->next_cousin, p4);       // the level list runs across nodes
    EXPECT_EQ(p3->next_sibling, nullptr);  // siblings stay inside one node
    EXPECT_EQ(p4->prev_sibling, nullptr);
    EXPECT_EQ(p4->parent, n1);
    EXPECT_EQ(t->root->child_count, 2u);

    EXPECT_EQ(processor_set_count(p4->cpuset), 1u);
    EXPECT_TRUE(processor_set_test(p4->nodeset, 1));
    EXPECT_EQ(n1->cpuset->words[0], 0xF0u);
    EXPECT_EQ(topology_machine_set(*t)->words[0], 0xFFu);
    EXPECT_EQ(processor_set_count(t->root->nodeset), 2u);

    set_holder some(64, {1, 5, 6});
    const uint32_t expect[] = {1, 5, 6};
    for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(topology_nth_object_in_set(*t, some.s, 2, n)->os_index, expect[n]);
    EXPECT_EQ(topology_nth_object_in_set(*t, some.s, 2, 3), nullptr);
    EXPECT_EQ(topology_nth_object_in_set(*t, some.s, 1, 0), nullptr);  // no node lies wholly inside
    set_holder nodes(2);
    topology_nodes_of_processors(*t, some.s, nodes.s);
    EXPECT_EQ(nodes.s->words[0], 3u);
    set_holder procs(64);
    set_holder node1(2, {1});
    topology_processors_of_nodes(*t, procs.s, node1.s);
    EXPECT_EQ(procs.s->words[0], 0xF0u);

    // Without any usable description there is still one node with one processor.
    topo_ptr empty = make_topology({});
    EXPECT_EQ(topology_level_count(*empty, 1), 1u);
    EXPECT_EQ(topology_level_count(*empty, 2), 1u);
    EXPECT_EQ(empty->core.discovered_numa, 0);
    EXPECT_NE(topology_processor_by_os_index(*empty, 0)->proximity_row, nullptr);
}

TEST(Topology, ProcessorSets) {
    set_holder s(128, {63, 127});
    EXPECT_FALSE(processor_set_is_empty(s.s));
    EXPECT_EQ(processor_set_count(s.s), 2u);
    EXPECT_EQ(s.s->word_count, 2u);
    EXPECT_EQ(s.s->last_mask, ~0ull);
    set_holder odd(65);
    EXPECT_EQ(odd.s->last_mask, 1u);
    EXPECT_TRUE(processor_set_is_empty(odd.s));
    processor_set_set(odd.s, 65);  // outside the set: ignored
    EXPECT_TRUE(processor_set_is_empty(odd.s));
    processor_set_t* c = processor_set_clone(s.s);
    EXPECT_TRUE(processor_set_test(c, 127));
    set_holder other(128, {63, 64});
    processor_set_and(c, c, other.s);
    EXPECT_EQ(processor_set_count(c), 1u);
    EXPECT_TRUE(processor_set_test(c, 63));
    processor_set_free(c);
    processor_set_free(nullptr);
    EXPECT_THROW(processor_set_new(0x10000), std::bad_alloc);
}

TEST(Topology, SetClassesNodesAndThreads) {
    topo_ptr t = make_topology({{0, range(0, 4)}, {1, range(4, 8)}});
    set_holder five(64, {5});
    Threads one(t.get(), five.s);
    EXPECT_EQ(one.count(), 1u);
    NumaNodes of_five(one, false);
    EXPECT_EQ(of_five.count(), 1u);
    EXPECT_EQ(of_five.threads().set()->words[0], 0xF0u);  // the whole node that holds processor 5
    EXPECT_EQ(of_five.node_at(0).object->os_index, 1u);
    EXPECT_EQ(of_five.node_at(1).object, nullptr);

    NumaNodes all = topology_numa_nodes(*t);
    EXPECT_EQ(all.count(), 2u);
    EXPECT_EQ(all.node_at(1).object->os_index, 1u);
    EXPECT_EQ(all.node_by_id(0).object->os_index, 0u);
    EXPECT_EQ(all.node_by_id(9).object, nullptr);
    Threads node1 = topology_ref_threads(all.node_at(1), false);
    EXPECT_EQ(node1.set()->words[0], 0xF0u);
    EXPECT_EQ(node1.processor_at(2).object->os_index, 6u);
    EXPECT_EQ(node1.processor_at(4).object, nullptr);
    EXPECT_EQ(node1.processor_by_id(2).object->os_index, 2u);
    EXPECT_EQ(node1.processor_by_id(40).object, nullptr);
    EXPECT_EQ(topology_all_threads(*t).count(), 8u);

    set_holder none(2);
    NumaNodes empty(t.get(), none.s);
    EXPECT_EQ(empty.count(), 1u);  // an empty node set still counts as one node
    EXPECT_EQ(empty.node_at(0).object, nullptr);
    EXPECT_EQ(empty.node_by_id(0).object, nullptr);

    Threads copy = node1;  // copies own their sets
    copy = one;
    EXPECT_EQ(copy.count(), 1u);
    EXPECT_EQ(node1.count(), 4u);
}

TEST(Topology, AffinityStaysWithinOneGroup) {
    const struct {
        std::vector<uint32_t> bits;
        bool ok;
        uint16_t group;
        uint64_t mask;
    } rows[] = {
        {{10, 70}, false, 0, 0}, {{64, 70}, true, 1, 0x41}, {{}, false, 0, 0}, {{63}, true, 0, 1ull << 63}};
    for (const auto& r : rows) {
        set_holder s(128);
        for (uint32_t b : r.bits) processor_set_set(s.s, b);
        thread::group_affinity_t g{};
        errno = 0;
        EXPECT_EQ(affinity_group_of_set(s.s, &g), r.ok);
        if (r.ok) {
            EXPECT_EQ(g.group, r.group);
            EXPECT_EQ(g.mask, r.mask);
        } else {
            EXPECT_EQ(errno, ENOSYS);
            thread::thread_t self;
            thread::thread_current(&self);
            EXPECT_EQ(set_thread_affinity(self, s.s), -1);
        }
    }

    // A real binding, on a thread of its own so the test process keeps its mask.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    uint32_t cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    std::thread([cpu] {
        set_holder s(1024, {cpu});
        thread::thread_t self;
        thread::thread_current(&self);
        EXPECT_EQ(set_thread_affinity(self, s.s), 0);
        cpu_set_t now;
        sched_getaffinity(0, sizeof now, &now);
        EXPECT_EQ(CPU_COUNT(&now), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &now));
    }).join();
}

namespace {

struct fake_sysfs {
    kr_test::scratch_dir dir;
    std::filesystem::path root = dir.path();
    void node(uint32_t n, const char* cpulist) {
        const auto dir = root / ("node" + std::to_string(n));
        std::filesystem::create_directories(dir);
        if (!cpulist) return;
        FILE* f = std::fopen((dir / "cpulist").c_str(), "w");
        std::fputs(cpulist, f);
        std::fclose(f);
    }
};

std::vector<uint64_t> mask_of(std::initializer_list<uint32_t> cpus) {
    std::vector<uint64_t> w;
    for (uint32_t c : cpus) {
        if (w.size() <= c / 64) w.resize(c / 64 + 1, 0);
        w[c / 64] |= uint64_t(1) << (c % 64);
    }
    return w;
}

}  // namespace

TEST(Topology, DiscoveryFromNodeListsAndItsFallback) {
    const struct {
        const char* what;
        std::vector<std::pair<uint32_t, const char*>> nodes;
        std::vector<uint64_t> affinity;
        bool numa;
        std::vector<discovered_node_t> expect;
    } rows[] = {
        {"two nodes, one cpu masked out",
         {{0, "0-3\n"}, {1, "4-7\n"}},
         mask_of({0, 1, 3, 4, 5, 6, 7}),
         true,
         {{0, {0, 1, 3}}, {1, {4, 5, 6, 7}}}},
        {"memory-only and foreign nodes drop out",
         {{0, "0-1,8\n"}, {1, "\n"}, {2, "2-3"}, {3, "10-11\n"}},
         mask_of({0, 1, 2, 3, 8}),
         true,
         {{0, {0, 1, 8}}, {2, {2, 3}}}},
        {"numeric order of node names", {{10, "2"}, {2, "0-1"}}, mask_of({0, 1, 2}), true, {{2, {0, 1}}, {10, {2}}}},
        {"unlisted processors join the first node", {{0, "0-1"}}, mask_of({0, 1, 70}), true, {{0, {0, 1, 70}}}},
        {"unreadable list", {{0, "0-3"}, {1, nullptr}}, mask_of({0, 1, 2, 3}), false, {{0, {0, 1, 2, 3}}}},
        {"malformed list", {{0, "0-x"}}, mask_of({0, 5}), false, {{0, {0, 5}}}},
        {"no nodes at all", {}, mask_of({1, 2, 64}), false, {{0, {1, 2, 64}}}},
    };
    for (const auto& r : rows) {
        fake_sysfs fs;
        for (const auto& n : r.nodes) fs.node(n.first, n.second);
        const discovery_t d = discover_processors(r.affinity, fs.root.c_str());
        EXPECT_EQ(d.numa_discovered, r.numa) << r.what;
        ASSERT_EQ(d.nodes.size(), r.expect.size()) << r.what;
        for (size_t i = 0; i < d.nodes.size(); ++i) {
            EXPECT_EQ(d.nodes[i].node, r.expect[i].node) << r.what;
            EXPECT_EQ(d.nodes[i].processors, r.expect[i].processors) << r.what;
        }
    }
    const discovery_t missing = discover_processors(mask_of({3}), "/nonexistent/kr/node");
    ASSERT_EQ(missing.nodes.size(), 1u);
    EXPECT_EQ(missing.nodes[0].processors, std::vector<uint32_t>{3});
    EXPECT_FALSE(missing.numa_discovered);
}

TEST(Topology, ProcessTopologyCoversTheAffinityMask) {
    const topology_t& a = topology();
    EXPECT_EQ(&a, &topology());
    EXPECT_EQ(processor_set_count(topology_machine_set(a)), thread::logical_processor_count());
    EXPECT_GE(numa_node_count(), 1u);
    EXPECT_EQ(numa_node_count(), topology_level_count(a, 1));
    uint8_t caps[7];
    topology_capabilities(caps);
    const uint8_t expect[7] = {1, 1, 0, 1, 1, 0, 1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(caps[i], expect[i]) << i;
}

namespace {

struct hook_log {
    static inline int before_alloc = 0, after_alloc = 0, before_release = 0, after_release = 0;
    static inline bool allow_alloc = true, allow_release = true;
    static inline const software::Module* seen = nullptr;
    static void reset() {
        before_alloc = after_alloc = before_release = after_release = 0;
        allow_alloc = allow_release = true;
        seen = nullptr;
    }
};

struct counting_host {
    long live = 0, calls = 0;
    bool refuse = false;
    static void* alloc(void* ctx, uint64_t size, int32_t) {
        auto* h = static_cast<counting_host*>(ctx);
        ++h->calls;
        if (h->refuse) return nullptr;
        ++h->live;
        return std::malloc(size);
    }
    static void release(void* ctx, void* p) {
        --static_cast<counting_host*>(ctx)->live;
        std::free(p);
    }
};

}  // namespace

TEST(Module, PlacementAndAllocatorNode) {
    topo_ptr t = make_topology({{0, range(0, 4)}, {1, range(4, 8)}});
    counting_host host;
    const software::module_callbacks_t cb{&host, counting_host::alloc, counting_host::release};

    const struct {
        const char* what;
        bool whole_machine;
        uint32_t node_logical, first_cpu;
        int32_t allocator_node;
    } rows[] = {{"node 1", false, 1, 4, 1}, {"machine", true, 0, 0, -1}};
    for (const auto& r : rows) {
        const Threads set = r.whole_machine ? topology_all_threads(*t)
                                            : topology_ref_threads(topology_numa_nodes(*t).node_at(1), false);
        std::unique_ptr<software::Module> m(new software::Module(&cb, nullptr, set));
        EXPECT_EQ(m->record.ready, 1);
        const memory::Object mem(*m, 2);
        EXPECT_EQ(mem.placement.kind, 2u);
        EXPECT_EQ(mem.placement.levels, 4u);
        EXPECT_EQ(mem.placement.refs[0].object, t->root) << r.what;
        EXPECT_EQ(mem.placement.refs[1].object, t->root) << r.what;
        EXPECT_EQ(mem.placement.refs[2].object->logical_index, r.node_logical) << r.what;
        EXPECT_EQ(mem.placement.refs[3].object->os_index, r.first_cpu) << r.what;
        EXPECT_EQ(mem.placement.refs[4].object->os_index, r.first_cpu) << r.what;
        EXPECT_EQ(mem.placement.refs[4].index, 0u);

        const software::Thread desc(mem);
        EXPECT_EQ(desc.os_thread_id, 0u);
        const software::ideal_processor_t ideal = software::ideal_processor_of(desc);
        EXPECT_EQ(ideal.group, r.node_logical) << r.what;
        EXPECT_EQ(ideal.number, r.first_cpu) << r.what;

        CExtAllocator a;
        memory::module_allocator(mem, &a);
        EXPECT_EQ(a.numa_node, r.allocator_node) << r.what;
        void* p = a.alloc(100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(host.live, 1);
        a.free(p);
        EXPECT_EQ(host.live, 0);
        host.refuse = true;
        EXPECT_EQ(a.alloc(100), nullptr);  // null instead of an exception
        EXPECT_THROW(memory::memory_object_alloc(mem, 8), std::bad_alloc);
        host.refuse = false;
    }
}

TEST(Module, AllocationThroughHooks) {
    topo_ptr t = make_topology({{0, range(0, 2)}});
    counting_host host;
    const software::module_callbacks_t cb{&host, counting_host::alloc, counting_host::release};
    const software::module_hooks_t hooks{
        nullptr,
        [](const memory::memory_view_t& v, uint64_t, uint64_t) {
            ++hook_log::before_alloc;
            hook_log::seen = v.module;
            return hook_log::allow_alloc;
        },
        [](const memory::memory_view_t&, void*, uint64_t, uint64_t) { ++hook_log::after_alloc; },
        [](const memory::memory_view_t&, void*) {
            ++hook_log::before_release;
            return hook_log::allow_release;
        },
        [](const memory::memory_view_t&, void*) { ++hook_log::after_release; },
    };
    hook_log::reset();
    software::Module m(&cb, &hooks, topology_all_threads(*t));
    const memory::Object mem(m, 2);

    EXPECT_EQ(memory::allocate(mem, 0, 64), nullptr);  // size 0 calls nothing
    EXPECT_EQ(memory::memory_object_alloc(mem, 0), nullptr);
    EXPECT_EQ(host.calls, 0);
    EXPECT_EQ(hook_log::before_alloc, 0);

    for (uint64_t alignment : {1u, 16u, 64u, 4096u}) {
        void* p = memory::allocate(mem, 100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        EXPECT_EQ(reinterpret_cast<uint64_t*>(p)[-1], 100 + alignment + 15);
        std::memset(p, 0x5A, 100);  // the whole block is usable (ASan checks the bounds)
        memory::free(mem, p, alignment);
    }
    EXPECT_EQ(hook_log::seen, &m);
    EXPECT_EQ(hook_log::after_alloc, 4);
    EXPECT_EQ(hook_log::after_release, 4);
    EXPECT_EQ(host.live, 0);

    hook_log::allow_alloc = false;
    EXPECT_EQ(memory::allocate(mem, 10, 8), nullptr);
    EXPECT_EQ(host.calls, 4);  // refused before the host was asked
    hook_log::allow_alloc = true;
    void* p = memory::allocate(mem, 10, 8);
    hook_log::allow_release = false;
    memory::free(mem, p, 8);
    EXPECT_EQ(host.live, 1);  // vetoed
    hook_log::allow_release = true;
    memory::free(mem, p, 8);
    EXPECT_EQ(host.live, 0);

    // Descriptors made through a memory object go back through a copy of it.
    software::Thread* d = memory::memory_new<software::Thread>(mem, mem);
    EXPECT_EQ(host.live, 1);
    memory::memory_delete(d);
    EXPECT_EQ(host.live, 0);

    software::Module defaults(nullptr, nullptr, topology_all_threads(*t));
    EXPECT_EQ(defaults.record.alloc, memory::default_malloc);
    EXPECT_EQ(defaults.record.release, memory::default_free);
    EXPECT_EQ(defaults.record.context, nullptr);
}
