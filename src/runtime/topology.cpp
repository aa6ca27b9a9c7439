// The topology built from a discovery: its objects, levels and proximity rows, the process-wide instance, and the
// queries on it.
#include "runtime/topology.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace korvane::hardware {

// ---- references -------------------------------------------------------------------------------------------------

topology_ref_t topology_ref(const topology_t* topo, const topology_object_t* obj) {
    return topology_ref_t{obj, obj ? obj->logical_index : 0, topo};
}

topology_ref_t topology_ref(const topology_t* topo, const topology_object_t* obj, uint32_t index) {
    return topology_ref_t{obj, index, topo};
}

topology_ref_t topology_ref_parent(const topology_ref_t& ref) {
    return topology_ref(ref.topology, ref.object ? ref.object->parent : nullptr);
}

uint32_t topology_ref_logical_index(const topology_ref_t& ref) { return ref.object ? ref.object->logical_index : 0; }
uint32_t topology_ref_os_index(const topology_ref_t& ref) { return ref.object ? ref.object->os_index : 0; }
proximity_record_t* topology_ref_proximity_row(const topology_ref_t& ref) {
    return ref.object ? ref.object->proximity_row : nullptr;
}
// ---- building ---------------------------------------------------------------------------------------------------

namespace {

uint32_t ceil_log2(uint32_t n) {
    uint32_t b = 0;
    while ((uint64_t(1) << b) < n) ++b;
    return b;
}

void alloc_sets(topology_t* t, topology_object_t* o) {
    o->cpuset = processor_set_new_zero(t->processor_bits);
    o->complete_cpuset = processor_set_new_zero(t->processor_bits);
    o->nodeset = processor_set_new_zero(t->node_bits);
    o->complete_nodeset = processor_set_new_zero(t->node_bits);
}

void add_pair(topology_object_t* o, uint32_t node, uint32_t cpu) {
    processor_set_set(o->cpuset, cpu);
    processor_set_set(o->complete_cpuset, cpu);
    processor_set_set(o->nodeset, node);
    processor_set_set(o->complete_nodeset, node);
}

void free_sets(topology_object_t* o) {
    processor_set_free(o->cpuset);
    processor_set_free(o->complete_cpuset);
    processor_set_free(o->nodeset);
    processor_set_free(o->complete_nodeset);
    o->cpuset = o->complete_cpuset = o->nodeset = o->complete_nodeset = nullptr;
}

void build_objects(topology_t* t, const discovery_t& in) {
    // Only nodes with processors become objects; a processor listed twice stays with its first node.
    std::vector<discovered_node_t> nodes;
    std::vector<bool> seen;
    for (const auto& n : in.nodes) {
        discovered_node_t kept{n.node, {}};
        for (uint32_t c : n.processors) {
            if (c > 0xFFBF) continue;  // beyond what a set can hold
            if (seen.size() <= c) seen.resize(c + 1, false);
            if (seen[c]) continue;
            seen[c] = true;
            kept.processors.push_back(c);
        }
        if (!kept.processors.empty() && kept.node < 0xFFFF) nodes.push_back(std::move(kept));
    }
    const bool fallback = nodes.empty();
    if (fallback) nodes.push_back(discovered_node_t{0, {0}});

    uint32_t cpus = 0, max_cpu = 0, max_node = 0;
    for (const auto& n : nodes) {
        cpus += uint32_t(n.processors.size());
        max_node = std::max(max_node, n.node);
        for (uint32_t c : n.processors) max_cpu = std::max(max_cpu, c);
    }
    const uint32_t node_count = uint32_t(nodes.size());
    t->processor_bits = 64 * (max_cpu / 64 + 1);
    t->node_bits = max_node + 1;

    const uint32_t total = 1 + node_count + cpus;
    t->objects = static_cast<topology_object_t*>(std::calloc(total, sizeof(topology_object_t)));
    if (!t->objects) throw std::bad_alloc();
    topology_object_t* machine = t->objects;
    topology_object_t* node_objs = t->objects + 1;
    topology_object_t* cpu_objs = node_objs + node_count;

    t->core.level_counts[0] = 1;
    t->core.level_counts[1] = node_count;
    t->core.level_counts[2] = cpus;
    t->core.levels[0] = machine;
    t->core.levels[1] = node_objs;
    t->core.levels[2] = cpu_objs;
    for (uint32_t k = 0; k < 3; ++k) t->core.kind_level[k] = k;
    t->core.discovered_processors = 1;
    t->core.discovered_numa = in.numa_discovered && !fallback ? 1 : 0;
    for (uint32_t f : {0u, 1u, 2u, 3u, 6u, 7u, 10u}) t->core.binding[f] = 1;

    machine->kind = OBJ_MACHINE;
    machine->child_count = node_count;
    machine->children = machine->first_child = node_objs;
    machine->last_child = node_objs + node_count - 1;
    alloc_sets(t, machine);

    uint32_t k = 0;
    for (uint32_t i = 0; i < node_count; ++i) {
        topology_object_t* n = node_objs + i;
        n->kind = OBJ_NUMA_NODE;
        n->os_index = nodes[i].node;
        n->logical_index = i;
        n->parent = machine;
        n->child_count = uint32_t(nodes[i].processors.size());
        n->children = n->first_child = cpu_objs + k;
        n->last_child = cpu_objs + k + n->child_count - 1;
        if (i > 0) {
            n->prev_cousin = n->prev_sibling = n - 1;
            (n - 1)->next_cousin = (n - 1)->next_sibling = n;
        }
        alloc_sets(t, n);
        for (uint32_t c : nodes[i].processors) {
            topology_object_t* p = cpu_objs + k;
            p->kind = OBJ_PROCESSOR;
            p->os_index = c;
            p->logical_index = k;
            p->parent = n;
            if (k > 0) {
                p->prev_cousin = p - 1;
                (p - 1)->next_cousin = p;
                if ((p - 1)->parent == n) {
                    p->prev_sibling = p - 1;
                    (p - 1)->next_sibling = p;
                }
            }
            alloc_sets(t, p);
            add_pair(p, n->os_index, c);
            add_pair(n, n->os_index, c);
            add_pair(machine, n->os_index, c);
            ++k;
        }
    }
    t->root = machine;
    t->depth = 2;
    t->is_numa = node_count > 1;
    t->can_bind_threads = t->core.binding[6] || t->core.binding[4];
    t->proximity_overflow = 0;
}

void build_levels(topology_t* t) {
    uint64_t total = 0;
    for (uint32_t L = 0; L <= t->depth; ++L) total += uint64_t(t->core.level_counts[L]) * t->core.level_counts[L];
    t->records = static_cast<proximity_record_t*>(std::calloc(total, sizeof(proximity_record_t)));
    if (!t->records) throw std::bad_alloc();
    proximity_record_t* at = t->records;
    for (uint32_t L = 0; L <= t->depth; ++L) {
        topology_level_t& lv = t->levels[L];
        const uint32_t n = t->core.level_counts[L];
        lv.number = L == 0 ? 1 : L;
        lv.level = L;
        lv.count = n;
        lv.index_bits = ceil_log2(n);
        lv.records = at;
        at += uint64_t(n) * n;
        if (L == 0) {
            lv.group_lists.push_back(topology_group_list_t{1, {topology_group_t{0, 0, 1, 0, t->root, lv.records}}});
            continue;
        }
        for (uint32_t k = L; k-- > 0;) {
            topology_group_list_t list{t->core.level_counts[k], {}};
            uint32_t first = 0;
            for (uint32_t i = 0; i < list.count; ++i) {
                const topology_object_t* anc = t->core.levels[k] + i;
                uint32_t count = 0;
                for (uint32_t j = 0; j < n; ++j) {
                    const processor_set_t* s = t->core.levels[L][j].cpuset;
                    if (!processor_set_is_empty(s) && processor_set_is_subset(s, anc->complete_cpuset)) ++count;
                }
                list.groups.push_back(topology_group_t{first, i, count, ceil_log2(count), anc, lv.records + first});
                first += count;
            }
            lv.group_lists.push_back(std::move(list));
        }
    }
}

void fill_proximity(topology_t* t) {
    for (uint32_t L = 0; L <= t->depth; ++L) {
        topology_level_t& lv = t->levels[L];
        const uint32_t n = lv.count;
        const topology_group_list_t& parents = lv.group_lists[0];
        const bool last = L == t->depth;
        for (const topology_group_t& pg : parents.groups) {
            for (uint32_t c = 0; c < pg.count; ++c) {
                const uint32_t j = pg.first + c;
                if (j >= n) break;
                topology_object_t* obj = t->core.levels[L] + j;
                proximity_record_t* row = lv.records + uint64_t(j) * n;
                obj->proximity_row = row;
                uint32_t child_count = 0;
                proximity_record_t* children = nullptr;
                if (!last) {
                    const topology_level_t& next = t->levels[L + 1];
                    const topology_group_t& g = next.group_lists[0].groups[j];
                    child_count = g.count;
                    children = next.records + uint64_t(g.first) * next.count;
                }
                proximity_record_t* parent_row =
                    L == 0 ? nullptr : t->levels[L - 1].records + uint64_t(pg.index) * t->levels[L - 1].count;
                for (uint32_t e = 0; e < n; ++e) {
                    proximity_record_t& r = row[e];
                    r.owner = j;
                    r.level_size = n;
                    r.row = row;
                    r.prev_row = j > 0 ? row - n : nullptr;
                    r.next_row = j + 1 < n ? row + n : nullptr;
                    r.level = L;
                    r.child_count = child_count;
                    r.records = lv.records;
                    r.parent_row = parent_row;
                    r.children = children;
                    r.flags[0] = r.flags[1] = 1;
                }
                if (L == 0) {
                    row[0].ref = topology_ref(t, obj, 0);
                    row[0].column = 0;
                    row[0].distance = 0;
                    continue;
                }
                // Follow the parent's own nearest-first order; inside each peer take its children rotated to
                // start at this object's child position.
                uint32_t column = 0;
                const uint32_t parent_n = t->levels[L - 1].count;
                for (uint32_t pe = 0; pe < parent_n; ++pe) {
                    const proximity_record_t& e = parent_row[pe];
                    if (!e.ref.object) continue;
                    const topology_group_t& qg = parents.groups[e.ref.index];
                    for (uint32_t v = c; v < c + qg.count; ++v) {
                        if (column < n) {
                            const uint32_t idx = v % qg.count + qg.first;
                            proximity_record_t& r = row[column];
                            r.ref = topology_ref(t, t->core.levels[L] + idx, idx);
                            r.column = column;
                            r.distance = e.distance == 0 ? (column == 0 ? 0 : 1) : e.distance + 1;
                        } else {
                            t->proximity_overflow = 1;
                        }
                        ++column;
                    }
                }
            }
        }
    }
}

}  // namespace

void topology_destroy(topology_t* t) {
    if (!t) return;
    std::free(t->records);
    if (t->objects) {
        const uint32_t total = 1 + t->core.level_counts[1] + t->core.level_counts[2];
        for (uint32_t i = 0; i < total; ++i) free_sets(t->objects + i);
        std::free(t->objects);
    }
    delete t;
}

topology_t* topology_create(const discovery_t& discovered) {
    auto* t = new topology_t{};
    try {
        build_objects(t, discovered);
        build_levels(t);
        fill_proximity(t);
    } catch (...) {
        topology_destroy(t);
        throw;
    }
    return t;
}

namespace {
std::mutex g_topology_mutex;
std::atomic<topology_t*> g_topology{nullptr};
void destroy_process_topology() { topology_destroy(g_topology.exchange(nullptr)); }
}  // namespace

const topology_t& topology() {
    if (topology_t* t = g_topology.load(std::memory_order_acquire)) return *t;
    std::lock_guard<std::mutex> guard(g_topology_mutex);
    if (topology_t* t = g_topology.load(std::memory_order_acquire)) return *t;
    // A failed build leaves nothing behind, so a later call starts again.
    topology_t* t = topology_create(discover_system());
    g_topology.store(t, std::memory_order_release);
    std::atexit(destroy_process_topology);
    return *t;
}

uint32_t numa_node_count() {
    static const uint32_t count = topology().core.level_counts[1];
    return count;
}

void topology_capabilities(uint8_t flags[7]) {
    const uint8_t* b = topology().core.binding;
    flags[0] = b[6];
    flags[1] = b[0];
    flags[2] = b[4];
    flags[3] = b[7];
    flags[4] = b[10];
    flags[5] = 0;
    flags[6] = 1;
}

uint32_t topology_level_count(const topology_t& topo, uint32_t level) {
    return level <= topo.depth ? topo.core.level_counts[level] : 0;
}

const topology_object_t* topology_next_object(const topology_t& topo, uint32_t kind, const topology_object_t* prev) {
    if (prev) return prev->next_cousin;
    if (kind > 2) return nullptr;
    const uint32_t level = topo.core.kind_level[kind];
    return topo.core.level_counts[level] ? topo.core.levels[level] : nullptr;
}

const topology_object_t* topology_node_by_os_index(const topology_t& topo, uint32_t os_index) {
    for (const topology_object_t* o = topology_next_object(topo, OBJ_NUMA_NODE, nullptr); o; o = o->next_cousin)
        if (o->os_index == os_index) return o;
    return nullptr;
}

const topology_object_t* topology_processor_by_os_index(const topology_t& topo, uint32_t os_index) {
    for (const topology_object_t* o = topology_next_object(topo, OBJ_PROCESSOR, nullptr); o; o = o->next_cousin)
        if (o->os_index == os_index) return o;
    return nullptr;
}

const topology_object_t* topology_nth_object_in_set(const topology_t& topo, const processor_set_t* set,
                                                    uint32_t level, uint32_t n) {
    if (level > topo.depth || !set) return nullptr;
    const topology_object_t* o = topo.core.level_counts[level] ? topo.core.levels[level] : nullptr;
    for (; o; o = o->next_cousin) {
        if (processor_set_is_empty(o->cpuset) || !processor_set_is_subset(o->cpuset, set)) continue;
        if (n-- == 0) return o;
    }
    return nullptr;
}

void topology_nodes_of_processors(const topology_t& topo, const processor_set_t* processors,
                                  processor_set_t* nodes) {
    processor_set_clear(nodes);
    for (const topology_object_t* o = topology_next_object(topo, OBJ_NUMA_NODE, nullptr); o; o = o->next_cousin)
        if (processor_set_intersects(o->cpuset, processors)) processor_set_set(nodes, o->os_index);
}

void topology_processors_of_nodes(const topology_t& topo, processor_set_t* processors, const processor_set_t* nodes) {
    processor_set_clear(processors);
    for (const topology_object_t* o = topology_next_object(topo, OBJ_NUMA_NODE, nullptr); o; o = o->next_cousin)
        if (processor_set_test(nodes, o->os_index)) processor_set_or(processors, o->cpuset);
}

const processor_set_t* topology_machine_set(const topology_t& topo) { return topo.root->cpuset; }

}  // namespace korvane::hardware
